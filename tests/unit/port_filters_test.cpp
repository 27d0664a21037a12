/*
 * Feeds small JSON documents to orvel45_valid_names and orvel20_valid_names and compares the
 * returned list of names, order and repeats included. The first two case tables give only the
 * array of ports, which a helper per family wraps into a document before it is parsed. The third
 * table gives whole documents, because there the outer sections can be the broken part, and
 * expects an exception instead of a list. The last test builds its input at run time, as its
 * nesting is too deep to write out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "masters/device_documents.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The ports are written as the JSON text of the array, wrapped in the
// family's sections by the fixture, so each case shows only what it is about.
struct FilterCase {
  // Becomes the last part of the test's name through the lambda at the end of each table, so it
  // must be unique within its table and hold only letters, digits and underscores, as gtest
  // requires.
  const char* name;
  // Pasted unchecked into the document, so it must be a complete JSON array. A typo makes
  // json::parse throw in the test body and fails the case before the filter is called.
  const char* ports;
  // Compared as a whole vector. An empty list means that the filter returned normally and left
  // every port out, which is a different outcome from throwing.
  Names expected;
};

// Plain concatenation: "[]" becomes {"iolink":{"Ports":[]}}. The capital P matters, since the case
// o45_no_ports expects a document with "ports" in lower case to be refused.
std::string orvel45_document(const char* ports) {
  return std::string(R"({"iolink":{"Ports":)") + ports + "}}";
}
// Here "[]" becomes {"iol":{"ports":[]}}, with the key in lower case, unlike the other family.
std::string orvel20_document(const char* ports) {
  return std::string(R"({"iol":{"ports":)") + ports + "}}";
}

// Empty, yet separate from Orvel20Filter: gtest ties tests and case tables together by fixture
// class, so each table runs against its own filter only.
class Orvel45Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Orvel45Filter, ListsOperationalPortsWithANameInPortOrder) {
  EXPECT_EQ(masters::orvel45_valid_names(json::parse(orvel45_document(GetParam().ports))), GetParam().expected);
}

// The status has to match "Operational" or "Operational, PDI Valid" exactly; another case, a
// trailing space or a non-text value drops the port without an error. A port with an empty or null
// name may lack a status, whereas a named port without one throws, as UnreadableDocument checks.
// The integer 18446744073709551615 is 2^64 - 1, beyond int64, and must come back digit for digit,
// so it cannot pass through a signed integer or a double. In "mixed", the second port has no name
// and the third has another status, which leaves A and D.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orvel45Filter,
    ::testing::Values(
        FilterCase{"pdi_valid", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational, PDI Valid"}])", {"A"}},
        FilterCase{"operational", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational"}])", {"A"}},
        FilterCase{"lower_case", R"([{"iolp_ProductName":"A","iolp_PortStatus":"operational"}])", {}},
        FilterCase{"trailing_space", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational "}])", {}},
        FilterCase{"further_words", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational, PDI Invalid"}])", {}},
        FilterCase{"pdi_case", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational, PDI valid"}])", {}},
        FilterCase{"status_not_text", R"([{"iolp_ProductName":"A","iolp_PortStatus":4}])", {}},
        FilterCase{"status_null", R"([{"iolp_ProductName":"A","iolp_PortStatus":null}])", {}},
        FilterCase{"preoperate", R"([{"iolp_ProductName":"A","iolp_PortStatus":"Preoperate"}])", {}},
        FilterCase{"empty_name_without_status", R"([{"iolp_ProductName":""}])", {}},
        FilterCase{"null_name_without_status", R"([{"iolp_ProductName":null}])", {}}, FilterCase{"no_ports", "[]", {}},
        FilterCase{"duplicates_in_port_order",
                   R"([{"iolp_ProductName":"B","iolp_PortStatus":"Operational"},
                       {"iolp_ProductName":"A","iolp_PortStatus":"Operational"},
                       {"iolp_ProductName":"B","iolp_PortStatus":"Operational, PDI Valid"}])",
                   {"B", "A", "B"}},
        FilterCase{"name_kept_as_sent",
                   R"([{"iolp_ProductName":" Sensor / 2 ","iolp_PortStatus":"Operational"}])",
                   {" Sensor / 2 "}},
        FilterCase{"number_name_as_json_text",
                   R"([{"iolp_ProductName":5,"iolp_PortStatus":"Operational"},
                                                   {"iolp_ProductName":2.5,"iolp_PortStatus":"Operational"}])",
                   {"5", "2.5"}},
        FilterCase{"name_above_int64_as_its_digits",
                   R"([{"iolp_ProductName":18446744073709551615,"iolp_PortStatus":"Operational"},
                       {"iolp_ProductName":-9223372036854775808,"iolp_PortStatus":"Operational"}])",
                   {"18446744073709551615", "-9223372036854775808"}},
        FilterCase{"mixed",
                   R"([{"iolp_ProductName":"A","iolp_PortStatus":"Operational","iolp_Port":1},
                                {"iolp_ProductName":"","iolp_PortStatus":"Inactive"},
                                {"iolp_ProductName":"C","iolp_PortStatus":"Communication lost"},
                                {"iolp_ProductName":"D","iolp_PortStatus":"Operational, PDI Valid"}])",
                   {"A", "D"}}),
    [](const auto& info) { return std::string(info.param.name); });

class Orvel20Filter : public ::testing::TestWithParam<FilterCase> {};

// A port is listed when its device has a usable product_name and either port_status equals 4 or
// pd_valid is true or 1. One of the two states is enough: in "mixed", D has status 2 but pd_valid
// true and is listed, while C has 3 and false and is not.
TEST_P(Orvel20Filter, ListsPortsWithADeviceThatOperatesOrHasValidData) {
  EXPECT_EQ(masters::orvel20_valid_names(json::parse(orvel20_document(GetParam().ports))), GetParam().expected);
}

// Numbers compare by value, so 4.0 counts as 4 and 1.0 as 1, but the text "4", the text "true" and
// the number 2 in pd_valid do not count. A port_status of true is not a number and matches
// nothing. A device that is null, false, "", {} or [] is treated as an empty port and skipped; a
// non-empty device that is not an object throws instead, as the o20_device cases below show.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orvel20Filter,
    ::testing::Values(
        FilterCase{"status_4", R"([{"port_status":4,"device":{"product_name":"A"}}])", {"A"}},
        FilterCase{"status_4_float", R"([{"port_status":4.0,"device":{"product_name":"A"}}])", {"A"}},
        FilterCase{"status_text_4", R"([{"port_status":"4","device":{"product_name":"A"}}])", {}},
        FilterCase{"status_3", R"([{"port_status":3,"pd_valid":false,"device":{"product_name":"A"}}])", {}},
        FilterCase{"status_true_is_not_4", R"([{"port_status":true,"device":{"product_name":"A"}}])", {}},
        FilterCase{"pd_valid_true", R"([{"port_status":2,"pd_valid":true,"device":{"product_name":"A"}}])", {"A"}},
        FilterCase{"pd_valid_one", R"([{"pd_valid":1,"device":{"product_name":"A"}}])", {"A"}},
        FilterCase{"pd_valid_one_float", R"([{"pd_valid":1.0,"device":{"product_name":"A"}}])", {"A"}},
        FilterCase{"pd_valid_text", R"([{"pd_valid":"true","device":{"product_name":"A"}}])", {}},
        FilterCase{"pd_valid_two", R"([{"pd_valid":2,"device":{"product_name":"A"}}])", {}},
        FilterCase{"no_state_members", R"([{"device":{"product_name":"A"}}])", {}},
        FilterCase{"no_device", R"([{"port_status":4}])", {}},
        FilterCase{"device_null", R"([{"port_status":4,"device":null}])", {}},
        FilterCase{"device_empty_object", R"([{"port_status":4,"device":{}}])", {}},
        FilterCase{"device_empty_array", R"([{"port_status":4,"device":[]}])", {}},
        FilterCase{"device_false", R"([{"port_status":4,"device":false}])", {}},
        FilterCase{"device_empty_text", R"([{"port_status":4,"device":""}])", {}},
        FilterCase{"name_missing", R"([{"port_status":4,"device":{"vendor_id":1}}])", {}},
        FilterCase{"name_empty", R"([{"port_status":4,"device":{"product_name":""}}])", {}},
        FilterCase{"name_null", R"([{"port_status":4,"device":{"product_name":null}}])", {}},
        FilterCase{"no_ports", "[]", {}},
        FilterCase{"duplicates_in_port_order",
                   R"([{"port_status":4,"device":{"product_name":"B"}},
                       {"pd_valid":true,"device":{"product_name":"A"}},
                       {"port_status":4,"device":{"product_name":"B"}}])",
                   {"B", "A", "B"}},
        FilterCase{"number_name_as_json_text", R"([{"port_status":4,"device":{"product_name":42}}])", {"42"}},
        FilterCase{"name_above_int64_as_its_digits",
                   R"([{"port_status":4,"device":{"product_name":18446744073709551615}}])",
                   {"18446744073709551615"}},
        FilterCase{"mixed",
                   R"([{"port_status":4,"device":{"product_name":"A"}},
                                {"port_status":0,"pd_valid":false},
                                {"port_status":3,"pd_valid":false,"device":{"product_name":"C"}},
                                {"port_status":2,"pd_valid":true,"device":{"product_name":"D"}}])",
                   {"A", "D"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Documents a run cannot read: the filter throws, and never a name before
// the failure, since the run posts nothing until the filter has returned.
struct UnreadableCase {
  const char* name;
  // Picks the filter: true for orvel20_valid_names, false for orvel45_valid_names.
  bool orvel20;
  // The whole document, not just the ports. It must still be well-formed JSON, because what is
  // tested is its shape and not its syntax.
  const char* document;
};

class UnreadableDocument : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableDocument, Throws) {
  const auto& c = GetParam();
  // Parsed outside the expectation on purpose of the check: a syntax error in a case throws here
  // and fails the test, where inside EXPECT_ANY_THROW it would pass as a refusal by the filter.
  const json document = json::parse(c.document);
  if (c.orvel20) {
    EXPECT_ANY_THROW(masters::orvel20_valid_names(document));
  } else {
    EXPECT_ANY_THROW(masters::orvel45_valid_names(document));
  }
}

// Null or an object in place of the ports array is refused, while an empty array in the tables
// above is a normal empty result. The cases ending in "after_a_counted_one" put a good port first,
// so a filter that returned ["A"] and ignored the bad second port would fail them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableDocument,
    ::testing::Values(
        UnreadableCase{"o45_top_level_array", false, R"([{"iolink":{"Ports":[]}}])"},
        UnreadableCase{"o45_no_iolink", false, R"({"iol":{"ports":[]}})"},
        UnreadableCase{"o45_iolink_not_object", false, R"({"iolink":[]})"},
        UnreadableCase{"o45_no_ports", false, R"({"iolink":{"ports":[]}})"},
        UnreadableCase{"o45_ports_object", false, R"({"iolink":{"Ports":{"1":{}}}})"},
        UnreadableCase{"o45_ports_null", false, R"({"iolink":{"Ports":null}})"},
        UnreadableCase{"o45_port_not_object", false, R"({"iolink":{"Ports":["A"]}})"},
        UnreadableCase{"o45_port_without_name", false, R"({"iolink":{"Ports":[{"iolp_PortStatus":"Operational"}]}})"},
        UnreadableCase{"o45_named_port_without_status_after_a_counted_one", false,
                       R"({"iolink":{"Ports":[{"iolp_ProductName":"A","iolp_PortStatus":"Operational"},
                                              {"iolp_ProductName":"B"}]}})"},
        UnreadableCase{"o20_top_level_text", true, R"("iol")"},
        UnreadableCase{"o20_no_iol", true, R"({"iolink":{"Ports":[]}})"},
        UnreadableCase{"o20_iol_not_object", true, R"({"iol":"ports"})"},
        UnreadableCase{"o20_no_ports", true, R"({"iol":{}})"},
        UnreadableCase{"o20_ports_number", true, R"({"iol":{"ports":4}})"},
        UnreadableCase{"o20_port_null_after_a_counted_one", true,
                       R"({"iol":{"ports":[{"port_status":4,"device":{"product_name":"A"}},null]}})"},
        UnreadableCase{"o20_device_text", true, R"({"iol":{"ports":[{"port_status":4,"device":"A"}]}})"},
        UnreadableCase{"o20_device_array", true, R"({"iol":{"ports":[{"port_status":4,"device":["A"]}]}})"},
        UnreadableCase{"o20_device_true", true, R"({"iol":{"ports":[{"port_status":4,"device":true}]}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Listing a non-text name means writing its JSON text, which recurses once
// per nesting level: a hostile master must not overflow the worker's stack.
TEST(ProductNameText, DeeplyNestedNameIsRefusedNotSerialised) {
  const int depth = 200000;
  // Well-formed JSON of 400,000 characters: a depth of 2 would give [[]].
  const std::string name = std::string(depth, '[') + std::string(depth, ']');
  // The status is one that lists the port, so the filter has to deal with the name and cannot drop
  // the port first. The pointer from c_str() stays valid because the temporary string lives until
  // the end of the full expression, after the helper has copied the text.
  const json o45 = json::parse(
      orvel45_document(("[{\"iolp_ProductName\":" + name + ",\"iolp_PortStatus\":\"Operational\"}]").c_str()));
  const json o20 =
      json::parse(orvel20_document(("[{\"port_status\":4,\"device\":{\"product_name\":" + name + "}}]").c_str()));
  EXPECT_ANY_THROW(masters::orvel45_valid_names(o45));
  EXPECT_ANY_THROW(masters::orvel20_valid_names(o20));

  // The counterpart: a name is not refused merely for being an array. Two levels of nesting come
  // back as compact JSON text without spaces. The test leaves open where between 2 and 200,000
  // levels the limit lies.
  const json shallow = json::parse(orvel20_document(R"([{"port_status":4,"device":{"product_name":[1,{"a":true}]}}])"));
  EXPECT_EQ(masters::orvel20_valid_names(shallow), Names{R"([1,{"a":true}])"});
}

}  // namespace
