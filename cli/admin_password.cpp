/*
 * Takes the password from the environment when no file is named, and otherwise from the first line
 * of the named file. The permission check and the reads share one open descriptor, so both concern
 * the same file even if the path is replaced in between. Every refusal is an InputError that names
 * the file.
 */
#include "cli/admin_password.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/input_error.h"
#include "core/opened_file.h"

namespace cli {
namespace {

// A password is a line, not a document: reading stops here.
constexpr std::size_t kMaxPasswordFileRead = 4096;

std::string octal_mode(mode_t mode) {
  // The mask leaves at most four octal digits, which fit with the terminator: a regular file's
  // mode 0100644 prints as "0644".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> read_admin_password(const std::string& password_file) {
  if (password_file.empty()) {
    const char* value = std::getenv("TAVRIN_ADMIN_PASSWORD");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  }

  const std::string what = "password file " + password_file;
  // Never blocks: a named pipe is turned away before anything waits on it.
  const tavrin::SharedFile file = tavrin::OpenedFile::open(password_file);
  if (!file->is_open()) {
    const int error = file->check().error;
    if (error != 0) throw InputError("cannot read " + what + ": " + std::strerror(error));
    throw InputError(what + " is not a regular file");
  }
  const int fd = file->fd();

  struct stat info {};
  if (::fstat(fd, &info) != 0) throw InputError("cannot read " + what + ": " + std::strerror(errno));
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    throw InputError(what + " can be read by other users (mode " + octal_mode(info.st_mode) +
                     "); make it private with: chmod 600 " + password_file);
  }

  std::string content(kMaxPasswordFileRead, '\0');
  std::size_t used = 0;
  while (used < content.size()) {
    const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw InputError("cannot read " + what + ": " + std::strerror(errno));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    // Bytes not yet read are '\0', so a newline found here was really read. Without one, find
    // returns npos, which is never below used, and reading goes on.
    if (content.find('\n') < used) break;
  }
  content.resize(used);
  if (content.empty()) throw InputError(what + " is empty");
  std::string line = content.substr(0, content.find('\n'));
  // A file saved with CRLF line ends gives "secret\r" here, which becomes "secret".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace cli
