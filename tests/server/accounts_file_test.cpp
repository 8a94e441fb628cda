// The accounts file: written whole and private, never holding a token, and refused whole when a
// hand edit broke it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/error_text.hpp"
#include "server/accounts_file.hpp"
#include "server/token.hpp"
#include "temp_dir.hpp"

namespace zarnik::server {
namespace {

using zarnik::testing::TempDir;

// Midnight UTC on 1 March 2026. A fixed time keeps creation and expiry independent of the clock of
// the machine that runs the tests.
const Clock::time_point kNow =
    Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));

std::vector<std::string> described(const Problems& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(describe(p));
  return out;
}

// Fills the 64 digits of a token hash with one character. With 'a' or 'b' the result passes as
// lower-case hexadecimal, and two accounts share a hash exactly when they are given the same
// character.
std::string hashOf(char c) {
  return std::string(64, c);
}

// One account with every field set, as a person would write it by hand.
std::string accountJson(const std::string& name, const std::string& tokenId, char hash,
                        const std::string& names = "[]", const std::string& domains = "[]") {
  // The names and domains arguments are pasted in as JSON text, so a caller passes a whole array
  // such as [\"blog\"]. The strings are not escaped either.
  return R"({"name": ")" + name + R"(", "disabled": false, "tokens": [{"id": ")" + tokenId +
         R"(", "sha256": ")" + hashOf(hash) +
         R"(", "created": "2026-01-01T00:00:00Z", "expires": "2026-06-01T12:00:00+05:00",
         "revoked": false}], "names": )" +
         names + R"(, "domains": )" + domains + R"(, "limits": {"tunnels": 3}})";
}

class ServerAccountsFileTest : public ::testing::Test {
 protected:
  ServerAccountsFileTest() {
    // The directory matches the state/accounts.json that the tests write and read through dir_, so
    // accountsPath(config_) and dir_ mean the same file.
    config_.stateDir = dir_.path() + "/state";
    // Reserving domains is checked against this one: shop.tunnel.example.com lies under it and is
    // refused, while shop.example.org is not.
    config_.domain = "tunnel.example.com";
  }

  std::string path() const { return accountsPath(config_); }

  // Replaces the accounts file with the text, loads it and returns the messages in the order the
  // loader gave them. An empty list means that the file was accepted.
  std::vector<std::string> problems(const std::string& text) {
    dir_.write("state/accounts.json", text);
    const auto loaded = loadAccounts(path(), config_);
    return loaded ? std::vector<std::string>{} : described(loaded.error());
  }

  TempDir dir_;
  Config config_;
};

TEST_F(ServerAccountsFileTest, WhatIsSavedLoadsBackTheSame) {
  // The accounts are given a bit of everything that must survive saving: a token that expires, one
  // that does not and is revoked, a reserved name and a disabled account.
  Accounts accounts;
  // add() returns an error, so false means success; addToken() and revokeToken() return a result,
  // where true does.
  ASSERT_FALSE(accounts.add("alice"));
  ASSERT_FALSE(accounts.add("bob"));
  const auto issued = accounts.addToken("alice", kNow, kNow + std::chrono::hours(1));
  ASSERT_TRUE(issued);
  ASSERT_TRUE(accounts.addToken("bob", kNow, std::nullopt));
  ASSERT_TRUE(accounts.revokeToken(accounts.find("bob")->tokens[0].id));
  ASSERT_FALSE(accounts.reserveName("alice", "blog", config_));
  ASSERT_FALSE(accounts.disable("bob"));

  ASSERT_FALSE(saveAccounts(path(), accounts));
  const auto loaded = loadAccounts(path(), config_);
  // The message after << is evaluated only when the assertion fails, which is the only time loaded
  // holds an error to describe.
  ASSERT_TRUE(loaded) << described(loaded.error()).front();
  EXPECT_EQ(loaded->list(), accounts.list());
  // The secret handed out before saving must still open alice's account, though the loaded
  // accounts know no more of it than its hash.
  EXPECT_EQ(loaded->authenticate(issued->secret, kNow).value().account->name, "alice");

  const std::string bytes = dir_.read("state/accounts.json");
  // The file must contain the hash and not the secret, so a copy of it does not give away a
  // working token.
  EXPECT_EQ(bytes.find(issued->secret), std::string::npos);
  EXPECT_NE(bytes.find(tokenHash(issued->secret)), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(config_.stateDir)) {
    files.push_back(e.path().filename().string());
  }
  // The directory must hold this one file and nothing else, so saving may not leave a temporary
  // file behind.
  EXPECT_EQ(files, std::vector<std::string>{"accounts.json"});
}

TEST_F(ServerAccountsFileTest, AFileNotYetMadeHoldsNoAccounts) {
  // The state directory has not been made either, since the fixture only names it. Its absence
  // counts as an empty list, not as an error.
  const auto loaded = loadAccounts(path(), config_);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->list().empty());
}

TEST_F(ServerAccountsFileTest, AHandWrittenFileLoadsWithItsOwnLimitsAndTimes) {
  const auto loaded = [&] {
    dir_.write("state/accounts.json", R"({"accounts": [)" + accountJson("alice", "k1", 'a') + "]}");
    return loadAccounts(path(), config_);
  }();
  ASSERT_TRUE(loaded) << described(loaded.error()).front();
  const Account& a = loaded->list().at(0);
  // The file sets only tunnels, so tcpPorts stays unset instead of being filled in by the loader.
  // applied() then combines the server's limits with the account's, and the account's 3 wins.
  EXPECT_EQ(a.limits.tunnels, 3);
  EXPECT_FALSE(a.limits.tcpPorts);
  EXPECT_EQ(applied(config_.limits, a.limits).tunnels, 3);
  // The file says 12:00 at an offset of +05:00, which is 07:00 UTC, hence midnight of 1 June plus
  // seven hours.
  EXPECT_EQ(a.tokens.at(0).expires,
            Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 6 / 1)) +
                std::chrono::hours(7));
}

