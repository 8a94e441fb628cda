#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <future>

#include "agent_fixture.hpp"
#include "coded.hpp"

// A run's life as its status shows it: starting, online, counting, losing the server, giving up,
// being halted, and the end of every run when the agent closes.
namespace zarnik::agent::testing {
namespace {

TEST_F(AgentTest, StartGoesConnectingThenOnlineWithThePublicAddress) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("owned-a", site("hello")));
  EXPECT_EQ(status(id).state, TunnelState::stopped);

  const auto beforeRun = hold(&Calls::beforeRun);
  ASSERT_FALSE(agent_->start(id));
  Status s = status(id);
  EXPECT_EQ(s.state, TunnelState::connecting);
  EXPECT_EQ(s.url, "");
  EXPECT_FALSE(s.since);
  // A second start of a running tunnel changes nothing: no new run.
  EXPECT_FALSE(agent_->start(id));
  beforeRun->open();

  ASSERT_TRUE(reaches(id, TunnelState::online));
  s = status(id);
  const auto live = serverTunnels();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(s.url, live[0].url);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.since);
  EXPECT_EQ(s.tunnel.name, "owned-a");
  EXPECT_EQ(calls_->runCount(), 1u);
  EXPECT_EQ(live[0].hello.name, "owned-a");
  EXPECT_EQ(live[0].hello.kind, "");

  // Stopping ends the server's tunnel and resets the status.
  EXPECT_FALSE(agent_->stop(id));
  s = status(id);
  EXPECT_EQ(s.state, TunnelState::stopped);
  EXPECT_EQ(s.url, "");
  holdsTunnels(0);
}

TEST_F(AgentTest, RequestMessagesCountRequestsAndBytes) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  const std::string url = status(id).url;

  // A real visitor: the server reports it, and the exchange reaches the request list.
  EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root()), "hello");
  ASSERT_TRUE(eventually([&] { return status(id).requests == 1; }));
  const std::int64_t visitorBytes = status(id).bytes;
  EXPECT_GT(visitorBytes, 0);
  const auto rows = agent_->requests().summaries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tunnel, id);

  // Messages arrive in order: an unknown type changes nothing, the next "request" adds up.
  sendToTunnel(message(proto::MessageType::unknown, 5000));
  sendToTunnel(message(proto::MessageType::request, 1000));
  ASSERT_TRUE(eventually([&] { return status(id).requests == 2; }));
  const Status s = status(id);
  EXPECT_EQ(s.bytes, visitorBytes + 1000);
  EXPECT_EQ(s.state, TunnelState::online);
  EXPECT_EQ(s.url, url);
}

TEST_F(AgentTest, ServerFiguresNeverTakeTheCountersBelowZeroOrPastTheLargestValue) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t bytes;
    std::int64_t total;
  } steps[] = {
      {-5, 0},    {std::numeric_limits<std::int64_t>::min(), 0},
      {10, 10},   {kMax - 11, kMax - 1},
      {kMax, kMax}, {kMax, kMax},
      {-1, kMax},  {1, kMax},
  };
  const tunnel::Options run = calls_->run(0);
  std::int64_t requests = 0;
  for (const auto& step : steps) {
    run.onMessage(message(proto::MessageType::request, step.bytes));
    const Status s = status(id);
    EXPECT_EQ(s.bytes, step.total) << step.bytes;
    EXPECT_EQ(s.requests, ++requests) << step.bytes;
  }
}

// Both ways of losing the server: it goes away and comes back on the same port, or it drops
// every tunnel connection while it stays up.
class LostServer : public AgentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostServer, ShowsConnectingWithTheErrorThenOnlineAgain) {
  const bool restart = GetParam();
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  sendToTunnel(message(proto::MessageType::request, 10));
  ASSERT_TRUE(eventually([&] { return status(id).requests == 1; }));
  const Status before = status(id);

  const auto betweenAttempts = hold(&Calls::betweenAttempts);
  const std::string address = server_->address();
  if (restart) {
    server_->stop();
    server_.reset();
  } else {
    dropTunnels();
  }
  ASSERT_TRUE(reaches(id, TunnelState::connecting));
  Status s = status(id);
  EXPECT_EQ(s.error.code(), base::ErrorCode::connectionLost) << s.error;
  EXPECT_FALSE(s.since);
  EXPECT_EQ(s.url, before.url);
  EXPECT_EQ(s.requests, 1);
  EXPECT_EQ(s.bytes, 10);

  if (restart) startServer(address);
  betweenAttempts->open();
  ASSERT_TRUE(reaches(id, TunnelState::online));
  s = status(id);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.since);
  EXPECT_EQ(s.url, before.url);
  EXPECT_EQ(s.requests, 1);  // the counters belong to the run, not to one connection
  EXPECT_EQ(calls_->runCount(), 1u);
  EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root()), "hello");
}

