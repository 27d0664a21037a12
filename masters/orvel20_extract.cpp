// Extracting the IODD's XML description from its archive, in the one pass
// of the IODD reader that also checks every member's CRC, parses the IODD
// and checks its stamp: the bytes written are the bytes checked.

#include "masters/orvel20_extract.h"

#include <stdio.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/iodd.h"
#include "core/limits.h"
#include "core/opened_file.h"
#include "core/size_text.h"
#include "core/unique_fd.h"
#include "core/write_all.h"
#include "masters/disk_room.h"
#include "masters/private_folder.h"
#include "masters/stdout_diagnostic.h"

namespace masters {
namespace {

// While the IODD is written, the free space is looked at again after every
// this many bytes: the room found before the first byte may be taken by
// others meanwhile.
constexpr std::uint64_t kSpaceCheckInterval = 1024 * 1024;
// The private file's name while it is written: which member the reader
// takes is known only once it is read.
constexpr const char* kPartialName = ".iodd.xml.part";

// Why a write went wrong, as the extraction reports it.
std::pair<ExtractFailure, std::string> writing_failure(int error, const std::string& what) {
  if (is_disk_full(error))
    return {ExtractFailure::DiskFull, "the disk is full: " + std::system_category().message(error)};
  return {ExtractFailure::CannotWrite, what + ": " + std::system_category().message(error)};
}

// Takes the IODD's bytes from the reader into a private file, made when the
// first byte comes, so an archive without an IODD leaves the disk untouched.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::string& private_dir) : private_dir_(private_dir) {}

  // The size the archive declares for the IODD, told before its first byte.
  void expect(std::uint64_t declared_size) { declared_size_ = declared_size; }

  bool take(const char* data, std::size_t size, std::string& why_not) {
    if (!file_ && !start()) {
      why_not = reason_;
      return false;
    }
    if (const int error = tavrin::write_all(file_.get(), data, size); error != 0) {
      return fail(writing_failure(error, "cannot write " + shown_path()), why_not);
    }
    written_ += size;
    if (written_ >= next_space_check_) {
      next_space_check_ += kSpaceCheckInterval;
      const auto available = free_bytes(folder_->fd());
      if (available && *available < tavrin::limits::kExtractDiskReserve) {
        return fail({ExtractFailure::DiskFull, "the disk is full: " + tavrin::size_text(*available) + " left after " +
                                                   tavrin::size_text(written_) + " of XML"},
                    why_not);
      }
    }
    return true;
  }

  // Once the reader has taken the archive: the file under the member's base
  // name, open for reading.
  std::optional<PrivateXml> finish(const tavrin::IoddIdentity& identity) {
    PrivateXml xml;
    xml.member_name = identity.member;
    xml.cleaned_path = clean_member_path(identity.member);
    xml.name = xml.cleaned_path.substr(xml.cleaned_path.rfind('/') + 1);
    xml.size = written_;
    xml.identity = identity;
    // Neither can happen (the reader refuses an empty IODD, and a name
    // ending in ".xml" leaves a last component), but either would leave no
    // file to send.
    if (!file_ || xml.name.empty()) {
      failure_ = ExtractFailure::CannotWrite;
      reason_ = "the XML member " + identity.member + (file_ ? " has no usable path" : " gave no bytes");
      return std::nullopt;
    }
    if (::renameat(folder_->fd(), kPartialName, folder_->fd(), xml.name.c_str()) != 0) {
      std::tie(failure_, reason_) = writing_failure(errno, "cannot name the extracted file " + xml.name);
      return std::nullopt;
    }
    xml.file = tavrin::OpenedFile::adopt(file_.get(), folder_->path() + "/" + xml.name);
    file_.release();
    xml.folder = std::move(folder_);
    return xml;
  }

  // Set when the copy, not the archive, stopped the reading.
  ExtractFailure failure() const { return failure_; }
  const std::string& reason() const { return reason_; }

 private:
  bool start() {
    try {
      folder_ = std::make_unique<PrivateFolder>(private_dir_);
      // Refused before a byte is written, so the reserve is kept even when
      // the whole IODD would still fit.
      if (const auto lack = lack_of_room(declared_size_, folder_->fd())) {
        folder_.reset();
        failure_ = ExtractFailure::DiskFull;
        reason_ = *lack;
        return false;
      }
      file_ = tavrin::UniqueFd(folder_->create_file(kPartialName));
      return true;
    } catch (const std::system_error& failure) {
      folder_.reset();
      if (is_disk_full(failure.code().value())) {
        failure_ = ExtractFailure::DiskFull;
        reason_ = "the disk is full: " + failure.code().message();
      } else {
        failure_ = ExtractFailure::CannotWrite;
        reason_ = failure.what();
      }
      return false;
    }
  }

  bool fail(std::pair<ExtractFailure, std::string> failure, std::string& why_not) {
    std::tie(failure_, reason_) = std::move(failure);
    why_not = reason_;
    return false;
  }

  std::string shown_path() const { return folder_->path() + "/" + kPartialName; }

  std::string private_dir_;
  std::unique_ptr<PrivateFolder> folder_;
  tavrin::UniqueFd file_;
  std::uint64_t declared_size_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t next_space_check_ = kSpaceCheckInterval;
  ExtractFailure failure_ = ExtractFailure::None;
  std::string reason_;
};

// extract_xml_from_zip without its diagnostic.
PrivateExtraction extract_quietly(const tavrin::OpenedFile& archive, const std::string& private_dir) {
  PrivateExtraction result;
  if (!archive.is_open()) {
    if (archive.check().state == tavrin::FileCheck::State::Missing) {
      result.failure = ExtractFailure::Missing;
      result.reason = "the file does not exist";
    } else {
      const std::string& problem = archive.check().problem;
      result.failure = ExtractFailure::Unreadable;
      result.reason = "the file cannot be read: " + (problem.empty() ? "it is not open" : problem);
    }
    return result;
  }
  try {
    PrivateCopy copy(private_dir);
    const tavrin::IoddArchive read = tavrin::read_iodd_archive(
        archive,
        [&copy](const char* data, std::size_t size, std::string& why_not) { return copy.take(data, size, why_not); },
        [&copy](std::uint64_t declared_size) { copy.expect(declared_size); });
    if (read.ok()) result.xml = copy.finish(read.identity);
    if (result.xml) return result;
    if (copy.failure() != ExtractFailure::None) {
      result.failure = copy.failure();
      result.reason = copy.reason();
    } else if (read.reason == tavrin::kNoXmlMember) {
      result.failure = ExtractFailure::NoXmlMember;
    } else {
      result.failure = ExtractFailure::Refused;
      result.reason = read.reason;
    }
  } catch (const std::exception& e) {
    // Only the machine itself (memory) fails this way.
    result = {};
    result.failure = ExtractFailure::CannotWrite;
    result.reason = std::string("cannot extract: ") + e.what();
  }
  return result;
}

}  // namespace

std::string clean_member_path(std::string_view member_name) {
  std::string_view rest = member_name;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) != 0 && rest[1] == ':') {
    rest.remove_prefix(2);
  }
  std::string cleaned;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (component.empty() || component == "." || component == "..") continue;
    if (!cleaned.empty()) cleaned += '/';
    cleaned += component;
  }
  return cleaned;
}

PrivateExtraction extract_xml_from_zip(const tavrin::OpenedFile& archive, const std::string& private_dir) {
  PrivateExtraction result = extract_quietly(archive, private_dir);
  if (!result.xml && result.failure != ExtractFailure::NoXmlMember) {
    print_diagnostic("Error extracting XML: " + result.reason);
  }
  return result;
}

}  // namespace masters
