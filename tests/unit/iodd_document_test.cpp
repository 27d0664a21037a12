// IoddDocument: the identity an IODD gives, its stamp checked over exactly
// the bytes fed, and the refusals of documents no IODD looks like.

#include <gtest/gtest.h>
#include <zlib.h>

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

}  // namespace
