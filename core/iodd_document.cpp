// IoddDocument: one XML document parsed by expat as it streams in, with the
// identity of an IODD gathered and its stamp checked on the way.

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/iodd.h"
#include "core/iodd_stamp.h"
#include "core/limits.h"
#include "core/size_text.h"

namespace tavrin {
namespace {

// Element names reach the handlers as "{namespace}|{local name}".
constexpr char kNamespaceSeparator = '|';
constexpr std::string_view kIoddNamespaces[] = {"http://www.io-link.com/IODD/2010/10",
                                                "http://www.io-link.com/IODD/2009/11"};

// The elements whose attributes make up the identity, each recognised only
// under its expected parent; everything else is Other, and so is all below it.
enum class Tag : std::uint8_t {
  Other,
  IoDevice,
  DocumentInfo,
  ProfileBody,
  DeviceIdentity,
  DeviceVariantCollection,
  DeviceVariant,
  VariantName,
  DeviceFunction,
  VariableCollection,
  StdVariableRef,
  CommNetworkProfile,
  ExternalTextCollection,
  PrimaryLanguage,
  Text,
  Stamp,
  Checker,
};

struct Child {
  Tag parent;
  std::string_view name;
  Tag tag;
};
constexpr Child kChildren[] = {
    {Tag::IoDevice, "DocumentInfo", Tag::DocumentInfo},
    {Tag::IoDevice, "ProfileBody", Tag::ProfileBody},
    {Tag::IoDevice, "CommNetworkProfile", Tag::CommNetworkProfile},
    {Tag::IoDevice, "ExternalTextCollection", Tag::ExternalTextCollection},
    {Tag::IoDevice, "Stamp", Tag::Stamp},
    {Tag::ProfileBody, "DeviceIdentity", Tag::DeviceIdentity},
    {Tag::ProfileBody, "DeviceFunction", Tag::DeviceFunction},
    {Tag::DeviceIdentity, "DeviceVariantCollection", Tag::DeviceVariantCollection},
    {Tag::DeviceVariantCollection, "DeviceVariant", Tag::DeviceVariant},
    {Tag::DeviceVariant, "Name", Tag::VariantName},
    {Tag::DeviceFunction, "VariableCollection", Tag::VariableCollection},
    {Tag::VariableCollection, "StdVariableRef", Tag::StdVariableRef},
    {Tag::ExternalTextCollection, "PrimaryLanguage", Tag::PrimaryLanguage},
    {Tag::PrimaryLanguage, "Text", Tag::Text},
    {Tag::Stamp, "Checker", Tag::Checker},
};

Tag child_tag(Tag parent, std::string_view local_name) {
  if (parent == Tag::Other) return Tag::Other;
  for (const Child& child : kChildren) {
    if (child.parent == parent && child.name == local_name) return child.tag;
  }
  return Tag::Other;
}

std::optional<std::string_view> attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
    if (name == at[0]) return std::string_view(at[1]);
  }
  return std::nullopt;
}

void take_attribute(const XML_Char** attributes, std::string_view name, std::string& into) {
  if (const auto value = attribute(attributes, name)) into = *value;
}

// The held bytes are handed to the CRC once there are this many; below it the
// calls would cost more than the memory they save.
constexpr std::size_t kCommitEvery = 64 * 1024;

}  // namespace

struct IoddDocument::State {
  XML_Parser parser = nullptr;
  std::string refusal;
  std::string head;  // the first two bytes, for the encoding
  bool finished = false;

  Root root = Root::Unknown;
  std::string root_namespace;
  std::vector<Tag> open;  // the open elements, root first
  std::size_t elements = 0;

  StampCrc crc;
  bool stamp_seen = false;
  std::optional<std::uint32_t> stamp_number;
  std::uint32_t computed_crc = 0;

  IoddIdentity identity;
  bool document_info_seen = false;
  bool device_identity_seen = false;
  bool network_profile_seen = false;
  bool product_name_seen = false;
  bool checker_seen = false;
  struct Variant {
    std::string product_id;
    std::string text_id;
  };
  std::vector<Variant> variants;
  std::unordered_set<std::string> claimed_text_ids;
  std::unordered_map<std::string, std::string> texts;
  std::size_t unclaimed_text_bytes = 0;

