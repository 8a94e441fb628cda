#include "inspector/edited_request.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json.hpp"

namespace zarnik::inspector {
namespace {

namespace bj = boost::json;

struct Built {
  bool edited = false;
  std::string bytes;
  std::string error;
};

Built build(std::string_view json) {
  bj::value v;
  EXPECT_FALSE(base::parseJSON(json, v)) << json;
  Built out;
  inspector::EditedRequest r;
  if (base::Error err = fromJSON(v.as_object(), r, out.edited)) {
    out.error = err.text();
    return out;
  }
  auto [bytes, err] = requestBytes(r);
  out.bytes = std::move(bytes);
  if (err) out.error = err.text();
  return out;
}

TEST(EditedRequest, BuildsTheRequestAndSetsItsFraming) {
  struct Case {
    const char* name;
    std::string json;
    std::string bytes;
  };
  const Case cases[] = {
      {"headers in order, length of the body in bytes",
       R"({"method":"PUT","path":"/x?y=1","headers":[["Host","h"],["X-A","1"],["x-a","2"]],)"
       R"("body":"t\u00e9st"})",
       "PUT /x?y=1 HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\nContent-Length: "
       "5\r\n\r\nt\xc3\xa9st"},
      {"the user's framing is dropped",
       R"({"method":"POST","path":"/","headers":[["content-length","99"],)"
       R"(["Transfer-Encoding","chunked"],["Host","h"]],"body":"ab"})",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab"},
      {"no headers, no body", R"({"method":"GET","path":"/"})",
       "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"asterisk form and keys in any case", R"({"METHOD":"OPTIONS","Path":"*"})",
       "OPTIONS * HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"a value keeps its tab and its spaces",
       R"({"method":"GET","path":"/","headers":[["A"," b\tc "]]})",
       "GET / HTTP/1.1\r\nA:  b\tc \r\nContent-Length: 0\r\n\r\n"},
      {"a value with characters past ASCII",
       R"({"method":"GET","path":"/%C3%A9","headers":[["A","caf\u00e9"]]})",
       "GET /%C3%A9 HTTP/1.1\r\nA: caf\xc3\xa9\r\nContent-Length: 0\r\n\r\n"},
      {"a method and a path at their limits",
       R"({"method":")" + std::string(kMethodLimit, 'M') + R"(","path":"/)" +
           std::string(kPathLimit - 1, 'p') + R"("})",
       std::string(kMethodLimit, 'M') + " /" + std::string(kPathLimit - 1, 'p') +
           " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Built b = build(c.json);
    EXPECT_EQ(b.error, "");
    EXPECT_TRUE(b.edited);
    EXPECT_EQ(b.bytes, c.bytes);
  }
}

TEST(EditedRequest, RefusesWhatWouldChangeTheRequestsShape) {
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  };
  const Case cases[] = {
      {"empty method", R"({"method":"","path":"/"})", "so'rov usuli noto'g'ri"},
      {"space in the method", R"({"method":"GET /x HTTP/1.1\r\n","path":"/"})",
       "so'rov usuli noto'g'ri"},
      {"separator in the method", R"({"method":"G(T","path":"/"})", "so'rov usuli noto'g'ri"},
      {"relative path", R"({"method":"GET","path":"x"})", "so'rov yo'li noto'g'ri"},
      {"space in the path", R"({"method":"GET","path":"/a b"})", "so'rov yo'li noto'g'ri"},
      {"line break in the path", R"({"method":"GET","path":"/a\r\nX: 1"})",
       "so'rov yo'li noto'g'ri"},
      {"delete in the path", R"({"method":"GET","path":"/a\u007f"})", "so'rov yo'li noto'g'ri"},
      {"raw characters past ASCII in the path", R"({"method":"GET","path":"/caf\u00e9"})",
       "so'rov yo'li noto'g'ri"},
      {"a method past its limit",
       R"({"method":")" + std::string(10000, 'M') + R"(","path":"/"})", "so'rov usuli juda uzun"},
      {"a path past its limit",
       R"({"method":"GET","path":"/)" + std::string(kPathLimit, 'p') + R"("})",
       "so'rov yo'li juda uzun"},
      {"empty header name", R"({"method":"GET","path":"/","headers":[["","v"]]})",
       "sarlavha nomi noto'g'ri"},
      {"colon in a header name", R"({"method":"GET","path":"/","headers":[["A:B","v"]]})",
       "sarlavha nomi noto'g'ri"},
      {"line feed in a value", R"({"method":"GET","path":"/","headers":[["A","v\nB: w"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"carriage return in a value", R"({"method":"GET","path":"/","headers":[["A","v\r"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"zero byte in a value", R"({"method":"GET","path":"/","headers":[["A","v\u0000"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"vertical tab in a value", R"({"method":"GET","path":"/","headers":[["A","v\u000b"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"form feed in a value", R"({"method":"GET","path":"/","headers":[["A","\u000cv"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"delete in a value", R"({"method":"GET","path":"/","headers":[["A","v\u007f"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"escape in a value", R"({"method":"GET","path":"/","headers":[["A","\u001b[31m"]]})",
       "sarlavha qiymati noto'g'ri"},
      {"a header that is not a pair", R"({"method":"GET","path":"/","headers":[["A"]]})",
       "so'rov noto'g'ri"},
      {"headers as an object", R"({"method":"GET","path":"/","headers":{"A":"v"}})",
       "so'rov noto'g'ri"},
      {"a value that is not text", R"({"method":"GET","path":"/","headers":[["A",1]]})",
       "so'rov noto'g'ri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.json).error, c.error);
  }
}

TEST(EditedRequest, AnObjectWithoutItsKeysAsksForThePlainReplay) {
  for (const char* json : {"{}", R"({"other":1})", R"({"method":null})"}) {
    SCOPED_TRACE(json);
    bj::value v;
    ASSERT_FALSE(base::parseJSON(json, v));
    inspector::EditedRequest r;
    bool edited = true;
    EXPECT_FALSE(fromJSON(v.as_object(), r, edited));
    EXPECT_FALSE(edited);
  }
  EXPECT_TRUE(build(R"({"body":""})").edited);
}

TEST(EditedRequest, ABodyLeftOutIsTheCapturedOne) {
  struct Case {
    const char* json;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {R"({"method":"GET","path":"/"})", std::nullopt},
      {R"({"method":"GET","path":"/","body":null})", std::nullopt},
      {R"({"method":"GET","path":"/","body":""})", ""},
      {R"({"method":"GET","path":"/","body":"x"})", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    bj::value v;
    ASSERT_FALSE(base::parseJSON(c.json, v));
    inspector::EditedRequest r;
    bool edited = false;
    EXPECT_FALSE(fromJSON(v.as_object(), r, edited));
    EXPECT_TRUE(edited);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
}  // namespace zarnik::inspector
