/*
 * Builds multipart/form-data bodies by hand and checks that parse_multipart_form gives back the
 * parts in body order with their bytes unchanged, and that it refuses malformed forms. `part`
 * writes a delimiter line, the headers, a blank line and the data with its CRLF; the closing
 * delimiter is added by the test or table row, so a cut-off form is made by leaving it out.
 */
#include "sim/multipart_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::parse_multipart_form;

const char* const kType = "multipart/form-data; boundary=------------------------b0undary";
// The boundary of kType behind the two extra dashes that a delimiter line starts with. The two
// strings have to change together.
const std::string kDash = "--------------------------b0undary";

// `extra_headers` is either empty or ends in CRLF, because the blank line that ends the headers
// follows it directly.
std::string part(const std::string& disposition, const std::string& extra_headers, const std::string& data) {
  return kDash + "\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra_headers + "\r\n" + data + "\r\n";
}

TEST(MultipartForm, ReadsPartsInOrderByteForByte) {
  static const char kBytes[] = "PK\x03\x04\r\n--not-a-boundary\0\xFF";
  // The explicit length keeps the NUL inside the data, where construction from a plain pointer
  // would stop, and leaves out the literal's own terminator.
  const std::string data(kBytes, sizeof kBytes - 1);
  const std::string body =
      part("name=\"zeta\"", "", "z") + part("name=\"alpha\"", "", "") +
      part("name=\"userfile\"; filename=\"a %22b%22\\c.zip\"", "Content-Type: application/x-zip-compressed\r\n", data) +
      kDash + "--\r\n";
  const auto form = parse_multipart_form(kType, body);
  ASSERT_TRUE(form.ok()) << form.problem;
  ASSERT_EQ(form.parts.size(), 3u);
  EXPECT_EQ(form.parts[0].name, "zeta");
  EXPECT_EQ(form.parts[0].data, "z");
  EXPECT_FALSE(form.parts[0].file_name);
  EXPECT_FALSE(form.parts[0].content_type);
  EXPECT_EQ(form.parts[1].name, "alpha");
  EXPECT_EQ(form.parts[1].data, "");
  // Percent sequences and the backslash come back exactly as sent; nothing is decoded.
  EXPECT_EQ(form.parts[2].file_name, "a %22b%22\\c.zip");
  EXPECT_EQ(form.parts[2].content_type, "application/x-zip-compressed");
  EXPECT_EQ(form.parts[2].data, data);
}

struct BrokenCase {
  const char* name;
  std::string content_type;
  std::string body;
};

class BrokenForm : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenForm, IsRefusedWithAReason) {
  const auto form = parse_multipart_form(GetParam().content_type, GetParam().body);
  EXPECT_FALSE(form.ok());
}

// Globals of one file are initialised from top to bottom, so kDash, which part() reads, has to
// stay above this line.
const std::string kOne = part("name=\"a\"", "", "1");

INSTANTIATE_TEST_SUITE_P(
    Bodies, BrokenForm,
    ::testing::Values(
        BrokenCase{"not_multipart", "application/x-www-form-urlencoded", "a=1"},
        BrokenCase{"no_boundary", "multipart/form-data", kOne + kDash + "--\r\n"},
        BrokenCase{"preamble", kType, "hello\r\n" + kOne + kDash + "--\r\n"},
        BrokenCase{"no_closing_delimiter", kType, kOne},
        BrokenCase{"truncated_data", kType, kDash + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nPK"},
        BrokenCase{"epilogue", kType, kOne + kDash + "--\r\nmore"}, BrokenCase{"no_parts", kType, kDash + "--\r\n"},
        BrokenCase{"not_form_data", kType,
                   kDash + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n" + kDash + "--"},
        BrokenCase{"unnamed_part", kType, kDash + "\r\nContent-Disposition: form-data\r\n\r\n1\r\n" + kDash + "--"},
        BrokenCase{"part_without_headers", kType, kDash + "\r\n\r\n1\r\n" + kDash + "--"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