TEST_F(ServerAccountsFileTest, ABrokenFileIsRefusedWholeAndNamesThePlace) {
  const std::string file = dir_.file("state/accounts.json") + ": ";
  const std::string ok = accountJson("alice", "k1", 'a');
  // Places are counted from 0, so accounts[1] is the second account. The cases with two accounts
  // let them collide in one field only: alice with k2 and 'b' repeats the name but neither the id
  // nor the hash. The fault is reported at the later entry and points back to the earlier one or
  // to its owner.
  const struct {
    std::string text;
    std::string problem;  // after "FILE: "
  } cases[] = {
      {"[]", "must be a JSON object with the key \"accounts\""},
      {R"({"acounts": []})", "acounts: unknown key"},
      {R"({"accounts": [{"disabled": true}]})", "accounts[0].name: is required"},
      {R"({"accounts": [{"name": "Al ice"}]})",
       "accounts[0].name: must be a name of a-z, 0-9 and '-', up to 40 characters"},
      {R"({"accounts": [{"name": "al", "disabled": "no"}]})",
       "accounts[0].disabled: must be true or false, not a text"},
      {R"({"accounts": [{"name": "al", "tokens": [{"id": "k1", "sha256": ")" + hashOf('a') +
           R"(", "created": "2026-01-01T00:00:00Z", "revokd": true}]}]})",
       "accounts[0].tokens[0].revokd: unknown key"},
      {R"({"accounts": [{"name": "al", "tokens": [{"id": "k1", "sha256": "abc", "created": "2026-01-01"}]}]})",
       "accounts[0].tokens[0].sha256: must be 64 hexadecimal digits in lower case"},
      {R"({"accounts": [{"name": "al", "tokens": [{"id": "k1", "sha256": ")" + hashOf('a') +
           R"(", "created": "yesterday"}]}]})",
       "accounts[0].tokens[0].created: must be an RFC 3339 time such as 2025-06-01T12:00:00Z"},
      {R"({"accounts": [{"name": "al", "tokens": [{"id": "k1", "sha256": ")" + hashOf('a') +
           R"("}]}]})",
       "accounts[0].tokens[0].created: is required"},
      {R"({"accounts": [{"name": "al", "limits": {"tunnels": -2}}]})",
       "accounts[0].limits.tunnels: must be a positive integer"},
      {R"({"accounts": [{"name": "al", "limits": {"tunnel": 2}}]})",
       "accounts[0].limits.tunnel: unknown key"},
      {R"({"accounts": [{"name": "al", "names": ["www"]}]})",
       "accounts[0].names[0]: www: kept for the server (names.reserved)"},
      {R"({"accounts": [{"name": "al", "domains": ["shop.tunnel.example.com"]}]})",
       "accounts[0].domains[0]: shop.tunnel.example.com is under the server's domain: reserve a "
       "name instead"},
      {R"({"accounts": [)" + ok + "," + accountJson("alice", "k2", 'b') + "]}",
       "accounts[1].name: account alice is also at accounts[0].name"},
      {R"({"accounts": [)" + ok + "," + accountJson("bob", "k1", 'b') + "]}",
       "accounts[1].tokens[0].id: k1 is also the id at accounts[0].tokens[0].id"},
      {R"({"accounts": [)" + ok + "," + accountJson("bob", "k2", 'a') + "]}",
       "accounts[1].tokens[0].sha256: the same token as accounts[0].tokens[0].sha256"},
      {R"({"accounts": [)" + accountJson("alice", "k1", 'a', R"(["blog"])") + "," +
           accountJson("bob", "k2", 'b', R"(["blog"])") + "]}",
       "accounts[1].names[0]: blog is already reserved by account alice"},
      {R"({"accounts": [)" + accountJson("alice", "k1", 'a', "[]", R"(["shop.example.org"])") +
           "," + accountJson("bob", "k2", 'b', "[]", R"(["shop.example.org"])") + "]}",
       "accounts[1].domains[0]: shop.example.org already belongs to account alice"},
  };
  for (const auto& c : cases) {
    // Comparing with a list of one also proves that a single fault does not set off further
    // messages.
    EXPECT_EQ(problems(c.text), std::vector<std::string>{file + c.problem}) << c.text;
  }
}

TEST_F(ServerAccountsFileTest, ASyntaxErrorIsShownAtItsLineAndEveryOtherFaultIsListed) {
  const std::string file = dir_.file("state/accounts.json");
  // The stray comma stands after \"bo\" on the third line of the text, hence :3. A syntax error
  // yields this one message, as there is no parsed document to check further.
  EXPECT_EQ(problems("{\"accounts\": [\n  {\"name\": \"al\"},\n  {\"name\": \"bo\",}\n]}"),
            std::vector<std::string>{file + ":3: not valid JSON: syntax error"});
  // One account with four faults gives four messages: its own fields come first, then the fields
  // missing from its token.
  EXPECT_EQ(problems(R"({"accounts": [{"name": "Al", "disabled": 1, "tokens": [{"id": "k1"}]}]})"),
            (std::vector<std::string>{
                file + ": accounts[0].name: must be a name of a-z, 0-9 and '-', up to 40 "
                       "characters",
                file + ": accounts[0].disabled: must be true or false, not a number",
                file + ": accounts[0].tokens[0].sha256: is required",
                file + ": accounts[0].tokens[0].created: is required",
            }));
}

}  // namespace
}  // namespace zarnik::server
