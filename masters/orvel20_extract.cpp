// Extracting the IODD's XML description from its archive.

#include "masters/orvel20_extract.h"

#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/opened_file.h"
#include "core/size_text.h"
#include "core/unique_fd.h"
#include "core/write_all.h"
#include "core/xml_member.h"
#include "masters/disk_room.h"
#include "masters/private_folder.h"
#include "masters/stdout_diagnostic.h"

namespace masters {
namespace {

// Members are copied through a buffer of this size, so a huge member never
// sits in memory.
constexpr std::size_t kCopyBufferSize = 64 * 1024;
// While a member is written, the free space is looked at again after every
// this many bytes: a member may expand to far more than it declares.
constexpr std::uint64_t kSpaceCheckInterval = 1024 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// How an extraction ended early; thrown inside this file only.
struct Refusal {
  ExtractFailure failure;
  std::string reason;
};

[[noreturn]] void refuse_writing(const std::system_error& failure) {
  if (is_disk_full(failure.code().value())) {
    throw Refusal{ExtractFailure::DiskFull, "the disk is full: " + failure.code().message()};
  }
  throw Refusal{ExtractFailure::CannotWrite, failure.what()};
}

// libzip reads through a fresh opening of the same file rather than the
// descriptor itself: the archive may be shared by uploads to several
// masters at once, and a shared descriptor's position would move under each
// of them.
Archive open_archive(const tavrin::OpenedFile& file) {
  if (!file.is_open()) {
    if (file.check().state == tavrin::FileCheck::State::Missing) {
      throw Refusal{ExtractFailure::Missing, "the file does not exist"};
    }
    const std::string& problem = file.check().problem;
    throw Refusal{ExtractFailure::Unreadable,
                  "the file cannot be read: " + (problem.empty() ? "it is not open" : problem)};
  }
  int code = 0;
  zip_t* archive = zip_open(file.reopen_path().c_str(), ZIP_RDONLY, &code);
  if (archive != nullptr) return Archive(archive);
  switch (code) {
    case ZIP_ER_NOENT:
      throw Refusal{ExtractFailure::Missing, "the file does not exist"};
    case ZIP_ER_NOZIP:
      throw Refusal{ExtractFailure::NotZip, "it is not a ZIP archive"};
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      throw Refusal{ExtractFailure::Unreadable, "the file cannot be read: " + tavrin::libzip_error_text(code)};
    default:
      throw Refusal{ExtractFailure::Damaged, "the archive is damaged: " + tavrin::libzip_error_text(code)};
  }
}

using tavrin::find_xml_member;

void write_all(int fd, const char* data, std::size_t size, const std::string& shown) {
  if (const int error = tavrin::write_all(fd, data, size); error != 0) {
    refuse_writing(std::system_error(error, std::generic_category(), "cannot write " + shown));
  }
}

// Copies the member into `out` (a new file in the folder `folder_fd`) and
// gives the bytes written. Stops at limits::kMaxXmlSize bytes whatever the archive
// declares, and before the disk's last limits::kExtractDiskReserve.
std::uint64_t write_member(zip_t* archive, zip_uint64_t index, const std::string& name, const tavrin::OpenedFile& out,
                           int folder_fd) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0) {
    throw Refusal{ExtractFailure::Damaged, "the archive is damaged: " + std::string(zip_strerror(archive))};
  }
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
    throw Refusal{ExtractFailure::Encrypted, "the XML member " + name + " is encrypted"};
  }
  const std::string too_large =
      "the XML member " + name + " expands to more than " + tavrin::size_text(tavrin::limits::kMaxXmlSize);
  if ((info.valid & ZIP_STAT_SIZE) != 0) {
    if (info.size > tavrin::limits::kMaxXmlSize) throw Refusal{ExtractFailure::TooLarge, too_large};
    if (const auto lack = lack_of_room(info.size, folder_fd)) throw Refusal{ExtractFailure::DiskFull, *lack};
  }

  Member member(zip_fopen_index(archive, index, 0));
  if (!member) {
    throw Refusal{ExtractFailure::Damaged, "cannot read the XML member " + name + ": " + zip_strerror(archive)};
  }
  std::vector<char> buffer(kCopyBufferSize);
  std::uint64_t written = 0;
  std::uint64_t next_space_check = kSpaceCheckInterval;
  for (;;) {
    const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
    if (got < 0) {
      throw Refusal{ExtractFailure::Damaged, "the archive is damaged: " + std::string(zip_file_strerror(member.get()))};
    }
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > tavrin::limits::kMaxXmlSize) throw Refusal{ExtractFailure::TooLarge, too_large};
    write_all(out.fd(), buffer.data(), static_cast<std::size_t>(got), out.path());
    if (written >= next_space_check) {
      next_space_check += kSpaceCheckInterval;
      const auto available = free_bytes(folder_fd);
      if (available && *available < tavrin::limits::kExtractDiskReserve) {
        throw Refusal{ExtractFailure::DiskFull, "the disk is full: " + tavrin::size_text(*available) + " left after " +
                                                    tavrin::size_text(written) + " of XML"};
      }
    }
  }
  return written;
}

// The new file `name` in `folder`, open for reading and writing.
tavrin::SharedFile create_private_file(PrivateFolder& folder, const std::string& name) {
  try {
    tavrin::UniqueFd fd(folder.create_file(name));
    tavrin::SharedFile file = tavrin::OpenedFile::adopt(fd.get(), folder.path() + "/" + name);
    fd.release();
    return file;
  } catch (const std::system_error& failure) {
    refuse_writing(failure);
  }
}

PrivateExtraction extract_quietly(const tavrin::OpenedFile& archive_file, const std::string& private_dir) {
  PrivateExtraction result;
  try {
    const Archive archive = open_archive(archive_file);
    const auto member = find_xml_member(archive.get());
    if (!member) {
      result.failure = ExtractFailure::NoXmlMember;
      return result;
    }
    PrivateXml xml;
    xml.member_name = member->second;
    xml.cleaned_path = clean_member_path(member->second);
    // Cannot happen for a name ending in ".xml", but an empty path would
    // name the folder itself.
    if (xml.cleaned_path.empty()) {
      throw Refusal{ExtractFailure::Damaged, "the XML member " + member->second + " has no usable path"};
    }
    xml.name = xml.cleaned_path.substr(xml.cleaned_path.rfind('/') + 1);
    try {
      xml.folder = std::make_unique<PrivateFolder>(private_dir);
    } catch (const std::system_error& failure) {
      refuse_writing(failure);
    }
    xml.file = create_private_file(*xml.folder, xml.name);
    xml.size = write_member(archive.get(), member->first, member->second, *xml.file, xml.folder->fd());
    result.xml = std::move(xml);
  } catch (const Refusal& refusal) {
    result.failure = refusal.failure;
    result.reason = refusal.reason;
  } catch (const std::exception& e) {
    // Only the machine itself (memory) fails this way.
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
