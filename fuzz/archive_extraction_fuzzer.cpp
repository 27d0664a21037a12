// An IODD archive, as a file on disk, through what the product does with one:
// the download check (tavrin::read_iodd_archive) and the window's
// ORVEL20 upload, which extracts the XML privately (extract_xml_from_zip)
// and leaves a copy at the member's path below the working directory
// (copy_to_member_path).
//
// Input: a header of 4 bytes describing the folder the copy meets, then the
// archive. Byte 0 picks what is planted on the member's path before the
// run (nothing, a folder, a file, a link to a folder or a file outside, a
// dangling link, a named pipe), byte 1 at which level of it (the folders
// above it are made as ordinary folders), bytes 2-3 a file size limit in
// units of 64 bytes (0: none) in force while the archive is handled. The
// folder is built from the input and removed after it, so a finding
// replays.
//
// Promises checked: the member extracted is the one the IODD reader takes
// (language files passed over); the check that lets a download be stored never passes
// an archive the extraction then finds without an XML member, and never
// refuses one the upload sends;
// the private folder is empty afterwards; nothing outside the working
// directory changes, and no link is followed; a copy is a regular file at
// the cleaned member path holding exactly the extracted bytes, through real
// folders only; a copy that was not left leaves nothing behind but what was
// planted; and member paths of any length (past PATH_MAX too) are walked
// with descriptors, never by whole path names.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/iodd.h"
#include "core/opened_file.h"
#include "core/xml_member.h"
#include "fuzz/fuzz_support.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_extract.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderSize = 4;
constexpr const char* kPrecious = "precious";
constexpr const char* kPlanted = "planted";

enum class Plant { Nothing, Folder, File, LinkToFolder, LinkToFile, DanglingLink, Pipe, Count };

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct Places {
  fs::path root;  // holds all of the following
  fs::path work;  // the working directory, where the copy goes
  fs::path private_dir;
  fs::path outside;  // what planted links point into
  fs::path archive;
};

Places& places() {
  static Places p;
  return p;
}

Fd open_folder(int at, const std::string& name) {
  return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd open_folder(const fs::path& path) {
  return open_folder(AT_FDCWD, path.string());
}

std::vector<std::string> entries_of(int folder) {
  std::vector<std::string> names;
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) fuzz::broken(std::string("cannot list a folder: ") + std::strerror(errno));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) fuzz::broken("fdopendir failed");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<struct stat> lstat_at(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

std::string read_file_at(int folder, const std::string& name) {
  const Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) fuzz::broken("cannot read back " + name);
  return read_all(file.get());
}

void write_file_at(int folder, const std::string& name, const std::string& content) {
  const Fd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.ok() || ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    fuzz::broken("cannot write " + name);
  }
}

// Empties `folder` holding at most two descriptors, however deep the tree in
// it: the entries of each sub-folder are moved up into `folder` until the
// sub-folder is empty and can go.
void empty_folder(int folder) {
  static unsigned long moved = 0;
  for (;;) {
    const std::vector<std::string> names = entries_of(folder);
    if (names.empty()) return;
    for (const std::string& name : names) {
      const auto info = lstat_at(folder, name);
      if (!info) continue;
      if (!S_ISDIR(info->st_mode)) {
        ::unlinkat(folder, name.c_str(), 0);
        continue;
      }
      const Fd sub = open_folder(folder, name);
      if (!sub.ok()) fuzz::broken("cannot open a folder to remove it: " + name);
      const std::vector<std::string> inner = entries_of(sub.get());
      if (inner.empty()) {
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        continue;
      }
      for (const std::string& entry : inner) {
        const std::string up = ".fuzz-up-" + std::to_string(moved++);
        if (::renameat2(sub.get(), entry.c_str(), folder, up.c_str(), RENAME_NOREPLACE) != 0) {
          fuzz::broken("cannot move an entry up to remove it: " + entry);
        }
      }
    }
  }
}

// The member the IODD reader takes, read before the run; when it refuses
// the archive, the first ".xml" member (what the folder is planted on then).
std::optional<std::string> expected_member(const fs::path& archive_path) {
  const tavrin::IoddArchive read = tavrin::read_iodd_archive(*tavrin::OpenedFile::open(archive_path.string()));
  if (read.ok()) return read.identity.member;
  int code = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return std::nullopt;
  const auto member = tavrin::find_xml_member(archive);
  zip_discard(archive);
  if (!member) return std::nullopt;
  return member->second;
}

