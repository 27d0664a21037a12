#include "masters/member_path_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "masters/disk_room.h"

namespace masters {
namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
// Another worker may remove a folder between our making it and opening it;
// after this many rounds the copy gives up rather than chase it.
constexpr int kFolderAttempts = 3;

// How the copy ended early; thrown inside this file only.
struct CopyRefusal {
  ExtractFailure failure;
  std::string reason;
};

std::string error_text(int error) {
  return std::generic_category().message(error);
}

[[noreturn]] void fail(int error, const std::string& what) {
  if (is_disk_full(error)) throw CopyRefusal{ExtractFailure::DiskFull, "the disk is full: " + error_text(error)};
  throw CopyRefusal{ExtractFailure::CannotWrite, what + ": " + error_text(error)};
}

bool is_symbolic_link(int folder_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

std::vector<std::string> components_of(const std::string& cleaned_path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= cleaned_path.size()) {
    const std::size_t end = cleaned_path.find('/', start);
    const std::string component = cleaned_path.substr(start, end - start);
    if (!component.empty()) components.push_back(component);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return components;
}

// The folders of the member's path, each opened relative to the one before
// without following a link, so what the copy writes stays below the working
// directory whatever has been planted there. Folders it made are removed
// again (deepest first, and only while empty) unless the copy succeeded.
class FolderWalk {
 public:
  FolderWalk() = default;
  ~FolderWalk() {
    for (std::size_t i = levels_.size(); i-- > 0;) {
      if (!kept_ && i > 0 && levels_[i].created) {
        ::unlinkat(levels_[i - 1].fd, levels_[i].name.c_str(), AT_REMOVEDIR);
      }
    }
    for (const Level& level : levels_) ::close(level.fd);
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  void descend(const std::vector<std::string>& folders) {
    levels_.reserve(folders.size() + 1);
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) fail(errno, "cannot open the working directory");
    levels_.push_back({here, "", false});
    std::string shown;
    for (const std::string& folder : folders) {
      shown += (shown.empty() ? "" : "/") + folder;
      enter(folder, shown);
    }
  }

  int fd() const { return levels_.back().fd; }
  void keep() { kept_ = true; }

 private:
  struct Level {
    int fd;
    std::string name;
    bool created;
  };

  void enter(const std::string& name, const std::string& shown) {
    const int parent = fd();
    bool created = false;
    int error = ENOENT;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folder >= 0) {
        levels_.push_back({folder, name, created});
        return;
      }
      error = errno;
      if (error != ENOENT) break;
      if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        created = true;
      } else if (errno != EEXIST) {  // EEXIST: another extraction made it meanwhile
        fail(errno, "cannot create the folder " + shown);
      }
    }
    if (is_symbolic_link(parent, name)) {
      throw CopyRefusal{ExtractFailure::CannotWrite,
                        "the folder " + shown + " is a symbolic link, which is not followed"};
    }
    fail(error, "cannot create the folder " + shown);
  }

  std::vector<Level> levels_;
  bool kept_ = false;
};

// A name beside the target that no other copy uses at the same time, so two
// workers leaving the same member never write into one another's file.
std::string partial_name_for(const std::string& name) {
  static std::atomic<unsigned long> counter{0};
  return name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// The partial file: removed unless it was renamed over the target.
class PartialFile {
 public:
  PartialFile(int folder_fd, std::string target, std::string shown)
      : folder_fd_(folder_fd), target_(std::move(target)), shown_(std::move(shown)) {
    std::string name = partial_name_for(target_);
    fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno, "cannot write " + shown_);
    name_ = std::move(name);
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(folder_fd_, name_.c_str(), 0);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Reads by offset: the source's descriptor is shared with the upload that
  // sends it, whose reads must not move under this copy.
  void fill_from(const tavrin::OpenedFile& source) {
    std::vector<char> buffer(kCopyBufferSize);
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(source.fd(), buffer.data(), buffer.size(), offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw CopyRefusal{ExtractFailure::CannotWrite,
                          "cannot read the extracted file " + source.path() + ": " + error_text(errno)};
      }
      if (got == 0) return;
      write(buffer.data(), static_cast<std::size_t>(got));
      offset += got;
    }
  }

  void commit() {
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0) fail(errno, "cannot write " + shown_);
    if (::renameat(folder_fd_, name_.c_str(), folder_fd_, target_.c_str()) != 0) {
      fail(errno, "cannot write " + shown_);
    }
    name_.clear();
  }

 private:
  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail(errno, "cannot write " + shown_);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  int folder_fd_;
  std::string target_;
  std::string shown_;
  std::string name_;
  int fd_ = -1;
};

}  // namespace

MemberPathCopy copy_to_member_path(const tavrin::OpenedFile& xml, const std::string& cleaned_path) {
  MemberPathCopy result;
  try {
    std::vector<std::string> folders = components_of(cleaned_path);
    if (folders.empty()) throw CopyRefusal{ExtractFailure::CannotWrite, "the XML file has no usable path"};
    const std::string name = folders.back();
    folders.pop_back();

    FolderWalk walk;
    walk.descend(folders);
    // A link at the final name would be replaced by the rename, not
    // followed; it is left alone all the same, since someone put it there.
    struct stat existing {};
    if (::fstatat(walk.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(existing.st_mode)) {
        throw CopyRefusal{ExtractFailure::CannotWrite, cleaned_path + " is a symbolic link, which is not followed"};
      }
      if (S_ISDIR(existing.st_mode)) fail(EISDIR, "cannot write " + cleaned_path);
    }
    if (const auto lack = lack_of_room(xml.size(), walk.fd())) throw CopyRefusal{ExtractFailure::DiskFull, *lack};

    PartialFile partial(walk.fd(), name, cleaned_path);
    partial.fill_from(xml);
    partial.commit();
    walk.keep();
  } catch (const CopyRefusal& refusal) {
    result.failure = refusal.failure;
    result.reason = refusal.reason;
  } catch (const std::exception& e) {
    // Only the machine itself (memory) fails this way.
    result.failure = ExtractFailure::CannotWrite;
    result.reason = "cannot write " + cleaned_path + ": " + e.what();
  }
  return result;
}

}  // namespace masters
