/*
 * Compares what an agent reports with what really happened: the saved file, the runs of the tunnel
 * client and the answer a visitor gets. Definitions go in through the agent or, for the start-up
 * tests, straight into the file. The recorded calls give the options of a run by its index, so a
 * test can see the run's target or call its callbacks directly. A gate holds a run at a chosen
 * point, which lets a passing state be checked without relying on timing.
 */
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
  const bj::value v = base::parseJSON(dir.read("tunnels.json")).value();
  return v.is_array() ? v.as_array() : bj::array{};
}
TEST_F(AgentTest, SavingARunningTunnelRestartsItAndTheOldRunChangesNothing) {
  writeConfig("tok-a");
  startAgent();
  const unsigned short oldSite = site("old");
  const unsigned short newSite = site("new");
  const std::string id = save(web("owned-a", oldSite));
  ASSERT_FALSE(agent_->start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root()), "old");

  Tunnel changed = web("owned-a", newSite);
  changed.id = id;
  auto savedID = agent_->save(changed).value();
  EXPECT_EQ(savedID, id);
  EXPECT_EQ(std::string(savedTunnels(dir_).at(0).at("target").as_string()), std::to_string(newSite));
  // The restart is a second run of the client, found at index 1; the first stays at index 0.
  ASSERT_TRUE(calls_->started(2));
  EXPECT_EQ(calls_->run(1).target, "localhost:" + std::to_string(newSite));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  // One tunnel on the server means the old run's is gone, not just joined by the new one.
  holdsTunnels(1);
  EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root()), "new");
  // The visit's request message arrives in its own time; waiting for it keeps the snapshot below
  // from going stale. The count is 1 although the first run had a visit too, as a restart begins
  // at zero.
  ASSERT_TRUE(eventually([&] { return status(id).requests == 1; }));
  const Status current = status(id);

  // Late callbacks of the first run: none of them reaches the status.
  const tunnel::Options old = calls_->run(0);
  // If let through, these would change the address, the counters, and the state with its error,
  // which are compared one by one below.
  old.onMessage(message(proto::MessageType::ready, 0, "http://old.example.test"));
  old.onMessage(message(proto::MessageType::request, 500));
  old.onRetry(base::Error::make(base::ErrorCode::connectionLost), 1s);
  Status s = status(id);
  EXPECT_EQ(s.state, TunnelState::online);
  EXPECT_EQ(s.url, current.url);
  EXPECT_EQ(s.requests, current.requests);
  EXPECT_EQ(s.bytes, current.bytes);
  EXPECT_FALSE(s.error);

  // The same callbacks of the current run do change it.
  calls_->run(1).onMessage(message(proto::MessageType::request, 500));
  // Shows that the calls above were dropped because of their run, not because such a message has
  // no effect.
  EXPECT_EQ(status(id).requests, current.requests + 1);
}

TEST_F(AgentTest, EditThatCannotBeWrittenStaysInMemoryAndDoesNotRestart) {
  const std::string id = onlineSite();
  // A failed assertion inside the helper returns from the helper alone, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFailure());
  // A folder in the file's place: the final rename fails.
  std::filesystem::remove(dir_.file("tunnels.json"));
  std::filesystem::create_directory(dir_.file("tunnels.json"));
  dir_.write("tunnels.json/keep", "x");

  Tunnel changed = web("owned-a", 3999);
  changed.id = id;
  // The save reports the failed write, yet the new target stays in memory and the run has ended.
  // The count of 1 shows that no run with the new target followed.
  EXPECT_FALSE(agent_->save(changed));
  const Status s = status(id);
  EXPECT_EQ(s.tunnel.target, "3999");
  EXPECT_EQ(s.state, TunnelState::stopped);
  EXPECT_TRUE(calls_->ended(1));
  EXPECT_EQ(calls_->runCount(), 1u);
}

TEST_F(AgentTest, SavingAStoppedTunnelKeepsItStopped) {
  writeConfig("tok-a");
  startAgent();
  const std::string first = save(web("first", 3000));
  const std::string second = save(web("second", 3001));
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.size(), 8u);
    // Ids are eight characters of the lower-case base32 alphabet, which has no 0, 1, 8 or 9.
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  }
  // The name is trimmed and lowered on saving: "  Renamed " becomes "renamed".
  Tunnel edited = web("  Renamed ", 3002);
  edited.id = first;
  EXPECT_EQ(agent_->save(edited).value(), first);
  const auto list = agent_->list();
  // An edit keeps the tunnel's id and its place in the list instead of adding a third entry.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tunnel.id, first);
  EXPECT_EQ(list[0].tunnel.name, "renamed");
  EXPECT_EQ(list[0].state, TunnelState::stopped);
  EXPECT_EQ(list[1].tunnel.id, second);
  EXPECT_EQ(calls_->runCount(), 0u);
}

