// IoddDocument: the identity an IODD gives, its stamp checked over exactly
// the bytes fed, and the refusals of documents no IODD looks like.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/iodd.h"
#include "sim/iodd_document.h"

namespace {

using tavrin::IoddDocument;
using tavrin::IoddIdentity;
using tavrin::StampState;

struct Read {
  bool ok = false;
  IoddDocument::Root root = IoddDocument::Root::Unknown;
  std::string refusal;
  IoddIdentity identity;
};

// Fed in pieces of `piece` bytes (0: all at once).
Read read_document(const std::string& bytes, std::size_t piece = 0) {
  IoddDocument document;
  bool ok = true;
  const std::size_t step = piece == 0 ? bytes.size() : piece;
  for (std::size_t at = 0; ok && at < bytes.size(); at += step) {
    ok = document.feed(bytes.data() + at, std::min(step, bytes.size() - at));
  }
  ok = ok && document.finish();
  return {ok, document.root(), document.refusal(), document.identity()};
}

sim::IoddFacts realistic_facts() {
  sim::IoddFacts facts;
  facts.vendor_id = "0888";
  facts.device_id = "18";
  facts.vendor_name = "Acme Sensors & Co";
  facts.version = "V1.03";
  facts.release_date = "2019-07-26";
  facts.iolink_revision = "V1.1";
  facts.variants = {{"CSS01411.2-01", "CSS 01411.2-xx"}, {"CSS01411.2-02", "CSS 01411.2-yy <long>"}};
  facts.product_name_default = "CSS 014";
  facts.checker = "IODD-Checker V1.1.4";
  return facts;
}

TEST(IoddDocument, ReadsTheIdentityOfARealisticIodd) {
  const Read read = read_document(sim::make_iodd_document(realistic_facts()));
  ASSERT_TRUE(read.ok) << read.refusal;
  EXPECT_EQ(read.root, IoddDocument::Root::IoDevice);
  const IoddIdentity& id = read.identity;
  EXPECT_EQ(id.vendor_id, "0888") << "as written";
  EXPECT_EQ(id.device_id, "18");
  EXPECT_EQ(id.vendor_name, "Acme Sensors & Co");
  EXPECT_EQ(id.version, "V1.03");
  EXPECT_EQ(id.release_date, "2019-07-26");
  EXPECT_EQ(id.iolink_revision, "V1.1");
  EXPECT_EQ(id.variants, (std::vector<tavrin::IoddVariant>{{"CSS01411.2-01", "CSS 01411.2-xx"},
                                                           {"CSS01411.2-02", "CSS 01411.2-yy <long>"}}));
  EXPECT_EQ(id.product_name_default, "CSS 014");
  EXPECT_EQ(id.checker, "IODD-Checker V1.1.4");
  EXPECT_EQ(id.stamp, StampState::Verified);
}

TEST(IoddDocument, SameResultHoweverTheBytesAreSplit) {
  sim::IoddFacts facts = realistic_facts();
  facts.bom = true;
  facts.crlf = true;
  const std::string bytes = sim::make_iodd_document(facts);
  const Read whole = read_document(bytes);
  ASSERT_TRUE(whole.ok) << whole.refusal;
  ASSERT_EQ(whole.identity.stamp, StampState::Verified);
  for (const std::size_t piece : {1, 2, 3, 7, 64, 1000}) {
    const Read split = read_document(bytes, piece);
    EXPECT_TRUE(split.ok) << piece;
    EXPECT_EQ(split.identity, whole.identity) << "pieces of " << piece;
  }
}

TEST(IoddDocument, TellsTheRootAsSoonAsItIsSeen) {
  struct RootCase {
    const char* name;
    std::string start;
    IoddDocument::Root root;
  };
  const RootCase cases[] = {
      {"iodd_1_1", R"(<IODevice xmlns="http://www.io-link.com/IODD/2010/10">)", IoddDocument::Root::IoDevice},
      {"iodd_1_0_1", R"(<IODevice xmlns="http://www.io-link.com/IODD/2009/11">)", IoddDocument::Root::IoDevice},
      {"prefixed", R"(<i:IODevice xmlns:i="http://www.io-link.com/IODD/2010/10">)", IoddDocument::Root::IoDevice},
      {"no_namespace", "<IODevice>", IoddDocument::Root::Other},
      {"other_namespace", R"(<IODevice xmlns="http://www.io-link.com/IODD/2010/11">)", IoddDocument::Root::Other},
      {"language_file", R"(<ExternalTextDocument xmlns="http://www.io-link.com/IODD/2010/10">)",
       IoddDocument::Root::LanguageFile},
      {"standard_definitions", R"(<IODDStandardDefinitions xmlns="http://www.io-link.com/IODD/2010/10">)",
       IoddDocument::Root::Other},
  };
  for (const RootCase& c : cases) {
    IoddDocument document;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n";
    ASSERT_TRUE(document.feed(declaration.data(), declaration.size())) << c.name;
    EXPECT_EQ(document.root(), IoddDocument::Root::Unknown) << c.name;
    ASSERT_TRUE(document.feed(c.start.data(), c.start.size())) << c.name;
    EXPECT_EQ(document.root(), c.root) << c.name;
  }
}

TEST(IoddDocument, GivesNoIdentityForADocumentThatIsNoIodd) {
  const Read language = read_document(sim::make_language_file(realistic_facts(), "de"));
  ASSERT_TRUE(language.ok) << language.refusal;
  EXPECT_EQ(language.root, IoddDocument::Root::LanguageFile);
  EXPECT_EQ(language.identity, IoddIdentity{});

  std::string other = sim::make_iodd_document(realistic_facts());
  other.replace(other.find("2010/10"), 7, "2099/01");
  const Read foreign = read_document(other);
  ASSERT_TRUE(foreign.ok) << foreign.refusal;
  EXPECT_EQ(foreign.identity, IoddIdentity{});
}

TEST(IoddDocument, NamesAVariantWhoseTextComesBeforeIt) {
  // Real IODDs put their texts last; one that does not still names its variant.
  const std::string document = R"(<IODevice xmlns="http://www.io-link.com/IODD/2010/10">
  <ExternalTextCollection><PrimaryLanguage xml:lang="en">
    <Text id="TI_Early" value="Early Bird"/>
  </PrimaryLanguage></ExternalTextCollection>
  <ProfileBody><DeviceIdentity vendorId="1" deviceId="2" vendorName="V">
    <DeviceVariantCollection>
      <DeviceVariant productId="EB-1"><Name textId="TI_Early"/></DeviceVariant>
      <DeviceVariant productId="EB-2"><Name textId="TI_Missing"/></DeviceVariant>
    </DeviceVariantCollection>
  </DeviceIdentity></ProfileBody>
</IODevice>)";
  const Read read = read_document(document);
  ASSERT_TRUE(read.ok) << read.refusal;
  EXPECT_EQ(read.identity.variants, (std::vector<tavrin::IoddVariant>{{"EB-1", "Early Bird"}, {"EB-2", ""}}));
  EXPECT_EQ(read.identity.stamp, StampState::Absent);
}

// The stamp, worked out here from the bytes on either side of its digits,
// apart from the builder the other tests use.
std::uint32_t crc_without_value(const std::string& before, const std::string& after) {
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(before.data()), before.size());
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(after.data()), after.size());
  return static_cast<std::uint32_t>(crc);
}

const std::string kOwnStamp = "(its own stamp)";

struct StampCase {
  const char* name;
  std::string before;  // every byte up to the crc's value
  std::string after;   // from the quote that closes it to the end
  // The value put between them: kOwnStamp for the stamp of these bytes.
  std::string value;
  StampState expected;
};

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<IODevice xmlns=\"http://www.io-link.com/IODD/2010/10\">\n"
    "  <DocumentInfo version=\"V1.03\" releaseDate=\"2019-07-26\"/>\n";
const std::string kCheckerAndEnd =
    "><Checker name=\"IODD-Checker V1.1.4\" version=\"V1.1.4.0\"/></Stamp>\n</IODevice>\n";

class IoddStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(IoddStamp, IsCheckedOverExactlyTheBytesAroundItsValue) {
  const StampCase& c = GetParam();
  const std::string value = c.value == kOwnStamp ? std::to_string(crc_without_value(c.before, c.after)) : c.value;
  const std::string document = c.before + value + c.after;
  for (const std::size_t piece : {0, 1, 5}) {
    const Read read = read_document(document, piece);
    ASSERT_TRUE(read.ok) << read.refusal;
    EXPECT_EQ(read.identity.stamp, c.expected) << "pieces of " << piece;
    if (c.expected != StampState::Absent) {
      EXPECT_EQ(read.identity.checker, "IODD-Checker V1.1.4");
    }
  }
}

std::string crc_of(const std::string& before, const std::string& after) {
  return std::to_string(crc_without_value(before, after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IoddStamp,
    ::testing::Values(
        StampCase{"double_quotes", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, kOwnStamp, StampState::Verified},
        StampCase{"single_quotes", kHead + "  <Stamp crc='", "'" + kCheckerAndEnd, kOwnStamp, StampState::Verified},
        StampCase{"blanks_around_equals", kHead + "  <Stamp crc = \"", "\"" + kCheckerAndEnd, kOwnStamp,
                  StampState::Verified},
        StampCase{"tab_and_line_break_around_equals", kHead + "  <Stamp\n\tcrc\t=\r\n\"", "\" " + kCheckerAndEnd,
                  kOwnStamp, StampState::Verified},
        StampCase{"not_the_first_attribute", kHead + "  <Stamp note=\"crc=&quot;1&quot;\" crc=\"",
                  "\"" + kCheckerAndEnd, kOwnStamp, StampState::Verified},
        StampCase{"byte_order_mark_counted", "\xEF\xBB\xBF" + kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd,
                  kOwnStamp, StampState::Verified},
        StampCase{"crlf_line_breaks", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd + "\r\n", kOwnStamp,
                  StampState::Verified},
        StampCase{"one_more", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd,
                  std::to_string(std::stoull(crc_of(kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd)) ^ 1),
                  StampState::NotMatching},
        StampCase{"empty_value", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "", StampState::NotMatching},
        StampCase{"hexadecimal", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "0x1F", StampState::NotMatching},
        StampCase{"minus_sign", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "-1", StampState::NotMatching},
        StampCase{"blank_inside", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, " 12", StampState::NotMatching},
        StampCase{"character_reference", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "&#49;",
                  StampState::NotMatching},
        StampCase{"above_32_bits", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "4294967296",
                  StampState::NotMatching},
        StampCase{"eleven_digits", kHead + "  <Stamp crc=\"", "\"" + kCheckerAndEnd, "00000000001",
                  StampState::NotMatching},
        StampCase{"stamp_without_crc", kHead + "  <Stamp version=\"", "\"" + kCheckerAndEnd, "1",
                  StampState::NotMatching},
        StampCase{"prefixed_crc_is_another_attribute", kHead + "  <Stamp xmlns:x=\"urn:x\" x:crc=\"",
                  "\"" + kCheckerAndEnd, kOwnStamp, StampState::NotMatching},
        StampCase{"stamp_not_under_the_root", kHead + "  <ProfileBody><Stamp crc=\"",
                  "\"" + kCheckerAndEnd.substr(0, kCheckerAndEnd.size() - 12) + "</ProfileBody>\n</IODevice>\n",
                  kOwnStamp, StampState::Absent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IoddDocument, StampFollowsEveryChangeOfTheBytes) {
  sim::IoddFacts facts = realistic_facts();
  const std::string stamped = sim::make_iodd_document(facts);
  ASSERT_EQ(read_document(stamped).identity.stamp, StampState::Verified);

  facts.crlf = true;
  const std::string crlf = sim::make_iodd_document(facts);
  ASSERT_EQ(read_document(crlf).identity.stamp, StampState::Verified);
  std::string to_lf;
  for (const char c : crlf) {
    if (c != '\r') to_lf += c;
  }
  EXPECT_EQ(read_document(to_lf).identity.stamp, StampState::NotMatching) << "CRLF turned into LF";

  EXPECT_EQ(read_document("\xEF\xBB\xBF" + stamped).identity.stamp, StampState::NotMatching) << "a BOM added";
  facts.stamp = sim::IoddFacts::Stamp::Changed;
  EXPECT_EQ(read_document(sim::make_iodd_document(facts)).identity.stamp, StampState::NotMatching)
      << "one byte of a text changed";
  facts.stamp = sim::IoddFacts::Stamp::Absent;
  EXPECT_EQ(read_document(sim::make_iodd_document(facts)).identity.stamp, StampState::Absent);
}

// Documents no IODD looks like end in a refusal that says why, early, with
// nothing expanded or fetched.
struct RefusalCase {
  const char* name;
  // Made when the case runs: the large ones cost every test process
  // that only lists the cases nothing.
  std::function<std::string()> document;
  std::string says;  // part of the refusal
};

const std::string kRoot = R"(<IODevice xmlns="http://www.io-link.com/IODD/2010/10">)";

std::string billion_laughs() {
  std::string dtd = "<!DOCTYPE IODevice [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  return dtd + "]>" + kRoot + "<DocumentInfo version=\"&l9;\"/></IODevice>";
}

std::string nested(std::size_t bytes) {
  std::string document = kRoot;
  while (document.size() < bytes) document += "<Menu>";
  return document;
}

std::string many_elements(std::size_t count) {
  std::string document = kRoot;
  document.reserve(count * 4 + 64);
  for (std::size_t i = 0; i < count; ++i) document += "<a/>";
  return document + "</IODevice>";
}

class IoddRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IoddRefusal, SaysWhyAndGivesNoIdentity) {
  const RefusalCase& c = GetParam();
  const Read read = read_document(c.document(), 64 * 1024);
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.refusal.find(c.says), std::string::npos) << read.refusal;
  EXPECT_EQ(read.identity, IoddIdentity{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IoddRefusal,
    ::testing::Values(
        RefusalCase{"billion_laughs", billion_laughs, "document type declaration (DTD)"},
        RefusalCase{"external_entity_naming_etc_passwd",
                    [] {
                      return "<?xml version=\"1.0\"?><!DOCTYPE IODevice [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                             kRoot + "<DocumentInfo version=\"&x;\"/></IODevice>";
                    },
                    "document type declaration (DTD)"},
        RefusalCase{"external_dtd",
                    [] { return "<!DOCTYPE IODevice SYSTEM \"http://127.0.0.1:9/iodd.dtd\">" + kRoot + "</IODevice>"; },
                    "document type declaration (DTD)"},
        RefusalCase{"undeclared_entity", [] { return kRoot + "<DocumentInfo version=\"&x;\"/></IODevice>"; },
                    "undefined entity"},
        RefusalCase{"nested_64_mib", [] { return nested(64 * 1024 * 1024); }, "nested deeper than 128"},
        RefusalCase{"more_elements_than_the_bound", [] { return many_elements(4'000'001); },
                    "more than 4000000 elements"},
        RefusalCase{"larger_than_64_mib", [] { return kRoot + std::string(64 * 1024 * 1024, 'x') + "</IODevice>"; },
                    "more than 64 MiB"},
        RefusalCase{"invalid_utf8_in_a_value",
                    [] { return kRoot + "<DocumentInfo version=\"V1\xC3\x28\"/></IODevice>"; },
                    "not well-formed (line 1, column"},
        RefusalCase{"latin1_declared_is_still_read_as_utf8",
                    [] {
                      return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kRoot +
                             "<DocumentInfo version=\"Vers\xE9o\"/></IODevice>";
                    },
                    "not well-formed"},
        RefusalCase{"utf16_little_endian", [] { return std::string("\xFF\xFE<\0I\0O\0/\0>\0", 12); }, "UTF-16"},
        RefusalCase{"utf16_big_endian", [] { return std::string("\xFE\xFF\0<\0I\0O\0/\0>", 12); }, "UTF-16"},
        RefusalCase{"utf16_without_bom", [] { return std::string("<\0I\0O\0/\0>\0", 10); }, "UTF-16"},
        RefusalCase{"truncated", [] { return kRoot + "<DocumentInfo version=\"V1\"/>"; }, "not well-formed"},
        RefusalCase{"empty", [] { return std::string(); }, "not well-formed"},
        RefusalCase{"two_roots", [] { return kRoot + "</IODevice>" + kRoot + "</IODevice>"; },
                    "junk after document element"},
        // An identity that would make log lines and tavrin.lock unreadable.
        RefusalCase{"more_variants_than_the_bound",
                    [] {
                      sim::IoddFacts facts;
                      for (int i = 0; i < 257; ++i)
                        facts.variants.push_back({std::to_string(i), "V" + std::to_string(i)});
                      return sim::make_iodd_document(facts);
                    },
                    "more than 256 device variants"},
        RefusalCase{"a_vendor_name_longer_than_the_bound",
                    [] {
                      sim::IoddFacts facts;
                      facts.vendor_name = std::string(257, 'v');
                      return sim::make_iodd_document(facts);
                    },
                    "longer than 256 bytes"},
        RefusalCase{"a_variant_name_longer_than_the_bound",
                    [] {
                      sim::IoddFacts facts;
                      facts.variants.push_back({"1", std::string(257, 'n')});
                      return sim::make_iodd_document(facts);
                    },
                    "longer than 256 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IoddDocument, ARealShapedIoddOfAlmost64MibPassesEveryBound) {
  sim::IoddFacts facts = realistic_facts();
  facts.at_least_bytes = 64 * 1024 * 1024 - 4096;
  const std::string bytes = sim::make_iodd_document(facts);
  ASSERT_LE(bytes.size(), 64u * 1024 * 1024);
  const Read read = read_document(bytes, 64 * 1024);
  ASSERT_TRUE(read.ok) << read.refusal;
  EXPECT_EQ(read.identity.stamp, StampState::Verified);
  EXPECT_EQ(read.identity.variants.size(), 2u);
}

}  // namespace
