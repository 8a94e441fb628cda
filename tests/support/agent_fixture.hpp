#pragma once

// An agent wired to an in-process devserver on the network thread, with its client calls
// wrapped so that a test can hold a run (before it starts, between attempts, after the client
// returned) and reach the callbacks of every run it started.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "base/await.hpp"
#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "tunnel/whoami.hpp"
#include "devserver/devserver.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"
#include "test_tasks.hpp"

namespace zarnik::agent {

// A failed check names the state as the page reads it.
inline void PrintTo(TunnelState s, std::ostream* os) {
  *os << stateText(s);
}

}  // namespace zarnik::agent

namespace zarnik::agent::testing {

namespace asio = boost::asio;
namespace http = base::http;
using namespace std::chrono_literals;
using zarnik::testing::TempDir;

// The longest a test waits for something to happen.
inline constexpr auto kWaitLimit = 10s;

// Polls `done` until it holds or the limit passes; the result is whether it held. Only for what
// tells no one when it changes (a tunnel's status, a port that closes): everything else is
// waited for on its own notice.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The body of a visitor's answer, without the line feed that ends a text answer.
inline std::string visit(unsigned short port, const std::string& host,
                         const std::string& path = "/") {
  std::string body =
      zarnik::testing::rawRequest(
          port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")
          .body;
  if (body.ends_with('\n')) body.pop_back();
  return body;
}

// True when nothing accepts connections on the loopback address "127.0.0.1:port" any more.
inline bool refuses(const std::string& address) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return ec == asio::error::connection_refused;
}

// A door at which coroutines of the network thread wait until a test thread opens it.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  explicit Gate(const asio::any_io_executor& ex) : timer_(ex) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }

  asio::awaitable<void> pass() {
    {
      std::lock_guard lock(mu_);
      ++arrived_;
    }
    came_.notify_all();
    while (!open_) co_await timer_.async_wait(base::kTuple);
  }

  void open() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] {
      self->open_ = true;
      self->timer_.cancel();
    });
  }

  // Whether `n` coroutines have come to the door within the wait limit.
  bool arrivals(int n) {
    std::unique_lock lock(mu_);
    return came_.wait_for(lock, kWaitLimit, [&] { return arrived_ == n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable came_;
  int arrived_ = 0;
  asio::steady_timer timer_;
  bool open_ = false;  // network thread only
};

// What the wrapped client calls saw. Gates are read under `mu`, so a test may set them while
// runs go on.
struct Calls {
  std::mutex mu;
  std::vector<tunnel::Options> runs;                        // each run's options, in start order
  std::vector<std::pair<std::string, std::string>> whoami;  // server and token of each query
  std::shared_ptr<Gate> beforeRun;        // a run waits here before its client starts
  std::shared_ptr<Gate> afterRun;         // ... and here after its client returned
  std::shared_ptr<Gate> betweenAttempts;  // each wait between attempts passes here
  std::shared_ptr<Gate> heldWhoami;       // queries for `heldToken` wait here
  std::string heldToken;
  std::string redirectDefault;      // the loopback server asked instead of the built-in default
  std::atomic<int> returned{0};     // runs whose client has returned
  std::condition_variable changed;  // a run started or returned

  tunnel::Options run(std::size_t i) {
    std::lock_guard lock(mu);
    return runs.at(i);
  }
  std::size_t runCount() {
    std::lock_guard lock(mu);
    return runs.size();
  }
  // Whether `n` runs have started, or returned, within the wait limit.
  bool started(std::size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, kWaitLimit, [&] { return runs.size() == n; });
  }
  bool ended(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, kWaitLimit, [&] { return returned == n; });
  }
};

inline asio::awaitable<base::Error> watchedRun(std::shared_ptr<Calls> calls,
                                               std::shared_ptr<tunnel::RunContext> ctx,
                                               tunnel::Options opts) {
  std::shared_ptr<Gate> before;
  {
    std::lock_guard lock(calls->mu);
    calls->runs.push_back(opts);
    before = calls->beforeRun;
  }
  calls->changed.notify_all();
  if (before) co_await before->pass();
  auto call = tunnel::run(std::move(ctx), std::move(opts));
  base::Error err = co_await std::move(call);
  std::shared_ptr<Gate> after;
  {
    std::lock_guard lock(calls->mu);
    after = calls->afterRun;
    ++calls->returned;
  }
  calls->changed.notify_all();
  if (after) co_await after->pass();
  co_return err;
}

// Waits between attempts are short, so that a lost server is found again at once.
inline asio::awaitable<void> shortWait(std::shared_ptr<Calls> calls, tunnel::RunContext& ctx) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(calls->mu);
    gate = calls->betweenAttempts;
  }
  if (gate) co_await gate->pass();
  co_await ctx.timerWait(5ms);
}

inline asio::awaitable<base::Result<proto::Account>> watchedWhoami(
    std::shared_ptr<Calls> calls, std::string server, std::string token) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(calls->mu);
    calls->whoami.emplace_back(server, token);
    if (token == calls->heldToken) gate = calls->heldWhoami;
    if (server == defaultServer && !calls->redirectDefault.empty()) {
      server = calls->redirectDefault;
    }
  }
  if (gate) co_await gate->pass();
  auto ask = tunnel::whoami(std::move(server), std::move(token));
  co_return co_await std::move(ask);
}

inline asio::awaitable<http::Response> answerText(std::string text) {
  co_return http::textResponse(http::bh::status::ok, text);
}

