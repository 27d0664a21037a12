/*
 * Turns the judged hits of one search reply into a single answer: the hit to download, or a
 * sentence saying why there is none. choose_hit() walks the hits in reply order and stops at the
 * first acceptable one, noting what it passes over; those notes pick the failure text. The helpers
 * above it only word that text, and nothing here logs or downloads.
 */
#include "repository/hit_choice.h"

#include <algorithm>

#include "core/utf8_text.h"

namespace repository {
namespace {

// A product name from the finder as a log line shows it: valid UTF-8, on
// one line, and short enough that a hostile name cannot bury the log.
std::string shown_name(const std::string& name) {
  constexpr std::size_t kShown = 80;
  // The cut comes before the UTF-8 repair because it counts bytes and may split a character; the
  // repair then deals with the torn end.
  std::string text = tavrin::to_valid_utf8(name.size() > kShown ? name.substr(0, kShown) : name);
  for (char& c : text) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, and each would be
    // blanked as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return name.size() > kShown ? text + "..." : text;
}

// "A", "A and B", "A, B and C", "A, B, C, D and 2 more".
std::string listed(const std::vector<std::string>& items) {
  constexpr std::size_t kListed = 4;
  std::string text;
  const std::size_t shown = std::min(items.size(), kListed);
  for (std::size_t i = 0; i < shown; ++i) {
    // " and " goes before the last item only when all are shown: of six items, four are joined by
    // commas and " and 2 more" follows.
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
  return text;
}

std::string other_product_line(const std::string& product_name, const std::vector<ReadHit>& hits) {
  std::vector<std::string> names;
  int count = 0;
  for (const ReadHit& read : hits) {
    if (read.refusal != HitRefusal::OtherProduct) continue;
    ++count;
    std::string name = shown_name(read.hit.product_name);
    // Names are compared as shown, so long ones alike in their first 80 bytes appear once, while
    // the count still includes both hits.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return "The IODD finder has no IODD for " + product_name + ": " +
         (count == 1 ? "its hit is for " : "its hits are for ") + listed(names) + ".";
}

}  // namespace

Lookup choose_hit(const std::string& product_name, long status, const std::vector<ReadHit>& hits,
                  const std::string& pick_iodd_id) {
  Lookup lookup;
  lookup.status = status;
  lookup.hits = static_cast<int>(hits.size());
  if (status != 200) {
    lookup.failure =
        "Failed to retrieve IODD finder data for " + product_name + ". Status code: " + std::to_string(status);
    return lookup;
  }

  std::vector<std::string> offered;  // acceptable hits' ioddIds, when a pick passes them over
  bool other_product = false;
  bool refused = false;
  for (const ReadHit& read : hits) {
    switch (read.refusal) {
      case HitRefusal::None:
        // Refusal lines gathered so far go out with the chosen hit; hits after it are not looked
        // at, so they add none.
        if (pick_iodd_id.empty() || read.hit.iodd_id == pick_iodd_id) {
          lookup.hit = read.hit;
          return lookup;
        }
        if (std::find(offered.begin(), offered.end(), read.hit.iodd_id) == offered.end()) {
          offered.push_back(read.hit.iodd_id);
        }
        break;
      case HitRefusal::OtherProduct:
        other_product = true;
        break;
      case HitRefusal::NotObject:
      case HitRefusal::UnplainId:
        refused = true;
        lookup.refused.push_back("Refusing a hit of the IODD finder for " + product_name + ": " + read.why + ".");
        break;
      // Leaves no note: a reply holding only such hits ends with the same failure as an empty one.
      case HitRefusal::NoIoddId:
        break;
    }
  }

  // The order ranks the reasons: an acceptable hit under another ID outweighs a hit for another
  // product, which outweighs a refused one.
  if (!offered.empty()) {
    lookup.failure = "The IODD finder has no IODD with ID " + pick_iodd_id + " for " + product_name +
                     ": it offers IODD ID" + (offered.size() == 1 ? " " : "s ") + listed(offered) + ".";
  } else if (other_product) {
    lookup.failure = other_product_line(product_name, hits);
  } else if (refused) {
    lookup.failure = "The IODD finder has no usable IODD for " + product_name + ": every hit was refused.";
  } else {
    lookup.failure = "IODD ID not found for " + product_name + ".";
  }
  return lookup;
}

}  // namespace repository
