#include "repository/pending_archive.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace repository {
namespace {

// The temporary name does not carry the product name: a product name that
// just fits into a file name would otherwise overflow the longer temporary
// one. The random part and O_EXCL keep two downloads into the same
// directory (two jobs fetching the same device) apart.
constexpr tavrin::TempName kTempName{".iodd_download-", ".part"};

tavrin::UniqueFd open_folder(const std::string& directory) {
  return tavrin::UniqueFd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::size_t sweep_abandoned_downloads(const std::string& directory) noexcept {
  try {
    const tavrin::UniqueFd folder = open_folder(directory);
    return folder ? tavrin::sweep_unheld_temporaries(folder.get(), kTempName) : 0;
  } catch (...) {
    return 0;
  }
}

PendingArchive::PendingArchive(std::string target) : target_(std::move(target)) {}

PendingArchive::~PendingArchive() {
  discard();
}

void PendingArchive::fail(const char* doing, int error_number) noexcept {
  try {
    error_ = std::string("cannot ") + doing + " " + target_ + ": " + std::generic_category().message(error_number);
  } catch (...) {
    error_ = "cannot write the IODD archive";
  }
  discard();
}

bool PendingArchive::create() noexcept {
  try {
    const std::filesystem::path target(target_);
    folder_ = open_folder(target.parent_path().string());
    if (!folder_) {
      fail("create", errno);
      return false;
    }
    tavrin::sweep_unheld_temporaries(folder_.get(), kTempName);
    file_ = std::make_unique<tavrin::AtomicFile>(folder_.get(), target.filename().string(), kTempName);
    return true;
  } catch (const tavrin::AtomicFileError& failure) {
    fail("create", failure.code().value());
  } catch (...) {
    fail("create", ENOMEM);
  }
  return false;
}

bool PendingArchive::append(const char* data, std::size_t size) noexcept {
  if (!error_.empty()) return false;
  // Opened for reading: the bytes are settled, and their digest with them.
  if (!sha256_.empty()) return false;
  if (!file_ && !create()) return false;
  if (!digest_.update(data, size)) {
    fail("write", EIO);
    return false;
  }
  size_ += size;
  if (const int error = file_->append(data, size); error != 0) {
    fail("write", error);
    return false;
  }
  return true;
}

tavrin::SharedFile PendingArchive::open_for_reading() {
  if (error_.empty() && !file_) create();
  tavrin::UniqueFd reader;
  if (error_.empty()) {
    try {
      reader = file_->open_for_reading();
      sha256_ = digest_.hex_digest();
    } catch (const tavrin::AtomicFileError& failure) {
      fail("read", failure.code().value());
    } catch (const std::runtime_error&) {
      fail("read", EIO);
    }
  }
  if (!error_.empty()) throw std::runtime_error(error_);
  return tavrin::OpenedFile::adopt(reader.release(), target_);
}

void PendingArchive::commit() {
  if (error_.empty() && !file_) create();
  if (error_.empty()) {
    try {
      file_->commit();
    } catch (const tavrin::AtomicFileError& failure) {
      // Stored all the same: only flushing the directory failed.
      if (failure.step() != tavrin::AtomicFileError::Step::SyncDirectory) {
        fail(failure.step() == tavrin::AtomicFileError::Step::Rename ? "store" : "write", failure.code().value());
      }
    }
  }
  if (!error_.empty()) throw std::runtime_error(error_);
  discard();
}

void PendingArchive::discard() noexcept {
  file_.reset();
  folder_.reset();
}

}  // namespace repository
