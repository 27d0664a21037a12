// The simulated ORVEL20 master refuses and reports what a client does
// against the upload protocol, so the transaction tests can rely on it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/session.h"
#include "sim/orvel20_upload.h"
#include "sim/server.h"

namespace {

// Checks that the simulated master notices a client's mistakes and names them. A case sends an
// announcement, a chunk, or both in that order, through one session that answers the Digest
// challenge. The endpoint notes its objections in a state object shared with the test, which then
// compares the last HTTP status and the one recorded violation with what the case expects.
constexpr int kOctet = 41;

const std::string kGoodAnnouncement = R"({"size":12,"name":"a.xml","action":"iodd","upid":77,"aux":"","port":0})";

// One deviation from the protocol per case, so that the violation found can only come from that
// deviation.
struct Misstep {
  const char* test_name;
  std::string announcement;               // sent first, as JSON, when not empty
  std::optional<std::string> chunk;       // then sent to ?upid=77
  std::optional<std::string> chunk_type;  // Content-Type of the chunk
  long last_status;                       // what the master answers to the last request
  std::string violation;                  // part of the only violation reported
};

void PrintTo(const Misstep& step, std::ostream* out) {
  *out << step.test_name;
}

class Orvel20SimulatedMaster : public testing::TestWithParam<Misstep> {};

TEST_P(Orvel20SimulatedMaster, ReportsProtocolViolations) {
  std::shared_ptr<sim::Orvel20UploadState> state;
  auto server =
      sim::start_on_free_loopback(kOctet, [&](sim::Server& s) { state = sim::add_orvel20_upload_endpoint(s, {}); });
  net::Session session;
  session.set_digest(net::DigestCredentials{"admin", "marbles"});
  const std::string base = "http://" + server->host() + "/file_upload";
  const net::Timeouts timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000), {}};

  long status = 0;
  // When a chunk follows, its answer overwrites this status, so only the last request's status is
  // checked.
  if (!GetParam().announcement.empty()) status = session.post_json(base, GetParam().announcement, timeouts).status;
  // The optional tells "send no chunk" apart from "send an empty one": EmptyChunk holds an empty
  // string and still posts.
  if (GetParam().chunk) {
    net::Request request;
    request.method = net::Request::Method::Post;
    request.url = base + "?upid=77";
    request.body = *GetParam().chunk;
    request.content_type = GetParam().chunk_type;
    request.timeouts = timeouts;
    status = session.perform(request).status;
  }

  EXPECT_EQ(status, GetParam().last_status);
  const auto violations = state->violations();
  // Exactly one violation also proves that a preceding good announcement drew no complaint; the
  // assertion stops the test before front() could touch an empty list.
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations.front().find(GetParam().violation), std::string::npos) << violations.front();
}

// The good announcement promises 12 bytes, so 13 are one too many. ChunkTooLarge announces 20000
// instead, so that its 10241 bytes break only the chunk limit of 10240. A chunk with a
// Content-Type is reported but still answered with 200.
INSTANTIATE_TEST_SUITE_P(
    Missteps, Orvel20SimulatedMaster,
    testing::Values(
        Misstep{"MembersOutOfOrder", R"({"name":"a.xml","size":12,"action":"iodd","upid":77,"aux":"","port":0})",
                std::nullopt, std::nullopt, 400, "in this order"},
        Misstep{"ExtraMember", R"({"size":12,"name":"a.xml","action":"iodd","upid":77,"aux":"","port":0,"x":1})",
                std::nullopt, std::nullopt, 400, "in this order"},
        Misstep{"SizeAsText", R"({"size":"12","name":"a.xml","action":"iodd","upid":77,"aux":"","port":0})",
                std::nullopt, std::nullopt, 400, "wrong type"},
        Misstep{"UpidOutOfRange", R"({"size":12,"name":"a.xml","action":"iodd","upid":1000001,"aux":"","port":0})",
                std::nullopt, std::nullopt, 400, "wrong type"},
        Misstep{"ChunkNotAnnounced", "", std::string("<a/>"), std::nullopt, 400, "not announced"},
        Misstep{"ChunkWithContentType", kGoodAnnouncement, std::string("<a>...</a>"),
                std::string("application/octet-stream"), 200, "carries Content-Type"},
        Misstep{"EmptyChunk", kGoodAnnouncement, std::string(), std::nullopt, 400, "has 0 bytes"},
        Misstep{"ChunkTooLarge", R"({"size":20000,"name":"a.xml","action":"iodd","upid":77,"aux":"","port":0})",
                std::string(10241, 'x'), std::nullopt, 400, "has 10241 bytes"},
        Misstep{"MoreThanAnnounced", kGoodAnnouncement, std::string(13, 'x'), std::nullopt, 400,
                "has 13 bytes after 0 of 12"}),
    [](const auto& info) { return std::string(info.param.test_name); });

}  // namespace
