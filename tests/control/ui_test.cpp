/*
 * Checks the control API's state, settings, tunnels and desktop actions. Most tests call the
 * handler directly through the fixture, with callbacks in control::System that record what the
 * program was asked to do; a callback left out makes its feature unavailable. One test puts the
 * same handler behind a real server, because how far a body is read matters only on a connection.
 * Error texts are compared literally, as the page looks up its translations by them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/version.hpp"
#include "raw_http.hpp"
#include "ui_fixture.hpp"

namespace zarnik::control {
namespace {

TEST_F(UITest, StateOfAFreshStartHasEveryKeyInOrderAndEmptyLists) {
  start();
  const Answer a = call("GET", "/api/state");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.cacheControl, "no-store");
  EXPECT_TRUE(a.body.ends_with("}\n"));
  std::vector<std::string> keys;
  // Boost.JSON objects keep the order of insertion, so this sees the keys as they stand in the
  // answer, which is alphabetical.
  for (const auto& kv : a.json.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"account", "fixed", "lang", "logged_in", "opens", "picks",
                                      "quits", "requests", "server", "tunnels", "version"}));
  EXPECT_EQ(bj::serialize(a.json.at("tunnels")), "[]");
  EXPECT_EQ(bj::serialize(a.json.at("requests")), "[]");
  EXPECT_TRUE(a.json.at("account").is_null());
  EXPECT_EQ(a.json.at("version").as_string(), base::kVersion);
  EXPECT_EQ(a.json.at("lang"), "uz");
  EXPECT_EQ(a.json.at("logged_in"), false);
  // False because start() was given no openUrl callback.
  EXPECT_EQ(a.json.at("opens"), false);
}

TEST_F(UITest, BadBodiesAreRefusedBeforeAnythingHappens) {
  std::atomic<int> langs{0};
  control::System sys;
  sys.setLang = [&langs](const std::string&) { ++langs; };
  start(sys);
  // Well-formed and of the right type, so nothing but its size can get it refused.
  const std::string tooLong = R"({"lang":")" + std::string(70000, 'x') + R"("})";
  for (const std::string& body :
       {std::string(), std::string("nonsense"), std::string(R"({"lang":5})"), std::string("[1]"),
        std::string(R"({"lang":"ru")"), tooLong}) {
    EXPECT_EQ(error(call("POST", "/api/lang", body)), "so'rov noto'g'ri") << body.substr(0, 20);
  }
  // A proper body with an unknown language gets an error of its own, and the callback has still
  // not run.
  EXPECT_EQ(error(call("POST", "/api/lang", R"({"lang":"de"})")), "bunday til yo'q");
  EXPECT_EQ(langs, 0);
  // Keys match whatever their case, and reading stops after the first value, so the broken text
  // behind it does no harm.
  EXPECT_EQ(call("POST", "/api/lang", R"({"LANG":"ru"} {"not":"read")").status, 200);
  EXPECT_EQ(langs, 1);
  EXPECT_EQ(dir_.read("ui.json"), "{\n  \"lang\": \"ru\"\n}");
  EXPECT_EQ(error(call("POST", "/api/tunnels", R"({"kind":"http","port":"x"})")),
            "so'rov noto'g'ri");
  EXPECT_EQ(error(call("POST", "/api/dark", R"({"dark":"yes"})")), "so'rov noto'g'ri");
}

TEST_F(UITest, UnknownPathsAndMethodsFallThroughToTheFiles) {
  start();
  // A known path with the wrong method gets the same plain 404 as a missing file, not a 405.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/tunnels"},
                                                        {"GET", "/api/show"},
                                                        {"POST", "/api/state"},
                                                        {"GET", "/no-such-file.txt"}}) {
    const Answer a = call(method, target);
    EXPECT_EQ(a.status, 404) << method << " " << target;
    EXPECT_EQ(a.body, "404 page not found\n");
    EXPECT_EQ(a.cacheControl, "no-store");
  }
}

TEST_F(UITest, RequestIdsThatAreNotNumbersFindNothing) {
  start();
  // The answer for a number that does not exist is the yardstick: an id that is no number must
  // give the same error, not one about its form.
  const std::string notFound = error(call("GET", "/api/requests/1"));
  EXPECT_FALSE(notFound.empty());
  EXPECT_EQ(error(call("GET", "/api/requests/abc")), notFound);
  EXPECT_EQ(error(call("POST", "/api/requests/abc/replay")), notFound);
  EXPECT_EQ(call("POST", "/api/requests/clear").body, "{}\n");
}

TEST_F(UITest, OpenAcceptsOnlyWebAddressesAndNeedsTheCallback) {
  std::vector<std::string> opened;
  control::System sys;
  sys.openUrl = [&opened](const std::string& url) {
    opened.push_back(url);
    return base::Error{};
  };
  start(sys);
  for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)", "", "x"}) {
    EXPECT_EQ(error(call("POST", "/api/open", bj::serialize(bj::object{{"url", url}}))),
              "bu manzilni ochib bo'lmaydi")
        << url;
  }
  // The scheme is recognised in capitals too, and the callback receives the address exactly as it
  // was sent.
  EXPECT_EQ(call("POST", "/api/open", R"({"url":"HTTPS://a.example/x?y"})").status, 200);
  EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://a.example/x?y"});

  // A second UI on the same agent, without callbacks: now even a web address is refused, and
  // choosing a folder asks the user to type it instead.
  ui_ = control::newUi(agent_, {});
  EXPECT_EQ(error(call("POST", "/api/open", R"({"url":"https://a.example"})")),
            "bu manzilni ochib bo'lmaydi");
  EXPECT_EQ(error(call("POST", "/api/pick-folder")), "papka manzilini qo'lda yozing");
}

TEST_F(UITest, DesktopCallbacks) {
  std::promise<void> quit;
  std::atomic<bool> dark{false};
  control::System sys;
  sys.quit = [&quit] { quit.set_value(); };
  sys.setDark = [&dark](bool d) { dark = d; };
  sys.pickFolder = [] { return base::Result<std::string>(""); };
  start(sys);
  // An empty folder from the callback is passed on as an ordinary answer, not as an error.
  EXPECT_EQ(call("POST", "/api/pick-folder").body, "{\"folder\":\"\"}\n");
  EXPECT_EQ(call("POST", "/api/dark", R"({"dark":true})").status, 200);
  EXPECT_TRUE(dark);
  // The quit callback may run after the answer has been sent, so the test waits for it, up to 10
  // seconds. It must run once, since a second set_value would throw.
  auto done = quit.get_future();
  EXPECT_EQ(call("POST", "/api/quit").body, "{}\n");
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Answer state = call("GET", "/api/state");
  EXPECT_EQ(state.json.at("quits"), true);
  EXPECT_EQ(state.json.at("picks"), true);
}

TEST_F(UITest, SavedTunnelStaysWhenItsStartFails) {
  start();
  // Saving comes before starting: without a token the start fails and the call reports an error,
  // yet the tunnel stays in the list, stopped and without a start time.
  const Answer a = call("POST", "/api/tunnels", R"({"kind":"http","target":"3000","start":true})");
  EXPECT_EQ(error(a), "avval token kiriting (tunnel login <token>)");
  const Answer state = call("GET", "/api/state");
  ASSERT_EQ(state.json.at("tunnels").as_array().size(), 1u);
  const auto& t = state.json.at("tunnels").at(0);
  EXPECT_EQ(t.at("state"), "stopped");
  EXPECT_EQ(t.at("target"), "3000");
  EXPECT_EQ(t.at("id").as_string().size(), 8u);
  EXPECT_TRUE(t.at("since").is_null());

  const Answer saved = call("POST", "/api/tunnels", R"({"kind":"tcp","target":"22"})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.json.at("id").as_string().size(), 8u);
  EXPECT_EQ(error(call("POST", "/api/tunnels/nope/start")), "tunnel topilmadi");
  EXPECT_EQ(error(call("POST", "/api/tunnels", R"({"kind":"ftp"})")),
            R"(tunnel turi noto'g'ri: "ftp")");
}

// Over a connection, only the first JSON value of a body is read: what follows it may be any
// size, and a value that runs past the limit is refused with an answer, not a reset.
TEST_F(UITest, BodiesOverTheWireAreReadUpToTheirFirstValue) {
  std::atomic<int> darks{0};
  control::System sys;
  sys.setDark = [&darks](bool) { ++darks; };
  start(sys);
  auto listener = http::listen(io_.context().get_executor(), "127.0.0.1:0").value();
  auto server = http::Server::start(std::move(listener), handler(ui_));
  const auto post = [&](const std::string& body) {
    return zarnik::testing::rawRequest(server->local().port(),
                                       "POST /api/dark HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // 2 << 20 is 2097152 bytes, or 2 MiB.
  const std::string spaces(2 << 20, ' ');
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"value then 2 MiB of spaces", R"({"dark":true})" + spaces, 200, "{}\n"},
      {"value then more values", R"({"dark":true} {"dark":)" + spaces, 200, "{}\n"},
      {"value running past the limit", R"({"dark":true,"x":")" + spaces + R"("})", 400,
       R"({"error":"so'rov noto'g'ri","code":"badRequest","args":[]})" "\n"},
      {"spaces only", spaces, 400,
       R"({"error":"so'rov noto'g'ri","code":"badRequest","args":[]})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = post(c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer);
  }
  // The first two cases reached the callback; the two refused ones did not.
  EXPECT_EQ(darks, 2);
  server->stop();
}

// Bytes that are not UTF-8 reach the program as U+FFFD, one for each, as settings files do.
TEST_F(UITest, TextsWithInvalidUtf8AreTakenWithReplacementCharacters) {
  start();
  // EF BF BD is U+FFFD in UTF-8. E2 82 begins a three-byte character that the "x" breaks off, so
  // its two bytes give two replacements and the "x" survives. C3 A9 is a valid character and
  // passes unchanged.
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string target, shown;
  } cases[] = {
      {"/nowhere/\xff", "/nowhere/" + bad},
      {"/nowhere/\xe2\x82x", "/nowhere/" + bad + bad + "x"},
      {"/nowhere/\xc3\xa9", "/nowhere/\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // The folder does not exist, so the error repeats the path and shows how the program received
    // it.
    const Answer a =
        call("POST", "/api/tunnels", R"({"kind":"folder","target":")" + c.target + R"("})");
    EXPECT_EQ(error(a), "papka topilmadi: " + c.shown);
    // beside the text, the code and its value, for the page to translate
    EXPECT_EQ(a.json.at("code"), "folderNotFound");
    EXPECT_EQ(a.json.at("args"), bj::array{c.shown});
  }
}

}  // namespace
}  // namespace zarnik::control
