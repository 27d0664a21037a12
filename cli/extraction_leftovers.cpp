/*
 * Walks the tree under the working directory and deletes regular files whose names end in this
 * process's marker and a decimal counter.
 */
#include "cli/extraction_leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace cli {
namespace {

// With marker ".part-42-", "a.xml.part-42-7" matches; an empty counter or "7.bak" does not.
bool is_leftover(const std::string& name, const std::string& marker) {
  const std::size_t at = name.rfind(marker);
  if (at == std::string::npos || at + marker.size() == name.size()) return false;
  const std::string counter = name.substr(at + marker.size());
  return std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void remove_extraction_leftovers() noexcept {
  namespace fs = std::filesystem;
  // Strings and paths can throw, and an exception leaving a noexcept function would terminate the
  // program.
  try {
    const std::string marker = ".part-" + std::to_string(::getpid()) + "-";
    std::error_code error;
    fs::recursive_directory_iterator it(".", fs::directory_options::skip_permission_denied, error);
    int looked = 0;
    // A failed step of the iterator ends the walk early.
    for (; !error && it != fs::recursive_directory_iterator() && looked < kMaxEntriesLooked; it.increment(error)) {
      ++looked;
      if (it->is_regular_file(error) && is_leftover(it->path().filename().string(), marker)) {
        fs::remove(it->path(), error);
        error.clear();
      }
    }
  } catch (...) {
  }
}

}  // namespace cli
