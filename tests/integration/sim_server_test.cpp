// The simulator core against a real HTTP client over loopback: recording,
// connection identity, scripted replies and faults, start/stop.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "sim/server.h"
#include "support/hex_digest.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int OCTET = 81;

std::string sha256_of(const std::string& bytes) {
  return testing_support::hex_digest(EVP_sha256(), bytes);
}

class SimServerTest : public ::testing::Test {
 protected:
  // Starts a server with an echo endpoint and a counter endpoint, plus
  // whatever `extra` registers.
  void start(const std::function<void(sim::Server&)>& extra = {}, sim::Server::Options options = {}) {
    server_ = sim::start_on_free_loopback(
        OCTET,
        [&](sim::Server& server) {
          server.on_get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
          });
          server.on_post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/octet-stream");
          });
          if (extra) extra(server);
        },
        options);
  }

  std::unique_ptr<httplib::Client> client() const {
    auto client = std::make_unique<httplib::Client>(server_->host(), server_->port());
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);  // else Nagle delays small POST bodies by the server's delayed ACK
    return client;
  }

  std::unique_ptr<sim::Server> server_;
};

TEST_F(SimServerTest, BindsPort80OfAnAddressInItsOctet) {
  start();
  EXPECT_EQ(server_->port(), 80);
  EXPECT_EQ(server_->host().rfind("127.81.", 0), 0u) << server_->host();
  EXPECT_EQ(server_->base_url(), "http://" + server_->host() + ":80");
}

TEST_F(SimServerTest, RecordsWhatArrived) {
  start();
  auto http = client();
  const std::string body("part\0binary\xff bytes", 18);
  auto res = http->Post("/echo?x=1&y=%20", {{"X-Probe", "one"}}, body, "application/octet-stream");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, body);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& recorded = requests[0];
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/echo?x=1&y=%20");
  EXPECT_EQ(recorded.path, "/echo");
  EXPECT_EQ(recorded.header("x-probe"), "one");
  EXPECT_EQ(recorded.header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(recorded.header("X-Absent").has_value());
  EXPECT_EQ(recorded.body, body);
  EXPECT_EQ(recorded.body_sha256, sha256_of(body));
  EXPECT_EQ(recorded.status, 200);
  EXPECT_EQ(recorded.digest_verdict, "");
  EXPECT_GE(recorded.at_seconds, 0.0);
}

TEST_F(SimServerTest, MultipartBodiesAreRecordedRaw) {
  // Written on the server's thread, read here: the reply on the socket
  // orders the two, but ThreadSanitizer does not see that order.
  std::mutex handler_mutex;
  std::string handler_saw;
  start([&](sim::Server& server) {
    server.on_post("/upload", [&](const httplib::Request& req, httplib::Response&) {
      const std::lock_guard lock(handler_mutex);
      handler_saw = req.body;
    });
  });
  auto http = client();
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\nPK\x03\x04zip bytes\r\n--XyZ--\r\n";
  auto res = http->Post("/upload", body, "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  {
    const std::lock_guard lock(handler_mutex);
    EXPECT_EQ(handler_saw, body);
  }
  const auto recorded = server_->requests_to("/upload");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body, body);
  EXPECT_EQ(recorded[0].header("Content-Type"), "multipart/form-data; boundary=XyZ");
}

TEST_F(SimServerTest, ConnectionIdsFollowTcpConnections) {
  start();
  auto first = client();
  auto second = client();
  ASSERT_TRUE(first->Get("/hello"));
  ASSERT_TRUE(first->Get("/hello"));
  ASSERT_TRUE(second->Get("/hello"));
  ASSERT_TRUE(first->Get("/hello"));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_EQ(requests[0].connection_id, requests[3].connection_id);
  EXPECT_NE(requests[0].connection_id, requests[2].connection_id);
  EXPECT_NE(requests[0].connection_id, 0u);
  EXPECT_EQ(server_->connection_count(), 2u);
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_GE(requests[i].at_seconds, requests[i - 1].at_seconds);
}

TEST_F(SimServerTest, OneConnectionCarriesThousandsOfRequests) {
  start();
  auto http = client();
  constexpr int COUNT = 1500;
  for (int i = 0; i < COUNT; ++i) {
    auto res = http->Get("/hello");
    ASSERT_TRUE(res) << "request " << i << ": " << httplib::to_string(res.error());
  }
  EXPECT_EQ(server_->requests().size(), static_cast<std::size_t>(COUNT));
  EXPECT_EQ(server_->connection_count(), 1u);
}

