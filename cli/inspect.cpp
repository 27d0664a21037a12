#include "cli/inspect.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "cli/iodd_json.h"
#include "cli/master_tally.h"
#include "cli/signals.h"
#include "cli/terminal_text.h"
#include "core/iodd_line.h"
#include "repository/archive_import.h"

namespace cli {
namespace {

using nlohmann::ordered_json;

// Whether the file starts as an XML document does (after a UTF-8
// byte-order mark and blanks): a bare IODD rather than the archive it came
// in, which deserves a plainer word than libzip's.
bool looks_like_bare_xml(int fd) {
  char start[256];
  const ssize_t got = ::pread(fd, start, sizeof start, 0);
  if (got <= 0) return false;
  std::string_view text(start, static_cast<std::size_t>(got));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

std::string or_unknown(const std::string& value) {
  return value.empty() ? "unknown" : value;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The text paragraph of one file. Everything in it but the labels comes
// from the file, so it is made printable.
std::string as_text(const Inspection& found) {
  std::string text = printable(found.file) + "\n";
  const auto line = [&](const std::string& label, const std::string& value) {
    text += "  " + label + ": " + printable(value) + "\n";
  };
  if (found.iodd) {
    const tavrin::IoddIdentity& iodd = *found.iodd;
    text += "  " + printable(tavrin::iodd_line(found.file, iodd)) + "\n";
    line("member", iodd.member);
    line("vendor id", or_unknown(iodd.vendor_id));
    for (const auto& variant : iodd.variants) {
      line("variant", or_unknown(variant.product_id) + " " + or_unknown(variant.name));
    }
    line("names", joined(tavrin::product_names_of(iodd)));
    line("checker", or_unknown(iodd.checker));
  }
  if (!found.sha256.empty()) line("sha256", found.sha256);
  for (const auto& problem : found.problems) line("problem", problem);
  return text;
}

std::string as_json(const Inspection& found) {
  ordered_json object;
  object["file"] = found.file;
  object["sha256"] = found.sha256.empty() ? ordered_json(nullptr) : ordered_json(found.sha256);
  object["iodd"] = found.iodd ? iodd_json(*found.iodd) : ordered_json(nullptr);
  object["variants"] = ordered_json::array();
  object["names"] = ordered_json::array();
  if (found.iodd) {
    for (const auto& variant : found.iodd->variants) {
      object["variants"].push_back({{"productId", variant.product_id}, {"name", variant.name}});
    }
    for (const auto& name : tavrin::product_names_of(*found.iodd)) object["names"].push_back(name);
  }
  object["problems"] = found.problems;
  return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

Inspection inspect_file(const std::string& file) {
  // What import would take, told: the same opening, hash and reasons.
  const repository::ImportCandidate candidate = repository::read_import_candidate(file);
  Inspection found;
  found.file = file;
  found.sha256 = candidate.sha256;
  found.iodd = candidate.iodd;
  if (candidate.check) return found;
  if (!candidate.iodd && !candidate.sha256.empty() && looks_like_bare_xml(candidate.opened->fd())) {
    found.problems.push_back(
        "it is not a ZIP archive but a bare XML file (an IODD is installed as the ZIP archive it comes in)");
  } else {
    found.problems.push_back(candidate.check.reason());
  }
  return found;
}

int run_inspect(const std::vector<std::string>& files, bool json) {
  bool all_passed = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An interrupt is honoured between files, as import honours it.
    if (const int signal_number = wait_for_signal(std::chrono::milliseconds(0))) return 128 + signal_number;
    const Inspection found = inspect_file(files[i]);
    all_passed = all_passed && found.problems.empty();
    const std::string text = json ? as_json(found) : (i > 0 ? "\n" : "") + as_text(found);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "tavrin-cli: cannot write to standard output: %s\n", std::strerror(errno));
      return kExitDeviceFailed;
    }
  }
  return all_passed ? kExitDone : kExitDeviceFailed;
}

}  // namespace cli