// The components of the path the copy takes: the cleaned path of the member.
std::vector<std::string> member_components(const std::optional<std::string>& member) {
  if (!member) return {};
  const std::string cleaned = masters::clean_member_path(*member);
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= cleaned.size();) {
    const std::size_t end = std::min(cleaned.find('/', start), cleaned.size());
    components.push_back(cleaned.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& component : components) {
    fuzz::require(
        !component.empty() && component != "." && component != ".." && component.find('\\') == std::string::npos,
        "clean_member_path left a component that is not a plain name: " + cleaned);
  }
  return components;
}

// What the input plants: `plant` at components[0..level].
struct Planted {
  Plant plant = Plant::Nothing;
  std::size_t level = 0;
  bool any() const { return plant != Plant::Nothing; }
  bool is_link() const {
    return plant == Plant::LinkToFolder || plant == Plant::LinkToFile || plant == Plant::DanglingLink;
  }
};

// Plants what `planted` says; false, with nothing planted, when a name on
// the way is longer than a folder entry may be (the copy cannot go there
// either).
bool plant(const Planted& planted, const std::vector<std::string>& path) {
  if (!planted.any()) return true;
  for (std::size_t i = 0; i <= planted.level; ++i) {
    if (path[i].size() > NAME_MAX) return false;
  }
  Fd folder = open_folder(places().work);
  for (std::size_t i = 0; i < planted.level; ++i) {
    if (::mkdirat(folder.get(), path[i].c_str(), 0700) != 0) fuzz::broken("cannot make a folder to plant in");
    folder = open_folder(folder.get(), path[i]);
    if (!folder.ok()) fuzz::broken("cannot open a folder to plant in");
  }
  const std::string& name = path[planted.level];
  int made = 0;
  switch (planted.plant) {
    case Plant::Folder:
      made = ::mkdirat(folder.get(), name.c_str(), 0700);
      break;
    case Plant::File:
      write_file_at(folder.get(), name, kPlanted);
      break;
    case Plant::LinkToFolder:
      made = ::symlinkat((places().outside / "folder").c_str(), folder.get(), name.c_str());
      break;
    case Plant::LinkToFile:
      made = ::symlinkat((places().outside / "precious.xml").c_str(), folder.get(), name.c_str());
      break;
    case Plant::DanglingLink:
      made = ::symlinkat((places().outside / "nothing.xml").c_str(), folder.get(), name.c_str());
      break;
    case Plant::Pipe:
      made = ::mkfifoat(folder.get(), name.c_str(), 0600);
      break;
    default:
      break;
  }
  if (made != 0) fuzz::broken(std::string("cannot plant: ") + std::strerror(errno));
  return true;
}

// The planted entry is as it was planted.
void require_planted_unchanged(int folder, const std::string& name, const Planted& planted, const struct stat& info) {
  switch (planted.plant) {
    case Plant::Folder:
      fuzz::require(S_ISDIR(info.st_mode), "the planted folder was replaced");
      break;
    case Plant::File:
      fuzz::require(S_ISREG(info.st_mode) && read_file_at(folder, name) == kPlanted, "the planted file was changed");
      break;
    case Plant::Pipe:
      fuzz::require(S_ISFIFO(info.st_mode), "the planted pipe was replaced");
      break;
    default:
      fuzz::require(S_ISLNK(info.st_mode), "the planted link was replaced");
  }
}

