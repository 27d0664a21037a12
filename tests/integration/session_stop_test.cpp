// A stop of the job ends the transfer in flight, whatever phase it is in:
// connecting to a peer that never accepts, waiting for a reply that never
// comes, reading a body that drips. It ends as tavrin::Cancelled, never as a
// TransportError that would blame the peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.h"
#include "net/session.h"
#include "sim/server.h"

namespace {

using namespace std::chrono_literals;
using sim::ScriptedReply;

constexpr int kOctet = 12;
// Every limit far beyond the time a stop may take, so only the stop can end
// the transfer.
constexpr auto kStall = 30s;
const net::Timeouts kPatient{60000ms, 0ms, 30s};

// A listening socket whose accept queue is full and never drained: the
// kernel drops further SYNs, so a connect to it hangs in the connect phase.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Fill the queue: connect until one connect no longer completes.
    for (int i = 0; i < 16; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      clients_.push_back(client);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd wait{client, POLLOUT, 0};
      if (::poll(&wait, 1, 300) == 0) {
        full_ = true;
        return;
      }
    }
  }
  ~UnansweredListener() {
    for (const int client : clients_) ::close(client);
    if (listener_ >= 0) ::close(listener_);
  }
  bool full() const { return full_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> clients_;
};

std::unique_ptr<sim::Server> plain_server() {
  return sim::start_on_free_loopback(kOctet, [](sim::Server& s) {
    s.on_get("/item", [](const httplib::Request&, httplib::Response& res) { res.set_content("item", "text/plain"); });
  });
}

struct Ending {
  bool cancelled = false;
  std::string other;  // what ended it instead, when not the stop
  std::chrono::steady_clock::duration took{};
};

// Runs `transfer` on a thread of its own under a stop token, requests the
// stop once `ready` holds (checked every 10 ms), and tells how it ended.
Ending stopped_while(const std::function<void()>& transfer, const std::function<bool()>& ready) {
  std::stop_source stop;
  Ending ending;
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    const tavrin::StopScope scope(stop.get_token());
    try {
      transfer();
      ending.other = "it completed";
    } catch (const tavrin::Cancelled&) {
      ending.cancelled = true;
    } catch (const net::TransportError& e) {
      ending.other = std::string("TransportError: ") + e.what();
    }
    ending.took = std::chrono::steady_clock::now() - start;
  });
  while (!ready() && std::chrono::steady_clock::now() - start < kStall) std::this_thread::sleep_for(10ms);
  stop.request_stop();
  worker.join();
  return ending;
}

TEST(SessionStop, ConnectingToAPeerThatNeverAccepts) {
  const UnansweredListener listener;
  if (!listener.full()) GTEST_SKIP() << "the accept queue could not be filled here";
  net::Session session;
  const auto since = std::chrono::steady_clock::now();
  const Ending ending = stopped_while([&] { session.get(listener.url(), kPatient); },
                                      [&] { return std::chrono::steady_clock::now() - since > 300ms; });
  EXPECT_TRUE(ending.cancelled) << ending.other;
  EXPECT_LT(ending.took, kStall) << "the connect would have waited for its 60 s time-out";
}

TEST(SessionStop, WaitingForAReplyThatNeverComes) {
  auto server = plain_server();
  ScriptedReply stall;
  stall.fault = ScriptedReply::Fault::Stall;
  stall.stall = kStall + 30s;
  server->script("GET", "/item", {stall});
  net::Session session;
  const Ending ending = stopped_while([&] { session.get(server->base_url() + "/item", kPatient); },
                                      [&] { return server->request_count() == 1; });
  EXPECT_TRUE(ending.cancelled) << ending.other;
  EXPECT_LT(ending.took, kStall);
}

TEST(SessionStop, ReadingABodyThatDrips) {
  auto server = plain_server();
  ScriptedReply drip;
  drip.fault = ScriptedReply::Fault::Drip;
  drip.body = std::string(10000, 'd');
  drip.drip_rate = 20;
  server->script("GET", "/item", {drip});
  net::Session session;
  std::atomic<std::size_t> arrived = 0;
  net::Request request;
  request.url = server->base_url() + "/item";
  request.timeouts = kPatient;
  request.body_sink = [&](const char*, std::size_t size) {
    arrived += size;
    return true;
  };
  const Ending ending = stopped_while([&] { session.perform(request); }, [&] { return arrived > 0; });
  EXPECT_TRUE(ending.cancelled) << ending.other;
  EXPECT_LT(ending.took, kStall) << "the whole body takes 500 s";
}

TEST(SessionStop, NothingIsSentOnceTheStopIsRequested) {
  auto server = plain_server();
  net::Session session;
  std::stop_source stop;
  const tavrin::StopScope scope(stop.get_token());
  EXPECT_EQ(session.get(server->base_url() + "/item", kPatient).status, 200) << "no stop, no change";
  stop.request_stop();
  EXPECT_THROW(session.get(server->base_url() + "/item", kPatient), tavrin::Cancelled);
  EXPECT_EQ(server->request_count(), 1u);
}

}  // namespace
