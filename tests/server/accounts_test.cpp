// Accounts and tokens in memory: what each operation allows, and what a token opens.
#include <gtest/gtest.h>

#include "base/error_text.hpp"
#include "server/accounts.hpp"
#include "server/token.hpp"

namespace zarnik::server {
namespace {

using std::chrono::hours;

// The tests pass this time in wherever the code needs to know the present, so an expiry can be
// tested to the second.
const Clock::time_point kNow =
    Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));

// Turns an error into its text and the lack of one into \"ok\", so tables can list successes and
// refusals in the same column.
std::string failure(const base::Error& err) {
  return err ? base::message(err) : "ok";
}

class ServerAccountsTest : public ::testing::Test {
 protected:
  ServerAccountsTest() {
    EXPECT_FALSE(accounts_.add("alice"));
    EXPECT_FALSE(accounts_.add("bob"));
  }

  // Returns the secret, which is given out only here. A failure is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, and the test goes on with an empty
  // secret.
  std::string issue(const std::string& account, std::optional<Clock::time_point> expires = {}) {
    auto t = accounts_.addToken(account, kNow, expires);
    EXPECT_TRUE(t) << failure(t.error());
    return t ? t->secret : "";
  }

  // The account the token opens at `when`, or the refusal.
  std::string opens(const std::string& secret, Clock::time_point when = kNow) const {
    // A refusal comes back as its description, so a table can compare either outcome with a plain
    // string.
    const auto grant = accounts_.authenticate(secret, when);
    return grant ? grant->account->name : std::string(describe(grant.error()));
  }

  Config config_;
  Accounts accounts_;
};

TEST_F(ServerAccountsTest, AccountsAreAddedOnceWithValidNamesAndDisabledByName) {
  EXPECT_EQ(failure(accounts_.add("alice")), "account alice already exists");
  EXPECT_EQ(failure(accounts_.add("Carol")),
            "\"Carol\" is not a valid account name: a-z, 0-9 and '-', up to 40 characters");
  EXPECT_EQ(failure(accounts_.add("")),
            "\"\" is not a valid account name: a-z, 0-9 and '-', up to 40 characters");
  EXPECT_EQ(failure(accounts_.disable("carol")), "no account \"carol\"");
  EXPECT_FALSE(accounts_.disable("bob"));
  // The refused additions must have left nothing behind: only the two accounts from the fixture
  // are listed.
  ASSERT_EQ(accounts_.list().size(), 2U);
  EXPECT_FALSE(accounts_.find("alice")->disabled);
  EXPECT_TRUE(accounts_.find("bob")->disabled);
}

TEST_F(ServerAccountsTest, ATokenOpensItsAccountUntilRevokedExpiredOrDisabled) {
  const std::string alice = issue("alice");
  const std::string expiring = issue("alice", kNow + hours(24));
  const std::string revoked = issue("bob");
  const std::string disabled = issue("bob");
  // Tokens are kept in the order they were issued, so tokens[0] belongs to the secret called
  // revoked. This is a reference into the account, and no token is added to it afterwards.
  const auto& tokens = accounts_.find("bob")->tokens;
  ASSERT_EQ(accounts_.revokeToken(tokens[0].id).value(), "bob");
  // Revoking one token leaves the account's others alone; disabling the account stops them all.
  EXPECT_EQ(opens(disabled), "bob");
  ASSERT_FALSE(accounts_.disable("bob"));

  // The expiry time itself is already too late: one second before the 24 hours are up the token
  // opens, at exactly 24 hours it does not. By now bob is disabled as well, so the revoked case
  // also shows that \"token revoked\" takes precedence over \"account disabled\".
  const struct {
    std::string secret;
    Clock::time_point when;
    std::string opens;
  } cases[] = {
      {alice, kNow, "alice"},
      {expiring, kNow + hours(24) - std::chrono::seconds(1), "alice"},
      {expiring, kNow + hours(24), "token expired"},
      {revoked, kNow, "token revoked"},
      {disabled, kNow, "account disabled"},
      {alice + "x", kNow, "unknown token"},
      {"", kNow, "unknown token"},
  };
  for (const auto& c : cases) EXPECT_EQ(opens(c.secret, c.when), c.opens) << c.secret;
}

TEST_F(ServerAccountsTest, TokensAreLongRandomAndKeptOnlyAsTheirHash) {
  const std::string a = issue("alice"), b = issue("alice");
  EXPECT_NE(a, b);
  // Each base64 character carries 6 bits, so 256 bits need 43 characters when no padding is added.
  EXPECT_EQ(a.size(), 43U);  // 256 bits in URL-safe base64
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const auto& tokens = accounts_.find("alice")->tokens;
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_EQ(tokens[0].sha256, tokenHash(a));
  EXPECT_NE(tokens[0].id, tokens[1].id);
  EXPECT_TRUE(validTokenId(tokens[0].id));
  EXPECT_EQ(tokens[0].created, kNow);
  // The well-known SHA-256 digest of \"abc\" pins the algorithm and the lower-case spelling.
  // Changing either would make the hashes in existing accounts files useless.
  EXPECT_EQ(tokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ServerAccountsTest, TokensNeedAnAccountAndAFutureExpiry) {
  EXPECT_EQ(failure(accounts_.addToken("carol", kNow, std::nullopt).error()),
            "no account \"carol\"");
  // An expiry equal to the present counts as passed, in line with authenticate(), which refuses a
  // token from that very moment.
  EXPECT_EQ(failure(accounts_.addToken("alice", kNow, kNow).error()),
            "the expiry time has already passed");
  EXPECT_EQ(failure(accounts_.revokeToken("nope1234").error()), "no token with id \"nope1234\"");
  // The refused request must not leave a half-made token in the account.
  EXPECT_TRUE(accounts_.find("alice")->tokens.empty());
}

TEST_F(ServerAccountsTest, ANameIsReservedByOneAccountUnlessTheServerKeepsIt) {
  // The banned list is read from the configuration passed to each call, so it can be set after the
  // accounts were made.
  config_.names.banned = {"paypal"};
  ASSERT_FALSE(accounts_.reserveName("bob", "shop", config_));
  // The rows run in order on the same accounts. The second blog succeeds because alice already
  // holds the name, while shop was taken by bob before the loop.
  const struct {
    std::string account, name, result;
  } cases[] = {
      {"alice", "blog", "ok"},
      {"alice", "blog", "ok"},  // again: nothing changes
      {"alice", "shop", "name shop is already reserved by account bob"},
      {"alice", "www", "name \"www\": kept for the server (names.reserved)"},
      {"alice", "paypal", "name \"paypal\": banned on this server (names.banned)"},
      {"alice", "Blog", "name \"Blog\": not a valid name: a-z, 0-9 and '-', up to 40 characters"},
      {"carol", "cafe", "no account \"carol\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(accounts_.reserveName(c.account, c.name, config_)), c.result) << c.name;
  }
  // Reserving blog twice must leave one entry, and the refused names none.
  EXPECT_EQ(accounts_.find("alice")->names, std::vector<std::string>{"blog"});
  EXPECT_EQ(accounts_.find("bob")->names, std::vector<std::string>{"shop"});
}

}  // namespace
}  // namespace zarnik::server