// Walks the member path below the working directory, one folder at a time,
// and checks each folder holds nothing but the path's next entry.
void check_work_dir(const std::vector<std::string>& path, const Planted& planted,
                    const std::optional<std::string>& copied) {
  Fd folder = open_folder(places().work);
  for (std::size_t i = 0;; ++i) {
    const std::vector<std::string> names = entries_of(folder.get());
    if (i == path.size() || names.empty()) {
      fuzz::require(names.empty(), "something was left where nothing should be: " + (names.empty() ? "" : names[0]));
      // Nothing on the path past here: the copy was not left, and whatever
      // was planted lies deeper.
      fuzz::require(!copied || i == path.size(), "a copy was reported but is not there");
      fuzz::require(!planted.any() || planted.level < i, "the planted entry is gone");
      return;
    }
    fuzz::require(names.size() == 1 && names[0] == path[i],
                  "something beside the member path was left in the working directory: " + names[0]);
    const auto info = lstat_at(folder.get(), path[i]);
    fuzz::require(info.has_value(), "an entry vanished while it was looked at");
    const bool last = i + 1 == path.size();
    const bool planted_here = planted.any() && planted.level == i;
    if (!copied && !planted_here && !(planted.any() && i < planted.level)) {
      fuzz::broken("a copy that was not left left " + path[i] + " behind");
    }
    if (planted_here && !(copied && last && (planted.plant == Plant::File || planted.plant == Plant::Pipe))) {
      require_planted_unchanged(folder.get(), path[i], planted, *info);
      if (planted.plant != Plant::Folder) {
        fuzz::require(!copied, "a copy was left although a planted link, file or pipe blocks its path");
        return;
      }
    }
    if (last) {
      if (copied) {
        fuzz::require(S_ISREG(info->st_mode), "the copy is no regular file");
        fuzz::require(read_file_at(folder.get(), path[i]) == *copied, "the copy does not hold the extracted bytes");
      } else if (planted_here && planted.plant == Plant::Folder) {
        fuzz::require(entries_of(open_folder(folder.get(), path[i]).get()).empty(),
                      "something was written into the planted folder");
      }
      return;
    }
    fuzz::require(S_ISDIR(info->st_mode), "a folder on the member path is not a real folder: " + path[i]);
    folder = open_folder(folder.get(), path[i]);
    fuzz::require(folder.ok(), "a folder on the member path cannot be opened");
  }
}

void check_outside_unchanged() {
  const Fd outside = open_folder(places().outside);
  const std::vector<std::string> names = entries_of(outside.get());
  fuzz::require(names.size() == 2, "something was written beside what planted links point to");
  fuzz::require(read_file_at(outside.get(), "precious.xml") == kPrecious, "a file outside was changed through a link");
  fuzz::require(entries_of(open_folder(outside.get(), "folder").get()).empty(),
                "something was written into a folder outside through a link");
  fuzz::require(entries_of(open_folder(places().private_dir).get()).empty(), "the private folder stayed behind");
}

// The run itself, as the window's upload makes it; gives the bytes of the
// copy it left, if it left one.
std::optional<std::string> extract_and_copy(const std::vector<std::string>& path, rlim_t size_limit) {
  // Past the limit a write fails with EFBIG instead of ending the process
  // (libFuzzer's own handler would report that as a finding).
  struct sigaction ignore {};
  struct sigaction handler {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &handler);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  if (size_limit > 0) {
    rlimit limited = before;
    limited.rlim_cur = size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  const tavrin::SharedFile archive = tavrin::OpenedFile::open(places().archive.string());
  const std::string why_not_stored = tavrin::read_iodd_archive(*archive).reason;
  const masters::PrivateExtraction extracted = masters::extract_xml_from_zip(*archive, places().private_dir.string());
  std::optional<masters::MemberPathCopy> copy;
  if (extracted.xml) copy = masters::copy_to_member_path(*extracted.xml->file, extracted.xml->cleaned_path);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &handler, nullptr);

  using masters::ExtractFailure;
  fuzz::require(extracted.xml.has_value() == (extracted.failure == ExtractFailure::None),
                "an extraction with a file and a failure, or with neither");
  fuzz::require(extracted.failure == ExtractFailure::None || extracted.failure == ExtractFailure::NoXmlMember ||
                    !extracted.reason.empty(),
                "a failed extraction gave no reason for the log");
  if (why_not_stored.empty()) {
    fuzz::require(extracted.failure != ExtractFailure::NoXmlMember && extracted.failure != ExtractFailure::Missing &&
                      extracted.failure != ExtractFailure::Unreadable,
                  "the download check passed an archive the extraction finds no XML in: " + extracted.reason);
  }
  if (extracted.xml) {
    fuzz::require(why_not_stored.empty(), "the download check refuses an archive the upload sends: " + why_not_stored);
  }
  if (extracted.failure == ExtractFailure::NoXmlMember) {
    fuzz::require(path.empty(), "the extraction found no XML member where libzip lists one");
  }
  if (!extracted.xml) return std::nullopt;
  const masters::PrivateXml& xml = *extracted.xml;
  std::string joined;
  for (const std::string& component : path) joined += (joined.empty() ? "" : "/") + component;
  fuzz::require(xml.cleaned_path == joined, "the extraction took another member than the IODD reader chose");
  fuzz::require(
      xml.name == path.back() && xml.name.size() >= 4 && xml.name.compare(xml.name.size() - 4, 4, ".xml") == 0,
      "the name the master is told is not the member's last component: " + xml.name);
  fuzz::require(xml.folder->path().rfind(places().private_dir.string() + "/", 0) == 0,
                "the XML was extracted outside the private folder");
  const std::string bytes = read_all(xml.file->fd());
  fuzz::require(bytes.size() == xml.size, "the extracted size is not the size of the extracted file");
  fuzz::require(copy->written() || !copy->reason.empty(), "a copy not left without a reason");
  if (!copy->written()) return std::nullopt;
  return bytes;
}