TEST_F(AgentTest, UnknownIdsAndBadDefinitionsChangeNothing) {
  writeConfig("tok-a");
  startAgent();
  const std::string id = save(web("kept", 3000));
  const std::string file = dir_.read("tunnels.json");

  Tunnel ghost = web("ghost", 3000);
  // Well formed as an id, so it fails for being unknown and not for its shape.
  ghost.id = "zzzzzzzz";
  struct Case {
    const char* what;
    std::function<Error()> call;
    base::ErrorCode want;
    std::vector<std::string> args;
  };
  Tunnel badKind = web("x", 3000);
  badKind.kind = TunnelKind::other;
  badKind.otherKind = "HTTP";
  Tunnel badPort = web("x", 3000);
  badPort.id = id;
  // Above 65535, the largest port. The error names the whole address that the bare number stands
  // for, localhost:70000.
  badPort.target = "70000";
  const std::vector<Case> cases = {
      {"save unknown", [&] { return agent_->save(ghost).error(); }, base::ErrorCode::tunnelNotFound},
      {"delete unknown", [&] { return agent_->remove("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"start unknown", [&] { return agent_->start("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"stop unknown", [&] { return agent_->stop("zzzzzzzz"); }, base::ErrorCode::tunnelNotFound},
      {"bad kind", [&] { return agent_->save(badKind).error(); }, base::ErrorCode::badKind,
       {R"("HTTP")"}},
      {"bad port of a known tunnel", [&] { return agent_->save(badPort).error(); },
       base::ErrorCode::badPort, {R"("localhost:70000")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error err = c.call();
    EXPECT_EQ(err.code(), c.want) << err;
    EXPECT_EQ(base::messageArgs(err), c.args);
    // After each refused call the file's text and the stopped, unedited tunnel must be as before,
    // so that no case leaves something behind for the next.
    EXPECT_EQ(dir_.read("tunnels.json"), file);
    const auto list = agent_->list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tunnel.target, "3000");
    EXPECT_EQ(list[0].state, TunnelState::stopped);
  }
  EXPECT_EQ(calls_->runCount(), 0u);
}

TEST_F(AgentTest, DeletingARunningFolderTunnelStopsItsServerAfterTheClientReturned) {
  writeConfig("tok-a");
  startAgent();
  const std::string folder = dir_.file("shared");
  std::filesystem::create_directory(folder);
  dir_.write("shared/note.txt", "folder text");
  Tunnel t;
  t.kind = TunnelKind::folder;
  t.target = folder;
  t.name = "owned-a";
  const std::string id = save(t);
  ASSERT_FALSE(agent_->start(id));
  ASSERT_TRUE(reaches(id, TunnelState::online));
  EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root(), "/note.txt"), "folder text");
  const std::string folderServer = calls_->run(0).target;
  ASSERT_TRUE(folderServer.starts_with("127.0.0.1:"));

  // Keeps the run task waiting after the client has returned, so the moment before the folder
  // server stops can be looked at.
  const auto afterRun = hold(&Calls::afterRun);
  ASSERT_FALSE(agent_->remove(id));
  EXPECT_TRUE(agent_->list().empty());
  EXPECT_TRUE(savedTunnels(dir_).empty());
  // savedTunnels gives an empty array for a non-array too; the raw text proves that an empty list
  // was written.
  EXPECT_EQ(dir_.read("tunnels.json"), "[]");

  // The client has returned but the run task has not finished: the folder server still serves.
  ASSERT_TRUE(calls_->ended(1));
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
  const std::string gone = dir_.file("gone");
  // Written before the agent starts, so loading the file is what starts tunnels. The first is
  // marked auto and has a live site, the second is auto with a missing folder, and the third is
  // not marked.
  dir_.write("tunnels.json", R"([{"id":"aaaaaaaa","kind":"http","target":")" + std::to_string(port) +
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
    // One run means that neither the tunnel without its folder nor the unmarked one was tried.
    EXPECT_EQ(calls_->runCount(), 1u);
    EXPECT_EQ(calls_->run(0).target, "localhost:" + std::to_string(port));
    EXPECT_EQ(visit(server_->port(), "owned-a." + server_->root()), "auto");
  } else {
    EXPECT_EQ(status("aaaaaaaa").state, TunnelState::stopped);
    EXPECT_EQ(calls_->runCount(), 0u);
  }
  for (const std::string id : {"bbbbbbbb", "cccccccc"}) {
    const Status s = status(id);
    EXPECT_EQ(s.state, TunnelState::stopped) << id;
    EXPECT_FALSE(s.error) << id;
  }
  // Started by hand, the removed folder gives its error and the tunnel stays stopped.
  const Error err = agent_->start("bbbbbbbb");
  // The token is checked before the folder: without one, the error does not mention the missing
  // folder.
  if (signedIn) {
    EXPECT_EQ(err.code(), base::ErrorCode::folderNotFound);
    EXPECT_EQ(base::messageArgs(err), std::vector<std::string>{gone});
  } else {
    EXPECT_TRUE(base::is(err, errNoToken));
  }
  EXPECT_EQ(status("bbbbbbbb").state, TunnelState::stopped);
}

INSTANTIATE_TEST_SUITE_P(AgentTest, StartUp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Token" : "NoToken"; });

}  // namespace
}  // namespace zarnik::agent::testing
