// The rules of who may hold which name, domain and port, without sockets.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "devserver/http_util.hpp"
#include "coded.hpp"
#include "devserver/registry.hpp"
#include "hellos.hpp"

namespace zarnik::devserver::testing {
namespace {

// Plays the server's part around a Registry: admit() supplies the callbacks and bound_ takes the
// place of real listening sockets, so a port conflict is just an entry already in the map.
class RegistryTest : public ::testing::Test {
 protected:
  // registry_ is constructed from opts_ before this body fills it in, so the tests count on the
  // Registry looking at opts_ itself and not at a copy. The options must be complete before
  // loadAccounts(), whose false result means no error.
  RegistryTest() {
    opts_.tokens = {{"tok-a", {"owned-a"}, {"a.example.test"}}, {"tok-b", {}, {}}};
    opts_.reservedNames = {"admin"};
    opts_.portFrom = 7000;
    opts_.portTo = 7001;
    EXPECT_FALSE(registry_.loadAccounts());
    registry_.setRoot("http", "localhost:8080");
  }

  // Admits tunnel `id` as the server would: a replaced tunnel loses its place and its port at
  // once, and a port binds unless a tunnel or something else holds it.
  Admission admit(std::uint64_t id, const std::string& token, const proto::Hello& hello) {
    // The order matters: the old tunnel's port has to leave bound_ before the newcomer tries it.
    // emplace never overwrites, so with 7000 -> 0 in the map a bind of 7000 for tunnel 2 returns
    // false and the 0 stays.
    const AdmitEffects effects{
        [this](std::uint64_t old) {
          replaced_.push_back(old);
          release(old);
        },
        [this, id](int port) { return bound_.emplace(port, id).second; },
    };
    return registry_.admit(id, token, hello, effects);
  }

  // Clears both sides. With registry_.release() alone the port would stay in bound_ and the next
  // bind of it would fail. Entries of 0 survive, as tunnels here are numbered from 1.
  void release(std::uint64_t id) {
    registry_.release(id);
    std::erase_if(bound_, [id](const auto& b) { return b.second == id; });
  }

  // Declared before registry_, because members are initialised in this order and registry_ takes
  // opts_ in its initialiser.
  Options opts_;
  Registry registry_{opts_};
  std::vector<std::uint64_t> replaced_;
  std::map<int, std::uint64_t> bound_;  // port -> tunnel; 0 for something outside
};

// The cases share one registry and nothing is released between them, so a tunnel admitted by an
// early row still holds its place in the later ones.
TEST_F(RegistryTest, AdmissionGivesAPlaceOrTheReason) {
  admit(1, "tok-b", named("taken"));
  const std::string badName = "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)";
  const struct {
    std::string token;
    proto::Hello hello;
    std::string refusal;
    std::string url;
  } cases[] = {
      {"tok-a", named("web"), "", "http://web.localhost:8080"},
      {"tok-a", named("owned-a"), "", "http://owned-a.localhost:8080"},
      {"tok-a", domainHello("A.Example.Test"), "", "http://a.example.test:8080"},
      {"tok-a", tcpHello(7001), "", "tcp://localhost:7001"},
      {"tok-a", named("Bad_Name"), badName, ""},
      {"tok-a", named(std::string(41, 'a')), badName, ""},
      {"tok-a", named("admin"), "admin nomi band qilingan", ""},
      {"tok-b", named("owned-a"), "owned-a nomi boshqa token egasiga tegishli", ""},
      {"tok-a", named("taken"), "taken nomi boshqa token tomonidan ishlatilmoqda", ""},
      {"tok-b", domainHello("a.example.test"),
       "a.example.test domeni bu tokenga biriktirilmagan, administratorga murojaat qiling", ""},
      {"tok-a", withHostHeader(named("web"), "bad host"), "host qiymati noto'g'ri", ""},
      {"tok-a", ofKind("udp"), "tunnel turi noto'g'ri: \"udp\"", ""},
      {"tok-a", tcpHello(7002), "ochiq port 7000-7001 oralig'ida bo'lsin", ""},
  };
  // Starts above the id of the tunnel that holds "taken"; the first case gets 11.
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello.name + c.hello.domain + std::to_string(c.hello.port));
    const Admission a = admit(++id, c.token, c.hello);
    EXPECT_EQ(a.refusal, c.refusal);
    EXPECT_EQ(a.url, c.url);
  }
  // Covers the "bad host" row too: tok-a already holds "web" there, and a refused Hello must not
  // push out the tunnel it would have replaced.
  EXPECT_TRUE(replaced_.empty());
}

