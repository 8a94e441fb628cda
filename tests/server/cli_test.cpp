// The built zarnik-server run as an operator runs it.
#include <gtest/gtest.h>

#include "run_command.hpp"
#include "server/accounts_file.hpp"
#include "server/config.hpp"
#include "temp_dir.hpp"

namespace zarnik::server::testing {
namespace {

using zarnik::testing::TempDir;

// Returns the last line without its newline: \"a\\nb\\n\" gives \"b\". When there is only one
// line, rfind returns npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string lastLine(const std::string& out) {
  const std::string text = out.ends_with('\n') ? out.substr(0, out.size() - 1) : out;
  return text.substr(text.rfind('\n') + 1);
}

class ServerCommandLineTest : public ::testing::Test {
 protected:
  // Points the server at a state directory inside the temporary one, so each test starts without
  // accounts. Limits are left out, which is why the listing further down shows the same figures
  // for both accounts.
  ServerCommandLineTest() {
    dir_.write("server.toml",
               "state_dir = \"" + dir_.path() + "/state\"\n[names]\nbanned = [\"paypal\"]\n");
  }

  // Adds the fixture's configuration to the arguments, which are taken by value for that purpose.
  // Each call is a run of its own, so whatever one command leaves for the next has to go through
  // the files.
  Finished run(std::vector<std::string> args) {
    args.push_back("--config");
    args.push_back(dir_.file("server.toml"));
    return runServer(args, dir_.path());
  }

  // Reads the accounts back from disk with the server's own loader, so a test sees what the
  // command really saved. If either file fails to load, value() throws and the test fails.
  Accounts accounts() {
    const auto config = loadConfig(dir_.file("server.toml"));
    return loadAccounts(accountsPath(config.value()), config.value()).value();
  }

  TempDir dir_;
};

TEST_F(ServerCommandLineTest, TokenAddPrintsAWorkingTokenAloneOnItsLastLine) {
  ASSERT_EQ(run({"account", "add", "alice"}).code, 0);
  const Finished added = run({"token", "add", "alice", "--expires", "30d"});
  ASSERT_EQ(added.code, 0) << added.err;
  const std::string token = lastLine(added.out);
  // The accounts are held in a variable because grant is used on the lines below to reach the
  // account and the token found in them.
  const Accounts saved = accounts();
  const auto grant = saved.authenticate(token, Clock::now());
  ASSERT_TRUE(grant) << added.out;
  EXPECT_EQ(grant->account->name, "alice");
  // Shows that --expires 30d reached the saved token, since a token can also be made without an
  // expiry.
  EXPECT_TRUE(grant->token->expires);
  // The token is printed once and must not be found in the file.
  EXPECT_EQ(dir_.read("state/accounts.json").find(token), std::string::npos);

  const Finished revoked = run({"token", "revoke", grant->token->id});
  EXPECT_EQ(revoked.code, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "token " + grant->token->id + " of account alice revoked\n");
  // Loads the file again, as the copy in saved was read before the revocation and would still
  // accept the token.
  EXPECT_FALSE(accounts().authenticate(token, Clock::now()));
}

TEST_F(ServerCommandLineTest, CommandsReportWhatTheyDidAndRefuseWithAReason) {
  // The steps build on each other and their order matters: the second alice is refused because the
  // first was added, and blog is taken when bob asks for it. Successes write to standard output
  // alone and refusals to standard error alone, with exit code 1.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } steps[] = {
      {{"account", "list"}, 0, "no accounts\n", ""},
      {{"account", "add", "alice"}, 0, "account alice added\n", ""},
      {{"account", "add", "bob"}, 0, "account bob added\n", ""},
      {{"account", "add", "alice"}, 1, "", "zarnik-server: account alice already exists\n"},
      {{"name", "reserve", "alice", "blog"}, 0, "name blog reserved for account alice\n", ""},
      {{"name", "reserve", "bob", "blog"},
       1,
       "",
       "zarnik-server: name blog is already reserved by account alice\n"},
      {{"name", "reserve", "bob", "paypal"},
       1,
       "",
       "zarnik-server: name \"paypal\": banned on this server (names.banned)\n"},
      {{"token", "add", "carol"}, 1, "", "zarnik-server: no account \"carol\"\n"},
      {{"token", "add", "bob", "--expires", "soon"},
       1,
       "",
       "zarnik-server: --expires \"soon\": give a duration such as 30d or 12h, or a date such as "
       "2026-01-31\n"},
      {{"token", "add", "bob", "--expires", "2000-01-01"},
       1,
       "",
       "zarnik-server: the expiry time has already passed\n"},
      {{"token", "revoke", "nope"}, 1, "", "zarnik-server: no token with id \"nope\"\n"},
      {{"account", "disable", "bob"}, 0, "account bob disabled\n", ""},
      {{"account", "disable", "carol"}, 1, "", "zarnik-server: no account \"carol\"\n"},
  };
  for (const auto& s : steps) {
    const Finished f = run(s.args);
    EXPECT_EQ(f.code, s.code) << s.args[0] << " " << s.args[1];
    EXPECT_EQ(f.out, s.out) << s.args[0] << " " << s.args[1];
    EXPECT_EQ(f.err, s.err) << s.args[0] << " " << s.args[1];
  }
  // The listing doubles as a check that the refused steps changed nothing: bob has neither a token
  // nor a name, and only his status differs. The 10485760 bytes per second are 10 * 1024 * 1024.
  const Finished list = run({"account", "list"});
  EXPECT_EQ(list.out,
            "alice\n"
            "  status:  active\n"
            "  tokens:  -\n"
            "  names:   blog\n"
            "  domains: -\n"
            "  limits:  tunnels 10, streams_per_tunnel 200, bytes_per_second 10485760, "
            "requests_per_minute 6000, tcp_ports 2\n"
            "bob\n"
            "  status:  disabled\n"
            "  tokens:  -\n"
            "  names:   -\n"
            "  domains: -\n"
            "  limits:  tunnels 10, streams_per_tunnel 200, bytes_per_second 10485760, "
            "requests_per_minute 6000, tcp_ports 2\n");
}

