/*
 * Checks the HAR 1.2 archive written from a list of recorded exchanges. A test fills a
 * RequestList, either from raw request and response bytes or from exchanges whose start or clock
 * it controls; archive() then renders the records with har() and parses the text back, so that the
 * assertions see what an importer would read. The first two tests share the mixed list built by
 * Rows and find its entries by position. The others build small lists for one rule each, such as
 * redirects, timings, sizes or order.
 */
#include "inspector/har.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include "base/json.hpp"
#include "brotli.hpp"
#include "captured.hpp"
#include "inspector/detail.hpp"

namespace zarnik::inspector {
namespace {

namespace bj = boost::json;

// decoded_size is an upper bound that ignores padding, so the string is cut afterwards to the
// count decode returns first. Seven bytes are twelve characters in base64: room for nine is made,
// and seven are kept.
std::string unbase64(std::string_view text) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::decoded_size(text.size()), '\0');
  out.resize(b64::decode(out.data(), text.data(), text.size()).first);
  return out;
}

// The length is given because the data holds a zero byte, where a plain C string would end. The
// first and last bytes are not valid UTF-8, so the body cannot be shown as text.
const std::string binary("\x89PNG\0\x01\xff", 7);
const std::string zipped = gzip("hello, archive");
const std::string brotlied = brotli("hello again");

