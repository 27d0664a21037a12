/*
 * Builds the table in two passes: the first finds the widest master and result text, the second
 * formats the heading and the rows through one shared lambda, which keeps them aligned. Text
 * columns are padded on the right and counts on the left.
 */
#include "cli/summary_table.h"

#include <algorithm>

namespace cli {
namespace {

// Column widths count characters, not bytes, so a label in UTF-8 does not
// push the columns after it out of line.
std::size_t display_width(const std::string& text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped: C3 A9 is two bytes but
  // counts as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded_right(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column;
  // such text gets no padding and is not cut.
  return text + std::string(width - std::min(width, display_width(text)), ' ');
}

std::string padded_left(const std::string& text, std::size_t width) {
  return std::string(width - std::min(width, display_width(text)), ' ') + text;
}

}  // namespace

std::string summary_table(const std::vector<SummaryRow>& rows, const std::string& done_heading, bool with_failed) {
  std::size_t master_width = display_width("master");
  std::size_t result_width = display_width("result");
  for (const auto& row : rows) {
    master_width = std::max(master_width, display_width(row.master));
    result_width = std::max(result_width, display_width(row.result));
  }
  // The count columns are as wide as their headings: under "installed" (9) the count 12 gets seven
  // spaces.
  const std::size_t done_width = display_width(done_heading);
  const std::size_t failed_width = display_width("failed");

  const auto line = [&](const std::string& master, const std::string& result, const std::string& done,
                        const std::string& failed) {
    std::string text = padded_right(master, master_width) + "  " + padded_right(result, result_width) + "  " +
                       padded_left(done, done_width);
    if (with_failed) text += "  " + padded_left(failed, failed_width);
    return text + "\n";
  };
  std::string table = line("master", "result", done_heading, "failed");
  for (const auto& row : rows) {
    table += line(row.master, row.result, std::to_string(row.done), std::to_string(row.failed));
  }
  return table;
}

}  // namespace cli
