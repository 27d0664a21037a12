#pragma once

// Which member of an IODD archive is its XML description. One rule for the
// check that lets a downloaded archive be stored and for the ORVEL20
// extraction, so an archive that passes the one never fails the other for
// want of an XML member.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

struct zip;  // libzip's zip_t

namespace tavrin {

// The largest XML description accepted. Real IODDs hold at most a few MiB
// of XML; an archive whose member expands past this (a "zip bomb" of a few
// KiB can expand to many GiB) is refused long before it fills the disk.
inline constexpr std::uint64_t kMaxXmlSize = 64ull * 1024 * 1024;

// Index and name of the first member, in central-directory order, whose name
// ends in ".xml" (letter case counts).
std::optional<std::pair<std::uint64_t, std::string>> find_xml_member(zip* archive);

// libzip's text for one of its error codes (ZIP_ER_...), as zip_open gives them.
std::string libzip_error_text(int code);

}  // namespace tavrin
