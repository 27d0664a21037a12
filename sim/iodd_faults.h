#pragma once

// IODD archives as the finder should never serve them, each of one kind, for
// tests and for tavrin-sim's "fault" of a finder product. Each is built from
// a product's honest facts, so only the fault sets it apart.

#include <optional>
#include <string>
#include <vector>

#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"

namespace sim {

enum class IoddFault {
  None,               // the honest archive
  LanguageFileFirst,  // honest, but a language file and images before the IODD
  StampChanged,       // one byte of a text changed after the stamp was computed
  StampAbsent,        // no Stamp at all
  VendorMismatch,     // the IODD names another vendor than the hit
  DeviceMismatch,     // the IODD names another device id than the hit
  IoddCrcError,       // a byte of the IODD member differs from its CRC
  ImageCrcError,      // a byte of an image member differs from its CRC
  Encrypted,          // the IODD member encrypted (AES-256, password "secret")
  Empty,              // the IODD member holds no byte
  BillionLaughs,      // a DTD of entities nested to expand to gigabytes
  ExternalEntity,     // a DTD naming /etc/passwd as an entity, used in a text
};

// The names tavrin-sim's configuration uses: "none", "language_file_first",
// "stamp_changed", "stamp_absent", "vendor_mismatch", "device_mismatch",
// "iodd_crc_error", "image_crc_error", "encrypted", "empty", "billion_laughs",
// "external_entity".
const char* iodd_fault_name(IoddFault fault);
std::optional<IoddFault> iodd_fault_named(const std::string& name);
std::vector<IoddFault> all_iodd_faults();

// The archive of `facts` with the fault, its IODD member named `member_name`
// (images and language files named after it). The same arguments always
// give the same bytes, except for Encrypted: libzip salts each encryption
// at random. Throws std::runtime_error when this libzip cannot
// write it (Encrypted without AES support).
std::string make_faulty_iodd_zip(const IoddFacts& facts, const std::string& member_name, IoddFault fault);

}  // namespace sim
