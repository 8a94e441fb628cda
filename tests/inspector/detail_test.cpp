/*
 * Checks how a captured exchange becomes the detail shown to the user. Most tests feed raw HTTP
 * bytes through recordOf, call detail() on the record and compare its lines, headers, bodies and
 * notes, some also as JSON. The later ones call the helpers directly: part, body, decodeBody,
 * trimRune, displayPath and mediaType. Two bounds meet here and must not be confused: the capture
 * may keep only the start of a message, and kBodyLimit caps what is shown after decoding. Both
 * lead to the same note, partNote.
 */
#include "inspector/detail.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "brotli.hpp"
#include "captured.hpp"
#include "inspector/captured_message.hpp"

namespace zarnik::inspector {
namespace {

using capture::Exchange;
using namespace std::string_literals;

// Uzbek for "the beginning is shown, the rest is too large"; expected wherever a body is cut or
// reaches the display limit.
const std::string partNote = "boshi ko'rsatildi, davomi juda katta";

// Text that gzip cannot shrink much.
std::string noisyText(std::size_t n) {
  std::string s(n, ' ');
  std::uint32_t v = 12345;
  // A linear congruential generator with a fixed seed, so the text is the same on each run. The
  // unsigned product wraps at 32 bits by design, and the letter comes from bits 16 and up because
  // the low bits of such a generator repeat quickly.
  for (auto& c : s) {
    v = v * 1103515245 + 12345;
    c = static_cast<char>('a' + (v >> 16) % 26);
  }
  return s;
}

// A finished record whose sides passed as given; the capture keeps what it keeps.
Record recordOf(std::string_view request, std::string_view response) {
  Record r;
  r.id = 1;
  r.x = exchangeOf(request, response);
  return r;
}

const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(Detail, ShowsBodiesOrSaysWhyNot) {
  // Large and hard to compress, so that its gzip and brotli forms still exceed what the capture
  // keeps.
  const auto bigText = noisyText(300000);
  // Repeats one letter, so it compresses to very little: the capture holds it whole and only the
  // display limit comes into play.
  const auto half = std::string(inspector::kBodyLimit, 'a');
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    std::string body;  // of the response
    std::string note;
  };
  // An empty body with an empty note means there was nothing to show; an empty body with a note
  // means there was something that cannot be shown. The rows with a zero byte need the s suffix,
  // since a plain literal turned into a string would stop at that byte.
  const Case cases[] = {
      {"plain text", get, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", ""},
      {"gzip cut by the capture", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip(bigText), "<prefix>", partNote},
      {"exactly the display limit after decoding", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip(half), half, partNote},
      {"GZIP in capitals", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: 100\r\n\r\n" + gzip("hi"),
       "hi", ""},
      {"br", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: Br\r\n\r\n" + brotli("hello, brotli"),
       "hello, brotli", ""},
      {"br cut by the capture", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + brotli(bigText), "<prefix>", partNote},
      {"br of exactly the display limit", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n" + brotli(half), half, partNote},
      {"br without a body", get, "HTTP/1.1 304 Not Modified\r\nContent-Encoding: br\r\n\r\n",
       "", "siqilgan ma'lumot o'qilmadi"},
      {"br that is not br", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 4\r\n\r\n\xff\xff\xff\xff", "",
       "siqilgan ma'lumot o'qilmadi"},
      {"a coding not undone", get, "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\n\r\n\x28\xb5",
       "", "siqilgan (zstd), ko'rsatib bo'lmaydi"},
      {"a list of codings", get, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, br\r\n\r\nxx", "",
       "siqilgan (gzip, br), ko'rsatib bo'lmaydi"},
      {"gzip without a body", get, "HTTP/1.1 304 Not Modified\r\nContent-Encoding: gzip\r\n\r\n",
       "", "siqilgan ma'lumot o'qilmadi"},
      {"gzip that is not gzip", get,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", "",
       "siqilgan ma'lumot o'qilmadi"},
      {"zero byte with a type", get,
       "HTTP/1.1 200 OK\r\nContent-Type: image/PNG; q=1\r\n\r\nab\0cd"s, "",
       "matn emas (image/png)"},
      {"zero byte without a type", get, "HTTP/1.1 200 OK\r\n\r\nab\0cd"s, "", "matn emas ()"},
      {"not UTF-8", get, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n\xff\xfe", "",
       "matn emas (text/plain)"},
      {"empty body", get, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
      {"switching protocols", get,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi", "",
       "WebSocket ulanishi, xabarlar alohida ko'rsatiladi"},
      {"answer to HEAD", "HEAD / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       "", ""},
      {"chunked", get,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
       "world\r\n0\r\n\r\n",
       "hello world", ""},
      {"to the end of the bytes", get, "HTTP/1.0 200 OK\r\n\r\nuntil close", "until close", ""},
      {"length larger than what came", get, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nab", "ab",
       ""},
      // A head may announce any length; only what came is held.
      {"length far beyond memory", get,
       "HTTP/1.1 200 OK\r\nContent-Length: 47777777777777\r\n\r\nab", "ab", ""},
      {"cut inside a character", get, "HTTP/1.1 200 OK\r\n\r\nk\xc3\xb6k\xe2\x82",
       "k\xc3\xb6k\xe2\x82", ""},
      {"head not complete", get, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "", ""},
      {"a field longer than a field may be", get,
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\nContent-Length: 2\r\n\r\nab",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = recordOf(c.request, c.response).detail();
    // How much text comes out of a cut stream depends on the compressor's blocks, so the row asks
    // only for a true beginning of the text and for more than 1000 bytes of it.
    if (c.body == "<prefix>") {
      EXPECT_GT(d.response.body.size(), 1000u);
      EXPECT_TRUE(bigText.starts_with(d.response.body));
    } else {
      // Compared inside EXPECT_TRUE so that a failure prints the size and not a body of many
      // thousand letters.
      EXPECT_TRUE(d.response.body == c.body) << d.response.body.size() << " bytes";
    }
    EXPECT_EQ(d.response.note, c.note);
  }
}

TEST(Detail, HoldsBothSidesOfOneSnapshot) {
  const std::string request =
      "POST /form?x=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
      "Content-Length: 9\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n{\"a\":\"b\"}";
  const std::string response = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
  auto r = recordOf(request, response);
  r.tunnel = "tun";
  const auto d = r.detail();
  EXPECT_EQ(d.id, 1);
  EXPECT_EQ(d.path, "/form?x=1");
  EXPECT_EQ(d.status, 201);
  // Taken from the X-Forwarded-For header, the only place in this record that holds an address.
  EXPECT_EQ(d.ip, "203.0.113.7");
  EXPECT_TRUE(d.canReplay);
  EXPECT_EQ(d.request.line, "POST /form?x=1 HTTP/1.1");
  EXPECT_EQ(d.request.headers.size(), 4u);
  EXPECT_EQ(d.request.body, "{\"a\":\"b\"}");
  EXPECT_EQ(d.request.note, "");
  EXPECT_EQ(d.response.line, "HTTP/1.1 201 Created");
  EXPECT_EQ(d.response.body, "ok");

  const auto v = toJSON(d);
  std::vector<std::string> keys;
  // The vectors are compared in order, so this pins the order of the keys as well as their names.
  // There is no "websocket" key here; it belongs to an upgraded exchange.
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tunnel", "time", "method", "path", "status",
                                            "ms", "size", "ip", "done", "replay", "service_ms",
                                            "request", "response", "can_replay", "request_whole"}));
  EXPECT_EQ(base::encodeAPI(v.at("response")),
            "{\"line\":\"HTTP/1.1 201 Created\",\"headers\":[[\"Content-Length\",\"2\"]],"
            "\"body\":\"ok\",\"note\":\"\"}\n");
}

// A WebSocket frame of a short payload; a visitor's is masked with a zero key, which leaves the
// payload as it is.
std::string wsFrame(unsigned first, std::string_view payload, bool fromVisitor) {
  // The second byte holds the mask bit and the length in its low seven bits, which works up to 125
  // bytes; larger values announce a longer length field. A visitor's "hi" becomes 0x81, 0x82, four
  // mask bytes and the two letters.
  std::string out{static_cast<char>(first),
                  static_cast<char>((fromVisitor ? 0x80 : 0) | payload.size())};
  if (fromVisitor) out.append(4, '\0');
  return out.append(payload);
}

// The messages both ways, each placed in time by the write that carried its first byte.
TEST(Detail, AnUpgradedExchangeListsItsMessagesBothWays) {
  using namespace std::chrono_literals;
  // A clock moved by hand: the exchange reads now through the reference in its lambda, so each +=
  // below shifts the time of the writes that follow. The steps 5, 7, 8 and 10 add up to the
  // expected 5, 12, 20 and 30 ms.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Record r;
  r.id = 4;
  r.x = std::make_shared<capture::Exchange>(std::chrono::system_clock::now(), [&] { return now; });
  capture::ExchangeRecorder record(r.x);
  record.request("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n");
  now += 5ms;
  record.response("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" +
                  wsFrame(0x81, "hello", false));
  now += 7ms;
  record.request(wsFrame(0x81, "hi", true));
  now += 8ms;
  // Two messages in one write, the second cut short by the end of the capture so far.
  record.response(wsFrame(0x82, std::string_view("\x00\x01\x02", 3), false) +
                  wsFrame(0x81, "par", false).substr(0, 4));
  now += 10ms;
  // A close frame starts with a two-byte code, high byte first: 0x03e8 is 1000. The reason follows
  // it, so the size is 5 while the text is only "bye". The literal is split because the hex escape
  // would otherwise swallow the b.
  record.request(wsFrame(0x88,
                         "\x03\xe8"
                         "bye",
                         true));

  const auto v = toJSON(r.detail());
  EXPECT_EQ(v.at("status"), 101);
  EXPECT_EQ(v.at("response").at("note"), "WebSocket ulanishi, xabarlar alohida ko'rsatiladi");
  const auto& ws = v.at("websocket");
  EXPECT_EQ(
      base::encodeAPI(ws.at("visitor")),
      R"({"messages":[)"
      R"({"kind":"text","size":2,"text":"hi","code":0,"compressed":false,"whole":true,"ms":12},)"
      R"({"kind":"close","size":5,"text":"bye","code":1000,"compressed":false,"whole":true,)"
      R"("ms":30}],"unlisted":0,"end":"closed"})"
      "\n");
  // The last frame announces three bytes, but substr(0, 4) leaves its two header bytes and "pa".
  // Its size therefore stays 3, its text is "pa", whole is false and the side ends as "cut". It
  // shares the 20 ms of the binary message because both came in one write.
  EXPECT_EQ(base::encodeAPI(ws.at("service")),
            R"({"messages":[)"
            R"({"kind":"text","size":5,"text":"hello","code":0,"compressed":false,"whole":true,)"
            R"("ms":5},)"
            R"({"kind":"binary","size":3,"text":"","code":0,"compressed":false,"whole":true,)"
            R"("ms":20},)"
            R"({"kind":"text","size":3,"text":"pa","code":0,"compressed":false,"whole":false,)"
            R"("ms":20}],"unlisted":0,"end":"cut"})"
            "\n");
}

TEST(Detail, ARequestCutByTheCaptureSaysSo) {
  const std::string request =
      "POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x');
  const auto d = recordOf(request, "").detail();
  EXPECT_EQ(d.request.note, partNote);
  // The part that was kept is still shown, but it is not the request as sent, so neither a replay
  // nor raw bytes are offered.
  EXPECT_FALSE(d.request.body.empty());
  EXPECT_FALSE(d.canReplay);
  EXPECT_FALSE(d.requestWhole);
  EXPECT_FALSE(d.request.raw);
}

// The bytes a replay or a command sends come with the detail whenever the text shown is not them.
TEST(Detail, ARequestBodyNotShownAsItIsComesAsItTravels) {
  // The length is given because the bytes contain zeros, at which the constructor would otherwise
  // stop. It is also the 17 of the Content-Length below and the hexadecimal 11 of the chunk.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
  const std::string zipped = gzip("{\"a\":1}");
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> raw;
  };
  // Raw bytes are the body without its transfer framing but with its content coding left on: the
  // chunked row expects the bare 17 bytes, the gzip row the bytes still compressed. Plain text and
  // an empty body need none, as the shown text already equals them.
  const Case cases[] = {
      {"text as it is", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", std::nullopt},
      {"no body", get, std::nullopt},
      {"not text",
       "POST / HTTP/1.1\r\nContent-Type: image/png\r\nContent-Length: 17\r\n\r\n" + png, png},
      {"chunked, not text",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n" + png + "\r\n0\r\n\r\n", png},
      {"compressed text",
       "POST / HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(zipped.size()) + "\r\n\r\n" + zipped,
       zipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = recordOf(c.request, "").detail();
    EXPECT_TRUE(d.requestWhole);
    EXPECT_EQ(d.request.raw, c.raw);
    const auto v = toJSON(d);
    EXPECT_EQ(v.at("request_whole"), true);
    // The key is left out, not set to null, when the shown text is enough. Where present it holds
    // base64, since JSON strings cannot carry arbitrary bytes.
    const auto* raw = v.at("request").as_object().if_contains("raw");
    EXPECT_EQ(raw != nullptr, c.raw.has_value());
    // The check above does not end the test, so this guards against a null pointer or an empty
    // optional after a mismatch.
    if (raw && c.raw) {
      EXPECT_EQ(raw->as_string(), base::base64(*c.raw));
    }
  }
}

TEST(Detail, ARowHoldingRequestsItDoesNotShowSaysSo) {
  // Content-Length 2 ends the first body after "hi", so the DELETE is a second request in the same
  // bytes.
  const std::string request = "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiDELETE /x HTTP/1.1\r\n\r\n";
  for (const std::uint64_t more : {0, 1, 40}) {
    SCOPED_TRACE(more);
    auto r = recordOf(request, "");
    r.x->markUnsplit(more);
    const auto d = r.detail();
    EXPECT_EQ(d.path, "/a");
    // With a count of 0 the note says only that the rest was not split into separate requests;
    // otherwise it gives the number, so 40 reads as 40 more requests without rows of their own.
    EXPECT_EQ(d.request.note, more == 0 ? "davomi alohida so'rovlarga ajratilmadi"
                                        : "yana " + std::to_string(more) +
                                              " ta so'rov alohida qatorlarga ajratilmadi");
    // The first request is complete in itself, yet the row as a whole is not, and that alone rules
    // out a replay.
    EXPECT_FALSE(d.canReplay);
    EXPECT_FALSE(d.requestWhole);
  }
}

TEST(Detail, ARequestWithABrokenTargetKeepsOnlyItsLines) {
  const auto d = recordOf("POST /%zz HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi",
                          "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad")
                     .detail();
  // "%zz" is not a valid escape, so the request is not accepted as one: method and body stay empty
  // although "hi" arrived. The first line and the header are kept as they were sent, and the
  // response is read as usual.
  EXPECT_EQ(d.method, "");
  EXPECT_EQ(d.request.line, "POST /%zz HTTP/1.1");
  EXPECT_EQ(d.request.headers.size(), 1u);
  EXPECT_EQ(d.request.body, "");
  EXPECT_EQ(d.response.body, "bad");
}

TEST(Detail, NothingAnsweredYet) {
  const auto d = recordOf(get, "").detail();
  // A side without bytes still has all four keys with empty values, so a reader of the JSON needs
  // no special case for a pending answer.
  EXPECT_EQ(base::encodeAPI(toJSON(d.response)),
            "{\"line\":\"\",\"headers\":[],\"body\":\"\",\"note\":\"\"}\n");
}

TEST(Detail, TheUnfinishedCharacterComesOutAsReplacements) {
  // The two bytes begin a three-byte character. The detail keeps them as they are; the JSON
  // encoder then replaces each byte on its own, which gives two replacement characters.
  const auto d = recordOf(get, "HTTP/1.1 200 OK\r\n\r\nab\xe2\x82").detail();
  EXPECT_EQ(base::encodeAPI(boost::json::value(d.response.body)), "\"ab\\ufffd\\ufffd\"\n");
}

TEST(Part, SplitsHeaderLinesAsTheyStand) {
  const auto p = part(
      "GET / HTTP/1.1\r\nX-A:   spaced value \t\r\nNoColon\r\nName :v\r\nX-A: again\r\n"
      " folded: line\r\nEmpty:\r\nURL: http://h:1/\r\n\r\nBody: not a header");
  EXPECT_EQ(p.line, "GET / HTTP/1.1");
  // A line is split at its first colon, so the URL keeps the colons in its value. Spaces are
  // trimmed from values but not from names, repeated names stay in order, a line without a colon
  // is dropped, and the blank line ends the headers. A line starting with a space counts as a
  // header of its own, not as the continuation of the one before.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"X-A", "spaced value"}, {"Name ", "v"}, {"X-A", "again"},
      {" folded", "line"},     {"Empty", ""},  {"URL", "http://h:1/"}};
  EXPECT_EQ(p.headers, want);
  EXPECT_EQ(p.body, "");
}

TEST(Body, TheLimitAndTheTruncatedFlag) {
  struct Case {
    const char* name;
    std::size_t size;
    bool truncated;
    std::string note;
    std::size_t shown;
  };
  // The note begins at the limit itself: a body of exactly kBodyLimit bytes is shown in full and
  // still carries it, while one byte less does not. The truncated flag brings the note at whatever
  // size, even with nothing to show.
  const Case cases[] = {
      {"under the limit", inspector::kBodyLimit - 1, false, "", inspector::kBodyLimit - 1},
      {"at the limit", inspector::kBodyLimit, false, partNote, inspector::kBodyLimit},
      {"over the limit", inspector::kBodyLimit + 10, false, partNote, inspector::kBodyLimit},
      {"captured in part", 10, true, partNote, 10},
      {"nothing, captured in part", 0, true, partNote, 0},
      {"nothing", 0, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = body(std::string(c.size, 'a'), "", "text/plain", c.truncated);
    EXPECT_EQ(b.note, c.note);
    EXPECT_EQ(b.body.size(), c.shown);
  }
}

// Whatever the input expands to, the work stops at the bounds: what is kept at the display limit,
// what is counted at the count given.
TEST(Body, ABombStopsAtTheLimits) {
  // Twenty MiB of one letter, which both codings shrink to a tiny input; the bounds must hold for
  // the output and not for what came in.
  const std::string flood(20 << 20, 'a');
  for (const auto& [coding, bomb] : {std::pair{"gzip", gzip(flood)}, {"br", brotli(flood)}}) {
    SCOPED_TRACE(coding);
    const auto b = body(bomb, coding, "", false);
    EXPECT_EQ(b.body.size(), inspector::kBodyLimit);
    EXPECT_EQ(b.note, partNote);
    // Keeping and counting have separate bounds: the kept bytes end at kBodyLimit while the count
    // runs on to exactly 3 << 20, or 3145728, and stops there far short of the full 20 MiB.
    const auto counted = decodeBody(bomb, coding, 3 << 20);
    EXPECT_EQ(counted.bytes.size(), inspector::kBodyLimit);
    EXPECT_EQ(counted.size, 3u << 20);
  }
}

TEST(Body, TheDecodedSizeIsCountedPastTheDisplayLimit) {
  const std::string text = noisyText(900000);
  const std::pair<const char*, std::string> codings[] = {
      {"gzip", gzip(text)}, {"br", brotli(text)}, {"", text}};
  for (const auto& [coding, data] : codings) {
    SCOPED_TRACE(coding);
    // The bound of 4 << 20 is 4194304, well above the 900000 bytes of text, so the size is exact
    // here. The empty coding takes the same path with the data as it is.
    const auto d = decodeBody(data, coding, 4 << 20);
    EXPECT_EQ(d.size, text.size());
    EXPECT_TRUE(d.bytes == text.substr(0, inspector::kBodyLimit));
  }
}

TEST(Body, ConcatenatedGzipMembersAndTrailingGarbage) {
  // The gzip format allows several members in a row, and their outputs are joined. Bytes after a
  // member that do not start another are ignored and do not spoil what was already decoded.
  EXPECT_EQ(body(gzip("one ") + gzip("two"), "gzip", "", false).body, "one two");
  EXPECT_EQ(body(gzip("one") + "junk", "gzip", "", false).body, "one");
}

TEST(TrimRune, DropsOnlyAnUnfinishedValidCharacter) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The tail goes only if more bytes could still complete it. "\xe2\x82" could become a three-byte
  // character and is dropped; "\xe0\x80" never could, because E0 must be followed by A0 to BF, so
  // it stays. In the same way ED allows only 80 to 9F next and F4 only 80 to 8F. Invalid bytes are
  // kept because they are real content, not a result of cutting.
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"empty", "", ""},
      {"whole two-byte character", "a\xc3\xb6", "a\xc3\xb6"},
      {"first of two bytes", "a\xc3", "a"},
      {"two of three bytes", "a\xe2\x82", "a"},
      {"one of three bytes", "a\xe2", "a"},
      {"three of four bytes", "a\xf0\x9f\x98", "a"},
      // leads that allow only the upper or only the lower continuation bytes next
      {"lead E0 alone", "a\xe0", "a"},
      {"lead ED alone", "a\xed", "a"},
      {"lead F0 alone", "a\xf0", "a"},
      {"lead F4 alone", "a\xf4", "a"},
      {"invalid lead byte", "a\xff", "a\xff"},
      {"overlong lead", "a\xc0", "a\xc0"},
      {"second byte out of range after E0", "a\xe0\x80", "a\xe0\x80"},
      {"surrogate start", "a\xed\xa0", "a\xed\xa0"},
      {"beyond U+10FFFF", "a\xf4\x90", "a\xf4\x90"},
      {"continuation bytes only", "\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80"},
      {"too many continuation bytes", "a\xc3\xb6\xb6", "a\xc3\xb6\xb6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspector::trimRune(c.in), c.out);
  }
}

TEST(DisplayPath, KeepsAProperEscapingAndEscapesTheRestAgain) {
  // A path whose characters are all allowed stays letter for letter, even with needless escapes
  // such as "%41". One disallowed character makes the whole path be decoded and escaped anew: the
  // bar in "/it's|%2F" turns "%2F" into a plain slash and the quote into "%27", though a quote
  // alone is left as it is. The query is not touched, so "c=d e" keeps its space.
  const struct {
    const char* method;
    std::string target;
    // Broken escapes, control bytes, an empty target and a relative path give no value. An
    // absolute address is reduced to its path and query, or to "/" when it has no path.
    std::optional<std::string> path;  // empty: no request may carry the target
  } cases[] = {
      {"GET", "/a/b?c=d e", "/a/b?c=d e"},
      {"GET", "/a%2Fb%41", "/a%2Fb%41"},
      {"GET", "/[x]:@!$&'()*+,;=~", "/[x]:@!$&'()*+,;=~"},
      {"GET", "/a b", "/a%20b"},
      {"GET", "/it's|%2F", "/it%27s%7C/"},
      {"GET", "/caf\xc3\xa9", "/caf%C3%A9"},
      {"GET", "/%4", std::nullopt},
      {"GET", "/%", std::nullopt},
      {"GET", "/%zz", std::nullopt},
      {"GET", "/a\x01", std::nullopt},
      {"GET", "a/b", std::nullopt},
      {"GET", "", std::nullopt},
      {"GET", "http://h", "/"},
      {"GET", "http://h/x%20y?q", "/x%20y?q"},
      {"GET", "mailto:x", "/"},
      {"OPTIONS", "*", "*"},
      {"CONNECT", "h:443", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inspector::displayPath(c.method, c.target), c.path) << c.method << " " << c.target;
  }
}

TEST(MediaType, TypeAndSubtypeInLowerCase) {
  // Parameters after the semicolon and outer spaces are dropped. A missing half around the slash
  // or a second word makes the whole type empty, while a single word without a slash is accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"text/html; charset=utf-8", "text/html"},
      {"  Image/PNG ", "image/png"},
      {"application/json;", "application/json"},
      {"", ""},
      {"text/", ""},
      {"text/html extra", ""},
      {"/html", ""},
      {"single", "single"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(inspector::mediaType(in), out) << in;
}

}  // namespace
}  // namespace zarnik::inspector
