#pragma once

// Taking the IODD's XML description out of its archive for one ORVEL20
// upload. Two products' archives may both hold "IODD.xml"; extracted to one
// shared path, one upload would send what another wrote there. Extracted
// into a folder of its own and read through the one opening that wrote it,
// an upload sends exactly its own archive's XML.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/iodd.h"
#include "core/opened_file.h"
#include "masters/private_folder.h"

namespace masters {

// The member's path made safe to write below the working directory:
// backslashes count as separators; a leading drive letter, empty, "." and
// ".." components are dropped. Components are joined with "/". Empty when
// nothing is left.
std::string clean_member_path(std::string_view member_name);

// Why no XML file was written.
enum class ExtractFailure {
  None,         // the XML file was written
  NoXmlMember,  // the archive holds no member whose name ends in ".xml"
  Missing,      // no file at the archive path
  Unreadable,   // the file is there but cannot be read (permission, a folder, a pipe)
  Refused,      // the IODD reader refused the archive: not a ZIP archive, a member damaged,
                // encrypted or too large, the IODD empty or unreadable, no IODD at all
  DiskFull,     // no room left for it (limits::kExtractDiskReserve stays free)
  CannotWrite,  // the XML file or its folder cannot be written
};

struct PrivateXml {
  // Removed, with the file in it, when this goes away.
  std::unique_ptr<PrivateFolder> folder;
  // The extracted file, named after the member's base name, open for
  // reading. Read by offset (pread): its position is shared by every copy.
  tavrin::SharedFile file;
  std::string member_name;        // as the archive names it
  std::string cleaned_path;       // clean_member_path(member_name)
  std::string name;               // its last component: the name the master is told
  std::uint64_t size = 0;         // bytes extracted
  tavrin::IoddIdentity identity;  // what the IODD says of itself
};

struct PrivateExtraction {
  std::optional<PrivateXml> xml;  // set when failure is None
  ExtractFailure failure = ExtractFailure::None;
  std::string reason;  // what went wrong, for the log; empty for None and NoXmlMember
};

// Extracts the archive's IODD as tavrin::read_iodd_archive takes it (the
// first member, in central-directory order, whose name ends in ".xml" and
// whose root is IODevice; language files are passed over) from exactly the
// opened `archive`, into a new private folder in `private_dir` ("" for
// TMPDIR, or /tmp). The file is written from the reader's own pass, which
// reads every member to its end (so each CRC is checked), parses the IODD
// and checks its stamp: the bytes written are the bytes checked. An archive
// the reader refuses, or an IODD larger than the disk, leaves nothing
// behind: a failed extraction leaves no folder. An archive that is not open
// fails as Missing or Unreadable, as its check() says. On every failure but
// NoXmlMember it also writes "Error extracting XML: {reason}" through
// print_diagnostic.
PrivateExtraction extract_xml_from_zip(const tavrin::OpenedFile& archive, const std::string& private_dir);

}  // namespace masters
