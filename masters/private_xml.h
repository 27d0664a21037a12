#pragma once

// The XML description of one archive, extracted for one upload alone. Two
// products' archives may both hold "IODD.xml"; extracted to one shared path,
// one upload would send what another wrote there. Extracted into a folder of
// its own and read through the one opening that wrote it, an upload sends
// exactly its own archive's XML.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/opened_file.h"
#include "masters/orvel20_transaction.h"
#include "masters/private_folder.h"

namespace masters {

struct PrivateXml {
  // Removed, with the file in it, when this goes away.
  std::unique_ptr<PrivateFolder> folder;
  // The extracted file, named after the member's base name, open for
  // reading. Read by offset (pread): its position is shared by every copy.
  tavrin::SharedFile file;
  std::string member_name;   // as the archive names it
  std::string cleaned_path;  // clean_member_path(member_name)
  std::string name;          // its last component: the name the master is told
  std::uint64_t size = 0;    // bytes extracted
};

struct PrivateExtraction {
  std::optional<PrivateXml> xml;  // set when failure is None
  ExtractFailure failure = ExtractFailure::None;
  std::string reason;  // what went wrong, for the log; empty for None and NoXmlMember
};

// Extracts the first member (central-directory order) whose name ends in
// ".xml" from exactly the opened `archive`, into a new private folder in
// `private_dir` ("" for TMPDIR, or /tmp). A failed extraction leaves no
// folder behind. An archive that is not open fails as Missing or Unreadable,
// as its check() says. On every failure but NoXmlMember it also writes
// "Error extracting XML: {reason}" through print_diagnostic.
PrivateExtraction extract_xml_privately(const tavrin::OpenedFile& archive, const std::string& private_dir);

}  // namespace masters
