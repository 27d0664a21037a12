#include "masters/private_folder.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace masters {

namespace {

std::string parent_or_default(const std::string& parent) {
  if (!parent.empty()) return parent;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// A parent named by the caller is a run's own folder, swept with it; TMPDIR
// is everyone's, and looked through once per process.
tavrin::PrivateFolder made_in(const std::string& parent) {
  const std::string where = parent_or_default(parent);
  if (parent.empty()) {
    static std::once_flag swept;
    std::call_once(swept, [&] { tavrin::sweep_abandoned_private_folders(where, kPrivateFolderPrefix); });
  }
  try {
    return tavrin::PrivateFolder(where, kPrivateFolderPrefix);
  } catch (const tavrin::PrivateFolderError& failure) {
    if (failure.step() == tavrin::PrivateFolderError::Step::Open) {
      throw std::system_error(failure.code(), "cannot open the private folder " + failure.path());
    }
    throw std::system_error(failure.code(), "cannot make a private folder in " + where);
  }
}

}  // namespace

PrivateFolder::PrivateFolder(const std::string& parent) : folder_(made_in(parent)) {}

int PrivateFolder::create_file(const std::string& name) {
  return folder_.create_file(name).release();
}

}  // namespace masters
