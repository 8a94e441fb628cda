#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <future>

#include "agent_fixture.hpp"
#include "base/json.hpp"
#include "raw_http.hpp"

namespace zarnik::agent::testing {
namespace {

namespace bj = boost::json;

// The body of a visitor's answer, without the line feed that ends a text answer.
std::string visit(unsigned short port, const std::string& host, const std::string& path = "/") {
  std::string body =
      zarnik::testing::rawRequest(
          port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")
          .body;
  if (body.ends_with('\n')) body.pop_back();
  return body;
}

// True when nothing accepts connections on the loopback address "127.0.0.1:port" any more.
bool refuses(const std::string& address) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return ec == asio::error::connection_refused;
}

bj::array savedTunnels(const TempDir& dir) {
  bj::value v;
  EXPECT_FALSE(base::parseJSON(dir.read("tunnels.json"), v));
  return v.is_array() ? v.as_array() : bj::array{};
}

TEST_F(AgentTest, StartGoesConnectingThenOnlineWithThePublicAddress) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("owned-a", site("hello")));
  EXPECT_EQ(status(id).State, TunnelState::stopped);

  const auto beforeRun = hold(&Calls::beforeRun);
  ASSERT_FALSE(agent->Start(id));
  Status s = status(id);
  EXPECT_EQ(s.State, TunnelState::connecting);
  EXPECT_EQ(s.URL, "");
  EXPECT_FALSE(s.Since);
  // A second start of a running tunnel changes nothing: no new run.
  EXPECT_FALSE(agent->Start(id));
  beforeRun->open();

  ASSERT_TRUE(reaches(id, TunnelState::online));
  s = status(id);
  const auto live = serverTunnels();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(s.URL, live[0].url);
  EXPECT_EQ(s.Error, "");
  EXPECT_TRUE(s.Since);
  EXPECT_EQ(s.tunnel.Name, "owned-a");
  EXPECT_EQ(calls->runCount(), 1u);
  EXPECT_EQ(live[0].hello.Name, "owned-a");
  EXPECT_EQ(live[0].hello.Kind, "");

  // Stopping ends the server's tunnel and resets the status.
  EXPECT_FALSE(agent->Stop(id));
  s = status(id);
  EXPECT_EQ(s.State, TunnelState::stopped);
  EXPECT_EQ(s.URL, "");
  holdsTunnels(0);
}

TEST_F(AgentTest, RequestMessagesCountRequestsAndBytes) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  const std::string url = status(id).URL;

  // A real visitor: the server reports it, and the exchange reaches the request list.
  EXPECT_EQ(visit(server->port(), "owned-a." + server->root()), "hello");
  ASSERT_TRUE(eventually([&] { return status(id).Requests == 1; }));
  const std::int64_t visitorBytes = status(id).Bytes;
  EXPECT_GT(visitorBytes, 0);
  const auto rows = agent->requests().summaries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Tunnel, id);

  // Messages arrive in order: an unknown type changes nothing, the next "request" adds up.
  sendToTunnel(message(proto::MessageType::unknown, 5000));
  sendToTunnel(message(proto::MessageType::request, 1000));
  ASSERT_TRUE(eventually([&] { return status(id).Requests == 2; }));
  const Status s = status(id);
  EXPECT_EQ(s.Bytes, visitorBytes + 1000);
  EXPECT_EQ(s.State, TunnelState::online);
  EXPECT_EQ(s.URL, url);
}

