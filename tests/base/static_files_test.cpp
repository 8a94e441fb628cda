/*
 * Checks the file handler from its helpers up to the bytes on a socket. Types, dates, ranges and
 * paths are tried by direct calls; call then runs a handler without a network, and bodyOf turns
 * whichever form of body it gives into one string. Served and getRaw put the same handlers behind
 * a real server. Files in memory give fixed names and times, a large file on disk gives slices,
 * and GatedFiles holds an open back to show that the network thread stays free and that a stop
 * copes with work under way.
 */
#include "base/http/static_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "share/folder_root.hpp"
#include "base/io_thread.hpp"
#include "raw_http.hpp"
#include "temp_dir.hpp"

namespace zarnik::base::http {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<bh::field, std::string>>;

// Runs a handler to its end on an io_context of its own. No server parses the request here, so
// path and query are filled in by hand: "/dir?x=1&y" gives the path /dir and the query x=1&y.
Response call(const Handler& h, std::string_view method, std::string_view target,
              const Fields& fields = {}) {
  Request req;
  req.msg.method_string(method);
  req.msg.target(target);
  // set replaces an earlier value, so a field can be given once per request.
  for (const auto& [f, v] : fields) req.msg.set(f, v);
  const auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  asio::io_context io;
  Response out;
  // An exception from the handler leaves io.run() and fails the test. The handler, req and out all
  // outlive the coroutine, since they stay in place until run() returns.
  asio::co_spawn(io, h(req), [&](std::exception_ptr e, Response r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

// Reads a slice through its open file. A file that ends early or fails gives a shorter string and
// no padding, so a comparison notices it.
std::string sliceBytes(const FileSlice& f) {
  std::string out(f.length, '\0');
  boost::beast::error_code ec;
  f.file->seek(f.offset, ec);
  std::size_t got = 0;
  while (!ec && got < out.size()) {
    // One read may give fewer bytes than asked for, hence the loop.
    const std::size_t n = f.file->read(out.data() + got, out.size() - got, ec);
    // Nothing read and no error is the end of the file; without this the loop would not end.
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// A made body in pieces of `piece` bytes, each as large as asked while bytes are left.
std::string madeBytes(const MadeBody& made, std::size_t piece) {
  std::string out;
  std::string into(piece, '\0');
  // fill tells how many bytes it wrote, and 0 once the body is complete.
  for (std::size_t n; (n = made.fill(into)) > 0;) {
    // Only the last piece may be short: 20 bytes in pieces of 7 come as 7, 7 and 6, and the 6 is
    // allowed because 14 + 6 is the length.
    EXPECT_TRUE(n == piece || out.size() + n == made.length) << out.size();
    out.append(into, 0, n);
  }
  // The length is stated before the bytes are made, so the two could disagree; here they must not.
  EXPECT_EQ(out.size(), made.length);
  return out;
}

std::string bodyOf(const Response& res) {
  if (const auto* s = std::get_if<std::string>(&res.body)) return *s;
  // A small odd size makes the links and entities of a page fall across pieces.
  if (const auto* m = std::get_if<MadeBody>(&res.body)) return madeBytes(*m, 7);
  if (const auto* f = std::get_if<FileSlice>(&res.body)) return sliceBytes(*f);
  std::string out;
  // What is left is a list of pieces that mixes texts with slices of a file, which are joined in
  // their order.
  for (const BodyPiece& p : std::get<std::vector<BodyPiece>>(res.body)) {
    const auto* text = std::get_if<std::string>(&p);
    out += text ? *text : sliceBytes(std::get<FileSlice>(p));
  }
  return out;
}

// Serves `handler` on a loopback port of its own network thread.
class Served {
 public:
  explicit Served(Handler handler) {
    // value() throws when listening fails, so a test does not go on without a port.
    auto listener = listen(io_.context().get_executor(), "127.0.0.1:0").value();
    server_ = Server::start(std::move(listener), std::move(handler));
  }
  // A destructor's body runs before its members go, so the server is stopped while the network
  // thread is still there.
  ~Served() { server_->stop(); }
  // A copy would stop the same server a second time.
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  unsigned short port() const { return server_->local().port(); }
  Server& server() { return *server_; }

 private:
  // Declared before the server, so it exists when the constructor listens and is destroyed after
  // it.
  IoThread io_;
  std::shared_ptr<Server> server_;
};

// Asks for the connection to be closed after the answer. The extra text must be whole header lines
// that end in \r\n, because the empty line that ends the head follows directly.
testing::RawResponse getRaw(unsigned short port, std::string_view target,
                            std::string_view extra = "") {
  return testing::rawRequest(port, "GET " + std::string(target) +
                                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                       std::string(extra) + "\r\n");
}

// The multipart body that `ranges` of `content` make with `boundary`.
std::string multipart(const std::string& content, std::string_view boundary, std::string_view type,
                      const std::vector<ByteRange>& ranges) {
  std::string out;
  for (const ByteRange& r : ranges) {
    // The first boundary opens the body with no line break; each later one brings the break that
    // ends the part before it.
    out += out.empty() ? "--" : "\r\n--";
    // Content-Range names the last byte itself, so start 1000 and length 69001 give 1000-70000. A
    // range of length 0 cannot be written this way.
    out += std::string(boundary) + "\r\nContent-Range: bytes " + std::to_string(r.start) + "-" +
           std::to_string(r.start + r.length - 1) + "/" + std::to_string(content.size()) +
           "\r\nContent-Type: " + std::string(type) + "\r\n\r\n" +
           content.substr(r.start, r.length);
  }
  return out + "\r\n--" + std::string(boundary) + "--\r\n";
}

// A header that is absent reads as an empty text, which is what the tables below expect for it.
std::string headerOf(const Response& res, bh::field f) {
  return std::string(res.headers[f]);
}

TEST(ContentType, FromTheNameThenFromTheFirstBytes) {
  // The part after the last dot decides, in either case: app.JS is a script and archive.tar.gz is
  // gzip. A missing, empty or unknown ending gives no type, and the content has to decide.
  const struct {
    const char* name;
    const char* want;
  } byName[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"dir.v2/app.JS", "text/javascript; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"fonts/geist.woff2", "font/woff2"},
      {"icon.svg", "image/svg+xml"},
      {"photo.JPEG", "image/jpeg"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/gzip"},
      {"README", ""},
      {"file.", ""},
      {"file.unknownext", ""},
      {".hidden", ""},
  };
  for (const auto& c : byName) EXPECT_EQ(contentTypeByName(c.name), c.want) << c.name;

  using namespace std::string_literals;
  // Blanks before a tag are skipped and its case is ignored, but the tag's name must end there:
  // "<pre" is not taken for "<p". RIFF alone decides nothing either, as the name after the size
  // tells WEBP from WAVE.
  const struct {
    // The s suffix keeps the zero bytes that would otherwise cut the literal short. The video head
    // is split in two because \x18f would read the f as another hex digit.
    std::string head;
    const char* want;
  } bySniff[] = {
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p>para</p>", "text/html; charset=utf-8"},
      {"<pre", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0isommp42"s,
       "video/mp4"},
      {"wOF2\0\1\0\0"s, "font/woff2"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04"s, "application/zip"},
      {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
      {"plain text, \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"ab\x01"s, "application/octet-stream"},
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // only 512 bytes count
  };
  for (const auto& c : bySniff) EXPECT_EQ(sniffContentType(c.head), c.want) << c.head;
}

const std::chrono::system_clock::time_point kNov6 =
    std::chrono::sys_days{std::chrono::year(1994) / 11 / 6} + 8h + 49min + 37s;

TEST(HttpDate, WritesOneFormAndReadsAllThree) {
  // The fraction is cut off and not rounded, so 37.999 seconds are still written as 37.
  EXPECT_EQ(httpDate(kNov6 + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(std::chrono::sys_days{std::chrono::year(2024) / 2 / 29}),
            "Thu, 29 Feb 2024 00:00:00 GMT");
  // The three accepted forms all name kNov6, the year 94 being read as 1994. Refused are another
  // zone, text after the end, a 31st of November, the hour 24 and a day of one digit in the first
  // form.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false},
      {"Sun, 31 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 24:49:37 GMT", false},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false},
      {"1994-11-06T08:49:37Z", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto t = parseHTTPDate(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (c.ok && t) {
      EXPECT_EQ(*t, kNov6) << c.text;
    }
  }
}

TEST(Ranges, ParseAgainstTheSize) {
  // A ByteRange is a start and a length. With a size of 10, "0-4" becomes {0, 5}, "-3" the last
  // three bytes from 7, "-30" the whole file, and "5-100" is cut to the five bytes that exist.
  const struct {
    const char* header;
    // noOverlap is for ranges that are well written but all lie outside the file; one that fits is
    // enough, so "0-1,20-30" keeps {0, 2}. A range that cannot be read makes the whole header
    // invalid.
    RangeError err;
    std::vector<ByteRange> want;
  } cases[] = {
      {"bytes=0-4", RangeError::none, {{0, 5}}},
      {"bytes=6-", RangeError::none, {{6, 4}}},
      {"bytes=-3", RangeError::none, {{7, 3}}},
      {"bytes=-30", RangeError::none, {{0, 10}}},
      {"bytes=5-100", RangeError::none, {{5, 5}}},
      {"bytes= 0-0 , 9-9", RangeError::none, {{0, 1}, {9, 1}}},
      {"bytes=0-1,20-30", RangeError::none, {{0, 2}}},
      {"bytes=,0-1,", RangeError::none, {{0, 2}}},
      {"bytes=", RangeError::none, {}},
      {"bytes=10-", RangeError::noOverlap, {}},
      {"bytes=10-20,30-", RangeError::noOverlap, {}},
      {"bytes=-0", RangeError::noOverlap, {}},
      {"bytes=5-4", RangeError::invalid, {}},
      {"bytes=+1-2", RangeError::invalid, {}},
      {"bytes=1-+2", RangeError::invalid, {}},
      {"bytes=a-b", RangeError::invalid, {}},
      {"bytes=1", RangeError::invalid, {}},
      {"bytes=-", RangeError::invalid, {}},
      {"bytes=99999999999999999999-", RangeError::invalid, {}},
      {"items=0-1", RangeError::invalid, {}},
  };
  for (const auto& c : cases) {
    std::vector<ByteRange> got;
    EXPECT_EQ(parseRange(c.header, 10, got), c.err) << c.header;
    // After an error the list is not compared.
    if (c.err == RangeError::none) {
      EXPECT_EQ(got, c.want) << c.header;
    }
  }
}

TEST(Ranges, CoalesceOrRefuseAsCommonServersDo) {
  std::vector<ByteRange> many, tooMany;
  // Single bytes at 0, 2, 4 and so on leave a gap between neighbours and cannot merge, so the
  // count alone decides: 100 are kept, 101 give the whole file.
  for (std::uint64_t i = 0; i < 101; ++i) tooMany.push_back({i * 2, 1});
  many.assign(tooMany.begin(), tooMany.end() - 1);
  const struct {
    // The size is 1000 and the lengths are added up as asked: 600 + 401 is 1001 and too much,
    // although the two overlap and cover only 901 bytes, while 500 + 500 still passes and merges
    // into one.
    const char* name;
    std::vector<ByteRange> asked;
    std::vector<ByteRange> want;  // empty: the whole file
  } cases[] = {
      {"one", {{5, 10}}, {{5, 10}}},
      {"apart", {{0, 10}, {20, 10}}, {{0, 10}, {20, 10}}},
      {"apart, order kept", {{20, 10}, {0, 10}}, {{20, 10}, {0, 10}}},
      {"adjacent", {{0, 10}, {10, 10}}, {{0, 20}}},
      {"adjacent before", {{10, 10}, {0, 10}}, {{0, 20}}},
      {"overlapping", {{0, 10}, {5, 10}}, {{0, 15}}},
      {"inside", {{0, 30}, {5, 5}}, {{0, 30}}},
      {"merged then apart", {{0, 10}, {5, 10}, {40, 5}}, {{0, 15}, {40, 5}}},
      {"one byte apart", {{0, 10}, {11, 10}}, {{0, 10}, {11, 10}}},
      {"more than the file together", {{0, 600}, {500, 401}}, {}},
      {"the file exactly", {{0, 500}, {500, 500}}, {{0, 1000}}},
      {"a hundred parts", many, many},
      {"more than a hundred parts", tooMany, {}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(coalesceRanges(c.asked, 1000), c.want) << c.name;
}

TEST(CleanPath, GivesTheShortestEquivalent) {
  // Works on the text alone. A ".." that would climb above the root is dropped, but a relative
  // path keeps it, so "a/../.." gives "..". "%2f" is not decoded, and "..." is a name like others.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},           {"", "."},
      {"/a/b/", "/a/b"},    {"/a//b/./c", "/a/b/c"},
      {"/../a", "/a"},      {"/a/../../b", "/b"},
      {"/a/b/..", "/a"},    {"a/../..", ".."},
      {"/..%2f", "/..%2f"}, {"/.../x", "/.../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

// Files in memory with a known time half a second past kNov6.
class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest()
      : files_(std::make_shared<fs::MemoryFileSystem>(
            std::map<std::string, std::string_view>{
                {"a.txt", "hello world"},
                {"page", "<html><body>hi</body></html>"},
                {"dir/x.css", "body{}"},
                {"site/index.html", "<p>site</p>"},
                {"odd/a&b<c>.txt", "1"},
                {"odd/\"q\" 'x'.txt", "2"},
                {"odd/b", "3"},
                {"odd/Z/inner", "4"},
                {"odd/http:x", "5"},
                {"odd/\xD1\x84.txt", "6"},
                {"odd/%41#?", "7"},
            },
            kNov6 + 500ms)),
        handler_(fileServer(files_)) {}

  Response get(std::string_view target, const Fields& fields = {}) {
    return call(handler_, "GET", target, fields);
  }

  // Declared before handler_, whose initializer uses it.
  std::shared_ptr<fs::FileSystem> files_;
  Handler handler_;
};

TEST_F(FileServerTest, AnswersFilesFoldersRedirectsAndMisses) {
  // Locations are relative to the address asked for: /a.txt/ counts as a folder, so ../a.txt leads
  // back to the file. A folder gains its slash and keeps the query. A path to index.html is sent
  // to its folder even where there is no such file, as at the root.
  const struct {
    const char* target;
    int status;
    const char* body;  // nullptr: not checked
    const char* type;
    const char* location;
  } cases[] = {
      {"/a.txt", 200, "hello world", "text/plain; charset=utf-8", ""},
      {"/page", 200, "<html><body>hi</body></html>", "text/html; charset=utf-8", ""},
      {"/dir/x.css", 200, "body{}", "text/css; charset=utf-8", ""},
      {"/site/", 200, "<p>site</p>", "text/html; charset=utf-8", ""},
      {"/dir", 301, "", "", "dir/"},
      {"/dir?x=1&y", 301, "", "", "dir/?x=1&y"},
      {"/odd/http:x/", 301, "", "", "../http%3Ax"},
      {"/odd/Z", 301, "", "", "Z/"},
      {"/a.txt/", 301, "", "", "../a.txt"},
      {"/site/index.html", 301, "", "", "./"},
      {"/index.html", 301, "", "", "./"},
      {"/../a.txt", 200, "hello world", "text/plain; charset=utf-8", ""},
      {"/dir/../../a.txt", 200, "hello world", "text/plain; charset=utf-8", ""},
      {"/missing", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/dir/x.css/more", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/a.txt\\", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response res = get(c.target);
    EXPECT_EQ(static_cast<int>(res.status), c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(bodyOf(res), c.body);
    }
    EXPECT_EQ(headerOf(res, bh::field::content_type), c.type);
    EXPECT_EQ(headerOf(res, bh::field::location), c.location);
  }
  const Response file = get("/a.txt");
  // The half second of the file's time is missing here, as an HTTP date holds whole seconds.
  EXPECT_EQ(headerOf(file, bh::field::last_modified), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(headerOf(file, bh::field::accept_ranges), "bytes");
}

TEST_F(FileServerTest, ListsAFolderSortedWithEveryNameEscaped) {
  const Response res = get("/odd/");
  EXPECT_EQ(res.status, bh::status::ok);
  EXPECT_TRUE(std::holds_alternative<MadeBody>(res.body)) << "made while it is sent";
  EXPECT_EQ(headerOf(res, bh::field::content_type), "text/html; charset=utf-8");
  EXPECT_EQ(headerOf(res, bh::field::last_modified), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Names are sorted by their bytes: quotes and percent signs, then the capital Z, then small
  // letters, with the Cyrillic name last. Each name is written in two ways, percent-coded in the
  // link and with entities in the text; its own percent sign is coded too, so %41 becomes %2541.
  EXPECT_EQ(bodyOf(res),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"%22q%22%20%27x%27.txt\">&#34;q&#34; &#39;x&#39;.txt</a>\n"
            "<a href=\"%2541%23%3F\">%41#?</a>\n"
            "<a href=\"Z/\">Z/</a>\n"
            "<a href=\"a%26b%3Cc%3E.txt\">a&amp;b&lt;c&gt;.txt</a>\n"
            "<a href=\"b\">b</a>\n"
            "<a href=\"http%3Ax\">http:x</a>\n"
            "<a href=\"%D1%84.txt\">\xD1\x84.txt</a>\n"
            "</pre>\n");
}

TEST_F(FileServerTest, HonoursConditionalRequests) {
  // A client sends back the whole second it was given, while the files carry half a second more.
  // The comparison has to drop that half, or an unchanged file would look newer each time.
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  // If-None-Match goes before the date: its "abc" matches nothing, so the 200 stands although the
  // time is the same. A star matches any file that exists, which means 304 for a GET but 412 for a
  // POST. The date counts for GET and HEAD, and one that cannot be read is ignored.
  const struct {
    const char* method;
    Fields fields;
    int status;
  } cases[] = {
      {"GET", {{bh::field::if_modified_since, same}}, 304},
      {"HEAD", {{bh::field::if_modified_since, same}}, 304},
      {"GET", {{bh::field::if_modified_since, before}}, 200},
      {"GET", {{bh::field::if_modified_since, "yesterday"}}, 200},
      {"POST", {{bh::field::if_modified_since, same}}, 200},
      {"GET", {{bh::field::if_unmodified_since, same}}, 200},
      {"GET", {{bh::field::if_unmodified_since, before}}, 412},
      {"GET", {{bh::field::if_none_match, "*"}}, 304},
      {"POST", {{bh::field::if_none_match, "*"}}, 412},
      {"GET", {{bh::field::if_none_match, "\"abc\""}, {bh::field::if_modified_since, same}}, 200},
      {"GET", {{bh::field::if_match, "\"abc\""}}, 412},
      {"GET", {{bh::field::if_match, "\"abc\", *"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.fields.front().second);
    const Response res = call(handler_, c.method, "/a.txt", c.fields);
    EXPECT_EQ(static_cast<int>(res.status), c.status);
    if (c.status == 304) {
      EXPECT_EQ(bodyOf(res), "");
      // A 304 describes nothing that is sent, so the type is left out while the time stays.
      EXPECT_EQ(headerOf(res, bh::field::content_type), "");
      EXPECT_EQ(headerOf(res, bh::field::last_modified), same);
    }
  }
  // A listing has the time of its folder and can be answered with 304 as well.
  EXPECT_EQ(get("/odd/", {{bh::field::if_modified_since, same}}).status, bh::status::not_modified);
}

TEST_F(FileServerTest, AnswersByteRanges) {
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
  // The file has 11 bytes. Asking for 0-10 twice makes 22, more than the file, so it is sent whole
  // with 200. If-Range keeps the range only for exactly the file's date: one second later, or a
  // tag, gives the whole file. A range past the end is refused with the size named, a broken one
  // without it.
  const struct {
    Fields fields;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {{{bh::field::range, "bytes=0-4"}}, 206, "hello", "bytes 0-4/11"},
      {{{bh::field::range, "bytes=-5"}}, 206, "world", "bytes 6-10/11"},
      {{{bh::field::range, "bytes=6-"}}, 206, "world", "bytes 6-10/11"},
      {{{bh::field::range, "bytes=20-"}}, 416, "invalid range: failed to overlap\n", "bytes */11"},
      {{{bh::field::range, "bytes=x"}}, 416, "invalid range\n", ""},
      {{{bh::field::range, "bytes=0-10,0-10"}}, 200, "hello world", ""},
      {{{bh::field::range, "bytes=0-4"}, {bh::field::if_range, same}},
       206,
       "hello",
       "bytes 0-4/11"},
      {{{bh::field::range, "bytes=0-4"}, {bh::field::if_range, "Sun, 06 Nov 1994 08:49:38 GMT"}},
       200,
       "hello world",
       ""},
      {{{bh::field::range, "bytes=0-4"}, {bh::field::if_range, "\"tag\""}}, 200, "hello world", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.front().second);
    const Response res = get("/a.txt", c.fields);
    EXPECT_EQ(static_cast<int>(res.status), c.status);
    EXPECT_EQ(bodyOf(res), c.body);
    EXPECT_EQ(headerOf(res, bh::field::content_range), c.contentRange);
  }

  // The lengths 2, 3 and 3 add up to 8, below 11, and merge into 0-4. One range is left, so the
  // answer is a plain 206 and not multipart.
  const Response merged = get("/a.txt", {{bh::field::range, "bytes=0-1,2-4,1-3"}});
  EXPECT_EQ(merged.status, bh::status::partial_content);
  EXPECT_EQ(bodyOf(merged), "hello");
  EXPECT_EQ(headerOf(merged, bh::field::content_range), "bytes 0-4/11");

  const Response multi = get("/a.txt", {{bh::field::range, "bytes=0-0,6-7"}});
  EXPECT_EQ(multi.status, bh::status::partial_content);
  const std::string type = headerOf(multi, bh::field::content_type);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The test cannot know the boundary beforehand, so it takes it from the header.
  const std::string b = type.substr(type.find('=') + 1);
  EXPECT_EQ(bodyOf(multi), "--" + b +
                               "\r\nContent-Range: bytes 0-0/11\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\nh\r\n--" +
                               b +
                               "\r\nContent-Range: bytes 6-7/11\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\nwo\r\n--" +
                               b + "--\r\n");
}

// A file on disk is sent as a slice of the open file, never read into memory whole.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(5 << 20);
    // The pattern repeats every 23 bytes, which fits no power of two, so a block that is repeated,
    // lost or out of place shows up as a difference.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 23);
    dir_.write("big.bin", content_);
    const auto root = share::FolderRoot::openRoot(dir_.path());
    // The next line uses the root, which is there only if opening it worked.
    ASSERT_TRUE(root) << root.error();
    handler_ = fileServer(*root);
  }
  // Declared first and so destroyed last, after the handler that reads from the folder.
  zarnik::testing::TempDir dir_;
  std::string content_;
  Handler handler_;
};

TEST_F(DiskFileTest, StreamsWholeFilesAndSingleRanges) {
  const Response whole = call(handler_, "GET", "/big.bin");
  ASSERT_TRUE(std::holds_alternative<FileSlice>(whole.body));
  EXPECT_EQ(std::get<FileSlice>(whole.body).length, content_.size());
  // Text, because the content is nothing but the letters a to w.
  EXPECT_EQ(headerOf(whole, bh::field::content_type), "text/plain; charset=utf-8");
  // Compared inside EXPECT_TRUE so that a failure does not print five megabytes.
  EXPECT_TRUE(bodyOf(whole) == content_);

  const Response part = call(handler_, "GET", "/big.bin", {{bh::field::range, "bytes=1000-1999"}});
  ASSERT_TRUE(std::holds_alternative<FileSlice>(part.body));
  EXPECT_EQ(bodyOf(part), content_.substr(1000, 1000));

  const Response several =
      call(handler_, "GET", "/big.bin", {{bh::field::range, "bytes=10-12,4194304-4194306"}});
  // This part begins 4 MiB into the file, so it is right only if its slice is read from its own
  // offset.
  EXPECT_NE(bodyOf(several).find(content_.substr(4194304, 3)), std::string::npos);

  // Ranges that touch are sent as one slice, however large.
  const Response large =
      call(handler_, "GET", "/big.bin", {{bh::field::range, "bytes=0-2999999,3000000-"}});
  // The two ranges add up to exactly the file's size and so are not refused. They merge into one
  // that covers it all, yet the answer stays a 206 because a range was asked for.
  EXPECT_EQ(large.status, bh::status::partial_content);
  EXPECT_EQ(headerOf(large, bh::field::content_range), "bytes 0-5242879/5242880");
  ASSERT_TRUE(std::holds_alternative<FileSlice>(large.body));
  EXPECT_EQ(std::get<FileSlice>(large.body).length, content_.size());
}

TEST_F(DiskFileTest, SendsEveryByteAcrossManyPiecesOnTheWire) {
  Served served(handler_);
  const auto whole = getRaw(served.port(), "/big.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content_);

  // Parts that start and end inside pieces, one spanning several, one of a single byte.
  const auto multi =
      getRaw(served.port(), "/big.bin", "Range: bytes=1000-70000,100000-100000,5000000-\r\n");
  EXPECT_EQ(multi.status, 206);
  const std::string type = multi.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The lengths follow from the request: 70000 - 1000 + 1 is 69001, and from 5000000 to the end at
  // 5242880 there are 242880 bytes.
  const std::string want =
      multipart(content_, type.substr(type.find('=') + 1), "text/plain; charset=utf-8",
                {{1000, 69001}, {100000, 1}, {5000000, 242880}});
  // The length covers the boundaries and part headers too, not just the bytes of the file.
  EXPECT_EQ(multi.header("Content-Length"), std::to_string(want.size()));
  EXPECT_TRUE(multi.body == want);

  // Starts one byte before 32 KiB and ends one byte past 96 KiB, so 64 KiB and two bytes are sent,
  // with a single byte over each edge.
  const auto part = getRaw(served.port(), "/big.bin", "Range: bytes=32767-98304\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == content_.substr(32767, 65538));
}

// A big folder's listing goes out in many pieces, each made as the socket takes more, and
// whatever the piece size the page is the same.
TEST_F(DiskFileTest, ListsABigFolderAcrossManyPieces) {
  std::filesystem::create_directory(dir_.file("many"));
  std::string want =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (int i = 0; i < 3000; ++i) {
    // Counting from 10000 keeps the numbers equally long, so the names sort in the order they are
    // made and the expected page can grow in the same loop.
    const std::string name = "name <" + std::to_string(10000 + i) + ">&.txt";
    dir_.write("many/" + name, "");
    want += "<a href=\"name%20%3C" + std::to_string(10000 + i) + "%3E%26.txt\">name &lt;" +
            std::to_string(10000 + i) + "&gt;&amp;.txt</a>\n";
  }
  want += "</pre>\n";
  // Guards the test itself: a page shorter than two pieces of 64 KiB would not show that many are
  // put together rightly.
  ASSERT_GT(want.size(), 2u * 64 * 1024);
  // Pieces of one byte cut through each link and entity, while 1 MiB takes the page in one go.
  for (const std::size_t piece : {1ul, 100ul, 64ul * 1024, 1ul << 20}) {
    // Asked anew for each size, because madeBytes runs a body to its end.
    const Response res = call(handler_, "GET", "/many/");
    ASSERT_TRUE(std::holds_alternative<MadeBody>(res.body));
    EXPECT_TRUE(madeBytes(std::get<MadeBody>(res.body), piece) == want) << piece;
  }
  Served served(handler_);
  const auto wire = getRaw(served.port(), "/many/");
  EXPECT_EQ(wire.status, 200);
  EXPECT_EQ(wire.header("Content-Length"), std::to_string(want.size()));
  EXPECT_TRUE(wire.body == want);
  const auto empty = getRaw(served.port(), "/");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("<a href=\"many/\">many/</a>\n"), std::string::npos);
}

// Files in memory behind a gate: every open waits until the test opens the gate.
class GatedFiles : public fs::FileSystem {
 public:
  Result<std::unique_ptr<fs::File>> open(std::string_view name) override {
    std::unique_lock lock(mu_);
    // Announced before the wait, so waitEntered knows that somebody stands at the gate. The wait
    // lets go of the lock, which openGate needs.
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    // The lock is still held here, so opens that have passed the gate go one at a time.
    return files_.open(name);
  }
  void waitEntered() {
    std::unique_lock lock(mu_);
    // The flag is kept, so this also returns when the open came first.
    changed_.wait(lock, [this] { return entered_; });
  }
  void openGate() {
    const std::lock_guard lock(mu_);
    // The gate is not closed again: opens that come later pass without waiting.
    open_ = true;
    changed_.notify_all();
  }

 private:
  fs::MemoryFileSystem files_{{{"a.txt", "hello"}}};
  std::mutex mu_;
  // Serves both flags, so each change wakes everyone and each waiter checks its own.
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(FileServerThreads, AFileSystemThatWaitsLeavesTheNetworkThreadFree) {
  auto files = std::make_shared<GatedFiles>();
  Router mux;
  mux.handle("GET /ping", [](Request&) -> asio::awaitable<Response> {
    co_return textResponse(bh::status::ok, "pong");
  });
  mux.handle("/", fileServer(files));
  Served served([mux = std::move(mux)](Request& req) { return mux(req); });

  testing::RawResponse waited;
  // This request hangs at the gate, so it needs a thread of its own; the test's thread has to send
  // the ping and open the gate.
  std::thread visitor([&] { waited = getRaw(served.port(), "/a.txt"); });
  // The ping proves something only once the other open is under way.
  files->waitEntered();
  // If the open ran on the network thread, no answer could come, as the gate is opened only after
  // this line.
  EXPECT_EQ(getRaw(served.port(), "/ping").body, "pong\n");
  files->openGate();
  // waited is written by the visitor's thread, so it is read only after the join.
  visitor.join();
  EXPECT_EQ(waited.body, "hello");
}

// Opens the gate while its context is being destroyed, before the services made earlier go.
class GateOpener : public asio::execution_context::service {
 public:
  using key_type = GateOpener;
  // A context finds its services by such an id, so the type must have one.
  static inline asio::execution_context::id id;
  GateOpener(asio::execution_context& ctx, std::shared_ptr<GatedFiles> files)
      : service(ctx), files_(std::move(files)) {}

 private:
  // A context shuts its services down in the reverse order of their making. Made last, this one
  // comes first and frees the held open before an earlier service can wait for it.
  void shutdown() override { files_->openGate(); }
  std::shared_ptr<GatedFiles> files_;
};

TEST(FileServerThreads, StoppingWhileTheDiskWorksLeavesNothingBehind) {
  auto files = std::make_shared<GatedFiles>();
  // Outside the block, as the visitor may still be reading while the server and its context go.
  std::thread visitor;
  {
    IoThread io;
    auto listener = listen(io.context().get_executor(), "127.0.0.1:0").value();
    auto server = Server::start(std::move(listener), fileServer(files));
    // The port is copied because the server object may be gone before this thread ends. An
    // exception that left the thread would end the whole program, hence the catch.
    visitor = std::thread([port = server->local().port()] {
      try {
        getRaw(port, "/a.txt");
      } catch (const std::exception&) {  // cut off by the stop
      }
    });
    // The stop has to meet an open that is already waiting, or nothing would be under test.
    files->waitEntered();
    server->stop();
    // The job is let go only once the network thread has ended and its context is being torn
    // down; it must come back before that context is gone.
    asio::make_service<GateOpener>(io.context(), files);
  }
  // Returns once the visitor's read has ended with an answer or a cut connection. A thread
  // destroyed without a join would end the program.
  visitor.join();
}

}  // namespace
}  // namespace zarnik::base::http
