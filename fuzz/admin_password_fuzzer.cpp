// Reading the ORVEL4/5 admin password from the file --password-file names,
// with the file's kind and mode described by the input.
//
// Input: byte 0 picks what is at the path (a regular file, a named pipe
// without a writer, a folder, a link to a regular file, a dangling link,
// nothing); bytes 1 and 2 are the file's mode bits; the rest is its content.
//
// Promises: nothing waits on a pipe; a file that is not a regular one, that
// others may read, that is empty or that cannot be read is refused with an
// InputError naming the file; otherwise the password is the file's first
// line (at most 4096 bytes read, one "\r" before the line break dropped),
// without a line break in it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/admin_password.h"
#include "cli/input_error.h"
#include "core/unique_fd.h"
#include "core/write_all.h"
#include "fuzz/fuzz_support.h"

namespace {

enum class Kind { Regular, Pipe, Folder, LinkToFile, DanglingLink, Nothing, Count };

constexpr std::size_t kMostRead = 4096;

// A new folder of its own under TMPDIR (or /tmp) for one input, removed after it.
std::string private_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/tavrin-fuzz-XXXXXX";
  fuzz::require(::mkdtemp(pattern.data()) != nullptr, "cannot make a private folder for the input");
  return pattern;
}

// The password as the file's bytes give it, worked out apart from the reader.
std::string first_line(std::string_view content) {
  content = content.substr(0, kMostRead);
  std::string line(content.substr(0, content.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 3 * kMostRead) return 0;
  const auto kind = static_cast<Kind>(data[0] % static_cast<int>(Kind::Count));
  const mode_t mode = ((data[1] << 8) | data[2]) & 0777;
  const std::string content = fuzz::text_of(data + 3, size - 3);

  const std::string root = private_temp_folder();
  const std::string file = root + "/file";
  const std::string path = root + "/password";
  {
    const tavrin::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    tavrin::write_all(out.get(), content.data(), content.size());
  }
  ::chmod(file.c_str(), mode);
  switch (kind) {
    case Kind::Regular:
      ::rename(file.c_str(), path.c_str());
      break;
    case Kind::Pipe:
      ::mkfifo(path.c_str(), mode);
      ::chmod(path.c_str(), mode);
      break;
    case Kind::Folder:
      ::mkdir(path.c_str(), mode);
      break;
    case Kind::LinkToFile:
      ::symlink(file.c_str(), path.c_str());
      break;
    case Kind::DanglingLink:
      ::symlink((root + "/absent").c_str(), path.c_str());
      break;
    case Kind::Nothing:
    case Kind::Count:
      break;
  }

  std::optional<std::string> password;
  std::string refusal;
  try {
    password = cli::read_admin_password(path);
  } catch (const cli::InputError& error) {
    refusal = error.what();
  }
  ::unlink(path.c_str());
  ::rmdir(path.c_str());
  ::unlink(file.c_str());
  ::rmdir(root.c_str());

  const bool regular = kind == Kind::Regular || kind == Kind::LinkToFile;
  const bool private_file = (mode & (S_IRGRP | S_IROTH)) == 0;
  if (!regular || !private_file || content.empty()) {
    fuzz::require(!password, "a password was read from a file that is to be refused");
    fuzz::require(refusal.find(path) != std::string::npos, "a refusal does not name the file");
    if (kind == Kind::Pipe || kind == Kind::Folder) {
      fuzz::require(refusal.ends_with("is not a regular file"), "a pipe or folder is refused for another reason");
    }
    if (regular && !private_file) {
      fuzz::require(refusal.find("can be read by other users") != std::string::npos,
                    "a file others may read is refused for another reason");
    }
    return 0;
  }
  // Read as root in the fuzzing runs, so the owner's own read bit does not
  // keep the file from being read.
  if (::geteuid() != 0 && (mode & S_IRUSR) == 0) return 0;
  fuzz::require(password.has_value(), "a private regular file was refused: " + refusal);
  fuzz::require(*password == first_line(content), "the password is not the file's first line");
  fuzz::require(password->find('\n') == std::string::npos, "the password holds a line break");
  return 0;
}
