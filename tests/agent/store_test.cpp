/*
 * Checks how the settings folder is read and written. Config and tunnels come back as results that
 * can carry an error, while the language is a plain value that falls back to a default. Tests put
 * raw text into a temporary folder of their own and load it, or write through the store and
 * compare the bytes. Some go on to newAgent, to show that the agent sees the same values and
 * errors as the store.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "agent/agent.hpp"
#include "agent/store.hpp"
#include "base/error_text.hpp"
#include "temp_dir.hpp"

namespace zarnik::agent {
namespace {

using testing::TempDir;

// Absent files are not an error, and loading must not even create the folder.
TEST(Store, FirstStartHasDefaultsAndWritesNothing) {
  TempDir home;
  const Store s(home.file(".tunnel"));
  const auto c = s.loadConfig();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->server, defaultServer);
  EXPECT_EQ(c->token, "");
  EXPECT_EQ(s.loadLang(), "uz");
  const auto tunnels = s.loadTunnels();
  ASSERT_TRUE(tunnels) << tunnels.error();
  EXPECT_TRUE(tunnels->empty());
  EXPECT_FALSE(std::filesystem::exists(s.dir()));
}

TEST(Store, ConfigIsWrittenByteExactWithPrivatePermissions) {
  TempDir home;
  const Store s(home.file("a/b/.tunnel"));
  ASSERT_FALSE(s.write("config.json", toJSON(Config{"https://x.test/<&>", "tok"})));
  EXPECT_EQ(home.read("a/b/.tunnel/config.json"),
            "{\n  \"server\": \"https://x.test/\\u003c\\u0026\\u003e\",\n  \"token\": \"tok\"\n}");
  namespace fs = std::filesystem;
  // The mask keeps only the read, write and execute bits, so other mode bits cannot upset the
  // comparison.
  EXPECT_EQ(fs::status(s.dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(s.path("config.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(s.path("config.json.tmp")));
}

// A missing key or a null keeps the default, but an empty string is a value of its own:
// "server":"" loads as "" and not as defaultServer. Keys match in any letter case, unknown keys
// are skipped, and a file holding only null counts as having no keys.
TEST(Store, ConfigContents) {
  const struct {
    const char* file;
    const char* server;  // nullptr: the built-in default
    const char* token;   // empty: nobody is signed in
  } cases[] = {
      {R"({"token":"t"})", nullptr, "t"},
      {R"({"server":"","token":"t"})", "", "t"},
      {R"({"SERVER":"https://s","Token":"t","other":[1]})", "https://s", "t"},
      {R"({"server":"https://s"})", "https://s", ""},
      {R"({"server":null,"token":null})", nullptr, ""},
      {"null", nullptr, ""},
      {" null\n", nullptr, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("config.json", c.file);
    const auto got = Store(dir.path()).loadConfig();
    ASSERT_TRUE(got) << c.file << ": " << got.error();
    EXPECT_EQ(got->server, c.server ? c.server : defaultServer) << c.file;
    EXPECT_EQ(got->token, c.token) << c.file;
    auto agent = newAgent(dir.path(), {}).value();
    // Being signed in depends on the token alone: a row with a server but no token is not logged
    // in.
    EXPECT_EQ(agent->settings().loggedIn, *c.token != '\0') << c.file;
  }
}

// The rows are a wrong outer type, text cut off midway, a value of the wrong type and an empty
// file. An empty file is broken, unlike an absent one.
TEST(Store, CorruptFilesNameThemselvesAndStayUntouched) {
  for (const std::string bad : {"[1,2]", "{\"server\": \"x\", \"tok", "{\"token\": 5}", ""}) {
    TempDir dir;
    dir.write("config.json", bad);
    // An array is the right outer type for tunnels.json, so that row uses an object there instead.
    dir.write("tunnels.json", bad == "[1,2]" ? "{}" : bad);
    const Store s(dir.path());
    const auto c = s.loadConfig();
    ASSERT_FALSE(c) << bad;
    EXPECT_EQ(c.error().code(), base::ErrorCode::settingsBroken) << c.error();
    EXPECT_EQ(c.error().args().front().text(), dir.file("config.json"));
    const auto tunnels = s.loadTunnels();
    ASSERT_FALSE(tunnels) << bad;
    EXPECT_EQ(tunnels.error().code(), base::ErrorCode::settingsBroken) << tunnels.error();
    EXPECT_EQ(tunnels.error().args().front().text(), dir.file("tunnels.json"));
    EXPECT_EQ(dir.read("config.json"), bad);

    const auto agent = newAgent(dir.path(), {});
    ASSERT_FALSE(agent);
    // Both files are broken here, and the agent reports the config's error, with the same path in
    // it.
    EXPECT_EQ(base::messageArgs(agent.error()), base::messageArgs(c.error()));
  }
}

// The key may be in any letter case but the value may not: "LANG":"en" is taken, "lang":"RU" gives
// "uz". Unreadable text gives "uz" too, without an error.
TEST(Store, LanguageIsExactAndFallsBackToUzbek) {
  const struct {
    const char* file;
    const char* want;
  } cases[] = {{R"({"lang":"ru"})", "ru"}, {R"({"LANG":"en"})", "en"}, {R"({"lang":"RU"})", "uz"},
               {R"({"lang":"de"})", "uz"}, {R"({"lang":5})", "uz"},    {"nonsense", "uz"}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("ui.json", c.file);
    EXPECT_EQ(Store(dir.path()).loadLang(), c.want) << c.file;
  }
}

TEST(Store, SetLangRefusesUnknownCodesAndSavesKnownOnes) {
  TempDir dir;
  auto agent = newAgent(dir.path(), {}).value();
  EXPECT_EQ(agent->setLang("de").code(), base::ErrorCode::noSuchLanguage);
  EXPECT_EQ(agent->lang(), "uz");
  // A refused code must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ui.json")));
  EXPECT_FALSE(agent->setLang("ru"));
  EXPECT_EQ(agent->lang(), "ru");
  EXPECT_EQ(dir.read("ui.json"), "{\n  \"lang\": \"ru\"\n}");
}

TEST(Store, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const Store s(dir.path());
  ASSERT_FALSE(s.write("config.json", toJSON(Config{"a", "b"})));
  const std::string before = dir.read("config.json");
  std::filesystem::create_directory(dir.file("config.json.tmp"));  // the write cannot open it
  // True means an error came back. The write fails at the temporary file, so config.json must
  // still hold the earlier bytes.
  EXPECT_TRUE(s.write("config.json", toJSON(Config{"c", "d"})));
  EXPECT_EQ(dir.read("config.json"), before);
}

// Loading does not trim, sort or validate: " 80 " keeps its spaces, "b" stays ahead of "a", and an
// entry with nothing but an id is accepted. A kind that is not known becomes TunnelKind::other
// with its text kept.
TEST(Store, TunnelsLoadInFileOrderUnchecked) {
  TempDir dir;
  dir.write("tunnels.json",
            R"([{"id":"b","kind":"HTTP","target":" 80 ","port":7,"auto":true},{"ID":"a"}])");
  const auto loaded = Store(dir.path()).loadTunnels();
  ASSERT_TRUE(loaded) << loaded.error();
  const std::vector<Tunnel>& tunnels = *loaded;
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].id, "b");
  EXPECT_EQ(tunnels[0].kind, TunnelKind::other);
  EXPECT_EQ(kindText(tunnels[0]), "HTTP");
  EXPECT_EQ(tunnels[0].target, " 80 ");
  EXPECT_EQ(tunnels[0].port, 7);
  EXPECT_TRUE(tunnels[0].autoStart);
  EXPECT_EQ(tunnels[1].id, "a");
}

}  // namespace
}  // namespace zarnik::agent
