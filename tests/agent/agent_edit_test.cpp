#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "agent_fixture.hpp"
#include "base/error_text.hpp"
#include "base/json.hpp"
#include "coded.hpp"
#include "raw_http.hpp"

// Tunnel definitions: saving, editing and deleting them, running or not, and the ones that
// start by themselves when the program starts.
namespace zarnik::agent::testing {
namespace {

namespace bj = boost::json;

bj::array savedTunnels(const TempDir& dir) {
  bj::value v;
  EXPECT_FALSE(base::parseJSON(dir.read("tunnels.json"), v));
  return v.is_array() ? v.as_array() : bj::array{};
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
  auto savedID = agent->Save(changed).value();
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
  const tunnel::Options old = calls->run(0);
  old.OnMessage(message(proto::MessageType::ready, 0, "http://old.example.test"));
  old.OnMessage(message(proto::MessageType::request, 500));
  old.OnRetry(base::Error::make(base::ErrorCode::connectionLost), 1s);
  Status s = status(id);
  EXPECT_EQ(s.State, TunnelState::online);
  EXPECT_EQ(s.URL, current.URL);
  EXPECT_EQ(s.Requests, current.Requests);
  EXPECT_EQ(s.Bytes, current.Bytes);
  EXPECT_FALSE(s.Error);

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
  EXPECT_FALSE(agent->Save(changed));
  const Status s = status(id);
  EXPECT_EQ(s.tunnel.Target, "3999");
  EXPECT_EQ(s.State, TunnelState::stopped);
  EXPECT_TRUE(calls->ended(1));
  EXPECT_EQ(calls->runCount(), 1u);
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
  EXPECT_EQ(agent->Save(edited).value(), first);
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
    base::ErrorCode want;
    std::vector<std::string> args;
  };
  Tunnel badKind = web("x", 3000);
  badKind.Kind = TunnelKind::other;
  badKind.otherKind = "HTTP";
  Tunnel badPort = web("x", 3000);
  badPort.ID = id;
  badPort.Target = "70000";
  const std::vector<Case> cases = {
      {"save unknown", [&] { return agent->Save(ghost).error(); }, base::ErrorCode::tunnelNotFound},
      {"delete unknown", [&] { return agent->Delete("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"start unknown", [&] { return agent->Start("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"stop unknown", [&] { return agent->Stop("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"bad kind", [&] { return agent->Save(badKind).error(); }, base::ErrorCode::badKind,
       {R"("HTTP")"}},
      {"bad port of a known tunnel", [&] { return agent->Save(badPort).error(); },
       base::ErrorCode::badPort, {R"("localhost:70000")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error err = c.call();
    EXPECT_EQ(err.code(), c.want) << err;
    EXPECT_EQ(base::messageArgs(err), c.args);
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
    EXPECT_FALSE(s.Error) << id;
  }
  // Started by hand, the removed folder gives its error and the tunnel stays stopped.
  const Error err = agent->Start("bbbbbbbb");
  if (signedIn) {
    EXPECT_EQ(err.code(), base::ErrorCode::folderNotFound);
    EXPECT_EQ(base::messageArgs(err), std::vector<std::string>{gone});
  } else {
    EXPECT_TRUE(base::is(err, errNoToken));
  }
  EXPECT_EQ(status("bbbbbbbb").State, TunnelState::stopped);
}

INSTANTIATE_TEST_SUITE_P(AgentTest, StartUp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Token" : "NoToken"; });

}  // namespace
}  // namespace zarnik::agent::testing
