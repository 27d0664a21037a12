#pragma once

#include <string>

#include "core/opened_file.h"

namespace repository {

// Why the file cannot serve as an IODD archive, for the log line
// ("it is not a ZIP archive", "the archive is damaged: ...", "it holds no
// XML file", ...); empty when it can: libzip opens it with its consistency
// checks (ZIP_CHECKCONS), and the member the ORVEL20 extraction would take
// (core/xml_member.h) is there and declares at most limits::kMaxXmlSize bytes.
// Reads the file through its own descriptor, never by a name that another
// file could be renamed over meanwhile.
std::string why_unusable_archive(const tavrin::OpenedFile& file);

}  // namespace repository