  void refuse(std::string why) {
    if (!refusal.empty()) return;
    refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  std::uint64_t event_offset() const { return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)); }

  // Bytes before the element or text the parser is at can no longer hold the
  // Stamp's digits, so the CRC may take them.
  void commit_if_many_held() {
    if (crc.held() >= kCommitEvery) crc.commit_to(event_offset());
  }

  void start_element(const XML_Char* qualified, const XML_Char** attributes) {
    if (!refusal.empty()) return;
    if (++elements > limits::kIoddMaxElements) {
      return refuse("more than " + std::to_string(limits::kIoddMaxElements) + " elements");
    }
    if (open.size() >= limits::kIoddMaxDepth) {
      return refuse("elements nested deeper than " + std::to_string(limits::kIoddMaxDepth));
    }
    commit_if_many_held();
    const std::string_view name(qualified);
    const std::size_t separator = name.rfind(kNamespaceSeparator);
    const std::string_view space = separator == std::string_view::npos ? std::string_view() : name.substr(0, separator);
    const std::string_view local = separator == std::string_view::npos ? name : name.substr(separator + 1);

    Tag tag = Tag::Other;
    if (open.empty()) {
      root_namespace = space;
      const bool iodd_namespace =
          std::find(std::begin(kIoddNamespaces), std::end(kIoddNamespaces), space) != std::end(kIoddNamespaces);
      if (iodd_namespace && local == "IODevice") {
        root = Root::IoDevice;
        tag = Tag::IoDevice;
      } else {
        root = local == "ExternalTextDocument" ? Root::LanguageFile : Root::Other;
      }
    } else if (space == root_namespace) {
      tag = child_tag(open.back(), local);
    }
    open.push_back(tag);
    if (tag != Tag::Other) take(tag, attributes);
  }

  void end_element() {
    if (!refusal.empty()) return;
    if (!open.empty()) open.pop_back();
    commit_if_many_held();
  }

  void take(Tag tag, const XML_Char** attributes) {
    switch (tag) {
      case Tag::DocumentInfo:
        if (std::exchange(document_info_seen, true)) return;
        take_attribute(attributes, "version", identity.version);
        take_attribute(attributes, "releaseDate", identity.release_date);
        return;
      case Tag::DeviceIdentity:
        if (std::exchange(device_identity_seen, true)) return;
        take_attribute(attributes, "vendorId", identity.vendor_id);
        take_attribute(attributes, "deviceId", identity.device_id);
        take_attribute(attributes, "vendorName", identity.vendor_name);
        return;
      case Tag::DeviceVariant:
        variants.push_back({std::string(attribute(attributes, "productId").value_or("")), {}});
        return;
      case Tag::VariantName:
        if (const auto text_id = attribute(attributes, "textId"); text_id && variants.back().text_id.empty()) {
          variants.back().text_id = *text_id;
          claimed_text_ids.insert(variants.back().text_id);
        }
        return;
      case Tag::StdVariableRef:
        if (attribute(attributes, "id") != std::string_view("V_ProductName")) return;
        if (std::exchange(product_name_seen, true)) return;
        take_attribute(attributes, "defaultValue", identity.product_name_default);
        return;
      case Tag::CommNetworkProfile:
        if (std::exchange(network_profile_seen, true)) return;
        take_attribute(attributes, "iolinkRevision", identity.iolink_revision);
        return;
      case Tag::Text:
        return take_text(attributes);
      case Tag::Stamp:
        return take_stamp();
      case Tag::Checker:
        if (std::exchange(checker_seen, true)) return;
        take_attribute(attributes, "name", identity.checker);
        return;
      default:
        return;
    }
  }

  void take_text(const XML_Char** attributes) {
    const auto id = attribute(attributes, "id");
    const auto value = attribute(attributes, "value");
    if (!id || !value) return;
    const std::string key(*id);
    if (texts.count(key) != 0) return;
    if (claimed_text_ids.count(key) == 0) {
      if (unclaimed_text_bytes + key.size() + value->size() > limits::kIoddMaxUnclaimedText) return;
      unclaimed_text_bytes += key.size() + value->size();
    }
    texts.emplace(key, std::string(*value));
  }

  // The first Stamp under the root is the one checked; its crc's digits are
  // found in the raw bytes of its start tag, as the file writes them.
  void take_stamp() {
    if (std::exchange(stamp_seen, true)) return;
    const std::uint64_t at = event_offset();
    const auto length = static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
    const std::string_view tag = crc.held_bytes(at, length);
    const auto value = find_attribute_value(tag, "crc");
    if (!value) return;
    stamp_number = tavrin::stamp_number(tag.substr(value->begin, value->end - value->begin));
    crc.leave_out(at + value->begin, at + value->end);
  }

  // expat follows a UTF-16 byte order mark whatever encoding it was told,
  // and the stamp's digits would then be found in bytes the parser decoded,
  // not in those the CRC takes. IODDs are written in UTF-8: a document that
  // starts as UTF-16 does (a BOM of either order, or a zero byte in its first
  // two) is refused before the parser sees the second byte.
  bool checked_encoding(const char* data, std::size_t size) {
    if (head.size() >= 2) return true;
    head.append(data, std::min(size, 2 - head.size()));
    const bool utf16 = (head.size() >= 1 && head[0] == '\0') || (head.size() >= 2 && head[1] == '\0') ||
                       head == "\xFE\xFF" || head == "\xFF\xFE";
    if (utf16) refuse("a document in UTF-16, where an IODD is written in UTF-8");
    return !utf16;
  }

  StampState stamp_state() const {
    if (!stamp_seen) return StampState::Absent;
    return stamp_number && *stamp_number == computed_crc ? StampState::Verified : StampState::NotMatching;
  }

  void refuse_for_parser_error() {
    const XML_Error code = XML_GetErrorCode(parser);
    refuse("XML that is not well-formed (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " + XML_ErrorString(code) + ")");
  }

  static State& of(void* user) { return *static_cast<State*>(user); }

  static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    of(user).start_element(name, attributes);
  }
  static void XMLCALL on_end(void* user, const XML_Char*) { of(user).end_element(); }
  static void XMLCALL on_text(void* user, const XML_Char*, int) {
    State& state = of(user);
    if (state.refusal.empty()) state.commit_if_many_held();
  }
  // An IODD needs no DTD; refusing the declaration itself means no internal
  // subset is ever read, so no entity is declared, expanded or fetched.
  static void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    of(user).refuse("a document type declaration (DTD), which an IODD never has");
  }
  static void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
    of(user).refuse("an entity declaration, which an IODD never has");
  }
};

