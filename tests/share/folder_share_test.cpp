/*
 * Checks the sharing of a folder over HTTP from the inside out: the rule for dot-names, the file
 * system view that applies it, the loopback server on top, and finally a whole tunnel. The server
 * fixture runs on its own network thread, and tests talk to it through real sockets. Requests
 * normally come from connections registered as dialed by this process, because others are answered
 * with 403. Stopping a server takes effect on the network thread, so tests drain that thread
 * before they look at the result.
 */
#include "share/folder_share.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/tunnel.hpp"
#include "agent_fixture.hpp"
#include "base/error_text.hpp"
#include "base/http/loopback_gate.hpp"
#include "base/io_thread.hpp"
#include "proto/tcp_conn.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"

namespace zarnik::share {
namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;
namespace fs = base::fs;
using asio::ip::tcp;
using zarnik::testing::dialedRequest;
using zarnik::testing::rawRequest;

void writeFile(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned short portOf(const std::string& address) {
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// Asks as the tunnel does, from a connection this process dialed.
zarnik::testing::RawResponse get(unsigned short port, std::string_view target,
                                 std::string_view method = "GET", std::string_view extra = "") {
  // `extra` must consist of whole header lines, each with its own line ending, because the blank
  // line that ends the headers follows it directly.
  return dialedRequest(port, std::string(method) + " " + std::string(target) +
                                 " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                 std::string(extra) + "\r\n");
}

// Lets every piece of work posted to the network thread so far run.
void drain(base::IoThread& io) {
  // The empty coroutine queues behind the work posted earlier, and runOn returns only once it has
  // finished.
  base::runOn(io.context(), []() -> asio::awaitable<void> { co_return; }());
}

// A path is hidden as soon as one of its elements starts with a dot, at any depth. The element "."
// is the exception, ".." is not, and a dot elsewhere in a name, as in "notes.d" or "c.", does not
// count.
TEST(Hidden, DotNamesAndWhatLiesInsideThem) {
  const struct {
    const char* path;
    bool hidden;
  } cases[] = {
      {".git/config", true}, {"a/.env", true}, {".hidden", true},  {"..", true},
      {"a/../b", true},      {".", false},     {"a/b.txt", false}, {"notes.d/x", false},
      {"a/./b", false},      {"", false},      {"a//b", false},    {"a.b/c.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hidden(c.path), c.hidden) << c.path;
}

TEST(Visible, HidesDotNamesFromOpenAndFromListings) {
  auto files = std::make_shared<fs::MemoryFileSystem>(std::map<std::string, std::string_view>{
      {".a", ""}, {"b", "b"}, {".c/x", ""}, {"d/y", ""}, {"d/.z", ""}, {"e", ""}});
  Visible view(files);

  // The file does exist in `files`. The view must answer with the same kind of error as for a
  // missing one, path and wording included, so that a caller cannot learn that something is hidden
  // there.
  const auto hiddenFile = view.open(".c/x");
  ASSERT_FALSE(hiddenFile);
  const base::Error err = hiddenFile.error();
  EXPECT_EQ(err.code(), base::ErrorCode::pathOp);
  EXPECT_EQ(base::messageArgs(err), (std::vector<std::string>{"open", ".c/x", "file does not exist"}));
  EXPECT_TRUE(base::isNotFound(err));
  EXPECT_TRUE(base::is(err, fs::errNotExist));

  const auto file = view.open("b");
  ASSERT_TRUE(file) << file.error();
  // Only folders need the wrapper, since only their listings have to be filtered.
  EXPECT_EQ(dynamic_cast<share::VisibleDir*>(file->get()), nullptr);  // a file comes back as opened

  // Batches of two (the entries come as .a .c b d e): each is filtered on its own, so a batch
  // of dot-names alone comes back empty without an error; the end is passed through.
  const auto top = view.open(".");
  ASSERT_TRUE(top) << top.error();
  auto* dir = dynamic_cast<share::VisibleDir*>(top->get());
  ASSERT_NE(dir, nullptr);
  std::vector<std::vector<std::string>> batches;
  base::Result<std::vector<fs::DirEntry>> batch;
  while ((batch = dir->readDir(2))) {
    batches.emplace_back();
    for (const auto& e : *batch) batches.back().push_back(e.name);
  }
  EXPECT_TRUE(base::is(batch.error(), fs::endOfFile));
  const std::vector<std::vector<std::string>> want = {{}, {"b", "d"}, {"e"}};
  EXPECT_EQ(batches, want);
  const auto info = dir->stat();
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->dir);
}

// A shared folder beside a folder it must never reveal.
class FolderServerTest : public ::testing::Test {
 protected:
  // Every file that must stay unseen contains the word SECRET, so one search of a response body
  // detects a leak from any of them. A new hidden file should keep to this.
  void SetUp() override {
    tmp_ = dir_.path();
    shared_ = tmp_ / "shared";
    writeFile(tmp_ / "outside" / "secret.txt", "SECRET-OUTSIDE");
    writeFile(shared_ / "a.txt", "A");
    writeFile(shared_ / ".env", "SECRET-ENV");
    writeFile(shared_ / ".git" / "HEAD", "SECRET-GIT");
    writeFile(shared_ / "sub" / ".secret", "SECRET-DOT");
    writeFile(shared_ / "sub" / "file.txt", "F");
    writeFile(shared_ / "site" / "index.html", "<p>site</p>");
    // A folder holding nothing but dot-names, to see that its listing comes out empty.
    writeFile(shared_ / "dots" / ".only", "SECRET-DOT");
    stdfs::create_directories(shared_ / "dots" / ".dir");
    big_.resize(300000);
    // Byte i is the digit i % 10, which makes a slice taken from a wrong offset differ from the
    // expected one unless it is off by a multiple of ten.
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('0' + i % 10);
    writeFile(shared_ / "big.txt", big_);
    stdfs::create_symlink("sub/file.txt", shared_ / "inside-link");
    // These four links lead out in different ways: to a folder, to a file, by an absolute path,
    // and from one level further down.
    stdfs::create_symlink("../outside", shared_ / "out");
    stdfs::create_symlink("../outside/secret.txt", shared_ / "out-file");
    stdfs::create_symlink(tmp_ / "outside" / "secret.txt", shared_ / "abs");
    stdfs::create_symlink("../../outside/secret.txt", shared_ / "sub" / "up-out");
    auto served = share::serveFolder(io_.context().get_executor(), shared_.string());
    ASSERT_TRUE(served) << served.error();
    address_ = std::move(served->address);
    stop_ = std::move(served->stop);
    port_ = portOf(address_);
  }
  void TearDown() override {
    // stop_ is still empty if SetUp failed before the server was running. The drain afterwards
    // lets the work of stopping finish before the members are destroyed.
    if (stop_) stop_();
    drain(io_);
  }

  zarnik::testing::TempDir dir_;
  base::IoThread io_;
  stdfs::path tmp_, shared_;
  std::string big_;
  std::string address_;
  std::function<void()> stop_;
  unsigned short port_ = 0;
};

TEST_F(FolderServerTest, NeverRevealsAnythingOutsideTheFolderOrAnyDotName) {
  // The status shows which layer refused. Dot-names and names that climb are treated as missing
  // and give 404, whereas a link leading out fails with an error that is not "not found" and gives
  // 500. "%252e" is decoded once only, to the literal text "%2e", which names nothing here.
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/../outside/secret.txt", 404},
      {"/%2e%2e/outside/secret.txt", 404},
      {"/%2E%2E%2Foutside%2Fsecret.txt", 404},
      {"/..%5coutside%5csecret.txt", 404},
      {"/..\\outside\\secret.txt", 404},
      {"/sub/%2e%2e/%2e%2e/outside/secret.txt", 404},
      {"/a.txt%00.png", 404},
      {"/%c0%ae%c0%ae/outside/secret.txt", 404},
      {"/%252e%252e/outside/secret.txt", 404},
      {"//outside/secret.txt", 404},
      {"/out/secret.txt", 500},
      {"/out/", 500},
      {"/out", 500},
      {"/out-file", 500},
      {"/out-file/", 500},
      {"/abs", 500},
      {"/sub/up-out", 500},
      {"/.env", 404},
      {"/%2eenv", 404},
      {"/.git/HEAD", 404},
      {"/.git/", 404},
      {"/.git", 404},
      {"/sub/.secret", 404},
      {"/sub/../.env", 404},
      {"/dots/.only", 404},
      {"/dots/.dir/", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto res = get(port_, c.target);
    EXPECT_EQ(res.status, c.status);
    // The search runs for the error statuses as well, because an error page could also carry the
    // content or the name of a secret.
    EXPECT_EQ(res.body.find("SECRET"), std::string::npos) << res.body;
  }
  // The very text a missing path gets, so the answer does not confirm that .env exists.
  EXPECT_EQ(get(port_, "/.env").body, "404 page not found\n");
  // Links as such are not refused: one whose target stays inside is followed.
  EXPECT_EQ(get(port_, "/inside-link").body, "F");
}

TEST_F(FolderServerTest, ListsFoldersWithoutDotNames) {
  const auto root = get(port_, "/");
  EXPECT_EQ(root.status, 200);
  // The page is compared in full, which fixes the order by name and the missing .env and .git.
  // Folders get a trailing slash; links do not, not even "out", which points at a folder. Links
  // leading out are listed although requests for them fail.
  EXPECT_EQ(root.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a.txt\">a.txt</a>\n"
            "<a href=\"abs\">abs</a>\n"
            "<a href=\"big.txt\">big.txt</a>\n"
            "<a href=\"dots/\">dots/</a>\n"
            "<a href=\"inside-link\">inside-link</a>\n"
            "<a href=\"out\">out</a>\n"
            "<a href=\"out-file\">out-file</a>\n"
            "<a href=\"site/\">site/</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
  const auto sub = get(port_, "/sub/");
  EXPECT_NE(sub.body.find(">file.txt<"), std::string::npos);
  EXPECT_EQ(sub.body.find(".secret"), std::string::npos);
  // The folder exists, so the answer is a normal page without entries and not a 404.
  const auto dots = get(port_, "/dots/");
  EXPECT_EQ(dots.status, 200);
  EXPECT_EQ(dots.body.find("<a "), std::string::npos);
}

TEST_F(FolderServerTest, AnswersIndexRedirectsAndMisses) {
  // A folder with an index.html is answered with that file in place of a listing.
  const auto site = get(port_, "/site/");
  EXPECT_EQ(site.status, 200);
  EXPECT_EQ(site.body, "<p>site</p>");
  EXPECT_EQ(site.header("Content-Type"), "text/html; charset=utf-8");

  // Each location is relative to the requested path: from "/a.txt/" the target "../a.txt" leads to
  // "/a.txt", and from "/site/index.html" the target "./" leads to "/site/". A folder gains its
  // slash, a file loses it.
  const struct {
    const char* target;
    const char* location;
  } redirects[] = {
      {"/sub", "sub/"}, {"/site", "site/"}, {"/a.txt/", "../a.txt"}, {"/site/index.html", "./"}};
  for (const auto& r : redirects) {
    const auto res = get(port_, r.target);
    EXPECT_EQ(res.status, 301) << r.target;
    EXPECT_EQ(res.header("Location"), r.location) << r.target;
  }

  const auto missing = get(port_, "/nothing/here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

TEST_F(FolderServerTest, AnswersRangesAndHead) {
  // Both ends of a range are inclusive, so 1000-1009 is ten bytes.
  const auto part = get(port_, "/big.txt", "GET", "Range: bytes=1000-1009\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, big_.substr(1000, 10));
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1009/300000");

  // Without a start, the number counts from the end: the last five bytes.
  const auto tail = get(port_, "/big.txt", "GET", "Range: bytes=-5\r\n");
  EXPECT_EQ(tail.body, big_.substr(big_.size() - 5));

  // Two ranges that do not touch come back as separate parts. The open end of the second is filled
  // in from the file size, giving 299998-299999.
  const auto multi = get(port_, "/big.txt", "GET", "Range: bytes=0-1,299998-\r\n");
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(multi.body.find("Content-Range: bytes 299998-299999/300000"), std::string::npos);

  const auto whole = get(port_, "/big.txt");
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of 300000 characters on
  // a failure.
  EXPECT_TRUE(whole.body == big_);
  // HEAD announces the full length but sends no body.
  const auto head = get(port_, "/big.txt", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "300000");
  EXPECT_EQ(head.body, "");

  // The date comes from big.txt but the request is for a.txt. That works because SetUp writes
  // a.txt first, so it is not newer than the date sent.
  const auto unchanged =
      get(port_, "/a.txt", "GET", "If-Modified-Since: " + whole.header("Last-Modified") + "\r\n");
  EXPECT_EQ(unchanged.status, 304);
}

TEST_F(FolderServerTest, TrimsRangeSetsAsCommonServersDo) {
  // Builds 101 ranges of one byte each, at 0, 2, 4 and so on up to 200. The gaps between them keep
  // neighbours from being merged, so it is their number that counts.
  std::string hundredAndOne = "bytes=0-0";
  for (int i = 1; i <= 100; ++i) {
    hundredAndOne += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  }
  // Ranges that overlap or touch are joined: 0-99, 50-149 and 150-199 become the single range
  // 0-199, sent without multipart. Asking for the whole file four times, or for too many pieces,
  // is answered with the plain file and status 200.
  const struct {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"bytes=0-1048575,0-1048575,0-1048575,0-1048575", 200, "", big_},
      {"bytes=0-99,50-149,150-199", 206, "bytes 0-199/300000", big_.substr(0, 200)},
      {hundredAndOne, 200, "", big_},
  };
  for (const auto& c : cases) {
    // Shortened, because the set of 101 ranges would fill the trace.
    SCOPED_TRACE(c.range.substr(0, 40));
    const auto res = get(port_, "/big.txt", "GET", "Range: " + c.range + "\r\n");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Content-Range"), c.contentRange);
    EXPECT_TRUE(res.body == c.body);
  }
}

TEST_F(FolderServerTest, TwoFoldersServeAtOnceAndStoppingOneReleasesOnlyItsPort) {
  const auto other = tmp_ / "other";
  writeFile(other / "b.txt", "B");
  // The second server shares the network thread with the one from the fixture, so the two differ
  // only in folder and port.
  const auto served = share::serveFolder(io_.context().get_executor(), other.string());
  ASSERT_TRUE(served) << served.error();
  EXPECT_TRUE(served->address.starts_with("127.0.0.1:"));
  const unsigned short port = portOf(served->address);
  EXPECT_NE(port, port_);
  EXPECT_EQ(get(port, "/b.txt").body, "B");
  EXPECT_EQ(get(port_, "/a.txt").body, "A");
  EXPECT_EQ(get(port, "/a.txt").status, 404);

  // A connection kept open across the stop is cut off.
  asio::io_context client;
  tcp::socket kept(client);
  kept.connect({asio::ip::make_address("127.0.0.1"), port});
  // Makes this hand-made connection count as dialed by this process; without it the request would
  // get a 403. It needs the local endpoint, which is known only after connecting, and is in place
  // before the request goes out.
  const base::DialRecord asTheTunnel(kept.local_endpoint(), kept.remote_endpoint());
  // There is no "Connection: close", so under HTTP/1.1 the connection stays open after the answer,
  // which is what this part of the test depends on.
  const std::string_view request = "GET /b.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(kept, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // The server does not close, so the end of the answer has to be recognised by its content: the
  // blank line after the headers and then the one-byte body "B". Waiting for the end of the stream
  // would block.
  while (!ec && !answer.ends_with("\r\n\r\nB")) {
    char buf[256];
    answer.append(buf, kept.read_some(asio::buffer(buf), ec));
  }
  ASSERT_FALSE(ec) << answer;

  served->stop();
  // Without the drain, the read and the new connection below could still find the server running.
  drain(io_);
  char c;
  // How the cut shows depends on how the socket was closed, so both an orderly end and a reset are
  // accepted.
  kept.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();

  // A fresh connection shows that the listening port itself has been released, not just the open
  // connection.
  tcp::socket probe(client);
  probe.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  EXPECT_EQ(get(port_, "/a.txt").body, "A");
}

// Another program on this computer, or a page whose name resolves to 127.0.0.1, reaches the
// loopback port too; only connections this process dialed are served.
TEST_F(FolderServerTest, AnswersOnlyConnectionsThisProcessDialed) {
  const std::string ask = "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // The request text is the same in each attempt of this test, so the different answers can only
  // come from who opened the connection.
  const auto foreign = rawRequest(port_, ask);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "403 Forbidden\n");
  EXPECT_EQ(dialedRequest(port_, ask).body, "A");

  // No DialRecord is made here, so a 200 shows that a connection from proto::dialTCP is recognised
  // without further help from its caller.
  const auto viaDial = base::runOn(io_.context(), [&]() -> asio::awaitable<std::string> {
    auto dialed = co_await proto::dialTCP(address_, std::chrono::seconds(5));
    // The error text becomes the result, so a failed dial fails the check on "HTTP/1.1 200" and is
    // printed there.
    if (!dialed) co_return base::message(dialed.error());
    const proto::ConnPtr conn = *dialed;
    co_await conn->write(asio::buffer(ask));
    std::string got;
    char buf[1024];
    // Reads until an error, which here includes the end of the stream. That end comes because the
    // request asks for the connection to be closed.
    for (auto [ec, n] = co_await conn->readSome(asio::buffer(buf)); !ec;
         std::tie(ec, n) = co_await conn->readSome(asio::buffer(buf))) {
      got.append(buf, n);
    }
    conn->close();
    co_return got;
  }());
  EXPECT_TRUE(viaDial.starts_with("HTTP/1.1 200")) << viaDial;
  // Repeated after served requests: admitting one connection does not open the port to others.
  EXPECT_EQ(rawRequest(port_, ask).status, 403);
}

// Visitors reach a folder tunnel's share through the tunnel, while a local program asking its
// loopback port directly is refused.
class FolderTunnelTest : public agent::testing::AgentTest {};

TEST_F(FolderTunnelTest, TheShareIsReachedThroughTheTunnelOnly) {
  writeConfig("tok-a");
  startAgent();
  stdfs::create_directory(dir_.file("shared"));
  dir_.write("shared/note.txt", "folder text");
  agent::Tunnel t;
  t.kind = agent::TunnelKind::folder;
  t.target = dir_.file("shared");
  t.name = "owned-a";
  const std::string id = save(t);
  // False means the start was accepted without an error. Coming online happens later and is waited
  // for separately, and no visitor can be served before it.
  ASSERT_FALSE(agent_->start(id));
  ASSERT_TRUE(reaches(id, agent::TunnelState::online));
  // The visitor connects to the public server, not to the share, and the Host header selects the
  // tunnel by its name.
  const auto visitor =
      rawRequest(server_->port(), "GET /note.txt HTTP/1.1\r\nHost: owned-a." + server_->root() +
                                     "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(visitor.body, "folder text");
  // The address the tunnel was given for its local side, which is the loopback port the share
  // listens on.
  const unsigned short local = portOf(calls_->run(0).target);
  // The path is the one that has just worked through the tunnel, so the 403 is about the
  // connection and not about the file.
  const auto direct =
      rawRequest(local, "GET /note.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(direct.status, 403);
  EXPECT_EQ(direct.body, "403 Forbidden\n");
}

TEST(ServeFolder, RefusesWhatIsNotAFolderAndLeavesNothingRunning) {
  base::IoThread io;
  zarnik::testing::TempDir dir;
  const stdfs::path tmp = dir.path();
  writeFile(tmp / "file.txt", "x");
  stdfs::create_directories(tmp / "real");
  stdfs::create_symlink("real", tmp / "link");
  // A link is accepted as the shared folder itself, even though links inside a share are held to
  // its bounds. A file, a missing path and an empty one all fail.
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {(tmp / "file.txt").string(), false},
      {(tmp / "missing").string(), false},
      {"", false},
      {(tmp / "link").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto served = share::serveFolder(io.context().get_executor(), c.path);
    if (c.ok) {
      ASSERT_TRUE(served) << served.error();
      served->stop();
      continue;
    }
    ASSERT_FALSE(served);
    // All failures share one code and carry the path exactly as given, so a file in place of a
    // folder is reported like a missing one.
    EXPECT_EQ(served.error().code(), base::ErrorCode::folderNotFound);
    EXPECT_EQ(base::messageArgs(served.error()), std::vector<std::string>{c.path});
  }
  // Lets the stop of the one server that did start run to its end before `io` is destroyed.
  drain(io);
}

}  // namespace
}  // namespace zarnik::share
