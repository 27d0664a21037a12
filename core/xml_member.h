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

// Index and name of the first member, in central-directory order, whose name
// ends in ".xml" (letter case counts). Its size is held to
// limits::kMaxXmlSize (core/limits.h) by the archive check and the extraction.
std::optional<std::pair<std::uint64_t, std::string>> find_xml_member(zip* archive);

// libzip's text for one of its error codes (ZIP_ER_...), as zip_open gives them.
std::string libzip_error_text(int code);

}  // namespace tavrin