INSTANTIATE_TEST_SUITE_P(AgentTest, LostServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Restarted" : "Dropped"; });

TEST_F(AgentTest, ClientThatGivesUpLeavesTheErrorUntilStopped) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  const std::string url = status(id).url;
  sendToTunnel(message(proto::MessageType::request, 7));
  ASSERT_TRUE(eventually([&] { return status(id).requests == 1; }));

  proto::Message stopped;
  stopped.type = proto::MessageType::stopped;
  sendToTunnel(stopped);
  ASSERT_TRUE(reaches(id, TunnelState::stopped));
  Status s = status(id);
  EXPECT_EQ(s.error.code(), base::ErrorCode::stoppedByAdmin) << s.error;
  EXPECT_EQ(s.url, url);
  EXPECT_EQ(s.requests, 1);
  EXPECT_FALSE(s.since);

  // The tunnel can start again; stopping a stopped one clears what the last run left.
  EXPECT_FALSE(agent_->stop(id));
  s = status(id);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.url, "");
  EXPECT_EQ(s.requests, 0);
}

// The last reference to the agent may go while a run is still on its way; the run task keeps
// the agent until it has recorded the end of the run.
TEST_F(AgentTest, DroppedAgentLivesUntilItsRunsHaveEnded) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("owned-a", 3000));
  const auto beforeRun = hold(&Calls::beforeRun);
  ASSERT_FALSE(agent_->start(id));
  agent_->stopAll();
  const std::weak_ptr<Agent> weak = agent_;
  agent_.reset();
  EXPECT_FALSE(weak.expired());
  beforeRun->open();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// The tunnel server takes the connection and never answers, so the run waits in the TLS
// handshake of its dial. Stop, delete and a new login each end that run at once, and the folder
// tunnel's server with it; the dial's limit lies past the wait for either.
TEST_F(AgentTest, HaltingARunDuringItsDialEndsItAndItsFolderServerAtOnce) {
  const std::string folder = dir_.file("shared");
  std::filesystem::create_directory(folder);
  const struct {
    const char* what;
    std::function<Error(const std::string&)> halt;
  } actions[] = {
      {"stop", [&](const std::string& id) { return agent_->stop(id); }},
      {"delete", [&](const std::string& id) { return agent_->remove(id); }},
      {"login",
       [&](const std::string&) {
         return base::runOn(io_.context(), agent_->login(server_->serverURL(), "tok-a"));
       }},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.what);
    asio::ip::tcp::acceptor mute(io_.context(), {asio::ip::make_address("127.0.0.1"), 0});
    writeConfig("tok-a", "https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()));
    calls_ = std::make_shared<Calls>();
    Seams s = seams();
    s.dialLimit = 30s;
    auto a = newAgent(dir_.path(), io_.context().get_executor(), s).value();
    agent_ = a;
    Tunnel t;
    t.kind = TunnelKind::folder;
    t.target = folder;
    const std::string id = save(t);
    ASSERT_FALSE(agent_->start(id));
    mute.non_blocking(true);
    asio::ip::tcp::socket held(io_.context());
    ASSERT_TRUE(eventually([&] {
      boost::system::error_code ec;
      mute.accept(held, ec);
      return !ec;
    }));
    const std::string folderServer = calls_->run(0).target;

    EXPECT_FALSE(action.halt(id));
    EXPECT_TRUE(calls_->ended(1));
    EXPECT_TRUE(eventually([&] { return refuses(folderServer); }));
  }
}

// The program ends its network thread right after closing the agent: Close waits until the runs
// have ended, even with a visitor's request still waiting for its answer, so that no session is
// cut off half unwound (the sanitizers report what would be left at the end of the binary).
TEST_F(AgentTest, CloseWaitsUntilTheRunsHaveEndedWithARequestInFlight) {
  writeConfig("tok-a");
  startAgent();
  auto answer = std::make_shared<Gate>(io_.context().get_executor());
  auto asked = std::make_shared<std::promise<void>>();
  auto listener = http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
  sites_.push_back(http::Server::start(
      std::move(listener), [answer, asked](http::Request&) -> asio::awaitable<http::Response> {
        asked->set_value();
        co_await answer->pass();
        co_return http::textResponse(http::bh::status::ok, "late");
      }));
  const std::string id = save(web("owned-a", sites_.back()->local().port()));
  ASSERT_FALSE(agent_->start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));

  asio::io_context visitorIo;
  asio::ip::tcp::socket visitor(visitorIo);
  visitor.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
  asio::write(visitor,
              asio::buffer("GET / HTTP/1.1\r\nHost: owned-a." + server_->root() + "\r\n\r\n"));
  ASSERT_EQ(asked->get_future().wait_for(10s), std::future_status::ready);

  agent_->close();
  EXPECT_EQ(calls_->returned, 1);
  EXPECT_EQ(status(id).state, TunnelState::stopped);
  answer->open();
}

TEST_F(AgentTest, ServerNameThatCannotBeResolvedIsNamedInTheError) {
  writeConfig("tok-a", "https://zarnik-test.invalid");
  startAgent();
  const auto betweenAttempts = hold(&Calls::betweenAttempts);
  const std::string id = save(web("owned-a", 3000));
  ASSERT_FALSE(agent_->start(id));
  const std::string want = "serverNotFound(zarnik-test.invalid)";
  ASSERT_TRUE(eventually([&] { return zarnik::testing::coded(status(id).error) == want; }))
      << status(id).error;
  EXPECT_EQ(status(id).state, TunnelState::connecting);
}

}  // namespace
}  // namespace zarnik::agent::testing
