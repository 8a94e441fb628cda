// The account query, the connect handshake and the control stream of the devserver.
#include "tunnel/whoami.hpp"
#include "devserver/http_util.hpp"
#include "fixture.hpp"
#include "raw_http.hpp"

namespace zarnik::devserver::testing {
namespace {

using zarnik::testing::rawRequest;

// An unknown token and an empty one must both end in the same `errBadToken`, while the known one
// gets its full account.
TEST_F(DevServerTest, AccountQueryAnswersKnownTokensOnly) {
  start();
  run([&]() -> asio::awaitable<void> {
    const std::string url = server_->serverURL();
    for (const std::string token : {"tok-a", "tok-c", ""}) {
      auto query = tunnel::whoami(url, token);
      const auto account = co_await std::move(query);
      if (token != "tok-a") {
        EXPECT_TRUE(base::is(account.error(), tunnel::errBadToken)) << token;
        // `account` holds an error here, so the field checks below must not be reached.
        continue;
      }
      EXPECT_TRUE(account) << account.error();
      // A fatal ASSERT would use a plain `return`, which a coroutine does not allow, so the check
      // is an EXPECT and this line guards the access to the fields.
      if (!account) continue;
      EXPECT_EQ(account->token, "tok-a");
      EXPECT_EQ(account->scheme, "http");
      EXPECT_EQ(account->root, "localhost:" + std::to_string(port_));
      EXPECT_EQ(account->names, std::vector<std::string>{"owned-a"});
      EXPECT_EQ(account->domains, std::vector<std::string>{"a.example.test"});
      // Both ends are the same port: the range holds one port, which later tests use to exhaust
      // it.
      EXPECT_EQ(account->portFrom, tcpPort_);
      EXPECT_EQ(account->portTo, tcpPort_);
      EXPECT_EQ(account->latest, "9.9.9");
    }
  });
}

// Sends raw text rather than using a client, since several of the requests are ones a proper
// client would not produce.
TEST_F(DevServerTest, RequestsOutsideTunnelsGetClearRefusals) {
  start();
  const std::string root = "Host: localhost:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    int status;
    std::string header;  // "Name: value" the answer must carry, if any
    std::string body;
  };
  // An empty header or body means that it is not checked. The two connect cases differ in what is
  // missing: a good token without an upgrade gets 426, an upgrade with an unknown token gets 401.
  // The last case sends a header of 70,000 bytes and must get an answer, not just a closed
  // connection.
  const Case cases[] = {
      {"GET /_tunnel/whoami HTTP/1.1\r\n" + root + "\r\n", 401, "",
       "token noto'g'ri yoki o'chirilgan\n"},
      {"GET /_tunnel/whoami HTTP/1.1\r\n" + root + "Authorization: Basic dG9rLWE=\r\n\r\n", 401, "",
       ""},
      {"POST /_tunnel/whoami HTTP/1.1\r\n" + root + "Authorization: Bearer tok-a\r\n\r\n", 405,
       "Allow: GET", ""},
      {"GET /_tunnel/connect HTTP/1.1\r\n" + root + "Authorization: Bearer tok-a\r\n\r\n", 426,
       "Upgrade: tunnel/1", ""},
      {"GET /_tunnel/connect HTTP/1.1\r\n" + root +
           "Authorization: Bearer nope\r\nConnection: Upgrade\r\nUpgrade: tunnel/1\r\n\r\n",
       401, "", ""},
      {"GET / HTTP/1.1\r\nHost: nobody." + server_->root() + "\r\n\r\n", 404, "",
       "tunnel topilmadi\n"},
      {"GET / HTTP/1.1\r\n" + root + "\r\n", 404, "", "tunnel topilmadi\n"},
      {"NOT HTTP AT ALL\r\n\r\n", 400, "Connection: close", ""},
      {"GET / HTTP/1.1\r\nX: " + std::string(70'000, 'x') + "\r\n\r\n", 400, "", ""},
  };
  for (const auto& c : cases) {
    const auto answer = rawRequest(port_, c.request);
    // The text is cut so that a failure does not print the oversized request.
    EXPECT_EQ(answer.status, c.status) << c.request.substr(0, 60);
    if (!c.header.empty()) {
      const auto colon = c.header.find(':');
      // The value starts after the colon and the space: in "Allow: GET" the colon is at 5 and the
      // value at 7.
      EXPECT_EQ(answer.header(c.header.substr(0, colon)), c.header.substr(colon + 2));
    }
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
  }
}

TEST_F(DevServerTest, ConnectUpgradesAndKeepsBytesSentWithTheRequest) {
  start();
  run([&]() -> asio::awaitable<void> {
    // The same exchange with the Hello sent separately and then along with the request. In the
    // second pass the server may read frames together with the HTTP head and must pass them on to
    // the session.
    for (const bool together : {false, true}) {
      ConnectOptions o;
      o.token = "tok-a";
      o.hello = named("web");
      o.together = together;  // the session's first frames arrive with the request head
      auto [status, client] = co_await TunnelClient::connect(port_, o);
      EXPECT_EQ(status, 101);
      const auto m = co_await client->next();
      EXPECT_EQ(m.type, proto::MessageType::ready);
      EXPECT_EQ(m.name, "web");
      EXPECT_EQ(m.url, "http://web.localhost:" + std::to_string(port_));
      client->close();
      // The next pass asks for the same name, so the server has to let go of it first.
      co_await released("web");
    }
  });
}

TEST_F(DevServerTest, RandomNameIsGivenAndKeptWhenSentBack) {
  start();
  run([&]() -> asio::awaitable<void> {
    // A Hello without a name leaves the choice to the server.
    const proto::Hello none;
    proto::Message ready;
    auto first = co_await online("tok-a", none, &ready);
    const std::string name = ready.name;
    EXPECT_TRUE(validName(name)) << name;
    EXPECT_EQ(ready.url, "http://" + host(name));
    first->close();
    co_await released(name);

    proto::Hello again = named(name);
    // Marks the name as one that was given out, not chosen, which makes it a wish: the server may
    // answer with another.
    again.random = true;
    proto::Message second;
    // `client` stays open to the end of the test, so the name is taken when the other token asks
    // for it.
    auto client = co_await online("tok-a", again, &second);
    EXPECT_EQ(second.name, name);
    EXPECT_EQ(second.url, ready.url);

    // A chosen name that went to another token meanwhile is replaced by a fresh one, not refused.
    proto::Message other;
    auto b = co_await online("tok-b", again, &other);
    EXPECT_TRUE(validName(other.name));
    EXPECT_NE(other.name, name);
  });
}

// A refusal comes inside the session: the HTTP upgrade still succeeds with 101, and the reason is
// the first message on the control stream.
TEST_F(DevServerTest, RefusedHelloGetsTheReasonAndTheConnectionEnds) {
  start();
  // The range has one port, so its text repeats the number, and `tcpPort_ + 1` is the nearest port
  // outside it.
  const auto range = std::to_string(tcpPort_) + "-" + std::to_string(tcpPort_);
  struct Case {
    std::string token;
    proto::Hello hello;
    std::string error;
  };
  const std::string badName = "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)";
  // The name of 41 characters is one over the limit of 40 and gets the same text as one with wrong
  // characters. The host value holds a line break, which would start a new header line if it were
  // passed on.
  const Case cases[] = {
      {"tok-a", named("Bad_Name"), badName},
      {"tok-a", named(std::string(41, 'a')), badName},
      {"tok-b", named("owned-a"), "owned-a nomi boshqa token egasiga tegishli"},
      {"tok-a", named("admin"), "admin nomi band qilingan"},
      {"tok-b", domainHello("a.example.test"),
       "a.example.test domeni bu tokenga biriktirilmagan, administratorga murojaat qiling"},
      {"tok-a", withHostHeader(named("web"), "evil\r\nX: y"), "host qiymati noto'g'ri"},
      {"tok-a", tcpHello(tcpPort_ + 1), "ochiq port " + range + " oralig'ida bo'lsin"},
      {"tok-a", ofKind("udp"), "tunnel turi noto'g'ri: \"udp\""},
  };
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      ConnectOptions o;
      o.token = c.token;
      o.hello = c.hello;
      auto [status, client] = co_await TunnelClient::connect(port_, o);
      EXPECT_EQ(status, 101);
      const auto m = co_await client->next();
      EXPECT_EQ(m.type, proto::MessageType::error);
      EXPECT_EQ(m.error, c.error);
      // The server hangs up on a client that stays after the refusal.
      const bool ended = co_await client->ended();
      EXPECT_TRUE(ended);
      // The session must be over before the client goes out of scope and the next case connects.
      co_await client->session->wait();
    }
    // None of the refused requests may leave a tunnel behind.
    EXPECT_TRUE(server_->tunnels().empty());
  });
}

