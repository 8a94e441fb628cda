// The wire records: the keys and omissions of each direction, from the same field tables.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/json.hpp"
#include "proto/records.hpp"

namespace zarnik::proto {
namespace {

template <typename R>
std::string encoded(const R& r) {
  return base::encodeCompact(toJSON(r));
}

template <typename R>
R decoded(std::string_view text, base::Result<R> (*fromJSON)(const boost::json::value&)) {
  return fromJSON(base::parseJSON(text).value()).value();
}

TEST(RecordsTest, EmptyValuesAreLeftOutExceptTheTypeAndTheAccount) {
  Hello tcp;
  tcp.kind = "tcp";
  Hello full{"tcp", "web", true, "a.example", 8080, "localhost:3000", "u:p"};
  Message request;
  request.type = MessageType::request;
  request.millis = 12;
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {encoded(Hello{}), "{}"},
      {encoded(tcp), R"({"kind":"tcp"})"},
      {encoded(full),
       R"({"kind":"tcp","name":"web","random":true,"domain":"a.example","port":8080,)"
       R"("host_header":"localhost:3000","basic_auth":"u:p"})"},
      {encoded(Message{}), R"({"type":"unknown"})"},
      {encoded(request), R"({"type":"request","ms":12})"},
      {encoded(Account{}),
       R"({"token":"","scheme":"","root":"","names":[],"domains":[],"port_from":0,)"
       R"("port_to":0,"latest":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RecordsTest, EveryFieldComesBackAsItWent) {
  const Hello hello{"tcp", "web", true, "a.example", 8080, "localhost:3000", "u:p"};
  const Hello h = decoded(encoded(hello), helloFromJSON);
  EXPECT_EQ(encoded(h), encoded(hello));

  Message m;
  m.type = MessageType::ready;
  m.name = "n";
  m.port = 1;
  m.url = "http://n.localhost";
  m.error = "e";
  m.method = "GET";
  m.path = "/";
  m.status = 200;
  m.millis = 5'000'000'000;
  m.bytes = 6'000'000'000;
  EXPECT_EQ(encoded(decoded(encoded(m), messageFromJSON)), encoded(m));

  Account a;
  a.token = "t";
  a.names = {"x", "y"};
  a.domains = {"d.example"};
  a.portFrom = 7000;
  a.portTo = 7010;
  a.latest = "1.2.3";
  EXPECT_EQ(encoded(decoded(encoded(a), accountFromJSON)), encoded(a));
}

TEST(RecordsTest, TypesAreReadByTheirText) {
  const struct {
    std::string text;
    MessageType type;
  } cases[] = {
      {R"({"type":"ready"})", MessageType::ready},
      {R"({"type":"error","error":""})", MessageType::error},
      {R"({"type":"stopped"})", MessageType::stopped},
      {R"({"type":"replaced"})", MessageType::replaced},
      {R"({"Type":"request"})", MessageType::request},
      {R"({"type":"notice"})", MessageType::unknown},
      {R"({"type":null})", MessageType::unknown},
      {R"({})", MessageType::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text, messageFromJSON).type, c.type) << c.text;
}

TEST(RecordsTest, WrongValueTypesAreErrors) {
  for (const std::string text :
       {R"({"type":5})", R"({"port":"80"})", R"({"names":"x"})", R"({"names":[1]})", "[]"}) {
    const auto v = base::parseJSON(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(!messageFromJSON(*v) || !accountFromJSON(*v)) << text;
  }
}

}  // namespace
}  // namespace zarnik::proto
