// The names an IODD gives a product, and ids compared as numbers.

#include <string>
#include <string_view>
#include <vector>

#include "core/iodd.h"
#include "core/trim.h"

namespace tavrin {
namespace {

// The digits without leading zeros ("0" for zeros only), or "" when the text
// is not one or more decimal digits.
std::string_view significant_digits(std::string_view text) {
  if (text.empty()) return {};
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
  }
  const std::size_t first = text.find_first_not_of('0');
  return first == std::string_view::npos ? text.substr(text.size() - 1) : text.substr(first);
}

}  // namespace

std::vector<std::string> product_names_of(const IoddIdentity& identity) {
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (name.empty()) return;
    for (const std::string& known : names) {
      if (known == name) return;
    }
    names.push_back(name);
  };
  for (const IoddVariant& variant : identity.variants) add(variant.name);
  for (const IoddVariant& variant : identity.variants) add(variant.product_id);
  add(identity.product_name_default);
  return names;
}

bool is_named_by(const IoddIdentity& identity, const std::string& product_name) {
  const std::string wanted = folded_name(product_name);
  if (wanted.empty()) return false;
  for (const std::string& name : product_names_of(identity)) {
    if (folded_name(name) == wanted) return true;
  }
  return false;
}

bool same_id(const std::string& a, const std::string& b) {
  const std::string_view left = significant_digits(a);
  return !left.empty() && left == significant_digits(b);
}

}  // namespace tavrin