// The two sides use different tokens on purpose: a second client with the same token would replace
// the first instead of being refused.
TEST_F(DevServerTest, WhatAnotherTokenHoldsIsRefused) {
  start();
  struct Case {
    proto::Hello held;   // by tok-a
    proto::Hello asked;  // by tok-b
    std::string error;
  };
  const std::string portText = std::to_string(tcpPort_);
  // Port 0 asks for any free port. The holder already has the one port of the range, so the third
  // case runs out of ports and is not told that a given port is busy.
  const Case cases[] = {
      {named("shared"), named("shared"), "shared nomi boshqa token tomonidan ishlatilmoqda"},
      {tcpHello(tcpPort_), tcpHello(tcpPort_), portText + " porti band, boshqasini tanlang"},
      {tcpHello(0), tcpHello(0), "bo'sh TCP port qolmadi"},
  };
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      // Kept in a variable so that the name or port stays held while the other token asks.
      auto holder = co_await online("tok-a", c.held);
      ConnectOptions o;
      o.token = "tok-b";
      o.hello = c.asked;
      auto [status, asker] = co_await TunnelClient::connect(port_, o);
      const auto m = co_await asker->next();
      EXPECT_EQ(m.type, proto::MessageType::error);
      EXPECT_EQ(m.error, c.error);
      asker->close();
      holder->close();
      // The cases share one server and one TCP port, so nothing may be left over when the next one
      // starts.
      co_await noTunnels();
    }
  });
}

