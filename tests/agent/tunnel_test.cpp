#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agent/tunnel.hpp"
#include "base/json.hpp"
#include "temp_dir.hpp"

namespace zarnik::agent {
namespace {

TEST(Target, TurnsTargetsIntoDialableAddresses) {
  const struct {
    const char* target;
    const char* address;  // empty: refused
    const char* error;
  } cases[] = {
      {"3000", "localhost:3000", ""},
      {"127.0.0.1:8080", "127.0.0.1:8080", ""},
      {"[::1]:8080", "[::1]:8080", ""},
      {":3000", ":3000", ""},
      {"65535", "localhost:65535", ""},
      {"0", "", R"(port noto'g'ri: "localhost:0")"},
      {"70000", "", R"(port noto'g'ri: "localhost:70000")"},
      {"-5", "", R"(port noto'g'ri: "localhost:-5")"},
      {"localhost", "", R"(port noto'g'ri: "localhost")"},
      {"http://localhost:3000", "", R"(port noto'g'ri: "http://localhost:3000")"},
      {"::1:8080", "", R"(port noto'g'ri: "::1:8080")"},
      {"host:http", "", R"(port noto'g'ri: "host:http")"},
      {"a\"b:x", "", R"(port noto'g'ri: "a\"b:x")"},
  };
  for (const auto& c : cases) {
    std::string address;
    const base::Error err = Target(c.target, address);
    EXPECT_EQ(err.text(), c.error) << c.target;
    EXPECT_EQ(address, c.address) << c.target;
  }
}

using namespace std::string_literals;

struct CheckCase {
  Tunnel in;
  std::string error;
  Tunnel want;  // compared only when there is no error
};

TEST(Tunnel, CheckNormalisesAndValidates) {
  testing::TempDir dir;
  dir.write("file.txt", "x");
  const std::string folder = dir.path();
  const CheckCase cases[] = {
      {{"i", "http", " 3000 "}, "", {"i", "http", "3000"}},
      {{"i", "http", "3000", " MyApp ", "", 8080}, "", {"i", "http", "3000", "myapp"}},
      {{"i", "http", "3000", "app", " Shop.Example "},
       "",
       {"i", "http", "3000", "", "shop.example"}},
      {{"i", "http", "3000", "", "", 0, "u:p:q", " h "},
       "",
       {"i", "http", "3000", "", "", 0, "u:p:q", "h"}},
      {{"i", "http", "3000", "", "", 0, "u:"}, "login va parolning ikkalasini ham yozing", {}},
      {{"i", "http", "3000", "", "", 0, ":p"}, "login va parolning ikkalasini ham yozing", {}},
      {{"i", "http", "3000", "", "", 0, "up"}, "login va parolning ikkalasini ham yozing", {}},
      {{"i", "HTTP", "3000"}, R"(tunnel turi noto'g'ri: "HTTP")", {}},
      {{"i", "", "3000"}, R"(tunnel turi noto'g'ri: "")", {}},
      {{"i", "tcp", "22", "n", "d", 65535, "u:p", "h", true},
       "",
       {"i", "tcp", "22", "", "", 65535, "", "", true}},
      {{"i", "tcp", "22", "", "", 65536}, "ochiq port noto'g'ri", {}},
      {{"i", "tcp", "22", "", "", -1}, "ochiq port noto'g'ri", {}},
      {{"i", "tcp", "0"}, R"(port noto'g'ri: "localhost:0")", {}},
      {{"i", "folder", "relative/dir"}, "papkaning to'liq manzilini yozing", {}},
      {{"i", "folder", folder + "/file.txt"}, "papka topilmadi: " + folder + "/file.txt", {}},
      {{"i", "folder", folder + "/missing"}, "papka topilmadi: " + folder + "/missing", {}},
      {{"i", "folder", " " + folder + " ", "Docs", "", 9}, "", {"i", "folder", folder, "docs"}},
      // pasted with the spaces of other scripts
      {{"i", "http", "\u00A03000\u3000", "\uFEFFMyApp\u00A0", "", 0, "", "\u2009h\u202F"},
       "",
       {"i", "http", "3000", "myapp", "", 0, "", "h"}},
      {{"i", "folder", "\u00A0" + folder + "\u00A0"}, "", {"i", "folder", folder}},
      // a NUL would cut the text short where the system reads it
      {{"i", "folder", folder + "\0/etc"s}, "papka topilmadi: " + folder + "\0/etc"s, {}},
      {{"i", "http", "127.0.0.1\0evil:3000"s}, R"(port noto'g'ri: "127.0.0.1\x00evil:3000")", {}},
      {{"i", "tcp", "22\0"s}, R"(port noto'g'ri: "22\x00")", {}},
      {{"i", "http", "3000", "my\0app"s},
       "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)",
       {}},
      {{"i", "folder", folder, "", "shop\0.example"s},
       R"("shop\x00.example" domeni bu tokenga biriktirilmagan, administratorga murojaat qiling)",
       {}},
      {{"i", "http", "3000", "", "", 0, "", "h\0.example"s}, "host qiymati noto'g'ri", {}},
      {{"i", "http", "3000", "", "", 0, "u:p\0"s}, "login va parolning ikkalasini ham yozing", {}},
      {{"i", "tcp", "22", "n\0"s, "d\0"s, 0, "u:\0"s, "\0"s}, "", {"i", "tcp", "22"}},
  };
  for (const auto& c : cases) {
    Tunnel t = c.in;
    EXPECT_EQ(t.check().text(), c.error) << c.in.Kind << " " << c.in.Target;
    if (!c.error.empty()) continue;
    EXPECT_EQ(base::encodeAPI(toJSON(t)), base::encodeAPI(toJSON(c.want))) << c.in.Target;
  }
}

TEST(Tunnel, JsonWritesKeysInOrderAndOmitsEmptyOnes) {
  EXPECT_EQ(base::encodeAPI(toJSON(Tunnel{"abcd2345", "http", "3000"})),
            R"({"id":"abcd2345","kind":"http","target":"3000"})"
            "\n");
  EXPECT_EQ(base::encodeAPI(toJSON(Tunnel{"i", "tcp", "22", "n", "d", 5, "a:b", "h", true})),
            R"({"id":"i","kind":"tcp","target":"22","name":"n","domain":"d","port":5,)"
            R"("auth":"a:b","host":"h","auto":true})"
            "\n");
  boost::json::value v;
  ASSERT_FALSE(base::parseJSON(R"({"Kind":"tcp","PORT":"80"})", v));
  Tunnel t;
  EXPECT_TRUE(fromJSON(v, t));
}

}  // namespace
}  // namespace zarnik::agent