inline Tunnel web(const std::string& name, unsigned short port) {
  Tunnel t;
  t.kind = TunnelKind::http;
  t.target = std::to_string(port);
  t.name = name;
  return t;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer("127.0.0.1:0"); }

  // Lets every task wind down before the network thread goes: a task still parked when the
  // io_context is destroyed would never be freed.
  void TearDown() override {
    if (agent_) agent_->stopAll();
    {
      std::lock_guard lock(calls_->mu);
      for (const auto& gate :
           {calls_->beforeRun, calls_->afterRun, calls_->betweenAttempts, calls_->heldWhoami}) {
        if (gate) gate->open();
      }
    }
    EXPECT_TRUE(calls_->ended(static_cast<int>(calls_->runCount())));
    for (const auto& s : sites_) s->stop();
    if (server_) {
      server_->stop();
      holdsTunnels(0);
    }
    for (int i = 0; i < 3; ++i) base::runOn(io_.context(), settle());
  }

  // Waits, on the server's notice of every change of its tunnel table, until it holds `n`
  // tunnels; the watchdog fails the test when that does not come.
  void holdsTunnels(std::size_t n) {
    zarnik::testing::runGuarded(io_.context(), tunnelCount(server_, n));
  }
  static asio::awaitable<void> tunnelCount(std::shared_ptr<devserver::Server> s, std::size_t n) {
    std::function<bool()> done = [s, n] { return s->tunnels().size() == n; };
    auto wait = s->waitUntil(std::move(done));
    co_await std::move(wait);
  }
  static asio::awaitable<void> settle() { co_return; }

  // Tokens: "tok-a" owns the name "owned-a"; "tok-b" owns nothing.
  void startServer(const std::string& listen) {
    devserver::Options o;
    o.listen = listen;
    o.tokens = {{"tok-a", {"owned-a"}, {}}, {"tok-b", {}, {}}};
    o.lingerTimeout = 50ms;
    auto s = devserver::Server::start(io_.context().get_executor(), std::move(o)).value();
    server_ = s;
  }

  // A local web site that answers every request with `text`; gives its port.
  unsigned short site(const std::string& text) {
    auto listener = http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
    auto s = http::Server::start(std::move(listener),
                                 [text](http::Request&) { return answerText(text); });
    sites_.push_back(s);
    return s->local().port();
  }

  void writeConfig(const std::string& token, std::string serverAddress = "") {
    if (serverAddress.empty()) serverAddress = server_->serverURL();
    dir_.write("config.json",
              "{\n  \"server\": \"" + serverAddress + "\",\n  \"token\": \"" + token + "\"\n}");
  }

  Seams seams() {
    Seams s;
    s.run = [c = calls_](std::shared_ptr<tunnel::RunContext> ctx, tunnel::Options opts) {
      return watchedRun(c, std::move(ctx), std::move(opts));
    };
    s.sleeper = [c = calls_](tunnel::RunContext& ctx, tunnel::RunContext::Duration) {
      return shortWait(c, ctx);
    };
    s.whoami = [c = calls_](std::string server, std::string token) {
      return watchedWhoami(c, std::move(server), std::move(token));
    };
    return s;
  }

  void startAgent() {
    auto a = newAgent(dir_.path(), io_.context().get_executor(), seams()).value();
    agent_ = a;
  }

  // Puts a closed gate in one of the places where calls wait, and gives it.
  std::shared_ptr<Gate> hold(std::shared_ptr<Gate> Calls::*place) {
    auto gate = std::make_shared<Gate>(io_.context().get_executor());
    std::lock_guard lock(calls_->mu);
    (*calls_).*place = gate;
    return gate;
  }

  Status status(const std::string& id) {
    for (auto& s : agent_->list()) {
      if (s.tunnel.id == id) return s;
    }
    ADD_FAILURE() << "no tunnel " << id;
    return {};
  }

  bool reaches(const std::string& id, TunnelState state) {
    return eventually([&] { return status(id).state == state; });
  }

  // Signs in with tok-a and brings a web tunnel to a local site online; gives its ID. A failure
  // on the way is recorded in the test.
  std::string onlineSite() {
    writeConfig("tok-a");
    startAgent();
    const std::string id = save(web("owned-a", site("hello")));
    EXPECT_FALSE(agent_->start(id));
    EXPECT_TRUE(reaches(id, TunnelState::online));
    return id;
  }

  // Saves a new definition and gives its ID.
  std::string save(Tunnel t) {
    auto id = agent_->save(std::move(t)).value();
    return id;
  }

  std::vector<devserver::TunnelInfo> serverTunnels() {
    return base::runOn(io_.context(), tunnelsOf(server_));
  }
  static asio::awaitable<std::vector<devserver::TunnelInfo>> tunnelsOf(
      std::shared_ptr<devserver::Server> s) {
    co_return s->tunnels();
  }

  void dropTunnels() { base::runOn(io_.context(), dropAll(server_)); }
  static asio::awaitable<void> dropAll(std::shared_ptr<devserver::Server> s) {
    s->dropTunnels();
    co_return;
  }

  // Sends a control message to the one live tunnel of the server.
  void sendToTunnel(proto::Message m) {
    const auto live = serverTunnels();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(base::runOn(io_.context(), server_->send(live[0].id, std::move(m))));
  }

  TempDir dir_;
  base::IoThread io_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::shared_ptr<devserver::Server> server_;
  std::vector<std::shared_ptr<http::Server>> sites_;
  std::shared_ptr<Agent> agent_;
};

inline proto::Message message(proto::MessageType type, std::int64_t bytes = 0,
                              std::string url = "") {
  proto::Message m;
  m.type = type;
  m.bytes = bytes;
  m.url = std::move(url);
  return m;
}

}  // namespace zarnik::agent::testing
