#include "masters/stdout_diagnostic.h"

#include <cstdio>
#include <string>

namespace masters {

void print_diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace masters
