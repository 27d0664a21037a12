#include "cli/target_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/input_error.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The first part of `dir` that is a symbolic link to nothing. Creating
// directories through it fails with EEXIST ("File exists"), which tells the
// user nothing.
std::optional<fs::path> dangling_link_in(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) return std::nullopt;  // missing from here: created below
    if (S_ISLNK(info.st_mode) && ::stat(prefix.c_str(), &info) != 0 && errno == ENOENT) return prefix;
  }
  return std::nullopt;
}

}  // namespace

void prepare_target_dir(const std::string& dir) {
  if (dir.empty()) return;
  const auto fail = [&](const std::string& cause) { return InputError("--dir " + dir + ": " + cause); };
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw fail("not a directory");
  }
  const int error = errno;
  if (error == ELOOP) throw fail("too many levels of symbolic links");
  if (error == ENOTDIR) throw fail("not a directory");
  if (error != ENOENT) throw fail(std::strerror(error));
  if (const auto link = dangling_link_in(dir)) {
    const std::string which = link->string() == dir ? "" : link->string() + " is ";
    throw fail(which + "a symbolic link that leads nowhere");
  }
  std::error_code created;
  fs::create_directories(dir, created);
  if (created) throw fail("cannot create it: " + created.message());
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw fail("not a directory");
}

}  // namespace cli