TEST_F(AgentTest, ServerFiguresNeverTakeTheCountersBelowZeroOrPastTheLargestValue) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t bytes;
    std::int64_t total;
  } steps[] = {
      {-5, 0},    {std::numeric_limits<std::int64_t>::min(), 0},
      {10, 10},   {max - 11, max - 1},
      {max, max}, {max, max},
      {-1, max},  {1, max},
  };
  const client::Options run = calls->run(0);
  std::int64_t requests = 0;
  for (const auto& step : steps) {
    run.OnMessage(message(proto::MessageType::request, step.bytes));
    const Status s = status(id);
    EXPECT_EQ(s.Bytes, step.total) << step.bytes;
    EXPECT_EQ(s.Requests, ++requests) << step.bytes;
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
  ASSERT_TRUE(eventually([&] { return status(id).Requests == 1; }));
  const Status before = status(id);

  const auto betweenAttempts = hold(&Calls::betweenAttempts);
  const std::string address = server->address();
  if (restart) {
    server->stop();
    server.reset();
  } else {
    dropTunnels();
  }
  ASSERT_TRUE(reaches(id, TunnelState::connecting));
  Status s = status(id);
  EXPECT_EQ(s.Error, "server bilan aloqa uzildi");
  EXPECT_FALSE(s.Since);
  EXPECT_EQ(s.URL, before.URL);
  EXPECT_EQ(s.Requests, 1);
  EXPECT_EQ(s.Bytes, 10);

  if (restart) startServer(address);
  betweenAttempts->open();
  ASSERT_TRUE(reaches(id, TunnelState::online));
  s = status(id);
  EXPECT_EQ(s.Error, "");
  EXPECT_TRUE(s.Since);
  EXPECT_EQ(s.URL, before.URL);
  EXPECT_EQ(s.Requests, 1);  // the counters belong to the run, not to one connection
  EXPECT_EQ(calls->runCount(), 1u);
  EXPECT_EQ(visit(server->port(), "owned-a." + server->root()), "hello");
}

INSTANTIATE_TEST_SUITE_P(AgentTest, LostServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Restarted" : "Dropped"; });

TEST_F(AgentTest, ClientThatGivesUpLeavesTheErrorUntilStopped) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  const std::string url = status(id).URL;
  sendToTunnel(message(proto::MessageType::request, 7));
  ASSERT_TRUE(eventually([&] { return status(id).Requests == 1; }));

  proto::Message stopped;
  stopped.Type = proto::MessageType::stopped;
  sendToTunnel(stopped);
  ASSERT_TRUE(reaches(id, TunnelState::stopped));
  Status s = status(id);
  EXPECT_EQ(s.Error, "tunnel admin paneldan to'xtatildi");
  EXPECT_EQ(s.URL, url);
  EXPECT_EQ(s.Requests, 1);
  EXPECT_FALSE(s.Since);

  // The tunnel can start again; stopping a stopped one clears what the last run left.
  EXPECT_FALSE(agent->Stop(id));
  s = status(id);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.URL, "");
  EXPECT_EQ(s.Requests, 0);
}

TEST_F(AgentTest, SavingARunningTunnelRestartsItAndTheOldRunChangesNothing) {
  writeConfig("tok-a");
  startAgent();
  const unsigned short oldSite = site("old");
  const unsigned short newSite = site("new");
  const std::string id = save(web("owned-a", oldSite));
  ASSERT_FALSE(agent->Start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  EXPECT_EQ(visit(server->port(), "owned-a." + server->root()), "old");

  Tunnel changed = web("owned-a", newSite);
  changed.ID = id;
  auto [savedID, err] = agent->Save(changed);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(savedID, id);
  EXPECT_EQ(std::string(savedTunnels(dir).at(0).at("target").as_string()), std::to_string(newSite));
  ASSERT_TRUE(calls->started(2));
  EXPECT_EQ(calls->run(1).Target, "localhost:" + std::to_string(newSite));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  holdsTunnels(1);
  EXPECT_EQ(visit(server->port(), "owned-a." + server->root()), "new");
  ASSERT_TRUE(eventually([&] { return status(id).Requests == 1; }));
  const Status current = status(id);

  // Late callbacks of the first run: none of them reaches the status.
  const client::Options old = calls->run(0);
  old.OnMessage(message(proto::MessageType::ready, 0, "http://old.example.test"));
  old.OnMessage(message(proto::MessageType::request, 500));
  old.OnRetry(base::Error::make("late failure"), 1s);
  Status s = status(id);
  EXPECT_EQ(s.State, TunnelState::online);
  EXPECT_EQ(s.URL, current.URL);
  EXPECT_EQ(s.Requests, current.Requests);
  EXPECT_EQ(s.Bytes, current.Bytes);
  EXPECT_EQ(s.Error, "");

  // The same callbacks of the current run do change it.
  calls->run(1).OnMessage(message(proto::MessageType::request, 500));
  EXPECT_EQ(status(id).Requests, current.Requests + 1);
}

TEST_F(AgentTest, EditThatCannotBeWrittenStaysInMemoryAndDoesNotRestart) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  // A folder in the file's place: the final rename fails.
  std::filesystem::remove(dir.file("tunnels.json"));
  std::filesystem::create_directory(dir.file("tunnels.json"));
  dir.write("tunnels.json/keep", "x");

  Tunnel changed = web("owned-a", 3999);
  changed.ID = id;
  auto [savedID, err] = agent->Save(changed);
  EXPECT_TRUE(err);
  EXPECT_EQ(savedID, id);
  const Status s = status(id);
  EXPECT_EQ(s.tunnel.Target, "3999");
  EXPECT_EQ(s.State, TunnelState::stopped);
  EXPECT_TRUE(calls->ended(1));
  EXPECT_EQ(calls->runCount(), 1u);
}

