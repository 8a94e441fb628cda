/*
 * Checks what signing in and out does to the saved config, to the settings the agent reports and
 * to its running tunnels. Each helper runs one agent coroutine to its end, so a test can look at
 * the results right after the call. The call record, read under its mutex, tells which address and
 * token were asked about, and whether anything was asked at all. Tests therefore compare three
 * views of one login: the query, the bytes of config.json and the settings.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <future>

#include "agent_fixture.hpp"
#include "coded.hpp"

namespace zarnik::agent::testing {
namespace {

// Joins the text without escaping, so it matches the saved file only for values that JSON writes
// as they are. There is no newline at the end.
std::string configBytes(const std::string& server, const std::string& token) {
  return "{\n  \"server\": \"" + server + "\",\n  \"token\": \"" + token + "\"\n}";
}

class Login : public AgentTest {
 protected:
  Error login(const std::string& address, const std::string& token) {
    return base::runOn(io_.context(), agent_->login(address, token));
  }
  base::Result<proto::Account> account() { return base::runOn(io_.context(), agent_->account()); }
  // Tests compare this count before and after a call to tell whether the server was asked.
  std::size_t queries() {
    std::lock_guard lock(calls_->mu);
    return calls_->whoami.size();
  }
  // Needs at least one recorded query, since back() on an empty list is undefined. The pair is
  // returned by value, so it stays valid after the lock is released.
  std::pair<std::string, std::string> lastQuery() {
    std::lock_guard lock(calls_->mu);
    return calls_->whoami.back();
  }
};

TEST_F(Login, SavesTheAddressWithoutTrailingSlashesOrTheDefaultOne) {
  startAgent();
  const std::string url = server_->serverURL();
  {
    std::lock_guard lock(calls_->mu);
    calls_->redirectDefault = url;  // keeps the query on the loopback
  }
  struct Case {
    std::string address;
    std::string token;
    std::string saved;
  };
  // Blanks go first, then slashes: two spaces, the address, "//" and two more spaces come out as
  // the bare address. An address made only of blanks counts as empty and becomes defaultServer.
  const std::vector<Case> cases = {
      {"", "tok-a", defaultServer},
      {"  " + url + "//  ", " tok-b\t", url},
      {url + "/", "tok-a", url},
      {" \n", "tok-b", defaultServer},
      // pasted from a page or a document, with its no-break spaces and byte-order mark
      {"\u00A0" + url + "/\u3000", "\uFEFFtok-a\u00A0\u202F", url},
      {"\u2007", "\u2003tok-b\u2009", defaultServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Works because each row uses one of these two tokens: " tok-b\t" does not contain "tok-a", so
    // "tok-b" is expected.
    const std::string token = c.token.find("tok-a") != std::string::npos ? "tok-a" : "tok-b";
    const Error err = login(c.address, c.token);
    ASSERT_FALSE(err) << err;
    EXPECT_EQ(lastQuery(), std::pair(c.saved, token));
    EXPECT_EQ(dir_.read("config.json"), configBytes(c.saved, token));
    const auto now = agent_->settings();
    EXPECT_EQ(now.server, c.saved);
    EXPECT_TRUE(now.loggedIn);
    ASSERT_TRUE(now.account);
    EXPECT_EQ(now.account->token, token);
  }
}

TEST_F(Login, RefusedOrIncompleteLoginChangesNothing) {
  const std::string id = onlineSite();
  // A failed ASSERT inside a helper leaves only that helper, so the test has to stop itself here.
  ASSERT_FALSE(HasFailure());
  // Makes the settings hold an account, which the refused logins below must leave in place.
  ASSERT_TRUE(account());
  const std::string config = dir_.read("config.json");
  const std::string url = server_->serverURL();

  struct Case {
    std::string address;
    std::string token;
    std::string want;
    bool asks;  // whether the server is asked at all
  };
  // The explicit length 7 keeps the NUL and the "b" behind it. Without it the string would end at
  // "tok-a", which is the accepted token.
  const std::vector<Case> cases = {
      {url, "tok-x", "badToken", true},
      {url, " \t ", "tokenMissing", false},
      {url, "\u00A0\u3000\uFEFF", "tokenMissing", false},
      // would end the Authorization header early and add one of its own
      {url, "tok-a\r\nX-Forwarded-For: 10.0.0.1", "badToken", true},
      {url, std::string("tok-a\0b", 7), "badToken", true},
      {"https://zarnik-test.invalid/", "tok-a", "serverNotFound(zarnik-test.invalid)", true},
      {"http://192.168.1.10", "tok-a", "serverNotHttps", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::size_t before = queries();
    EXPECT_EQ(zarnik::testing::coded(login(c.address, c.token)), c.want);
    EXPECT_EQ(queries(), before + (c.asks ? 1 : 0));
    EXPECT_EQ(dir_.read("config.json"), config);
    const auto now = agent_->settings();
    EXPECT_EQ(now.server, url);
    ASSERT_TRUE(now.account);
    EXPECT_EQ(now.account->token, "tok-a");
    // A refused login must not touch the tunnel that is already online.
    EXPECT_EQ(status(id).state, TunnelState::online);
  }
  // One run in all shows the tunnel was not stopped and started again between the checks, which
  // its state alone could not show.
  EXPECT_EQ(calls_->runCount(), 1u);
}

TEST_F(Login, AcceptedLoginStopsEveryTunnelForGood) {
  writeConfig("tok-a");
  startAgent();
  const unsigned short port = site("hello");
  const std::string first = save(web("owned-a", port));
  const std::string second = save(web("second", port));
  for (const auto& id : {first, second}) {
    ASSERT_FALSE(agent_->start(id));
    ASSERT_TRUE(reaches(id, TunnelState::online));
  }

  // The token is the one already in use, yet the login still stops the tunnels: being accepted is
  // enough, a change is not needed.
  ASSERT_FALSE(login(server_->serverURL(), "tok-a"));
  // There is no waiting here, so the tunnels must already be stopped when login returns.
  for (const auto& s : agent_->list()) {
    EXPECT_EQ(s.state, TunnelState::stopped);
    EXPECT_EQ(s.url, "");
  }
  EXPECT_TRUE(calls_->ended(2));
  holdsTunnels(0);
  // Nothing started them again.
  EXPECT_EQ(calls_->runCount(), 2u);
  for (const auto& s : agent_->list()) EXPECT_EQ(s.state, TunnelState::stopped);
}

TEST_F(Login, LogoutForgetsTheTokenAndStartNeedsOneAgain) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(account());

  // Only the token is emptied; the server address stays in the file and in the settings.
  ASSERT_FALSE(agent_->logout());
  EXPECT_EQ(status(id).state, TunnelState::stopped);
  EXPECT_EQ(dir_.read("config.json"), configBytes(server_->serverURL(), ""));
  const auto now = agent_->settings();
  EXPECT_EQ(now.server, server_->serverURL());
  EXPECT_FALSE(now.loggedIn);
  EXPECT_FALSE(now.account);

  EXPECT_TRUE(base::is(agent_->start(id), errNoToken));
  EXPECT_EQ(status(id).state, TunnelState::stopped);
  // With no token the account query must fail before it reaches the server, so the count stays the
  // same.
  const std::size_t before = queries();
  EXPECT_TRUE(base::is(account().error(), errNoToken));
  EXPECT_EQ(queries(), before);
  EXPECT_EQ(calls_->runCount(), 1u);
}

// An account query answered only after the settings changed is returned to its caller but is
// not kept as the account of the new settings.
TEST_F(Login, AccountAnswerAfterANewerChangeIsNotKept) {
  enum Change { kNothing, kOtherToken, kLogout };
  for (const Change change : {kNothing, kOtherToken, kLogout}) {
    SCOPED_TRACE(change);
    // Each change starts with a new agent and an empty call record, so nothing is carried over
    // from the round before.
    if (agent_) agent_.reset();
    calls_ = std::make_shared<Calls>();
    writeConfig("tok-a");
    startAgent();
    {
      // Only queries with "tok-a" are held. The login with "tok-b" has to get its own answer while
      // the first query is still waiting.
      std::lock_guard lock(calls_->mu);
      calls_->heldToken = "tok-a";
    }
    const auto heldWhoami = hold(&Calls::heldWhoami);

    std::promise<base::Result<proto::Account>> answered;
    auto answer = answered.get_future();
    // Spawned instead of run to its end, because this thread must change the settings while the
    // query is pending.
    asio::co_spawn(io_.context(), agent_->account(),
                   [&answered](std::exception_ptr, base::Result<proto::Account> r) {
                     answered.set_value(std::move(r));
                   });
    // The query must have arrived before the settings change; otherwise it could go out with the
    // new settings and the test would prove nothing.
    ASSERT_TRUE(heldWhoami->arrivals(1));
    if (change == kOtherToken) {
      ASSERT_FALSE(login(server_->serverURL(), "tok-b"));
    }
    if (change == kLogout) {
      ASSERT_FALSE(agent_->logout());
    }
    heldWhoami->open();

    // Blocks until the completion handler has set the value, so the settings below are read after
    // the late answer came in.
    const auto acc = answer.get();
    ASSERT_TRUE(acc) << acc.error();
    EXPECT_EQ(acc->token, "tok-a");
    const auto now = agent_->settings();
    // The caller got "tok-a" in all three rounds; the settings must follow the change instead.
    switch (change) {
      case kNothing:
        ASSERT_TRUE(now.account);
        EXPECT_EQ(now.account->token, "tok-a");
        break;
      case kOtherToken:
        ASSERT_TRUE(now.account);
        EXPECT_EQ(now.account->token, "tok-b");
        break;
      case kLogout:
        EXPECT_FALSE(now.account);
        break;
    }
  }
}

}  // namespace
}  // namespace zarnik::agent::testing
