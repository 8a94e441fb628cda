/*
 * Checks how a JSON object turns into the raw bytes of an HTTP/1.1 request, into an error code, or
 * into no edit at all. A case's JSON goes through edit(), which parses it for editFromJSON;
 * build() carries on to requestBytes and flattens the outcome into plain strings that table rows
 * can compare. The tests that must tell an absent edit from an absent body look at edit()'s result
 * directly. No state is shared between cases.
 */
#include "inspector/edited_request.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json.hpp"
#include "coded.hpp"

namespace zarnik::inspector {
namespace {

// Three outcomes: an error code, an edit with its bytes, or neither, which is the plain replay.
// When requestBytes is what refuses, `edited` is true and `error` is set as well.
struct Built {
  bool edited = false;
  std::string bytes;
  std::string error;
};

// The edited request read from the JSON object, or its error; the plain replay when absent.
base::Result<std::optional<EditedRequest>> edit(std::string_view json) {
  // A case's JSON must itself parse to an object. Only the object's content is under test, so text
  // that does not parse never shows up here as an error code.
  return editFromJSON(base::parseJSON(json).value().as_object());
}

Built build(std::string_view json) {
  Built out;
  const auto r = edit(json);
  if (!r) {
    out.error = zarnik::testing::coded(r.error());
    return out;
  }
  out.edited = r->has_value();
  // Must come before the dereference below, since the optional is empty here. The caller sees no
  // bytes and no error.
  if (!out.edited) return out;
  auto bytes = requestBytes(**r);
  if (bytes) {
    out.bytes = std::move(*bytes);
  } else {
    // Errors of both stages land in the same field, so a row in the tables does not say whether
    // parsing the edit or building the bytes refused it.
    out.error = zarnik::testing::coded(bytes.error());
  }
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
      {"empty method", R"({"method":"","path":"/"})", "badMethod"},
      {"space in the method", R"({"method":"GET /x HTTP/1.1\r\n","path":"/"})",
       "badMethod"},
      {"separator in the method", R"({"method":"G(T","path":"/"})", "badMethod"},
      {"relative path", R"({"method":"GET","path":"x"})", "badPath"},
      {"space in the path", R"({"method":"GET","path":"/a b"})", "badPath"},
      {"line break in the path", R"({"method":"GET","path":"/a\r\nX: 1"})",
       "badPath"},
      {"delete in the path", R"({"method":"GET","path":"/a\u007f"})", "badPath"},
      {"raw characters past ASCII in the path", R"({"method":"GET","path":"/caf\u00e9"})",
       "badPath"},
      {"a method past its limit",
       R"({"method":")" + std::string(10000, 'M') + R"(","path":"/"})", "methodTooLong"},
      {"a path past its limit",
       R"({"method":"GET","path":"/)" + std::string(kPathLimit, 'p') + R"("})",
       "pathTooLong"},
      {"empty header name", R"({"method":"GET","path":"/","headers":[["","v"]]})",
       "badHeaderName"},
      {"colon in a header name", R"({"method":"GET","path":"/","headers":[["A:B","v"]]})",
       "badHeaderName"},
      {"line feed in a value", R"({"method":"GET","path":"/","headers":[["A","v\nB: w"]]})",
       "badHeaderValue"},
      {"carriage return in a value", R"({"method":"GET","path":"/","headers":[["A","v\r"]]})",
       "badHeaderValue"},
      {"zero byte in a value", R"({"method":"GET","path":"/","headers":[["A","v\u0000"]]})",
       "badHeaderValue"},
      {"vertical tab in a value", R"({"method":"GET","path":"/","headers":[["A","v\u000b"]]})",
       "badHeaderValue"},
      {"form feed in a value", R"({"method":"GET","path":"/","headers":[["A","\u000cv"]]})",
       "badHeaderValue"},
      {"delete in a value", R"({"method":"GET","path":"/","headers":[["A","v\u007f"]]})",
       "badHeaderValue"},
      {"escape in a value", R"({"method":"GET","path":"/","headers":[["A","\u001b[31m"]]})",
       "badHeaderValue"},
      {"a header that is not a pair", R"({"method":"GET","path":"/","headers":[["A"]]})",
       "badRequest"},
      {"headers as an object", R"({"method":"GET","path":"/","headers":{"A":"v"}})",
       "badRequest"},
      {"a value that is not text", R"({"method":"GET","path":"/","headers":[["A",1]]})",
       "badRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.json).error, c.error);
  }
}

TEST(EditedRequest, AnObjectWithoutItsKeysAsksForThePlainReplay) {
  // A key whose value is null counts as absent, and an unknown key is ignored, so all three ask
  // for no edit.
  for (const char* json : {"{}", R"({"other":1})", R"({"method":null})"}) {
    SCOPED_TRACE(json);
    const auto r = edit(json);
    // An assertion that stops the test, because the next line reads through the result.
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value());
  }
  // An empty body is still an edit, even with no method or path. `edited` is set before the bytes
  // are built, so this holds whatever requestBytes then answers.
  EXPECT_TRUE(build(R"({"body":""})").edited);
}

TEST(EditedRequest, ABodyLeftOutIsTheCapturedOne) {
  struct Case {
    const char* json;
    // Empty optional when the key is left out or null; an empty string when the user cleared the
    // body.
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
    const auto r = edit(c.json);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    // Compares optionals, so an absent body and an empty one do not match. The difference must
    // survive here, because requestBytes writes Content-Length: 0 for an edit without a body too.
    EXPECT_EQ((*r)->body, c.body);
  }
}

}  // namespace
}  // namespace zarnik::inspector