// The last reference to the agent may go while a run is still on its way; the run task keeps
// the agent until it has recorded the end of the run.
TEST_F(AgentTest, DroppedAgentLivesUntilItsRunsHaveEnded) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("owned-a", 3000));
  const auto beforeRun = hold(&Calls::beforeRun);
  ASSERT_FALSE(agent->Start(id));
  agent->StopAll();
  const std::weak_ptr<Agent> weak = agent;
  agent.reset();
  EXPECT_FALSE(weak.expired());
  beforeRun->open();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST_F(AgentTest, SavingAStoppedTunnelKeepsItStopped) {
  writeConfig("tok-a");
  startAgent();
  const std::string first = save(web("first", 3000));
  const std::string second = save(web("second", 3001));
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  }
  Tunnel edited = web("  Renamed ", 3002);
  edited.ID = first;
  EXPECT_EQ(agent->Save(edited).first, first);
  const auto list = agent->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tunnel.ID, first);
  EXPECT_EQ(list[0].tunnel.Name, "renamed");
  EXPECT_EQ(list[0].State, TunnelState::stopped);
  EXPECT_EQ(list[1].tunnel.ID, second);
  EXPECT_EQ(calls->runCount(), 0u);
}

TEST_F(AgentTest, UnknownIdsAndBadDefinitionsChangeNothing) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("kept", 3000));
  const std::string file = dir.read("tunnels.json");

  Tunnel ghost = web("ghost", 3000);
  ghost.ID = "zzzzzzzz";
  struct Case {
    const char* what;
    std::function<Error()> call;
    std::string want;
  };
  Tunnel badKind = web("x", 3000);
  badKind.Kind = TunnelKind::other;
  badKind.otherKind = "HTTP";
  Tunnel badPort = web("x", 3000);
  badPort.ID = id;
  badPort.Target = "70000";
  const std::vector<Case> cases = {
      {"save unknown", [&] { return agent->Save(ghost).second; }, "tunnel topilmadi"},
      {"delete unknown", [&] { return agent->Delete("zzzzzzzz"); }, "tunnel topilmadi"},
      {"start unknown", [&] { return agent->Start("zzzzzzzz"); }, "tunnel topilmadi"},
      {"stop unknown", [&] { return agent->Stop("zzzzzzzz"); }, "tunnel topilmadi"},
      {"bad kind", [&] { return agent->Save(badKind).second; }, R"(tunnel turi noto'g'ri: "HTTP")"},
      {"bad port of a known tunnel", [&] { return agent->Save(badPort).second; },
       R"(port noto'g'ri: "localhost:70000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call().text(), c.want);
    EXPECT_EQ(dir.read("tunnels.json"), file);
    const auto list = agent->List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tunnel.Target, "3000");
    EXPECT_EQ(list[0].State, TunnelState::stopped);
  }
  EXPECT_EQ(calls->runCount(), 0u);
}

