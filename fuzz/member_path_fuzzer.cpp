// Leaving a copy of an archive's XML at its member's path below the working
// directory, on a folder the input describes.
//
// Input: the member's name on the first line, then lines that plant what the
// copy meets below the working directory, or set its limits:
//   L path   a link to a folder outside     l path   a link to a file outside
//   K path   a link to nothing              D path   a folder
//   F path   a file                         S bytes  the largest file writable
//   C bytes  the size of the XML copied
// Everything is built in a private temporary folder and removed after it.
//
// Promises: the name cleans into a path below the working directory (no
// "..", no leading "/", no empty or "." component, no backslash, only bytes
// of the name); nothing outside the working directory changes and no link
// is followed or replaced; a copy that is written holds exactly the XML and
// is all that is new; a copy that is not written leaves the working
// directory as it found it, and never runs out of descriptors on the way.

#include <fcntl.h>
#include <fts.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/opened_file.h"
#include "core/unique_fd.h"
#include "core/write_all.h"
#include "fuzz/fuzz_support.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_extract.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostPlants = 16;
constexpr std::size_t kMostContent = 256 * 1024;
constexpr std::size_t kMostPathBytes = 4096;  // longer member paths are refused
constexpr long kMostLevels = 64;
constexpr const char* kOutsideXml = "<precious/>";

// A new folder of its own under TMPDIR (or /tmp) for one input, removed after it.
std::string private_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/tavrin-fuzz-XXXXXX";
  fuzz::require(::mkdtemp(pattern.data()) != nullptr, "cannot make a private folder for the input");
  return pattern;
}

void check_cleaned(const std::string& name, const std::string& cleaned) {
  if (cleaned.empty()) return;
  fuzz::require(cleaned.front() != '/', "a cleaned path starts with '/'");
  fuzz::require(cleaned.find('\\') == std::string::npos, "a cleaned path keeps a backslash");
  std::string_view rest = cleaned;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    fuzz::require(!component.empty(), "a cleaned path has an empty component");
    fuzz::require(component != "..", "a cleaned path has a \"..\" component");
    fuzz::require(component != ".", "a cleaned path has a \".\" component");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Cleaning only drops: every byte kept appears in the name, in order.
  std::size_t at = 0;
  for (const char c : cleaned) {
    if (c == '/') continue;
    at = name.find(c, at);
    fuzz::require(at != std::string::npos, "a cleaned path holds a byte the name does not");
    ++at;
  }
}

// What a tree holds: each entry's relative path, with its kind and (for a
// file) its bytes or (for a link) its target. Walked by fts, which goes
// deeper than PATH_MAX and never follows a link.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const std::string& root) {
  Tree tree;
  char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
  FTS* walk = ::fts_open(roots, FTS_PHYSICAL, nullptr);
  fuzz::require(walk != nullptr, "the test folder cannot be walked");
  while (FTSENT* entry = ::fts_read(walk)) {
    if (entry->fts_level == 0 || entry->fts_info == FTS_DP) continue;
    const std::string path = std::string(entry->fts_path).substr(root.size() + 1);
    std::string& what = tree[path];
    switch (entry->fts_info) {
      case FTS_D:
        what = "folder";
        break;
      case FTS_SL:
      case FTS_SLNONE: {
        char target[4096];
        const ssize_t got = ::readlink(entry->fts_accpath, target, sizeof target);
        what = "link to " + std::string(target, got > 0 ? static_cast<std::size_t>(got) : 0);
        break;
      }
      case FTS_F:
        what = "file of " + std::to_string(entry->fts_statp->st_size) + " bytes";
        break;
      default:
        what = "other";
    }
  }
  ::fts_close(walk);
  return tree;
}

void remove_tree(const std::string& root) {
  char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
  FTS* walk = ::fts_open(roots, FTS_PHYSICAL, nullptr);
  if (walk == nullptr) return;
  while (FTSENT* entry = ::fts_read(walk)) {
    if (entry->fts_info == FTS_D) continue;
    if (entry->fts_info == FTS_DP) {
      ::rmdir(entry->fts_accpath);
    } else {
      ::unlink(entry->fts_accpath);
    }
  }
  ::fts_close(walk);
}

