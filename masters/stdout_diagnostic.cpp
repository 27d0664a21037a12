#include "masters/stdout_diagnostic.h"

#include <atomic>
#include <string>

namespace masters {
namespace {

std::atomic<std::FILE*> diagnostic_stream{nullptr};

}  // namespace

void set_diagnostic_stream(std::FILE* stream) {
  diagnostic_stream.store(stream);
}

void print_diagnostic(std::string_view line) {
  std::FILE* stream = diagnostic_stream.load();
  // Null stands for standard output, so set_diagnostic_stream(nullptr) brings the default back.
  if (stream == nullptr) stream = stdout;
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace masters