TEST_F(SimServerTest, ClosedConnectionsGetNewIds) {
  start();
  for (int i = 0; i < 3; ++i) {
    httplib::Client once(server_->host(), server_->port());  // closes after each request
    ASSERT_TRUE(once.Get("/hello"));
  }
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].connection_id, requests[1].connection_id);
  EXPECT_NE(requests[1].connection_id, requests[2].connection_id);
  EXPECT_EQ(server_->connection_count(), 3u);
}

TEST_F(SimServerTest, UnknownEndpointsAndFailingHandlers) {
  start([](sim::Server& server) {
    server.on_get("/broken", [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("boom"); });
  });
  auto http = client();
  auto missing = http->Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto wrong_method = http->Post("/hello", "x", "text/plain");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 404);
  auto broken = http->Get("/broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "boom");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].status, 404);
  EXPECT_EQ(requests[1].status, 404);
  EXPECT_EQ(requests[2].status, 500);
}

// Requests the HTTP layer turns away before any handler, and uploads cut
// short, are part of what the peer saw too.
TEST_F(SimServerTest, RecordsRejectedAndInterruptedRequests) {
  start();
  auto http = client();
  httplib::Request brew;  // a method the HTTP layer does not know
  brew.method = "BREW";
  brew.path = "/pot";
  auto bad = http->send(brew);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  {
    httplib::Client raw(server_->host(), server_->port());
    // A body announced at 1000 bytes, of which 10 come before the client leaves.
    auto socket_res = raw.Post(
        "/echo", 1000,
        [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("0123456789", 10);
          return false;
        },
        "text/plain");
    EXPECT_FALSE(socket_res);
  }
  // A request the HTTP layer answers itself is recorded just after its answer
  // went out, so the two records may come in either order.
  for (int i = 0; i < 2000 && server_->request_count() < 2; ++i) std::this_thread::sleep_for(1ms);
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  if (requests[0].method != "BREW") std::swap(requests[0], requests[1]);
  EXPECT_EQ(requests[0].method, "BREW");
  EXPECT_EQ(requests[0].status, 400);
  EXPECT_EQ(requests[1].path, "/echo");
  EXPECT_EQ(requests[1].body, "0123456789");
  EXPECT_EQ(requests[1].status, 0);
  EXPECT_NE(requests[0].connection_id, requests[1].connection_id);
}

TEST_F(SimServerTest, EndpointsCanBeAddedWhileRunning) {
  start();
  auto http = client();
  EXPECT_EQ(http->Get("/late")->status, 404);
  server_->on_get("/late",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("now", "text/plain"); });
  auto res = http->Get("/late");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "now");
}

TEST_F(SimServerTest, ScriptedRepliesComeInOrderThenTheHandlerAgain) {
  start();
  sim::ScriptedReply busy;
  busy.status = 503;
  busy.body = "busy";
  busy.content_type = "text/plain";
  busy.headers = {{"Retry-After", "1"}};
  sim::ScriptedReply odd;
  odd.status = 200;
  odd.body = R"({"odd":true})";
  server_->script("GET", "/hello", {busy, odd});
  server_->script("POST", "/hello", {busy});  // another method: not consumed by GETs

  auto http = client();
  auto first = http->Get("/hello");
  auto second = http->Get("/hello");
  auto third = http->Get("/hello");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "busy");
  EXPECT_EQ(first->get_header_value("Retry-After"), "1");
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, R"({"odd":true})");
  EXPECT_EQ(second->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(third->body, "hello");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].status, 503);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[2].status, 200);

  server_->clear_scripts();
  auto post = http->Post("/hello", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);  // the script is gone, and no POST handler
}

TEST_F(SimServerTest, DropMidBodyCutsTheReplyShort) {
  start();
  sim::ScriptedReply drop;
  drop.fault = sim::ScriptedReply::Fault::DropMidBody;
  drop.body = std::string(4000, 'a');
  server_->script("GET", "/hello", {drop});

  auto http = client();
  std::string received;
  auto res = http->Get("/hello", [&](const char* data, std::size_t size) {
    received.append(data, size);
    return true;
  });
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  EXPECT_EQ(received, std::string(2000, 'a'));  // exactly the first half arrived

  auto again = http->Get("/hello");  // the handler answers on a new connection
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "hello");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 0);
  EXPECT_NE(requests[0].connection_id, requests[1].connection_id);
}

