/*
 * Drives the real program from outside, against a devserver and a small HTTP site that both live
 * in the test process. Program starts it and hands over the printed address; Page trades that
 * address for a cookie and calls the JSON API, polling the state where tunnels and requests settle
 * in the background. visit plays the outside visitor. The first test is one long story whose steps
 * build on the state left by earlier ones; the second looks at exit codes and leftover files.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/http/http.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "devserver/devserver.hpp"
#include "program.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"

namespace zarnik::testing {
namespace {

namespace bj = boost::json;
namespace http = base::http;
using namespace std::chrono_literals;

unsigned short portOf(const std::string& hostPort) {
  return static_cast<unsigned short>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
}

// Talks to the program as its page does: the key traded for the cookie, then same-origin calls.
class Page {
 public:
  explicit Page(const std::string& url) {
    const std::string rest = url.substr(std::string("http://").size());
    host_ = rest.substr(0, rest.find('/'));
    const auto res = rawRequest(portOf(host_), "GET " + rest.substr(rest.find('/')) +
                                                   " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
    EXPECT_EQ(res.status, 303);
    const std::string setCookie = res.header("Set-Cookie");
    // Only the name=value pair before the first semicolon goes back in a Cookie header; the
    // attributes after it are for the client alone.
    cookie_ = setCookie.substr(0, setCookie.find(';'));
  }

  bj::value call(const std::string& method, const std::string& path, const std::string& body = "",
                 int want = 200) {
    const auto res = rawRequest(portOf(host_), method + " " + path + " HTTP/1.1\r\nHost: " + host_ +
                                                   "\r\nCookie: " + cookie_ +
                                                   "\r\nSec-Fetch-Site: same-origin\r\n"
                                                   "Content-Length: " +
                                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(res.status, want) << method << " " << path << ": " << res.body;
    EXPECT_EQ(res.header("Cache-Control"), "no-store");
    auto v = base::parseJSON(res.body);
    EXPECT_TRUE(v) << res.body;
    // The expectations above do not stop the test, so a body that is not JSON comes back as null
    // and a later at() on it throws.
    return v ? std::move(*v) : bj::value();
  }

  bj::value state() { return call("GET", "/api/state"); }

  // Polls the state until `done` holds for it; fails the test after 20 seconds.
  bj::value until(const std::function<bool(const bj::value&)>& done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    bj::value s = state();
    // The condition is tried before the first sleep, so a state that already fits costs no wait.
    // After the limit it is tried once more below, which puts the last state into the failure
    // message.
    while (!done(s) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(50ms);
      s = state();
    }
    EXPECT_TRUE(done(s)) << bj::serialize(s);
    return s;
  }

 private:
  std::string host_;
  std::string cookie_;
};

std::string text(const bj::value& v) {
  return std::string(v.as_string());
}

// A visitor of a public address "http://name.localhost:PORT" at the devserver.
RawResponse visit(const std::string& url, const std::string& path) {
  const std::string host = url.substr(std::string("http://").size());
  return rawRequest(portOf(host),
                    "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

TEST(Program, WholeLifeThroughTheGuard) {
  // Declared first and so destroyed last: the devserver and the site are both started on its
  // executor.
  base::IoThread io;
  devserver::Options dopts;
  dopts.tokens.push_back({"tok", {}, {}});
  auto server = devserver::Server::start(io.context().get_executor(), dopts).value();

  // Port 0 lets the system pick a free one; the real number is read back from local() when the
  // tunnel is made.
  auto siteListener = http::listen(io.context().get_executor(), "127.0.0.1:0").value();
  auto site = http::Server::start(
      std::move(siteListener), [](http::Request& r) -> boost::asio::awaitable<http::Response> {
        co_return http::textResponse(http::bh::status::ok, "site saw " + r.path);
      });
  TempDir home, folder;
  folder.write("index.html", "<h1>shared folder</h1>");

  Program program(home.path());
  const std::string line = program.firstLine();
  ASSERT_TRUE(line.starts_with("Zarnik: http://127.0.0.1:")) << line;
  Page page(line.substr(line.find("http://")));

  // The address goes in with two extra slashes and the token with spaces around it; the saved file
  // must hold both without them.
  page.call("POST", "/api/login",
            bj::serialize(bj::object{{"server", server->serverURL() + "//"}, {"token", " tok "}}));
  EXPECT_EQ(home.read(".tunnel/config.json"),
            "{\n  \"server\": \"" + server->serverURL() + "\",\n  \"token\": \"tok\"\n}");
  const std::string siteId =
      text(page.call("POST", "/api/tunnels",
                     bj::serialize(bj::object{{"kind", "http"},
                                              {"target", std::to_string(site->local().port())},
                                              {"name", "site"},
                                              {"start", true}}))
               .at("id"));
  const std::string folderId = text(page.call("POST", "/api/tunnels",
                                              bj::serialize(bj::object{{"kind", "folder"},
                                                                       {"target", folder.path()},
                                                                       {"name", "docs"},
                                                                       {"start", true}}))
                                        .at("id"));

  // The size is checked as well, since the loop alone would accept an empty list. Both tunnels
  // must be online before their addresses are used.
  bj::value s = page.until([](const bj::value& st) {
    for (const auto& t : st.at("tunnels").as_array()) {
      if (t.at("state") != "online") return false;
    }
    return st.at("tunnels").as_array().size() == 2;
  });
  const std::string siteURL = text(s.at("tunnels").at(0).at("url"));
  const std::string folderURL = text(s.at("tunnels").at(1).at("url"));
  // The handler echoes only r.path, so the query is missing from the answer, while the request row
  // checked further down keeps it.
  EXPECT_EQ(visit(siteURL, "/hello?x=1").body, "site saw /hello\n");
  EXPECT_EQ(visit(folderURL, "/").body, "<h1>shared folder</h1>");

  // A visitor can have the whole answer before its row is marked done, so the rows are polled.
  // They stand newest first: the visit to the site came before the one to the folder and is
  // therefore row 1.
  s = page.until([](const bj::value& st) {
    const auto& rows = st.at("requests").as_array();
    return rows.size() == 2 && rows[0].at("done") == true && rows[1].at("done") == true;
  });
  const std::int64_t siteRow = s.at("requests").at(1).at("id").as_int64();
  EXPECT_EQ(s.at("requests").at(1).at("path"), "/hello?x=1");
  const bj::value detail = page.call("GET", "/api/requests/" + std::to_string(siteRow));
  EXPECT_EQ(detail.at("can_replay"), true);
  EXPECT_EQ(detail.at("response").at("body"), "site saw /hello\n");

  const std::int64_t replayed =
      page.call("POST", "/api/requests/" + std::to_string(siteRow) + "/replay").at("id").as_int64();
  // The replay is a new row with its own id, and the call may return before that row is finished.
  // Until a row with this id is listed, the condition stays false.
  s = page.until([replayed](const bj::value& st) {
    for (const auto& r : st.at("requests").as_array()) {
      if (r.at("id").as_int64() == replayed) return r.at("done") == true;
    }
    return false;
  });
  // Being the newest, the replay has moved to row 0.
  EXPECT_EQ(s.at("requests").at(0).at("replay"), true);
  EXPECT_EQ(s.at("requests").at(0).at("status"), 200);

  page.call("POST", "/api/requests/clear");
  EXPECT_EQ(bj::serialize(page.state().at("requests")), "[]");

  page.call("POST", "/api/lang", R"({"lang":"ru"})");
  EXPECT_EQ(home.read(".tunnel/ui.json"), "{\n  \"lang\": \"ru\"\n}");
  EXPECT_EQ(page.state().at("lang"), "ru");

  // A stopped tunnel stays in the list and a deleted one leaves it, so exactly the site remains.
  // Its id is used again after the logout.
  page.call("POST", "/api/tunnels/" + siteId + "/stop");
  page.call("POST", "/api/tunnels/" + folderId + "/delete");
  s = page.state();
  ASSERT_EQ(s.at("tunnels").as_array().size(), 1u);
  EXPECT_EQ(s.at("tunnels").at(0).at("state"), "stopped");

  {
    // A second start on the same home folder while the first still runs: it prints nothing and
    // ends with 0. The first must go on working, as the calls below show.
    Program second(home.path());
    EXPECT_EQ(second.firstLine(), "");
    EXPECT_EQ(second.wait(), 0);
  }

  page.call("POST", "/api/logout");
  EXPECT_EQ(page.state().at("logged_in"), false);
  // The tunnel itself still exists, so the refusal comes from the missing token; the code field
  // names the reason apart from the text.
  EXPECT_EQ(bj::serialize(page.call("POST", "/api/tunnels/" + siteId + "/start", "", 400)),
            R"j({"error":"avval token kiriting (tunnel login <token>)","code":"noToken","args":[]})j");

  page.call("POST", "/api/quit");
  EXPECT_EQ(program.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.file(".tunnel/app.json")));
  site->stop();
}

TEST(Program, EndsCleanlyOnSignalsAndFailsOnBrokenSettings) {
  TempDir home;
  {
    Program program(home.path());
    ASSERT_TRUE(program.firstLine().starts_with("Zarnik: http://127.0.0.1:"));
    EXPECT_TRUE(std::filesystem::exists(home.file(".tunnel/app.json")));
    program.signal(SIGTERM);
    // wait gives -1 for a child killed by a signal, so 0 shows that the program caught SIGTERM and
    // left by itself, removing app.json on its way.
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(home.file(".tunnel/app.json")));
  }
  // Written only after the first run is over. The same folder that worked a moment ago must now
  // make the start fail with 1, before a line is printed.
  home.write(".tunnel/tunnels.json", "{broken");
  Program broken(home.path());
  EXPECT_EQ(broken.firstLine(), "");
  EXPECT_EQ(broken.wait(), 1);
}

}  // namespace
}  // namespace zarnik::testing
