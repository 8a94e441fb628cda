#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <future>

#include "agent_fixture.hpp"
#include "coded.hpp"

namespace zarnik::agent::testing {
namespace {

std::string configBytes(const std::string& server, const std::string& token) {
  return "{\n  \"server\": \"" + server + "\",\n  \"token\": \"" + token + "\"\n}";
}

class Login : public AgentTest {
 protected:
  Error login(const std::string& address, const std::string& token) {
    return base::runOn(io.context(), agent->Login(address, token));
  }
  base::Result<proto::Account> account() { return base::runOn(io.context(), agent->Account()); }
  std::size_t queries() {
    std::lock_guard lock(calls->mu);
    return calls->whoami.size();
  }
  std::pair<std::string, std::string> lastQuery() {
    std::lock_guard lock(calls->mu);
    return calls->whoami.back();
  }
};

TEST_F(Login, SavesTheAddressWithoutTrailingSlashesOrTheDefaultOne) {
  startAgent();
  const std::string url = server->serverURL();
  {
    std::lock_guard lock(calls->mu);
    calls->redirectDefault = url;  // keeps the query on the loopback
  }
  struct Case {
    std::string address;
    std::string token;
    std::string saved;
  };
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
    const std::string token = c.token.find("tok-a") != std::string::npos ? "tok-a" : "tok-b";
    const Error err = login(c.address, c.token);
    ASSERT_FALSE(err) << err;
    EXPECT_EQ(lastQuery(), std::pair(c.saved, token));
    EXPECT_EQ(dir.read("config.json"), configBytes(c.saved, token));
    const auto now = agent->settings();
    EXPECT_EQ(now.server, c.saved);
    EXPECT_TRUE(now.loggedIn);
    ASSERT_TRUE(now.account);
    EXPECT_EQ(now.account->Token, token);
  }
}

TEST_F(Login, RefusedOrIncompleteLoginChangesNothing) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(account());
  const std::string config = dir.read("config.json");
  const std::string url = server->serverURL();

  struct Case {
    std::string address;
    std::string token;
    std::string want;
    bool asks;  // whether the server is asked at all
  };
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
    EXPECT_EQ(dir.read("config.json"), config);
    const auto now = agent->settings();
    EXPECT_EQ(now.server, url);
    ASSERT_TRUE(now.account);
    EXPECT_EQ(now.account->Token, "tok-a");
    EXPECT_EQ(status(id).State, TunnelState::online);
  }
  EXPECT_EQ(calls->runCount(), 1u);
}

TEST_F(Login, AcceptedLoginStopsEveryTunnelForGood) {
  writeConfig("tok-a");
  startAgent();
  const unsigned short port = site("hello");
  const std::string first = save(web("owned-a", port));
  const std::string second = save(web("second", port));
  for (const auto& id : {first, second}) {
    ASSERT_FALSE(agent->Start(id));
    ASSERT_TRUE(reaches(id, TunnelState::online));
  }

  ASSERT_FALSE(login(server->serverURL(), "tok-a"));
  for (const auto& s : agent->List()) {
    EXPECT_EQ(s.State, TunnelState::stopped);
    EXPECT_EQ(s.URL, "");
  }
  EXPECT_TRUE(calls->ended(2));
  holdsTunnels(0);
  // Nothing started them again.
  EXPECT_EQ(calls->runCount(), 2u);
  for (const auto& s : agent->List()) EXPECT_EQ(s.State, TunnelState::stopped);
}

TEST_F(Login, LogoutForgetsTheTokenAndStartNeedsOneAgain) {
  const std::string id = onlineSite();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(account());

  ASSERT_FALSE(agent->Logout());
  EXPECT_EQ(status(id).State, TunnelState::stopped);
  EXPECT_EQ(dir.read("config.json"), configBytes(server->serverURL(), ""));
  const auto now = agent->settings();
  EXPECT_EQ(now.server, server->serverURL());
  EXPECT_FALSE(now.loggedIn);
  EXPECT_FALSE(now.account);

  EXPECT_TRUE(base::is(agent->Start(id), errNoToken));
  EXPECT_EQ(status(id).State, TunnelState::stopped);
  const std::size_t before = queries();
  EXPECT_TRUE(base::is(account().error(), errNoToken));
  EXPECT_EQ(queries(), before);
  EXPECT_EQ(calls->runCount(), 1u);
}

// An account query answered only after the settings changed is returned to its caller but is
// not kept as the account of the new settings.
TEST_F(Login, AccountAnswerAfterANewerChangeIsNotKept) {
  enum Change { kNothing, kOtherToken, kLogout };
  for (const Change change : {kNothing, kOtherToken, kLogout}) {
    SCOPED_TRACE(change);
    if (agent) agent.reset();
    calls = std::make_shared<Calls>();
    writeConfig("tok-a");
    startAgent();
    {
      std::lock_guard lock(calls->mu);
      calls->heldToken = "tok-a";
    }
    const auto heldWhoami = hold(&Calls::heldWhoami);

    std::promise<base::Result<proto::Account>> answered;
    auto answer = answered.get_future();
    asio::co_spawn(io.context(), agent->Account(),
                   [&answered](std::exception_ptr, base::Result<proto::Account> r) {
                     answered.set_value(std::move(r));
                   });
    ASSERT_TRUE(heldWhoami->arrivals(1));
    if (change == kOtherToken) {
      ASSERT_FALSE(login(server->serverURL(), "tok-b"));
    }
    if (change == kLogout) {
      ASSERT_FALSE(agent->Logout());
    }
    heldWhoami->open();

    const auto acc = answer.get();
    ASSERT_TRUE(acc) << acc.error();
    EXPECT_EQ(acc->Token, "tok-a");
    const auto now = agent->settings();
    switch (change) {
      case kNothing:
        ASSERT_TRUE(now.account);
        EXPECT_EQ(now.account->Token, "tok-a");
        break;
      case kOtherToken:
        ASSERT_TRUE(now.account);
        EXPECT_EQ(now.account->Token, "tok-b");
        break;
      case kLogout:
        EXPECT_FALSE(now.account);
        break;
    }
  }
}

}  // namespace
}  // namespace zarnik::agent::testing
