#pragma once

// Reading an IODD: which member of an archive is the device's IODD, what it
// says of itself (its identity) and whether its stamp still matches its
// bytes. One reader for the ORVEL20 extraction (masters/), the archive
// checks (repository/) and the command line's inspect and import.
//
// The document is parsed by expat while it streams out of the archive: no
// DTD is loaded, no entity is expanded, nothing outside the archive is
// read, and depth, element count and size are bounded (core/limits.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/opened_file.h"

namespace tavrin {

// Whether the IODD's bytes are still those its checker stamped.
enum class StampState {
  Verified,     // the Stamp's crc equals the CRC-32 of the file without it
  NotMatching,  // it does not, or the crc is not a decimal CRC-32
  Absent,       // the IODD has no Stamp
};
// "verified", "not matching", "absent": the one vocabulary of the log
// lines, the JSON and the lock.
const char* stamp_text(StampState state);
std::optional<StampState> stamp_from_text(const std::string& text);
// Why an IODD whose stamp is not verified cannot be trusted, as a clause
// whose subject the caller names ("the IODD in X "): "does not match its
// stamp: it was changed after it was checked", "has no stamp: it was never
// checked"; "" for a verified stamp.
std::string unverified_stamp_clause(StampState state);
// The same said of the archive that holds the IODD, the subject included:
// "its stamp does not match: it was changed after it was checked", "it has
// no stamp: it was never checked"; "" for a verified stamp.
std::string unverified_archive_stamp_clause(StampState state);
// "{file} holds no IODD: {why}", the line of a file chosen for its IODD.
std::string holds_no_iodd_text(const std::string& file, const std::string& why);

struct IoddVariant {
  std::string product_id;  // DeviceVariant@productId
  std::string name;        // its Name, resolved in the primary language; "" when unresolved
  bool operator==(const IoddVariant&) const = default;
};

// What an IODD says of itself. A value the IODD lacks is "".
struct IoddIdentity {
  std::string vendor_id;        // DeviceIdentity@vendorId, as written
  std::string device_id;        // DeviceIdentity@deviceId, as written
  std::string vendor_name;      // DeviceIdentity@vendorName
  std::string version;          // DocumentInfo@version, e.g. "V1.03"
  std::string release_date;     // DocumentInfo@releaseDate, e.g. "2019-07-26"
  std::string iolink_revision;  // CommNetworkProfile@iolinkRevision, e.g. "V1.1"
  std::vector<IoddVariant> variants;
  std::string product_name_default;  // V_ProductName's defaultValue
  std::string checker;               // Stamp/Checker@name
  StampState stamp = StampState::Absent;
  std::string member;  // the archive member it was read from
  bool operator==(const IoddIdentity&) const = default;
};

// The identity's texts by the names tavrin.lock gives them, in the order
// it writes them: one table for the lock's reader and writer and for the
// check of a file against what its pin records.
struct IoddIdentityText {
  const char* key;
  std::string IoddIdentity::*field;
};
inline constexpr IoddIdentityText kIoddIdentityTexts[] = {
    {"vendorId", &IoddIdentity::vendor_id},
    {"deviceId", &IoddIdentity::device_id},
    {"vendorName", &IoddIdentity::vendor_name},
    {"version", &IoddIdentity::version},
    {"releaseDate", &IoddIdentity::release_date},
    {"ioLinkRevision", &IoddIdentity::iolink_revision},
    {"productNameDefault", &IoddIdentity::product_name_default},
    {"checker", &IoddIdentity::checker},
    {"member", &IoddIdentity::member},
};

// The names an IODD gives a product: its variants' names, its variants'
// product ids and the V_ProductName default, in that order, without
// repeats and without empty ones.
std::vector<std::string> product_names_of(const IoddIdentity& identity);
// Whether `product_name` equals one of those names, ASCII letter case and
// blanks aside (the rule the finder's hits are matched by).
bool is_named_by(const IoddIdentity& identity, const std::string& product_name);

// Whole decimal numbers compared: "0888" equals "888"; a text that is not
// 1 or more decimal digits never equals anything.
bool same_id(const std::string& a, const std::string& b);

// One XML document read as it streams in, chunk by chunk.
class IoddDocument {
 public:
  enum class Root {
    Unknown,       // no root element yet
    IoDevice,      // an IODD (IODevice in one of the two IODD namespaces)
    LanguageFile,  // ExternalTextDocument: an external language file
    Other,         // any other root element
  };

  IoddDocument();
  ~IoddDocument();
  IoddDocument(const IoddDocument&) = delete;
  IoddDocument& operator=(const IoddDocument&) = delete;

  // Feeds the next bytes of the document. False once it is refused
  // (malformed, a DTD or entity, a bound passed): refusal() says why and
  // later calls do nothing.
  bool feed(const char* data, std::size_t size);
  // Ends the document: false when it is refused or incomplete.
  bool finish();

  Root root() const;
  const std::string& refusal() const;
  // Once finish() returned true for an IODevice document: what it says,
  // its stamp checked over exactly the bytes fed.
  IoddIdentity identity() const;

 private:
  struct State;
  State* state_;
};

// The IODD of an archive, read whole.
struct IoddArchive {
  // Empty when the archive holds a readable IODD; otherwise why not, e.g.
  // "it is not a ZIP archive", "the member X is damaged (CRC error)",
  // "the member X is encrypted", "its IODD X is empty", "it holds no IODD
  // (no IODevice document among its XML files)". Exactly
  // kNoXmlMember when the archive has no ".xml" member at all.
  std::string reason;
  std::uint64_t member_index = 0;
  IoddIdentity identity;  // when reason is empty; identity.member names the member
  bool ok() const { return reason.empty(); }
};
inline constexpr const char* kNoXmlMember = "it holds no XML file";

// Receives the IODD member's bytes as they are read, so a copy of exactly
// the checked bytes can be written (the ORVEL20 private XML). Called only
// for the member taken as the IODD, from its first byte; returns false to
// give up (the reading then fails with the reason the sink gave). The
// reading may still fail after the sink has had bytes (a later member
// damaged, the IODD refused at its end): a copy is good only when the
// result is ok().
using IoddBytesSink = std::function<bool(const char* data, std::size_t size, std::string& why_not)>;

// Told, once and before the sink's first bytes, the size the archive
// declares for the IODD member (never above limits::kMaxXmlSize), so a copy
// can refuse at once what its disk cannot hold. The bytes that follow are
// still counted against it: a member cannot expand past what it declares.
using IoddSizeNotice = std::function<void(std::uint64_t declared_size)>;

// Reads every member of the archive to its end through libzip (so each
// member's CRC is checked), in central-directory order; the first member
// whose name ends in ".xml" and whose root is IODevice is the IODD, parsed
// and its stamp checked in the same pass. Reads `archive` through its own
// descriptor. Never throws for what the archive holds.
IoddArchive read_iodd_archive(const OpenedFile& archive, const IoddBytesSink& iodd_bytes = {},
                              const IoddSizeNotice& iodd_size = {});

}  // namespace tavrin