TEST_F(AgentTest, DeletingARunningFolderTunnelStopsItsServerAfterTheClientReturned) {
  writeConfig("tok-a");
  startAgent();
  const std::string folder = dir.file("shared");
  std::filesystem::create_directory(folder);
  dir.write("shared/note.txt", "folder text");
  Tunnel t;
  t.Kind = TunnelKind::folder;
  t.Target = folder;
  t.Name = "owned-a";
  const std::string id = save(t);
  ASSERT_FALSE(agent->Start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  EXPECT_EQ(visit(server->port(), "owned-a." + server->root(), "/note.txt"), "folder text");
  const std::string folderServer = calls->run(0).Target;
  ASSERT_TRUE(folderServer.starts_with("127.0.0.1:"));

  const auto afterRun = hold(&Calls::afterRun);
  ASSERT_FALSE(agent->Delete(id));
  EXPECT_TRUE(agent->List().empty());
  EXPECT_TRUE(savedTunnels(dir).empty());
  EXPECT_EQ(dir.read("tunnels.json"), "[]");

  // The client has returned but the run task has not finished: the folder server still serves.
  ASSERT_TRUE(calls->ended(1));
  const unsigned short folderPort =
      static_cast<unsigned short>(std::stoi(folderServer.substr(folderServer.rfind(':') + 1)));
  const std::string asked = "GET /note.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(zarnik::testing::dialedRequest(folderPort, asked).body, "folder text");

  afterRun->open();
  EXPECT_TRUE(eventually([&] { return refuses(folderServer); }));
  holdsTunnels(0);
}

// The tunnel server takes the connection and never answers, so the run waits in the TLS
// handshake of its dial. Stop, delete and a new login each end that run at once, and the folder
// tunnel's server with it; the dial's limit lies past the wait for either.
TEST_F(AgentTest, HaltingARunDuringItsDialEndsItAndItsFolderServerAtOnce) {
  const std::string folder = dir.file("shared");
  std::filesystem::create_directory(folder);
  const struct {
    const char* what;
    std::function<Error(const std::string&)> halt;
  } actions[] = {
      {"stop", [&](const std::string& id) { return agent->Stop(id); }},
      {"delete", [&](const std::string& id) { return agent->Delete(id); }},
      {"login",
       [&](const std::string&) {
         return base::runOn(io.context(), agent->Login(server->serverURL(), "tok-a"));
       }},
  };
  for (const auto& action : actions) {
    SCOPED_TRACE(action.what);
    asio::ip::tcp::acceptor mute(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
    writeConfig("tok-a", "https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()));
    calls = std::make_shared<Calls>();
    Seams s = seams();
    s.dialLimit = 30s;
    auto [a, err] = newAgent(dir.path(), io.context().get_executor(), s);
    ASSERT_FALSE(err) << err.text();
    agent = a;
    Tunnel t;
    t.Kind = TunnelKind::folder;
    t.Target = folder;
    const std::string id = save(t);
    ASSERT_FALSE(agent->Start(id));
    mute.non_blocking(true);
    asio::ip::tcp::socket held(io.context());
    ASSERT_TRUE(eventually([&] {
      boost::system::error_code ec;
      mute.accept(held, ec);
      return !ec;
    }));
    const std::string folderServer = calls->run(0).Target;

    EXPECT_FALSE(action.halt(id));
    EXPECT_TRUE(calls->ended(1));
    EXPECT_TRUE(eventually([&] { return refuses(folderServer); }));
  }
}

// The program ends its network thread right after closing the agent: Close waits until the runs
// have ended, even with a visitor's request still waiting for its answer, so that no session is
// cut off half unwound (the sanitizers report what would be left at the end of the binary).
TEST_F(AgentTest, CloseWaitsUntilTheRunsHaveEndedWithARequestInFlight) {
  writeConfig("tok-a");
  startAgent();
  auto answer = std::make_shared<Gate>(io.context().get_executor());
  auto asked = std::make_shared<std::promise<void>>();
  http::tcp::acceptor listener(io.context());
  ASSERT_FALSE(http::listen(io.context().get_executor(), "127.0.0.1:0", listener));
  sites.push_back(http::Server::start(
      std::move(listener), [answer, asked](http::Request&) -> asio::awaitable<http::Response> {
        asked->set_value();
        co_await answer->pass();
        co_return http::textResponse(http::bh::status::ok, "late");
      }));
  const std::string id = save(web("owned-a", sites.back()->local().port()));
  ASSERT_FALSE(agent->Start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));

  asio::io_context visitorIo;
  asio::ip::tcp::socket visitor(visitorIo);
  visitor.connect({asio::ip::make_address("127.0.0.1"), server->port()});
  asio::write(visitor,
              asio::buffer("GET / HTTP/1.1\r\nHost: owned-a." + server->root() + "\r\n\r\n"));
  ASSERT_EQ(asked->get_future().wait_for(10s), std::future_status::ready);

  agent->Close();
  EXPECT_EQ(calls->returned, 1);
  EXPECT_EQ(status(id).State, TunnelState::stopped);
  answer->open();
}

// A saved token starts the tunnels marked to start by themselves; a folder that went away
// leaves its tunnel stopped without a word, and nothing starts without a token.
class StartUp : public AgentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUp, StartsAutoTunnelsOnlyWithAToken) {
  const bool signedIn = GetParam();
  const unsigned short port = site("auto");
  const std::string gone = dir.file("gone");
  dir.write("tunnels.json", R"([{"id":"aaaaaaaa","kind":"http","target":")" + std::to_string(port) +
                                R"(","name":"owned-a","auto":true},)"
                                R"({"id":"bbbbbbbb","kind":"folder","target":")" +
                                gone +
                                R"(","auto":true},)"
                                R"({"id":"cccccccc","kind":"http","target":")" +
                                std::to_string(port) + R"(","name":"manual"}])");
  writeConfig(signedIn ? "tok-a" : "");
  startAgent();
  if (signedIn) {
    EXPECT_TRUE(reaches("aaaaaaaa", TunnelState::online));
    EXPECT_EQ(calls->runCount(), 1u);
    EXPECT_EQ(calls->run(0).Target, "localhost:" + std::to_string(port));
    EXPECT_EQ(visit(server->port(), "owned-a." + server->root()), "auto");
  } else {
    EXPECT_EQ(status("aaaaaaaa").State, TunnelState::stopped);
    EXPECT_EQ(calls->runCount(), 0u);
  }
  for (const std::string id : {"bbbbbbbb", "cccccccc"}) {
    const Status s = status(id);
    EXPECT_EQ(s.State, TunnelState::stopped) << id;
    EXPECT_EQ(s.Error, "") << id;
  }
  // Started by hand, the removed folder gives its error and the tunnel stays stopped.
  const Error err = agent->Start("bbbbbbbb");
  if (signedIn) {
    EXPECT_EQ(err.text(), "papka topilmadi: " + gone);
  } else {
    EXPECT_TRUE(base::is(err, errNoToken));
  }
  EXPECT_EQ(status("bbbbbbbb").State, TunnelState::stopped);
}

INSTANTIATE_TEST_SUITE_P(AgentTest, StartUp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Token" : "NoToken"; });

TEST_F(AgentTest, ServerNameThatCannotBeResolvedIsNamedInTheError) {
  writeConfig("tok-a", "https://zarnik-test.invalid");
  startAgent();
  const auto betweenAttempts = hold(&Calls::betweenAttempts);
  const std::string id = save(web("owned-a", 3000));
  ASSERT_FALSE(agent->Start(id));
  const std::string want =
      "server manzili topilmadi: internet yoki DNS'ni tekshiring (zarnik-test.invalid)";
  ASSERT_TRUE(eventually([&] { return status(id).Error == want; })) << status(id).Error;
  EXPECT_EQ(status(id).State, TunnelState::connecting);
}

}  // namespace
}  // namespace zarnik::agent::testing
