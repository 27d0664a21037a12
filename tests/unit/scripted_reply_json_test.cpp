/*
 * Checks how a JSON list that describes scripted HTTP replies becomes ScriptedReply values, or is
 * refused with a telling message. A good case carries its parsed list, the number of replies it
 * must give and a check that is run on every one of them. A bad case carries JSON text and a
 * fragment that the error message has to contain.
 */
#include "sim/scripted_reply_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "sim/iodd_archive.h"

namespace {

using nlohmann::json;
using sim::ScriptedReply;

struct ConfigCase {
  const char* name;
  json config;
  // Replies after repetition, not entries in the list: one entry with "times" 3 gives three.
  std::size_t count;
  std::function<void(const ScriptedReply&)> check;
};

class ScriptedReplyConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ScriptedReplyConfig, GivesTheRepliesItDescribes) {
  const ConfigCase& c = GetParam();
  const auto replies = sim::scripted_replies_from_json(c.config);
  // Fatal, because the loop below would run no check at all on an empty result and the case would
  // pass.
  ASSERT_EQ(replies.size(), c.count);
  for (const auto& reply : replies) c.check(reply);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, ScriptedReplyConfig,
    ::testing::Values(
        ConfigCase{"defaults", json::parse(R"([{}])"), 1,
                   [](const ScriptedReply& r) {
                     EXPECT_EQ(r.status, 200);
                     EXPECT_EQ(r.fault, ScriptedReply::Fault::None);
                     EXPECT_FALSE(r.generated.has_value());
                   }},
        ConfigCase{"drip_of_a_generated_body_three_times",
                   json::parse(R"([{"fault":"drip","drip_rate":50,"generated":{"filler":1000},"times":3}])"), 3,
                   [](const ScriptedReply& r) {
                     EXPECT_EQ(r.fault, ScriptedReply::Fault::Drip);
                     EXPECT_EQ(r.drip_rate, 50u);
                     // Leaves the check before the next line reads an empty optional.
                     ASSERT_TRUE(r.generated.has_value());
                     EXPECT_EQ(r.generated->size(), 1000u);
                   }},
        ConfigCase{"redirect", json::parse(R"([{"fault":"redirect","status":301,"location":"http://x/y"}])"), 1,
                   [](const ScriptedReply& r) {
                     EXPECT_EQ(r.fault, ScriptedReply::Fault::Redirect);
                     EXPECT_EQ(r.status, 301);
                     EXPECT_EQ(r.location, "http://x/y");
                   }},
        ConfigCase{"deep_document_chunked", json::parse(R"([{"generated":{"open_brackets":70},"chunked":true}])"), 1,
                   [](const ScriptedReply& r) {
                     EXPECT_TRUE(r.chunked);
                     EXPECT_EQ(r.generated->size(), 70u);
                   }},
        ConfigCase{"stall", json::parse(R"([{"fault":"stall","stall_ms":1500,"delay_ms":10}])"), 1,
                   [](const ScriptedReply& r) {
                     EXPECT_EQ(r.fault, ScriptedReply::Fault::Stall);
                     EXPECT_EQ(r.stall.count(), 1500);
                     EXPECT_EQ(r.delay.count(), 10);
                   }},
        ConfigCase{"zip_bomb", json::parse(R"([{"zip_bomb":1048576}])"), 1,
                   [](const ScriptedReply& r) {
                     // 1 << 20 is the 1048576 of the configuration. The content type comes with
                     // the archive, as the entry does not name one.
                     EXPECT_EQ(r.body, sim::make_zip_bomb(1 << 20));
                     EXPECT_EQ(r.content_type, "application/zip");
                   }},
        ConfigCase{"none", json::array(), 0, [](const ScriptedReply&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrongCase {
  const char* name;
  const char* config;
  const char* says;
};

class WrongScriptedReplyConfig : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongScriptedReplyConfig, IsRefusedSayingWhatIsWrong) {
  const WrongCase& c = GetParam();
  try {
    // Only std::runtime_error is caught below, and the JSON library's own exceptions are not of
    // that type. For "status_as_text" the conversion error must therefore arrive as a
    // runtime_error that mentions the scripted reply; anything else escapes and fails the test.
    sim::scripted_replies_from_json(json::parse(c.config));
    // Reached only when nothing was thrown. It records a failure without throwing, so the handler
    // below cannot swallow it.
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

// The last two cases are about size. 1e12 bytes is more than 64 GiB, which is 68719476736. A body
// of 2 bytes repeated 200000000 times makes 400000000 bytes, above the 268435456 of 256 MiB,
// though the entry itself is tiny.
INSTANTIATE_TEST_SUITE_P(
    Configs, WrongScriptedReplyConfig,
    ::testing::Values(WrongCase{"not_a_list", R"({"status":200})", "must be a list"},
                      WrongCase{"unknown_fault", R"([{"fault":"explode"}])", "unknown fault \"explode\""},
                      WrongCase{"unknown_generated", R"([{"generated":{"spiral":3}}])", "unknown generated body"},
                      WrongCase{"two_generated", R"([{"generated":{"filler":3,"open_brackets":3}}])", "exactly one"},
                      WrongCase{"status_as_text", R"([{"status":"200"}])", "scripted reply"},
                      WrongCase{"bomb_too_large", R"([{"zip_bomb":1e12}])", "64 GiB at most"},
                      WrongCase{"too_many_copies", R"([{"body":"xx","times":200000000}])", "would pass 256 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
