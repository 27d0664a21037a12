#pragma once

// IODD documents written from a few facts, stamped as a checker stamps them
// (zlib's CRC-32 of the file without the stamp's digits), for the simulated
// finder, the tests, the fuzz seeds and the benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct IoddVariantFacts {
  std::string product_id;
  std::string name;  // the text its Name refers to
};

struct IoddFacts {
  std::string vendor_id = "310";
  std::string device_id = "1";
  std::string vendor_name = "ORVEL Automation";
  std::string version = "V1.0.0";
  std::string release_date = "2023-05-11";
  std::string iolink_revision = "V1.1";
  std::vector<IoddVariantFacts> variants;
  std::optional<std::string> product_name_default;  // V_ProductName's defaultValue
  std::string checker = "IODD-Checker V1.1.5";
  std::string xml_namespace = "http://www.io-link.com/IODD/2010/10";

  enum class Stamp {
    Verified,  // the crc matches the bytes
    Changed,   // stamped, then one byte of a text changed (the size stays)
    Absent,    // no Stamp element
  };
  Stamp stamp = Stamp::Verified;
  bool crlf = false;  // line breaks written as CR LF (before stamping)
  bool bom = false;   // a UTF-8 byte order mark first (counted in the stamp)
  // Parameters (variables, their texts) are added until the document has at
  // least this many bytes: real IODDs grow by their parameters.
  std::size_t at_least_bytes = 0;
};

// An IODD 1.1 document: DocumentInfo, ProfileHeader, ProfileBody (identity,
// variants, variables, process data), CommNetworkProfile, the primary
// language's texts and the Stamp, in the order real IODDs use.
std::string make_iodd_document(const IoddFacts& facts);

// An external language file of that IODD (root ExternalTextDocument) with the
// variants' names in `language`, stamped over its bytes followed by the main
// document's CRC, as checkers stamp language files.
std::string make_language_file(const IoddFacts& facts, const std::string& language);

// The CRC-32 the stamp of `document` must carry: of every byte except the
// value of the first crc="..." (which may be empty).
std::uint32_t stamp_crc_of(const std::string& document);

// The document with the value of its first crc="..." set to its own stamp:
// a document whose Stamp is written crc="" comes out stamped.
std::string stamped(std::string document);

// Texts escaped for an XML attribute value.
std::string xml_escaped(const std::string& text);

}  // namespace sim