// Case, surrounding spaces, a final dot and the port make no difference to the lookup. Id 0 means
// no tunnel: an unknown name, the root itself, a name without the root, or an empty host.
TEST_F(RegistryTest, VisitorsAreRoutedByHost) {
  admit(1, "tok-a", named("web"));
  admit(2, "tok-a", domainHello("a.example.test"));
  const struct {
    std::string host;
    std::uint64_t id;
  } cases[] = {
      {"web.localhost:8080", 1},
      {"WEB.localhost", 1},
      {" web.localhost. ", 1},
      {"a.example.test", 2},
      {"a.example.test:443", 2},
      {"other.localhost", 0},
      {"localhost:8080", 0},
      {"web", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_.route(c.host), c.id) << c.host;
  registry_.release(1);
  EXPECT_EQ(registry_.route("web.localhost"), 0u);
}

TEST_F(RegistryTest, TheSameTokenReplacesWhatItHolds) {
  const proto::Hello hellos[] = {named("web"), domainHello("a.example.test"), tcpHello(7000)};
  std::uint64_t id = 0;
  for (const auto& hello : hellos) {
    const std::uint64_t first = ++id;
    EXPECT_EQ(admit(first, "tok-a", hello).refusal, "");
    // The newcomer binds the port only once the old holder has let it go.
    const Admission second = admit(++id, "tok-a", hello);
    EXPECT_EQ(second.refusal, "");
    EXPECT_EQ(replaced_, std::vector<std::uint64_t>{first});
    // A named tunnel is looked up as "web.localhost" and a domain as itself. The TCP hello is the
    // one with a port, and no host leads to it, so 0 is expected.
    EXPECT_EQ(registry_.route(second.name.empty() ? second.domain : second.name + ".localhost"),
              hello.port != 0 ? 0 : id);
    replaced_.clear();
  }
  // Tunnel 6 of tok-a holds 7000 by now; another token is refused where the same token would have
  // replaced it.
  EXPECT_EQ(admit(++id, "tok-b", tcpHello(7000)).refusal, "7000 porti band, boshqasini tanlang");
  // No tunnel of the registry has this port, so the refusal can come only from the bind callback
  // returning false.
  bound_[7001] = 0;
  EXPECT_EQ(admit(++id, "tok-b", tcpHello(7001)).refusal, "7001 porti band, boshqasini tanlang");
  EXPECT_TRUE(replaced_.empty());
}

TEST_F(RegistryTest, FreePortsAndRandomNamesAreChosen) {
  // With 7000 taken from outside, 7001 is the one port left of the range 7000-7001, so the second
  // request finds none until tunnel 1 is released.
  bound_[7000] = 0;
  EXPECT_EQ(admit(1, "tok-a", tcpHello()).port, 7001);
  EXPECT_EQ(admit(2, "tok-b", tcpHello()).refusal, "bo'sh TCP port qolmadi");
  release(1);
  EXPECT_EQ(admit(3, "tok-b", tcpHello()).port, 7001);

  const Admission chosen = admit(4, "tok-a", {});
  EXPECT_TRUE(validName(chosen.name)) << chosen.name;
  // A chosen name sent back is kept; one that went to another token meanwhile is replaced.
  EXPECT_EQ(admit(5, "tok-a", named(chosen.name, true)).name, chosen.name);
  // The random flag makes the difference: a plain named() Hello for a name held by another token
  // is refused, while this one gets a new name.
  const Admission other = admit(6, "tok-b", named(chosen.name, true));
  EXPECT_EQ(other.refusal, "");
  EXPECT_NE(other.name, chosen.name);
}

// The two spellings differ only in case and still clash; the error carries the lower-case form.
TEST(RegistryAccountsTest, ANameOfTwoTokensIsRefused) {
  Options opts;
  opts.tokens = {{"tok-a", {"Shared"}, {}}, {"tok-b", {"shared"}, {}}};
  Registry registry(opts);
  EXPECT_EQ(zarnik::testing::coded(registry.loadAccounts()), R"(nameOfTwoTokens("shared"))");
  opts.tokens = {{"", {}, {}}};
  Registry empty(opts);
  EXPECT_EQ(empty.loadAccounts().code(), base::ErrorCode::emptyToken);
}

}  // namespace
}  // namespace zarnik::devserver::testing