TEST_F(DevServerTest, TcpTunnelsOffAreRefused) {
  Options o = options();
  // A range of zeros turns TCP tunnels off, and a TCP Hello is then refused with a reason of its
  // own.
  o.portFrom = o.portTo = 0;
  start(o);
  run([&]() -> asio::awaitable<void> {
    ConnectOptions c;
    c.token = "tok-a";
    c.hello = tcpHello();
    auto [status, client] = co_await TunnelClient::connect(port_, c);
    const auto m = co_await client->next();
    EXPECT_EQ(m.error, "bu serverda TCP tunnel yoqilmagan");
  });
}

// Checked for a name and for a port. The first client is told that it was replaced, and does not
// just lose its connection.
TEST_F(DevServerTest, SecondClientOfTheSameTokenReplacesTheFirst) {
  start();
  const proto::Hello hellos[] = {named("web"), tcpHello(tcpPort_)};
  run([&]() -> asio::awaitable<void> {
    for (const auto& hello : hellos) {
      auto first = co_await online("tok-a", hello);
      proto::Message ready;
      auto second = co_await online("tok-a", hello, &ready);
      const auto m = co_await first->next();
      EXPECT_EQ(m.type, proto::MessageType::replaced);

      // Visitors now reach the second client.
      const bool tcp = hello.kind == "tcp";
      // A TCP tunnel is reached on its own port, a web tunnel on the server's shared port through
      // the Host header. The request text serves both, as a TCP tunnel takes any bytes.
      auto visitor = co_await dial(tcp ? static_cast<unsigned short>(ready.port) : port_);
      const std::string request = "GET / HTTP/1.1\r\nHost: " + host("web") + "\r\n\r\n";
      co_await writeText(*visitor, request);
      // The stream arriving here shows that the visitor was sent to the second client.
      auto stream = co_await second->accept();
      EXPECT_TRUE(stream);
      visitor->close();
      first->close();
      second->close();
      co_await noTunnels();
    }
  });
}

TEST_F(DevServerTest, EndOfSessionFreesNameAndPort) {
  start();
  const proto::Hello free = named("free");
  const proto::Hello anyPort = tcpHello();
  const proto::Hello samePort = tcpHello(tcpPort_);
  run([&]() -> asio::awaitable<void> {
    auto web = co_await online("tok-a", free);
    proto::Message ready;
    auto tcp = co_await online("tok-a", anyPort, &ready);
    // No port was asked for, so the server picks from the range, which holds this one.
    EXPECT_EQ(ready.port, tcpPort_);
    EXPECT_EQ(ready.url, "tcp://localhost:" + std::to_string(tcpPort_));
    web->close();
    tcp->close();
    // Waits for both, because the server notices the closed sessions some time after `close`
    // returns.
    co_await released("free", tcpPort_);

    // The listener of the TCP tunnel is gone with it.
    bool refused = false;
    // The dial is expected to throw; a connection that succeeds leaves the flag false and fails
    // the test.
    try {
      co_await dial(static_cast<unsigned short>(tcpPort_));
    } catch (const std::exception&) {
      refused = true;
    }
    EXPECT_TRUE(refused);

    // Another token asks, since tok-a could take over its own tunnels even if they had not been
    // freed.
    co_await online("tok-b", free);
    co_await online("tok-b", samePort);
  });
}

