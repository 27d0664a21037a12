#include "sim/iodd_faults.h"

#include <stdexcept>
#include <utility>

namespace sim {
namespace {

constexpr std::pair<IoddFault, const char*> kNames[] = {
    {IoddFault::None, "none"},
    {IoddFault::LanguageFileFirst, "language_file_first"},
    {IoddFault::StampChanged, "stamp_changed"},
    {IoddFault::StampAbsent, "stamp_absent"},
    {IoddFault::VendorMismatch, "vendor_mismatch"},
    {IoddFault::DeviceMismatch, "device_mismatch"},
    {IoddFault::IoddCrcError, "iodd_crc_error"},
    {IoddFault::ImageCrcError, "image_crc_error"},
    {IoddFault::Encrypted, "encrypted"},
    {IoddFault::Empty, "empty"},
    {IoddFault::BillionLaughs, "billion_laughs"},
    {IoddFault::ExternalEntity, "external_entity"},
};

// "123" -> "124"; a text that is not a number gets a digit more.
std::string another_id(const std::string& id) {
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 18) return id + "1";
  return std::to_string(std::stoull(id) + 1);
}

// The member name with ".xml" replaced by `suffix`.
std::string beside(const std::string& member_name, const std::string& suffix) {
  const bool xml = member_name.size() >= 4 && member_name.compare(member_name.size() - 4, 4, ".xml") == 0;
  return (xml ? member_name.substr(0, member_name.size() - 4) : member_name) + suffix;
}

// A PNG's signature and header chunk, then filler: enough of an image for an
// archive's shape (no reader here decodes it).
std::string image_bytes(std::size_t size) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\xa0\0\0\0\x5a\x08\x06\0\0\0", 29);
  for (std::size_t i = png.size(); i < size; ++i) png += static_cast<char>((i * 131) % 251);
  return png;
}

// One byte of `content` changed where it stands in the archive of stored
// members, so the member no longer matches the CRC its header gives.
std::string with_changed_byte(std::string archive, const std::string& content) {
  const std::size_t at = archive.find(content);
  if (at == std::string::npos || content.size() < 2) throw std::logic_error("the stored member is not in the archive");
  char& byte = archive[at + content.size() / 2];
  byte = static_cast<char>(byte ^ 0x01);
  return archive;
}

std::string billion_laughs() {
  std::string dtd = "<!DOCTYPE IODevice [\n  <!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    dtd += "  <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&lol" + std::to_string(i - 1) + ";";
    dtd += "\">\n";
  }
  dtd += "]>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + dtd +
         "<IODevice xmlns=\"http://www.io-link.com/IODD/2010/10\">\n"
         "  <DocumentInfo version=\"&lol9;\" releaseDate=\"2023-05-11\"/>\n</IODevice>\n";
}

std::string external_entity(const IoddFacts& facts) {
  std::string document = make_iodd_document(facts);
  const std::size_t declaration_end = document.find("?>") + 2;
  document.insert(declaration_end, "\n<!DOCTYPE IODevice [\n  <!ENTITY secret SYSTEM \"file:///etc/passwd\">\n]>");
  const std::string vendor_text = "value=\"Sensors for factory automation\"";
  document.replace(document.find(vendor_text), vendor_text.size(), "value=\"&secret;\"");
  return document;
}

}  // namespace

const char* iodd_fault_name(IoddFault fault) {
  for (const auto& [kind, name] : kNames) {
    if (kind == fault) return name;
  }
  return "none";
}

std::optional<IoddFault> iodd_fault_named(const std::string& name) {
  for (const auto& [kind, known] : kNames) {
    if (name == known) return kind;
  }
  return std::nullopt;
}

std::vector<IoddFault> all_iodd_faults() {
  std::vector<IoddFault> faults;
  for (const auto& entry : kNames) faults.push_back(entry.first);
  return faults;
}

std::string make_faulty_iodd_zip(const IoddFacts& honest, const std::string& member_name, IoddFault fault) {
  IoddFacts facts = honest;
  switch (fault) {
    case IoddFault::StampChanged:
      facts.stamp = IoddFacts::Stamp::Changed;
      break;
    case IoddFault::StampAbsent:
      facts.stamp = IoddFacts::Stamp::Absent;
      break;
    case IoddFault::VendorMismatch:
      facts.vendor_id = another_id(facts.vendor_id);
      break;
    case IoddFault::DeviceMismatch:
      facts.device_id = another_id(facts.device_id);
      break;
    default:
      break;
  }
  const std::string document = make_iodd_document(facts);
  const std::string image = image_bytes(4096);
  switch (fault) {
    case IoddFault::LanguageFileFirst:
      return make_zip({{beside(member_name, "-de.xml"), make_language_file(facts, "de")},
                       {beside(member_name, "-icon.png"), image},
                       {member_name, document},
                       {beside(member_name, "-pic.png"), image}});
    case IoddFault::IoddCrcError:
      return with_changed_byte(make_zip({{member_name, document, true}}), document);
    case IoddFault::ImageCrcError:
      return with_changed_byte(make_zip({{member_name, document}, {beside(member_name, "-pic.png"), image, true}}),
                               image);
    case IoddFault::Encrypted:
      return make_zip({{member_name, document, false, "secret"}});
    case IoddFault::Empty:
      return make_zip({{member_name, ""}});
    case IoddFault::BillionLaughs:
      return make_zip({{member_name, billion_laughs()}});
    case IoddFault::ExternalEntity:
      return make_zip({{member_name, external_entity(facts)}});
    default:
      return make_zip({{member_name, document}});
  }
}

}  // namespace sim