TEST_F(ServerCommandLineTest, CheckPrintsEveryProblemOfBothFilesAndFails) {
  // No accounts file exists yet, and the check reports that as ok with 0 accounts.
  const Finished good = run({"check"});
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.out, dir_.file("server.toml") + ": ok\n" + dir_.path() +
                          "/state/accounts.json: ok, 0 accounts\n");

  dir_.write("state/accounts.json", R"({"accounts": [{"name": "x", "disabld": true}]})");
  const Finished brokenAccounts = run({"check"});
  EXPECT_EQ(brokenAccounts.code, 1);
  EXPECT_EQ(brokenAccounts.err,
            dir_.path() + "/state/accounts.json: accounts[0].disabld: unknown key\n");

  dir_.write("server.toml", "[limits]\ntunnels = 0\n\n[tcp]\nport_from = 9\nport_to = 1\n");
  const Finished brokenConfig = run({"check"});
  EXPECT_EQ(brokenConfig.code, 1);
  const std::string file = dir_.file("server.toml");
  EXPECT_EQ(brokenConfig.err, file + ":2: limits.tunnels: must be a positive integer\n" + file +
                                  ":5: tcp.port_from: must not be above port_to\n");
  // No command works on half a configuration.
  EXPECT_EQ(run({"account", "add", "carol"}).code, 1);
}

TEST_F(ServerCommandLineTest, TheCommandLineItselfIsCheckedFirst) {
  // Exit code 2 stands for a command line that cannot be understood, as opposed to 1 for a command
  // that was understood and refused. The last row ends in an option without its value.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string outStart;
  } cases[] = {
      {{"--version"}, 0, "zarnik-server "},
      {{"--help"}, 0, "zarnik-server: the tunnel server of Zarnik"},
      {{"token", "add", "--help"}, 0, "make a token"},
      {{}, 2, ""},
      {{"account"}, 2, ""},
      {{"check", "extra"}, 2, ""},
      {{"account", "add", "alice", "--config"}, 2, ""},
  };
  for (const auto& c : cases) {
    // Calls runServer directly, because the fixture's run() would append --config and so change
    // the very arguments under test.
    const Finished f = runServer(c.args, dir_.path());
    EXPECT_EQ(f.code, c.code) << ::testing::PrintToString(c.args);
    // An empty outStart matches any output, so for the rows with code 2 only the exit code and
    // standard error are really tested.
    EXPECT_TRUE(f.out.starts_with(c.outStart)) << f.out;
    // Standard error has to be empty exactly when the code is 0: help and version stay silent
    // there, and every misuse must say something.
    EXPECT_EQ(f.err.empty(), c.code == 0) << f.err;
  }
  EXPECT_NE(runServer({"check"}, dir_.path()).err.find("--config is required"), std::string::npos);
}

}  // namespace
}  // namespace zarnik::server::testing
