/*
 * Words the stamp states for messages and computes a document's CRC while it streams in. StampCrc
 * keeps fed bytes in held_ until commit_to or finish passes them to zlib through take, which skips
 * the range set by leave_out. A caller reads the start tag with held_bytes, locates the digits
 * with find_attribute_value and calls leave_out before committing past them, because bytes already
 * in the CRC cannot be withdrawn.
 */
#include "core/iodd_stamp.h"

#include <zlib.h>

#include <algorithm>

#include "core/iodd.h"

namespace tavrin {

const char* stamp_text(StampState state) {
  switch (state) {
    case StampState::Verified:
      return "verified";
    case StampState::NotMatching:
      return "not matching";
    case StampState::Absent:
      return "absent";
  }
  return "absent";
}

// Compares against stamp_text itself, so the words accepted are exactly the words printed.
std::optional<StampState> stamp_from_text(const std::string& text) {
  for (const StampState state : {StampState::Verified, StampState::NotMatching, StampState::Absent}) {
    if (text == stamp_text(state)) return state;
  }
  return std::nullopt;
}

namespace {

// Why such a stamp leaves the IODD untrusted, the end of both clauses.
const char* stamp_cause(StampState state) {
  return state == StampState::NotMatching ? "it was changed after it was checked" : "it was never checked";
}

}  // namespace

// Reads on from a subject the caller supplies, as in "has no stamp: it was never checked"; the
// archive clause below brings its own.
std::string unverified_stamp_clause(StampState state) {
  if (state == StampState::Verified) return "";
  const char* fact = state == StampState::NotMatching ? "does not match its stamp" : "has no stamp";
  return std::string(fact) + ": " + stamp_cause(state);
}

std::string unverified_archive_stamp_clause(StampState state) {
  if (state == StampState::Verified) return "";
  const char* fact = state == StampState::NotMatching ? "its stamp does not match" : "it has no stamp";
  return std::string(fact) + ": " + stamp_cause(state);
}

std::string holds_no_iodd_text(const std::string& file, const std::string& why) {
  return file + " holds no IODD: " + why;
}

void StampCrc::feed(const char* data, std::size_t size) {
  // The front already taken is dropped once it is most of what is held, so
  // a document fed in small pieces is not moved byte by byte.
  if (used_ > 0 && used_ >= held_.size() / 2) {
    held_.erase(0, used_);
    used_ = 0;
  }
  held_.append(data, size);
  fed_ += size;
}

void StampCrc::commit_to(std::uint64_t offset) {
  // An offset past the fed bytes is cut back, since take would otherwise read beyond held_.
  take(std::min(offset, fed_));
}

void StampCrc::leave_out(std::uint64_t begin, std::uint64_t end) {
  if (left_out_ || begin < committed_ || end < begin) return;
  left_out_.emplace(begin, std::min(end, fed_));
}

// The view points into held_, so it lasts only until the next feed, which may erase from or
// reallocate that buffer.
std::string_view StampCrc::held_bytes(std::uint64_t offset, std::size_t length) const {
  if (offset < committed_ || offset + length > fed_) return {};
  return std::string_view(held_).substr(used_ + static_cast<std::size_t>(offset - committed_), length);
}

std::uint32_t StampCrc::finish() {
  take(fed_);
  return static_cast<std::uint32_t>(crc_);
}

// held_[used_] is the byte at document offset committed_, and both move together, skipped bytes
// included. With committed_ 100, a left-out range of 150 to 160 and upto 155, bytes 100 to 149 are
// added; a later upto of 200 adds 160 to 199.
void StampCrc::take(std::uint64_t upto) {
  const auto add = [this](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    const char* start = held_.data() + used_ + (from - committed_);
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(start), static_cast<z_size_t>(to - from));
  };
  if (upto <= committed_) return;
  if (left_out_ && left_out_->first < upto && left_out_->second > committed_) {
    add(committed_, left_out_->first);
    add(std::min(left_out_->second, upto), upto);
  } else {
    add(committed_, upto);
  }
  used_ += static_cast<std::size_t>(upto - committed_);
  committed_ = upto;
}

namespace {

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::optional<AttributeSpan> find_attribute_value(std::string_view tag, std::string_view name) {
  std::size_t at = 1;  // past '<'
  while (at < tag.size() && !is_xml_space(tag[at]) && tag[at] != '/' && tag[at] != '>') ++at;
  // Each quoted value is jumped over whole, so text inside another attribute's value cannot pass
  // for the name.
  while (true) {
    while (at < tag.size() && is_xml_space(tag[at])) ++at;
    if (at >= tag.size() || tag[at] == '/' || tag[at] == '>') return std::nullopt;
    const std::size_t name_begin = at;
    while (at < tag.size() && !is_xml_space(tag[at]) && tag[at] != '=') ++at;
    const std::string_view attribute = tag.substr(name_begin, at - name_begin);
    while (at < tag.size() && is_xml_space(tag[at])) ++at;
    if (at >= tag.size() || tag[at] != '=') return std::nullopt;
    ++at;
    while (at < tag.size() && is_xml_space(tag[at])) ++at;
    if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) return std::nullopt;
    const char quote = tag[at];
    const std::size_t value_begin = at + 1;
    const std::size_t value_end = tag.find(quote, value_begin);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (attribute == name) return AttributeSpan{value_begin, value_end};
    at = value_end + 1;
  }
}

std::optional<std::uint32_t> stamp_number(std::string_view digits) {
  // The limit of ten digits keeps the sum well inside 64 bits; 4294967296 has ten and is turned
  // down only by the range check after the loop.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace tavrin
