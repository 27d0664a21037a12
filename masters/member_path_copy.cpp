#include "masters/member_path_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/folder_entries.h"
#include "core/unique_fd.h"
#include "masters/disk_room.h"

namespace masters {
namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
// Another worker may remove a folder between our making it and opening it;
// after this many rounds the copy gives up rather than chase it.
constexpr int kFolderAttempts = 3;
// PATH_MAX: no program could open a longer path in one go.
constexpr std::size_t kMostPathBytes = 4096;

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
// directory whatever has been planted there. At most two folders are open
// at any time, however deep the path: a member may name thousands of levels.
// Folders it made are removed again (deepest first, and only while empty)
// unless the copy succeeded.
class FolderWalk {
 public:
  FolderWalk() = default;
  ~FolderWalk() {
    if (!kept_) remove_created();
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  void descend(const std::vector<std::string>& folders) {
    here_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here_) fail(errno, "cannot open the working directory");
    names_.reserve(folders.size());
    created_.reserve(folders.size());
    std::string shown;
    for (const std::string& folder : folders) {
      shown += (shown.empty() ? "" : "/") + folder;
      enter(folder, shown);
    }
  }

  int fd() const { return here_.get(); }
  void keep() { kept_ = true; }

 private:
  void enter(const std::string& name, const std::string& shown) {
    bool created = false;
    int error = ENOENT;
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      tavrin::UniqueFd folder(::openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder) {
        names_.push_back(name);
        created_.push_back(created);
        here_ = std::move(folder);
        return;
      }
      error = errno;
      if (error != ENOENT) break;
      if (::mkdirat(fd(), name.c_str(), 0777) == 0) {
        created = true;
      } else if (errno != EEXIST) {  // EEXIST: another extraction made it meanwhile
        fail(errno, "cannot create the folder " + shown);
      }
    }
    if (is_symbolic_link(fd(), name)) {
      throw CopyRefusal{ExtractFailure::CannotWrite,
                        "the folder " + shown + " is a symbolic link, which is not followed"};
    }
    if (created) ::unlinkat(fd(), name.c_str(), AT_REMOVEDIR);
    fail(error, "cannot create the folder " + shown);
  }

  // Climbs back through "..", each step checked to lead to the folder that
  // holds the one just left under the name it was entered by, and stops at
  // the first folder it cannot remove (not empty, not ours, moved away).
  void remove_created() noexcept {
    std::size_t shallowest = names_.size();
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (created_[i]) {
        shallowest = i;
        break;
      }
    }
    for (std::size_t level = names_.size(); level-- > shallowest;) {
      if (!here_) return;
      tavrin::UniqueFd parent(::openat(fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!parent || !tavrin::still_named(parent.get(), names_[level], fd())) return;
      here_ = std::move(parent);
      if (created_[level] && ::unlinkat(fd(), names_[level].c_str(), AT_REMOVEDIR) != 0) return;
    }
  }

  tavrin::UniqueFd here_;
  std::vector<std::string> names_;  // the folders entered, outermost first
  std::vector<bool> created_;       // whether this copy made each of them
  bool kept_ = false;
};

// A hidden name beside the target that no other copy uses at the same time,
// ".{name}.part-{pid}-{digits}", so two workers leaving the same member
// never write into one another's file. The process id lets an interrupted
// run remove its own even while its workers still hold them; the lock each
// copy holds on its file tells a live writer from a dead one, whatever its
// process id.
std::string partial_prefix(const std::string& name) {
  return "." + name + ".part-" + std::to_string(::getpid()) + "-";
}

// Every partial file of `name`, of whichever process.
std::string any_partial_prefix(const std::string& name) {
  return "." + name + ".part-";
}

// Reads by offset: the source's descriptor is shared with the upload that
// sends it, whose reads must not move under this copy.
void fill(tavrin::AtomicFile& partial, const tavrin::OpenedFile& source, const std::string& shown) {
  std::vector<char> buffer(kCopyBufferSize);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(source.fd(), buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw CopyRefusal{ExtractFailure::CannotWrite,
                        "cannot read the extracted file " + source.path() + ": " + error_text(errno)};
    }
    if (got == 0) return;
    if (const int error = partial.append(buffer.data(), static_cast<std::size_t>(got)); error != 0) {
      fail(error, "cannot write " + shown);
    }
    offset += got;
  }
}

void write_partial_then_rename(int folder_fd, const std::string& name, const tavrin::OpenedFile& xml,
                               const std::string& shown) {
  const std::string prefix = partial_prefix(name);
  // A copy killed while it wrote (a crash, SIGKILL) leaves its partial file
  // unlocked; nothing else would ever remove it.
  const std::string any_prefix = any_partial_prefix(name);
  tavrin::sweep_unheld_temporaries(folder_fd, {any_prefix, ""});
  try {
    tavrin::AtomicFile partial(folder_fd, name, {prefix, ""});
    fill(partial, xml, shown);
    partial.commit();
  } catch (const tavrin::AtomicFileError& failure) {
    // The copy is in place; only flushing its folder to the disk failed.
    if (failure.step() == tavrin::AtomicFileError::Step::SyncDirectory) return;
    fail(failure.code().value(), "cannot write " + shown);
  }
}

}  // namespace

MemberPathCopy copy_to_member_path(const tavrin::OpenedFile& xml, const std::string& cleaned_path) {
  MemberPathCopy result;
  try {
    if (cleaned_path.size() > kMostPathBytes) {
      throw CopyRefusal{ExtractFailure::CannotWrite,
                        "its path is longer than " + std::to_string(kMostPathBytes) + " bytes"};
    }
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

    write_partial_then_rename(walk.fd(), name, xml, cleaned_path);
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