TEST_F(SimServerTest, DelaysHoldTheAnswer) {
  sim::Server::Options options;
  options.per_request_delay = 50ms;
  start({}, options);
  sim::ScriptedReply slow;
  slow.status = 202;
  slow.delay = 150ms;
  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = 200ms;
  stall.status = 599;  // unused: a stall lets the handler answer
  server_->script("GET", "/hello", {slow, stall});

  auto http = client();
  auto timed = [&] {
    const auto begin = std::chrono::steady_clock::now();
    auto res = http->Get("/hello");
    return std::make_pair(std::move(res), std::chrono::steady_clock::now() - begin);
  };
  auto [delayed, delayed_took] = timed();
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 202);
  EXPECT_GE(delayed_took, 200ms);
  auto [stalled, stalled_took] = timed();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->status, 200);
  EXPECT_EQ(stalled->body, "hello");
  EXPECT_GE(stalled_took, 250ms);
  auto [plain, plain_took] = timed();
  ASSERT_TRUE(plain);
  EXPECT_GE(plain_took, 50ms);
}

// A client that keeps an idle connection, and a request held in a long
// stall, must not keep stop() waiting for their time-outs.
TEST_F(SimServerTest, StopEndsIdleAndHeldConnections) {
  sim::Server::Options options;
  options.keep_alive_timeout = std::chrono::seconds(600);
  start({}, options);
  auto idle = client();
  ASSERT_TRUE(idle->Get("/hello"));

  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = std::chrono::minutes(10);
  server_->script("GET", "/hello", {stall});
  std::thread held([&] {
    auto stalled = client();
    stalled->set_read_timeout(std::chrono::minutes(10));
    EXPECT_FALSE(stalled->Get("/hello"));
  });
  while (server_->requests().size() < 2) std::this_thread::sleep_for(1ms);
  server_->stop();
  held.join();
  EXPECT_FALSE(server_->running());
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].status, 0);
}

TEST_F(SimServerTest, RestartsOnTheSameAddressKeepingItsRecord) {
  start();
  ASSERT_TRUE(client()->Get("/hello"));
  server_->stop();
  EXPECT_FALSE(client()->Get("/hello"));
  server_->start();
  auto res = client()->Get("/hello");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(SimServerTest, ATakenAddressFailsTheBind) {
  start();
  sim::Server::Options same;
  same.host = server_->host();
  same.port = server_->port();
  sim::Server rival(same);
  EXPECT_THROW(rival.start(), std::runtime_error);
  auto res = client()->Get("/hello");  // the first server still answers
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");
}

TEST_F(SimServerTest, RequestLogHasOneJsonLinePerRequest) {
  testing_support::TempDir dir;
  sim::Server::Options options;
  options.request_log_file = (dir / "requests.jsonl").string();
  start({}, options);
  auto http = client();
  ASSERT_TRUE(http->Post("/echo", "payload", "text/plain"));
  // Header bytes need not be UTF-8; the log must still get its line.
  ASSERT_TRUE(http->Get("/missing", {{"X-Raw", "caf\xe9"}}));

  std::ifstream log(options.request_log_file);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["path"], "/echo");
  EXPECT_EQ(lines[0]["body_length"], 7);
  EXPECT_EQ(lines[0]["body_sha256"], sha256_of("payload"));
  EXPECT_EQ(lines[0]["status"], 200);
  EXPECT_EQ(lines[1]["status"], 404);
  EXPECT_EQ(lines[0]["connection_id"], lines[1]["connection_id"]);
  EXPECT_EQ(lines[1], nlohmann::json::parse(server_->requests()[1].to_json().dump(
                          -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

TEST_F(SimServerTest, AnyPortOnAChosenHost) {
  sim::Server::Options options;
  options.host = "127.0.0.1";
  sim::Server server(options);
  server.on_get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  EXPECT_GT(server.port(), 0);
  httplib::Client http(server.base_url());
  auto res = http.Get("/x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "x");
}

}  // namespace