// Rows of the kinds an archive must carry, oldest first.
struct Rows {
  inspector::RequestList list;
  std::int64_t post, zippedGet, cut, running, upgrade, replayed;
  // The order of the calls matters: the tests read post as entry 0 and replayed as entry 5. A new
  // row belongs at the end, and the expected count of six changes with it.
  Rows() {
    // Carries an escaped query value, two cookies, a body that is not text, and an answer with a
    // relative redirect and a cookie with an attribute.
    post = list.add("web", "127.0.0.1:3000",
                    exchangeOf("POST /up?a=1&b=%20x HTTP/1.1\r\nHost: example.test\r\n"
                               "Cookie: s=1; t=2\r\nContent-Type: image/png\r\nContent-Length: 7"
                               "\r\n\r\n" +
                                   binary,
                               "HTTP/1.1 303 See Other\r\nLocation: /done\r\n"
                               "Set-Cookie: k=v; Path=/\r\nContent-Length: 0\r\n\r\n",
                               true),
                    false);
    zippedGet = list.add("web", "127.0.0.1:3000",
                         exchangeOf("GET /z HTTP/1.1\r\nHost: example.test\r\n\r\n",
                                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Encoding: gzip\r\nContent-Length: " +
                                        std::to_string(zipped.size()) + "\r\n\r\n" + zipped,
                                    true),
                         false);
    // The body is longer than what is kept of it, so the entry must be marked while its sizes
    // still tell the whole. There is no Host header either, so the URL needs another source for
    // its host.
    cut = list.add(
        "web", "127.0.0.1:3000",
        exchangeOf("GET /big HTTP/1.1\r\n\r\n",
                   "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'a'),
                   true),
        false);
    // No answer yet and an exchange that has not finished: the archive must still give it a
    // complete entry.
    running = list.add("web", "127.0.0.1:3000", exchangeOf("GET /slow HTTP/1.1\r\n\r\n", "", false),
                       false);
    // The bytes after each head are WebSocket frames. The client's holds zero bytes, so its
    // length, 8, is given outright. Client frames carry a mask and server frames do not, which is
    // why the two differ in length although both say "hi".
    upgrade = list.add("other", "127.0.0.1:4000",
                       exchangeOf("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n\r\n" +
                                      std::string("\x81\x82\0\0\0\0hi", 8),
                                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"
                                  "\x81\x02hi",
                                  true),
                       false);
    // The last argument is what marks the row as a replay. Its answer has no Content-Length, so
    // the body is all that follows the head.
    replayed = list.add("web", "127.0.0.1:3000",
                        exchangeOf("GET /z HTTP/1.1\r\nHost: example.test\r\n\r\n",
                                   "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + brotlied),
                        true);
  }
};

bj::value archive(
    const inspector::RequestList& list,
    const inspector::PublicURL& publicURL = [](const std::string&) { return std::string(); }) {
  const std::string text = har(list.records(), publicURL);
  EXPECT_TRUE(text.ends_with("\n"));
  const auto v = base::parseJSON(text);
  EXPECT_TRUE(v) << text.substr(0, 200);
  // A failed parse is reported above without stopping the test, so there must be something to
  // return: a null value.
  return v ? *v : bj::value();
}

// What an importer of HAR 1.2 requires of every entry, with the kind of each value.
TEST(Har, EveryEntryHoldsTheRequiredFieldsWithTheirTypes) {
  Rows rows;
  const bj::value v = archive(rows.list);
  const auto& log = v.at("log");
  EXPECT_EQ(log.at("version"), "1.2");
  EXPECT_EQ(log.at("creator").at("name"), "Zarnik");
  EXPECT_TRUE(log.at("creator").at("version").is_string());
  const auto& entries = log.at("entries").as_array();
  // Stops the test on a wrong count, since an entry is read by index at the end.
  ASSERT_EQ(entries.size(), 6u) << "one entry per row";

  enum Kind { text, number, array, object };
  // A number may be an integer or a floating-point value, because is_number accepts both.
  const auto is = [](const bj::value& x, Kind k) {
    switch (k) {
      case text:
        return x.is_string();
      case number:
        return x.is_number();
      case array:
        return x.is_array();
      case object:
        return x.is_object();
    }
    return false;
  };
  // JSON Pointers, each starting at an entry. postData is not among them because an entry without
  // a request body leaves it out.
  const std::pair<const char*, Kind> fields[] = {
      {"/startedDateTime", text},         {"/time", number},
      {"/request/method", text},          {"/request/url", text},
      {"/request/httpVersion", text},     {"/request/cookies", array},
      {"/request/headers", array},        {"/request/queryString", array},
      {"/request/headersSize", number},   {"/request/bodySize", number},
      {"/response/status", number},       {"/response/statusText", text},
      {"/response/httpVersion", text},    {"/response/cookies", array},
      {"/response/headers", array},       {"/response/content", object},
      {"/response/content/size", number}, {"/response/content/mimeType", text},
      {"/response/redirectURL", text},    {"/response/headersSize", number},
      {"/response/bodySize", number},     {"/cache", object},
      {"/timings/send", number},          {"/timings/wait", number},
      {"/timings/receive", number},
  };
  for (const auto& e : entries) {
    // Names the row by its URL when a check in the loop fails.
    SCOPED_TRACE(bj::serialize(e.at("request").at("url")));
    for (const auto& [pointer, kind] : fields) {
      boost::system::error_code ec;
      // Gives a null pointer for a missing field instead of throwing, so the failure can name the
      // path.
      const bj::value* field = e.find_pointer(pointer, ec);
      ASSERT_TRUE(field) << pointer;
      EXPECT_TRUE(is(*field, kind)) << pointer;
    }
    // Holds for the unfinished row too, which has no answer to measure: its times must not be
    // negative.
    for (const char* t : {"/timings/send", "/timings/wait", "/timings/receive"}) {
      EXPECT_GE(e.at_pointer(t).to_number<double>(), 0) << t;
    }
    for (const auto& h : e.at_pointer("/request/headers").as_array()) {
      EXPECT_TRUE(h.at("name").is_string() && h.at("value").is_string());
    }
  }
  EXPECT_EQ(entries[4].at_pointer("/request/url"), "http://h/ws") << "oldest first";
}

TEST(Har, BodiesHeadsAndMarks) {
  Rows rows;
  // Only "web" has a public address. It ends with a slash and the paths begin with one, and the
  // URLs below expect a single slash between them.
  const bj::value v = archive(rows.list, [](const std::string& tunnel) {
    return tunnel == "web" ? std::string("https://demo.example.net/") : std::string();
  });
  const auto& entries = v.at("log").at("entries").as_array();
  const auto& post = entries[0];
  const auto& zippedGet = entries[1];
  const auto& cut = entries[2];
  const auto& running = entries[3];
  const auto& upgrade = entries[4];
  const auto& replayed = entries[5];

  EXPECT_EQ(post.at_pointer("/request/url"), "https://demo.example.net/up?a=1&b=%20x");
  EXPECT_EQ(post.at_pointer("/request/httpVersion"), "HTTP/1.1");
  // Names and values are decoded here, %20 to a space, while the URL above keeps the text as it
  // was sent.
  EXPECT_EQ(bj::serialize(post.at_pointer("/request/queryString")),
            R"([{"name":"a","value":"1"},{"name":"b","value":" x"}])");
  EXPECT_EQ(bj::serialize(post.at_pointer("/request/cookies")),
            R"([{"name":"s","value":"1"},{"name":"t","value":"2"}])");
  const auto& postData = post.at_pointer("/request/postData");
  EXPECT_EQ(postData.at("mimeType"), "image/png");
  // Readers send postData's text as the body: bytes that are not text stay out of it.
  EXPECT_EQ(postData.at("text"), "");
  EXPECT_FALSE(postData.as_object().contains("encoding"));
  // The bytes must come back unchanged from the extra field, since `text` is empty for them.
  EXPECT_EQ(unbase64(postData.at("_base64").as_string()), binary);
  EXPECT_EQ(postData.at("comment"), "not text: the bytes are in _base64");
  EXPECT_EQ(post.at_pointer("/request/bodySize"), 7);
  EXPECT_EQ(post.at_pointer("/response/status"), 303);
  EXPECT_EQ(post.at_pointer("/response/statusText"), "See Other");
  // The answer said only /done; the archive completes it with the tunnel's public address.
  EXPECT_EQ(post.at_pointer("/response/redirectURL"), "https://demo.example.net/done");
  // Only the name and value are listed: Path=/ must not turn up as a second cookie.
  EXPECT_EQ(bj::serialize(post.at_pointer("/response/cookies")), R"([{"name":"k","value":"v"}])");

  EXPECT_FALSE(zippedGet.at("request").as_object().contains("postData")) << "no body, no postData";
  const auto& content = zippedGet.at_pointer("/response/content");
  EXPECT_EQ(content.at("text"), "hello, archive") << "the coding undone";
  EXPECT_EQ(content.at("size"), 14);
  EXPECT_EQ(content.at("mimeType"), "text/plain");
  EXPECT_FALSE(content.as_object().contains("encoding"));
  EXPECT_FALSE(content.as_object().contains("comment"));
  // The size on the wire, compressed, whereas the content's size above counts the 14 decoded bytes
  // of "hello, archive".
  EXPECT_EQ(zippedGet.at_pointer("/response/bodySize"), static_cast<std::int64_t>(zipped.size()));

  EXPECT_EQ(cut.at_pointer("/response/content/comment"), "truncated");
  EXPECT_EQ(cut.at_pointer("/response/content/size"), 200000) << "all of it, not the part kept";
  EXPECT_EQ(cut.at_pointer("/response/bodySize"), 200000);
  EXPECT_EQ(cut.at_pointer("/request/url"), "https://demo.example.net/big");

  EXPECT_EQ(running.at("comment"), "running");
  EXPECT_EQ(running.at_pointer("/response/status"), 0);
  // HAR's value for a size that is not known, as there is no head yet.
  EXPECT_EQ(running.at_pointer("/response/headersSize"), -1);
  // The truncated mark sits on the content, the running mark on the entry itself. One must not
  // appear in the place of the other.
  EXPECT_FALSE(cut.as_object().contains("comment"));

  EXPECT_EQ(upgrade.at_pointer("/request/url"), "http://h/ws") << "tunnel not online: its Host";
  EXPECT_EQ(upgrade.at_pointer("/response/status"), 101);
  EXPECT_EQ(upgrade.at_pointer("/response/content/text"), "");
  // The frames after the switch are no body of either message.
  EXPECT_FALSE(upgrade.at("request").as_object().contains("postData"));
  EXPECT_EQ(upgrade.at_pointer("/request/bodySize"), 0);
  EXPECT_EQ(upgrade.at_pointer("/response/bodySize"), 0);
  const auto& messages = upgrade.at("_webSocketMessages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  // The client's frame comes first, then the server's. Both must give the same text, so the
  // client's mask has to be undone.
  for (const auto& [m, type] : {std::pair{messages[0], "send"}, {messages[1], "receive"}}) {
    EXPECT_EQ(m.at("type"), type);
    EXPECT_EQ(m.at("opcode"), 1);
    EXPECT_EQ(m.at("data"), "hi");
    // Stricter than the number check in the test above: an integer fails here.
    EXPECT_TRUE(m.at("time").is_double());
  }

  EXPECT_EQ(replayed.at("_replay"), true);
  EXPECT_EQ(replayed.at_pointer("/response/content/text"), "hello again") << "br undone";
  EXPECT_FALSE(upgrade.as_object().contains("_replay"));
  // The extra keys are left out where they do not apply, not written as false or as an empty
  // array.
  for (const auto* e : {&post, &zippedGet, &cut, &running}) {
    EXPECT_FALSE(e->as_object().contains("_replay"));
    EXPECT_FALSE(e->as_object().contains("_webSocketMessages"));
  }
}

// A redirect's target is absolute whatever form the answer gave it in.
TEST(Har, RedirectsAreAbsolute) {
  const std::pair<const char*, const char*> cases[] = {
      {"/done", "https://demo.example.net/done"},
      {"next?x=1", "https://demo.example.net/a/next?x=1"},
      {"../up", "https://demo.example.net/up"},
      {"//other.example.org/p", "https://other.example.org/p"},
      {"http://else.example/q", "http://else.example/q"},
  };
  for (const auto& [location, want] : cases) {
    SCOPED_TRACE(location);
    inspector::RequestList list;
    list.add(
        "web", "127.0.0.1:3000",
        exchangeOf("GET /a/b HTTP/1.1\r\n\r\n", std::string("HTTP/1.1 302 Found\r\nLocation: ") +
                                                    location + "\r\nContent-Length: 0\r\n\r\n"),
        false);
    // The public address has no slash at its end here, unlike in the test above; both forms must
    // join to the same URL.
    const bj::value v =
        archive(list, [](const std::string&) { return "https://demo.example.net"; });
    EXPECT_EQ(v.at("log").at("entries").as_array().back().at_pointer("/response/redirectURL"),
              want);
  }
}

// The request's own time, the service's and the answer's, measured by the exchange's clock.
TEST(Har, TimingsAreMeasured) {
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The exchange reads the time through a reference to `now`, so time passes only where the test
  // adds to it, and `now` must outlive the exchange's use of the clock.
  auto x =
      std::make_shared<capture::Exchange>(std::chrono::system_clock::now(), [&] { return now; });
  capture::ExchangeRecorder record(x);
  // The steps add up as follows. Sending takes 2 + 18 = 20 ms, as the request's four-byte body is
  // whole only with "cd". Waiting takes the next 30 ms. Receiving takes 25 + 5 = 30 ms. The sum is
  // the entry's time, 80 ms.
  now += 2ms;
  record.request("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
  now += 18ms;
  record.request("cd");
  now += 30ms;
  record.response("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok");
  now += 25ms;
  record.response("ok");
  now += 5ms;
  x->finish();
  inspector::RequestList list;
  list.add("t", "h:1", x, false);
  const bj::value v = archive(list);
  const auto& e = v.at("log").at("entries").at(0);
  EXPECT_EQ(e.at("time").to_number<double>(), 80);
  const auto& t = e.at("timings");
  EXPECT_EQ(t.at("send").to_number<double>(), 20) << "to the request's last byte";
  EXPECT_EQ(t.at("wait").to_number<double>(), 30) << "to the answer's first byte";
  // Runs to finish(), not to the last byte of the body, which came 5 ms earlier.
  EXPECT_EQ(t.at("receive").to_number<double>(), 30);
}

// A body's size is all it decodes to, past what the archive shows of it.
TEST(Har, ContentSizeIsTheWholeDecodedBody) {
  // Three times the limit, so that a size taken from the shown text would differ from the real
  // one.
  const std::string text(3 * inspector::kBodyLimit, 'x');
  inspector::RequestList list;
  // Both codings are tried, as the whole length must be counted past the limit whichever decoder
  // is used.
  for (const auto& [coding, data] : {std::pair{"gzip", gzip(text)}, {"br", brotli(text)}}) {
    list.add(
        "t", "h:1",
        exchangeOf("GET / HTTP/1.1\r\n\r\n", std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") +
                                                 coding + "\r\n\r\n" + data),
        false);
  }
  const bj::value v = archive(list);
  for (const auto& e : v.at("log").at("entries").as_array()) {
    const auto& content = e.at("response").at("content");
    EXPECT_EQ(content.at("size"), static_cast<std::int64_t>(text.size()));
    // The text stops at the limit although the size above reports three times as much.
    EXPECT_EQ(content.at("text").as_string().size(), inspector::kBodyLimit);
    EXPECT_EQ(content.at("comment"), "truncated");
  }
}

// Bodies that expand a great deal fill one export only up to its bound; the rest are left out
// and marked, so that the archive stays a size the program can hold.
TEST(Har, OneExportCarriesBoundedBodies) {
  const std::string expanding = gzip(std::string(inspector::kBodyLimit, 'a'));
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(expanding.size()) + "\r\n\r\n" + expanding;
  inspector::RequestList list;
  // Two rows more than the export has room for: the bound is 32 bodies of kBodyLimit bytes.
  for (int i = 0; i < 34; ++i)
    list.add("t", "h:1", exchangeOf("GET / HTTP/1.1\r\n\r\n", response), false);
  const bj::value v = archive(list);
  std::vector<std::size_t> shown;
  for (const auto& e : v.at("log").at("entries").as_array()) {
    const auto& content = e.at("response").at("content");
    EXPECT_EQ(content.at("comment"), "truncated");
    // The size is still reported for the entries whose text was left out.
    EXPECT_EQ(content.at("size"), static_cast<std::int64_t>(inspector::kBodyLimit));
    shown.push_back(content.at("text").as_string().size());
  }
  // Expects 32 full texts and then two empty ones. The room is spent in the archive's order,
  // oldest first, so the last entries are the ones that lose their text.
  std::vector<std::size_t> want(32, inspector::kBodyLimit);
  want.resize(34, 0);
  EXPECT_EQ(shown, want);
}

// Oldest first by start, and in the order they were added when they started on the same tick.
TEST(Har, EntriesRunInTheOrderTheyBegan) {
  const auto now = std::chrono::system_clock::now();
  // Added out of order on purpose: the earliest start comes last, and the first two share one time
  // point. Sorting by start alone is not enough, as equal starts must also keep the order in which
  // they were added.
  const std::pair<std::chrono::system_clock::time_point, const char*> rows[] = {
      {now, "/second"}, {now, "/third"}, {now - std::chrono::seconds(1), "/first"}};
  inspector::RequestList list;
  for (const auto& [start, path] : rows) {
    auto x = std::make_shared<capture::Exchange>(start, nullptr);
    // The recorder is a temporary that lives for this statement only. It writes a request and no
    // answer, which is enough for a URL.
    capture::ExchangeRecorder(x).request(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    x->finish();
    list.add("t", "h:1", x, false);
  }
  std::vector<std::string> urls;
  const bj::value v = archive(list);
  for (const auto& e : v.at("log").at("entries").as_array())
    urls.emplace_back(e.at_pointer("/request/url").as_string());
  // The requests have no Host header and the tunnel no public address, so the host is the
  // service's, h:1.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h:1/first", "http://h:1/second",
                                            "http://h:1/third"}));
}

TEST(Har, AnEmptyListIsAnArchiveWithoutEntries) {
  inspector::RequestList list;
  const bj::value v = archive(list);
  // The key must be present even with no rows: at() does not accept a missing one.
  EXPECT_TRUE(v.at("log").at("entries").as_array().empty());
}

}  // namespace
}  // namespace zarnik::inspector