TEST_F(DevServerTest, ClientThatSendsNoHelloOrGarbageIsDropped) {
  Options o = options();
  // Short, so that the silent client below is dropped soon.
  o.headerTimeout = std::chrono::milliseconds(100);
  start(o);
  run([&]() -> asio::awaitable<void> {
    ConnectOptions silent;
    silent.token = "tok-a";
    // The upgrade succeeds, but no Hello follows it.
    silent.sendHello = false;
    auto [s1, quiet] = co_await TunnelClient::connect(port_, silent);
    EXPECT_EQ(s1, 101);
    co_await quiet->session->wait();  // the server gave up waiting for the Hello

    ConnectOptions garbage;
    garbage.token = "tok-a";
    // This is valid JSON with a number where the name should be text, so it fails on the type and
    // not on the syntax.
    garbage.rawHello = "{\"name\": 5}\n";
    auto [s2, bad] = co_await TunnelClient::connect(port_, garbage);
    const auto m = co_await bad->next();
    EXPECT_EQ(m.type, proto::MessageType::error);
    // The start of the text is compared; what follows is shown if the check fails.
    EXPECT_TRUE(m.error.starts_with("hello noto'g'ri")) << m.error;
    co_await bad->session->wait();
    co_await noTunnels();
  });
}

// A message of an unknown type leaves the session running, as the second pass still gets through
// to the same client; "stopped" ends it.
TEST_F(DevServerTest, SentMessagesReachTheClientAndStoppedFreesTheName) {
  start();
  const proto::Hello hooked = named("hooked");
  run([&]() -> asio::awaitable<void> {
    // A message of the test's choice, then "stopped", which frees the name.
    auto client = co_await online("tok-a", hooked);
    // One client is online, so the first tunnel in the list is its own.
    const auto id = server_->tunnels().front().id;
    for (const auto type : {proto::MessageType::unknown, proto::MessageType::stopped}) {
      proto::Message m;
      m.type = type;
      auto sending = server_->send(id, m);
      const bool sent = co_await std::move(sending);
      EXPECT_TRUE(sent);
      const proto::Message got = co_await client->next();
      EXPECT_EQ(got.type, type);
    }
    co_await client->session->wait();
    co_await noTunnels();
    const proto::Message note;
    // The id is stale by now. Sending to it must give false, not an error.
    auto late = server_->send(id, note);
    const bool lateSent = co_await std::move(late);
    EXPECT_FALSE(lateSent);
  });
}

TEST_F(DevServerTest, DroppingTunnelsEndsTheirSessions) {
  start();
  const proto::Hello hooked = named("hooked");
  run([&]() -> asio::awaitable<void> {
    auto dropped = co_await online("tok-a", hooked);
    server_->dropTunnels();
    // The client does not close anything itself, so this returns because the server ended the
    // session.
    co_await dropped->session->wait();
    co_await noTunnels();
  });
}

TEST_F(DevServerTest, AStalledServerAnswersNoPing) {
  start();
  run([&]() -> asio::awaitable<void> {
    // The client's keep-alive gives up.
    server_->setStalled(true);
    ConnectOptions o;
    o.token = "tok-a";
    o.hello = named("hooked");
    // The client pings every 20 ms and allows 50 ms for a write, so the stalled server is noticed
    // quickly.
    o.mux.keepAliveInterval = std::chrono::milliseconds(20);
    o.mux.connectionWriteTimeout = std::chrono::milliseconds(50);
    auto [status, pinging] = co_await TunnelClient::connect(port_, o);
    co_await pinging->session->wait();
    // The reason shows that the client's keep-alive ended the session, not a hang-up by the
    // server.
    EXPECT_EQ(pinging->session->endReason(), proto::errKeepAliveTimeout);
    // The stall is lifted before the test waits for the server to drop the tunnel.
    server_->setStalled(false);
    co_await noTunnels();
    // The session still counts after its end: the counter tells how many there have been, not how
    // many are open.
    EXPECT_EQ(server_->counters().sessions, 1u);
  });
}

}  // namespace
}  // namespace zarnik::devserver::testing