IoddDocument::IoddDocument() : state_(new State) {
  // UTF-8 whatever the declaration says: IODDs are written in it, and a
  // document in another encoding is refused for its first byte that is not
  // UTF-8 rather than read in a way the stamp's bytes do not follow.
  state_->parser = XML_ParserCreateNS("UTF-8", kNamespaceSeparator);
  if (state_->parser == nullptr) {
    state_->refusal = "too little memory to read it";
    return;
  }
  XML_SetUserData(state_->parser, state_);
  XML_SetElementHandler(state_->parser, &State::on_start, &State::on_end);
  XML_SetCharacterDataHandler(state_->parser, &State::on_text);
  XML_SetStartDoctypeDeclHandler(state_->parser, &State::on_doctype);
  XML_SetEntityDeclHandler(state_->parser, &State::on_entity);
  XML_SetParamEntityParsing(state_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

IoddDocument::~IoddDocument() {
  if (state_->parser != nullptr) XML_ParserFree(state_->parser);
  delete state_;
}

bool IoddDocument::feed(const char* data, std::size_t size) {
  State& s = *state_;
  if (!s.refusal.empty() || s.finished) return false;
  if (s.crc.fed() + size > limits::kMaxXmlSize) {
    s.refuse("more than " + size_text(limits::kMaxXmlSize) + " of XML");
    return false;
  }
  if (!s.checked_encoding(data, size)) return false;
  s.crc.feed(data, size);
  if (XML_Parse(s.parser, data, static_cast<int>(size), XML_FALSE) != XML_STATUS_OK && s.refusal.empty()) {
    s.refuse_for_parser_error();
  }
  // Once the Stamp has been read, no later byte can be left out.
  if (s.refusal.empty() && s.stamp_seen) s.crc.commit_to(s.crc.fed());
  return s.refusal.empty();
}

bool IoddDocument::finish() {
  State& s = *state_;
  if (!s.refusal.empty()) return false;
  if (s.finished) return true;
  if (XML_Parse(s.parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK && s.refusal.empty()) s.refuse_for_parser_error();
  if (!s.refusal.empty()) return false;
  if (s.root == Root::IoDevice) {
    // What an IODD says of itself goes into log lines and tavrin.lock: an
    // identity far past any real one would make both unreadable.
    if (s.variants.size() > limits::kIoddMaxVariants) {
      s.refuse("more than " + std::to_string(limits::kIoddMaxVariants) + " device variants");
      return false;
    }
    const auto too_long = [](const std::string& text) { return text.size() > limits::kIoddMaxIdentityText; };
    bool long_text = false;
    for (const auto& [key, field] : kIoddIdentityTexts) long_text = long_text || too_long(s.identity.*field);
    for (const State::Variant& variant : s.variants) {
      const auto text = s.texts.find(variant.text_id);
      long_text = long_text || too_long(variant.product_id) || (text != s.texts.end() && too_long(text->second));
    }
    if (long_text) {
      s.refuse("an identity text (a vendor, version, variant or product name) longer than " +
               std::to_string(limits::kIoddMaxIdentityText) + " bytes");
      return false;
    }
  }
  s.finished = true;
  s.computed_crc = s.crc.finish();
  return true;
}

IoddDocument::Root IoddDocument::root() const {
  return state_->root;
}

const std::string& IoddDocument::refusal() const {
  return state_->refusal;
}

IoddIdentity IoddDocument::identity() const {
  const State& s = *state_;
  if (!s.finished || s.root != Root::IoDevice) return {};
  IoddIdentity identity = s.identity;
  for (const State::Variant& variant : s.variants) {
    const auto text = s.texts.find(variant.text_id);
    identity.variants.push_back({variant.product_id, text == s.texts.end() ? std::string() : text->second});
  }
  identity.stamp = s.stamp_state();
  return identity;
}

}  // namespace tavrin