// libFuzzer reads its inputs and writes its findings only after this target
// has moved into its private directory, so relative paths on the command
// line are made absolute first. (argv[0] may not be changed: for -merge and
// -jobs, start the target by its absolute path, as scripts/fuzz does.) The new strings live as long as the process.
void make_paths_absolute(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string prefix;
    if (arg.rfind('-', 0) == 0) {
      const std::size_t equals = arg.find('=');
      const std::string flag = arg.substr(0, equals == std::string::npos ? 0 : equals + 1);
      if (flag != "-artifact_prefix=" && flag != "-exact_artifact_path=" && flag != "-dict=") continue;
      prefix = flag;
      arg.erase(0, flag.size());
    }
    if (arg.empty() || fs::path(arg).is_absolute()) continue;
    // A trailing "/" in -artifact_prefix matters: keep it.
    std::string absolute = (fs::current_path() / arg).string();
    if (arg.back() == '/' && absolute.back() != '/') absolute += '/';
    argv[i] = strdup((prefix + absolute).c_str());
  }
}

void remove_root() {
  const Fd root = open_folder(places().root);
  if (root.ok()) empty_folder(root.get());
  ::rmdir(places().root.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  make_paths_absolute(*argc, *argv);
  std::string pattern = (fs::temp_directory_path() / "tavrin-fuzz-extract-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fuzz::broken("cannot create a private temporary directory");
  Places& p = places();
  p.root = fs::canonical(pattern);
  p.work = p.root / "work";
  p.private_dir = p.root / "private";
  p.outside = p.root / "outside";
  p.archive = p.root / "archive.zip";
  fs::create_directories(p.work);
  fs::create_directories(p.private_dir);
  fs::create_directories(p.outside / "folder");
  {
    const Fd outside = open_folder(p.outside);
    write_file_at(outside.get(), "precious.xml", kPrecious);
  }
  std::atexit(remove_root);
  fs::current_path(p.work);
  // Every refused archive prints its reason on stdout, thousands of times a
  // second; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz::broken("cannot silence stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderSize) return 0;
  {
    const Fd root = open_folder(places().root);
    ::unlinkat(root.get(), "archive.zip", 0);
    write_file_at(root.get(), "archive.zip", fuzz::text_of(data + kHeaderSize, size - kHeaderSize));
  }
  const std::vector<std::string> path = member_components(expected_member(places().archive));
  Planted planted;
  if (!path.empty()) {
    planted.plant = static_cast<Plant>(data[0] % static_cast<int>(Plant::Count));
    planted.level = data[1] % path.size();
  }
  const rlim_t size_limit = ((static_cast<rlim_t>(data[2]) << 8) | data[3]) * 64;
  if (!plant(planted, path)) planted = {};

  const std::optional<std::string> copied = extract_and_copy(path, size_limit);
  if (copied) fuzz::require(!planted.is_link(), "a copy was left although a link was planted on its path");

  check_work_dir(path, planted, copied);
  check_outside_unchanged();
  const Fd work = open_folder(places().work);
  empty_folder(work.get());
  return 0;
}
