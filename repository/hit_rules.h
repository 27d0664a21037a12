#pragma once

// The rules a finder hit must pass before anything of it is used. Pure
// functions, so a table of cases can hold each rule to its word.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace repository {

// Whether the finder's product name names the product asked for. The finder
// matches names loosely, so letter case (ASCII) and white space around the
// name or repeated inside it do not count; every other difference does.
// ASCII white space only, as everywhere else in the program: a no-break
// space is a character of the name.
bool same_product_name(std::string_view asked, std::string_view given);

// The id as it goes into the download path, when it is plain: a
// non-negative integer written without fraction or exponent, or a text of
// ASCII letters, digits, '-' and '_' only. Nothing else: a '/', '?', '%' or
// ".." would let the finder choose another path or query on its own host.
std::optional<std::string> plain_id(const nlohmann::json& value);

// Whether the text is a plain id as plain_id() reads a JSON text.
bool is_plain_id(std::string_view text);

}  // namespace repository