// The folder that is to hold `path` below `work`, made as needed without
// following a link; not open when a link or a file is in the way.
tavrin::UniqueFd parent_of(int work, const std::string& path, std::string& last) {
  tavrin::UniqueFd here(::fcntl(work, F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string folder = path.substr(start, slash - start);
    ::mkdirat(here.get(), folder.c_str(), 0777);
    here.reset(::openat(here.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!here) return here;
  }
  last = path.substr(start);
  return here;
}

struct Setup {
  std::string member;
  std::size_t content = 4;
  std::size_t size_limit = 0;  // 0: none
};

Setup plant(const std::string& input, int work, const std::string& outside) {
  Setup setup;
  std::size_t start = 0;
  std::size_t end = input.find('\n');
  // A member's name comes from libzip as a C string: it ends at a NUL.
  setup.member = input.substr(0, std::min(end, input.find('\0')));
  std::size_t plants = 0;
  while (end != std::string::npos && plants < kMostPlants) {
    start = end + 1;
    end = input.find('\n', start);
    const std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() < 3 || line[1] != ' ') continue;
    const std::string argument = line.substr(2);
    if (line[0] == 'S' || line[0] == 'C') {
      const std::size_t bytes = std::strtoull(argument.c_str(), nullptr, 10) % (kMostContent + 1);
      (line[0] == 'S' ? setup.size_limit : setup.content) = bytes;
      continue;
    }
    const std::string path = masters::clean_member_path(argument);
    if (path.empty() || path.size() > 512) continue;
    ++plants;
    std::string last;
    const tavrin::UniqueFd parent = parent_of(work, path, last);
    if (!parent) continue;
    switch (line[0]) {
      case 'L':
        ::symlinkat((outside + "/folder").c_str(), parent.get(), last.c_str());
        break;
      case 'l':
        ::symlinkat((outside + "/IODD.xml").c_str(), parent.get(), last.c_str());
        break;
      case 'K':
        ::symlinkat((outside + "/new.xml").c_str(), parent.get(), last.c_str());
        break;
      case 'D':
        ::mkdirat(parent.get(), last.c_str(), 0777);
        break;
      case 'F': {
        const tavrin::UniqueFd file(
            ::openat(parent.get(), last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file) tavrin::write_all(file.get(), "planted", 7);
        break;
      }
      default:
        break;
    }
  }
  return setup;
}

// The cleaned path's folders and the path itself: all a written copy may add.
std::vector<std::string> prefixes_of(const std::string& cleaned) {
  std::vector<std::string> prefixes;
  for (std::size_t slash = cleaned.find('/'); slash != std::string::npos; slash = cleaned.find('/', slash + 1)) {
    prefixes.push_back(cleaned.substr(0, slash));
  }
  prefixes.push_back(cleaned);
  return prefixes;
}

class Limits {
 public:
  Limits(std::size_t size_limit) {
    ::getrlimit(RLIMIT_FSIZE, &size_);
    ::getrlimit(RLIMIT_NOFILE, &files_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (size_limit != 0) {
      rlimit limited = size_;
      limited.rlim_cur = size_limit;
      ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // A handful more than are open now: a walk that held a descriptor per
    // level would run out on any deep path.
    rlimit few = files_;
    few.rlim_cur = open_descriptors() + 8;
    ::setrlimit(RLIMIT_NOFILE, &few);
  }
  ~Limits() {
    ::setrlimit(RLIMIT_FSIZE, &size_);
    ::setrlimit(RLIMIT_NOFILE, &files_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  static rlim_t open_descriptors() {
    rlim_t highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max<rlim_t>(highest, std::strtoul(entry.path().filename().c_str(), nullptr, 10));
    }
    return highest + 1;
  }
  rlimit size_{};
  rlimit files_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string input = fuzz::text_of(data, size);

  const std::string root = private_temp_folder();
  const std::string work = root + "/work";
  const std::string outside = root + "/outside";
  ::mkdir(work.c_str(), 0700);
  ::mkdir(outside.c_str(), 0700);
  ::mkdir((outside + "/folder").c_str(), 0700);
  {
    const tavrin::UniqueFd xml(::open((outside + "/IODD.xml").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    tavrin::write_all(xml.get(), kOutsideXml, std::string_view(kOutsideXml).size());
  }
  const tavrin::UniqueFd work_fd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  const Setup setup = plant(input, work_fd.get(), outside);
  const std::string cleaned = masters::clean_member_path(setup.member);
  check_cleaned(setup.member, cleaned);
  // Each level costs folders made, walked and removed: beyond a few more
  // than the descriptors the copy may hold, more levels find nothing new.
  // A path too long to copy is refused before any folder is made, and stays.
  if (cleaned.size() <= kMostPathBytes && std::count(cleaned.begin(), cleaned.end(), '/') > kMostLevels) {
    remove_tree(root);
    return 0;
  }

  const std::string content(setup.content, 'x');
  {
    const tavrin::UniqueFd source(::open((root + "/source.xml").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    tavrin::write_all(source.get(), content.data(), content.size());
  }
  const tavrin::SharedFile source = tavrin::OpenedFile::open(root + "/source.xml");
  const Tree outside_before = tree_of(outside);
  const Tree work_before = tree_of(work);

  const fs::path previous = fs::current_path();
  fs::current_path(work);
  masters::MemberPathCopy copy;
  {
    const Limits limits(setup.size_limit);
    copy = masters::copy_to_member_path(*source, cleaned);
  }
  fs::current_path(previous);

  fuzz::require(tree_of(outside) == outside_before, "something outside the working directory changed");
  const tavrin::SharedFile outside_xml = tavrin::OpenedFile::open(outside + "/IODD.xml");
  fuzz::require(outside_xml->size() == std::string_view(kOutsideXml).size(), "a file outside was written");
  const Tree work_after = tree_of(work);
  for (const auto& [path, what] : work_before) {
    if (what.starts_with("link to ") || what == "folder") {
      const auto now = work_after.find(path);
      fuzz::require(now != work_after.end() && now->second == what, "a planted link or folder was replaced");
    }
  }
  if (copy.written()) {
    const tavrin::SharedFile written =
        tavrin::OpenedFile::open_at(work_fd.get(), cleaned, cleaned, {tavrin::Links::RefuseAny});
    fuzz::require(written->is_open(), "the copy is not reachable without a link");
    fuzz::require(written->size() == content.size(), "the copy does not hold the XML");
    Tree expected = work_before;
    for (const std::string& prefix : prefixes_of(cleaned)) {
      if (!expected.count(prefix)) expected[prefix] = "folder";
    }
    expected[cleaned] = "file of " + std::to_string(content.size()) + " bytes";
    fuzz::require(work_after == expected, "a written copy left something besides its folders and file");
  } else {
    fuzz::require(!copy.reason.empty(), "a copy not written says no reason");
    fuzz::require(copy.reason.find("Too many open files") == std::string::npos, "the walk ran out of descriptors");
    fuzz::require(work_after == work_before, "a copy not written changed the working directory");
  }
  remove_tree(root);
  return 0;
}
