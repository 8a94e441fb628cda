// Visitors of the devserver: HTTP relayed to a tunnel's streams, TCP tunnels, TLS.
#include "devserver/http_util.hpp"
#include "fixture.hpp"

namespace zarnik::devserver::testing {
namespace {

using proto::ConnPtr;

// Each test plays both ends in one coroutine: it writes as the visitor, reads what reaches the
// tunnel on a stream taken from the client, and answers there. The steps must follow the order in
// which bytes can arrive, since a read placed before the write it depends on would wait for ever.
class VisitorTest : public DevServerTest {
 protected:
  // A request head as the visitor sends it to `name`, with extra header lines.
  std::string request(std::string_view method, std::string_view path, std::string_view name,
                      std::string_view headers = {}) const {
    // The last "\r\n" is the empty line that ends the head, so each extra header line must bring
    // its own "\r\n".
    return std::string(method) + " " + std::string(path) +
           " HTTP/1.1\r\nHost: " + host(std::string(name)) + "\r\n" + std::string(headers) + "\r\n";
  }

  // The next "request" message of `client`.
  static asio::awaitable<proto::Message> requestMessage(TunnelClient& client) {
    // Messages come in order and none is skipped, so a report that a test leaves unread is what
    // the next call returns.
    proto::Message m = co_await client.next();
    EXPECT_EQ(m.type, proto::MessageType::request);
    co_return m;
  }

  // The next message reports a request answered with `status`.
  static asio::awaitable<void> expectReported(TunnelClient& client, int status) {
    const proto::Message m = co_await requestMessage(client);
    EXPECT_EQ(m.status, status);
  }
};

TEST_F(VisitorTest, HttpRequestsAndAnswersPassByteForByte) {
  start();
  proto::Hello web = named("web");
  // Makes the server replace the visitor's Host; without it the Host passes as sent.
  web.hostHeader = "localhost:3000";
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", web);
    ConnPtr visitor = co_await dial(port_);

    // One request: Host replaced, the visitor's address added, every other byte as sent.
    const std::string first =
        request("GET", "/page?x=1", "web", "User-Agent: t\r\nAccept:  */*\r\n");
    // The two spaces after "Accept:" must survive. With no forwarded-for header in the request,
    // the new one goes after the last header.
    const std::string firstOut =
        "GET /page?x=1 HTTP/1.1\r\nHost: localhost:3000\r\nUser-Agent: t\r\nAccept:  */*\r\n"
        "X-Forwarded-For: 127.0.0.1\r\n\r\n";
    co_await writeText(*visitor, first);
    // Accepted once: all later requests of this visitor arrive on the same stream.
    ConnPtr stream = co_await client->accept();
    co_await expectRead(*stream, firstOut);
    const std::string firstAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Odd:   spaced  \r\n\r\nhello";
    co_await writeText(*stream, firstAnswer);
    co_await expectRead(*visitor, firstAnswer);
    auto m = co_await requestMessage(*client);
    EXPECT_EQ(m.method, "GET");
    // The report leaves out the query "?x=1".
    EXPECT_EQ(m.path, "/page");
    EXPECT_EQ(m.status, 200);
    // Counts the request as the visitor sent it, not the rewritten head that the tunnel got, plus
    // the whole answer.
    EXPECT_EQ(m.bytes, static_cast<std::int64_t>(first.size() + firstAnswer.size()));

    // A chunked upload on the same connection and stream, with a forwarded-for list to extend,
    // and a chunked answer.
    const std::string body = "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n";
    const std::string second =
        request("POST", "/upload", "web",
                "X-Forwarded-For: 10.0.0.1\r\nTransfer-Encoding: chunked\r\n") +
        body;
    // An existing X-Forwarded-For is extended where it stands, so the order of the headers does
    // not change.
    const std::string secondOut =
        "POST /upload HTTP/1.1\r\nHost: localhost:3000\r\nX-Forwarded-For: 10.0.0.1, "
        "127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
        body;
    co_await writeText(*visitor, second);
    co_await expectRead(*stream, secondOut);
    const std::string secondAnswer =
        "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndone\r\n0\r\n\r\n";
    co_await writeText(*stream, secondAnswer);
    co_await expectRead(*visitor, secondAnswer);
    m = co_await requestMessage(*client);
    EXPECT_EQ(m.method, "POST");
    EXPECT_EQ(m.status, 201);

    // Two requests at once, the first a HEAD whose answer announces a body it does not carry.
    const std::string pipelined = request("HEAD", "/h", "web") + request("GET", "/g", "web");
    co_await writeText(*visitor, pipelined);
    const std::string bothOut =
        "HEAD /h HTTP/1.1\r\nHost: localhost:3000\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n"
        "GET /g HTTP/1.1\r\nHost: localhost:3000\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n";
    co_await expectRead(*stream, bothOut);
    // The relay must remember that the first answer belongs to a HEAD. If it waited for the
    // announced 1000 bytes, it would take the 404 for part of that body and report one answer
    // instead of two.
    const std::string bothAnswers =
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"
        "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno";
    co_await writeText(*stream, bothAnswers);
    co_await expectRead(*visitor, bothAnswers);
    co_await expectReported(*client, 200);
    co_await expectReported(*client, 404);

    // The visitor's end reaches the tunnel as the end of the stream.
    visitor->closeWrite();
    co_await expectReadAll(*stream, "");
    // Four requests were made on one connection, so the counter is of connections, not requests.
    EXPECT_EQ(server_->counters().visitors, 1u);
  });
}

TEST_F(VisitorTest, LargeAnswersPassWhole) {
  start();
  const proto::Hello web = named("web");
  struct Case {
    std::string head;
    std::size_t size;
    bool tunnelCloses;  // the body ends with the stream
  };
  // 3145728 is 3 << 20, so the first head announces exactly the body it gets. The second announces
  // no length, and its body is complete only when the stream ends.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n", 3 << 20, false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 1 << 20, true},
  };
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", web);
    for (const auto& c : cases) {
      ConnPtr visitor = co_await dial(port_);
      const std::string get = request("GET", "/big", "web");
      co_await writeText(*visitor, get);
      ConnPtr stream = co_await client->accept();
      co_await readUntil(*stream, "\r\n\r\n");
      std::string body(c.size, '\0');
      // The values repeat every 251 bytes, a prime length that does not line up with buffers of a
      // power of two, so a lost, doubled or swapped block changes the content.
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
      const std::string answer = c.head + body;
      co_await writeText(*stream, answer);
      // Must come before the read below, which returns only once the visitor's connection has
      // ended.
      if (c.tunnelCloses) stream->close();
      if (c.tunnelCloses) {
        co_await expectReadAll(*visitor, answer);
      } else {
        // The answer has a length, so its connection may stay open and reading to the end could
        // wait long after the last byte.
        co_await expectRead(*visitor, answer);
      }
      const auto m = co_await requestMessage(*client);
      EXPECT_EQ(m.bytes, static_cast<std::int64_t>(get.size() + answer.size()));
      visitor->close();
    }
  });
}

TEST_F(VisitorTest, BasicAuthIsEnforcedOnEveryRequest) {
  start();
  proto::Hello hello = named("private");
  // The user name ends at the first colon, so the password is "pa:ss". The "user:pa" case would
  // get through if the password were cut at the second colon.
  hello.basicAuth = "user:pa:ss";
  struct Case {
    std::string authorization;  // header line, or empty
    bool relayed;
  };
  // The scheme is matched without regard to case and extra spaces after it are skipped, yet right
  // credentials under another scheme are refused.
  const Case cases[] = {
      {"", false},
      {"Authorization: Basic " + base64("user:wrong") + "\r\n", false},
      {"Authorization: Bearer " + base64("user:pa:ss") + "\r\n", false},
      {"Authorization: basic  " + base64("user:pa:ss") + "\r\n", true},
      {"Authorization: Basic " + base64("user:pa") + "\r\n", false},
  };
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", hello);
    // All on one connection: a refusal leaves it usable.
    ConnPtr visitor = co_await dial(port_);
    // Stays null until a request is relayed. If a refused request reached the tunnel, its head
    // would be read first and would lack the header that the check below looks for.
    ConnPtr stream;
    for (const auto& c : cases) {
      const std::string get = request("GET", "/secret", "private", c.authorization);
      co_await writeText(*visitor, get);
      if (c.relayed) {
        if (!stream) stream = co_await client->accept();
        const std::string head = co_await readUntil(*stream, "\r\n\r\n");
        // The Authorization header is passed on to the tunnel as the visitor wrote it, odd case
        // and spacing included.
        EXPECT_NE(head.find(c.authorization), std::string::npos);
        co_await writeText(*stream, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
      const Answer a = co_await readAnswer(*visitor);
      EXPECT_EQ(a.status, c.relayed ? 200 : 401) << c.authorization;
      if (!c.relayed) {
        // The challenge header is what makes a browser ask for a user name and password.
        EXPECT_NE(a.head.find("\r\nWWW-Authenticate: Basic realm="), std::string::npos);
      }
      // Refused requests are reported to the client too, with 401, although the tunnel saw nothing
      // of them.
      co_await expectReported(*client, a.status);
    }
  });
}

TEST_F(VisitorTest, UpgradedConnectionsPassRawBytesBothWays) {
  start();
  const proto::Hello web = named("web");
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", web);
    ConnPtr visitor = co_await dial(port_);
    const std::string upgrade =
        request("GET", "/ws", "web", "Connection: Upgrade\r\nUpgrade: websocket\r\n");

    // A refused upgrade leaves an ordinary HTTP connection.
    co_await writeText(*visitor, upgrade);
    ConnPtr stream = co_await client->accept();
    co_await readUntil(*stream, "\r\n\r\n");
    // The length of 0 marks the answer complete, so the connection can carry the second upgrade
    // below, which arrives on the same stream.
    const std::string refusal = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    co_await writeText(*stream, refusal);
    co_await expectRead(*visitor, refusal);
    co_await expectReported(*client, 400);

    // An accepted one: bytes the visitor sent early wait for the switch, then flow raw.
    const std::string early = upgrade + "early";
    co_await writeText(*visitor, early);
    const std::string head = co_await readUntil(*stream, "\r\n\r\n");
    // This Hello sets no hostHeader, so the visitor's own Host passes unchanged.
    EXPECT_EQ(head, "GET /ws HTTP/1.1\r\nHost: " + host("web") +
                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                        "X-Forwarded-For: 127.0.0.1\r\n\r\n");
    // Four raw bytes follow the head in the same write. They no longer belong to any HTTP body and
    // must reach the visitor all the same.
    const std::string switched =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
        "\x81\x02hi";
    co_await writeText(*stream, switched);
    co_await expectRead(*visitor, switched);
    co_await expectRead(*stream, "early");

    // Each side ends its half on its own.
    co_await writeText(*visitor, "more");
    // Closes one direction only: the stream sees its end after "more", while "last" still travels
    // the other way.
    visitor->closeWrite();
    co_await expectReadAll(*stream, "more");
    co_await writeText(*stream, "last");
    stream->close();
    co_await expectReadAll(*visitor, "last");
    // The 400 was taken off above, so the next message is the report of the accepted upgrade.
    const auto m = co_await requestMessage(*client);
    EXPECT_EQ(m.status, 101);
    EXPECT_EQ(m.path, "/ws");
  });
}

TEST_F(VisitorTest, TunnelThatEndsWithoutAnswerGives502) {
  start();
  const proto::Hello web = named("web");
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", web);
    ConnPtr visitor = co_await dial(port_);
    const std::string get = request("GET", "/", "web");
    co_await writeText(*visitor, get);
    ConnPtr stream = co_await client->accept();
    // The request has reached the tunnel but no byte of an answer has gone to the visitor, so the
    // server is still free to send a 502 of its own.
    client->close();
    const Answer a = co_await readAnswer(*visitor);
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.body, "tunnel javob bermadi\n");

    // Later visitors of the gone tunnel find no tunnel.
    co_await released("web");
    ConnPtr late = co_await dial(port_);
    co_await writeText(*late, get);
    const Answer lateAnswer = co_await readAnswer(*late);
    EXPECT_EQ(lateAnswer.status, 404);
  });
}

// Requests sent all at once, more than the server keeps answers owed for: the server reads on
// as it answers, and every answer comes, in order.
TEST_F(VisitorTest, PipelinedRequestsBeyondTheOwedAnswersAreAllAnswered) {
  start();
  // No tunnel is called "nobody", so the server answers each request itself with 404 and the test
  // needs no client.
  run([&]() -> asio::awaitable<void> {
    ConnPtr visitor = co_await dial(port_);
    constexpr int kRequests = 200;
    std::string all;
    for (int i = 0; i < kRequests; ++i) all += request("GET", "/" + std::to_string(i), "nobody");
    // All 200 requests are written before the first answer is read.
    co_await writeText(*visitor, all);
    int answered = 0;
    for (; answered < kRequests; ++answered) {
      const Answer a = co_await readAnswer(*visitor);
      // readAnswer gives status 0 when the connection ends, so the loop stops at the first missing
      // answer and `answered` tells how many came.
      if (a.status != 404) break;
    }
    EXPECT_EQ(answered, kRequests);
  });
}

TEST_F(VisitorTest, TcpTunnelRelaysRawBytesWithHalfClose) {
  start();
  // Port 0 leaves the choice to the server; the "ready" message says which port it took.
  const proto::Hello tcp = tcpHello();
  run([&]() -> asio::awaitable<void> {
    proto::Message ready;
    auto client = co_await online("tok-a", tcp, &ready);
    const auto tunnelPort = static_cast<unsigned short>(ready.port);

    // The visitor ends first; the answer still comes back.
    ConnPtr visitor = co_await dial(tunnelPort);
    co_await writeText(*visitor, "ping");
    // Closes the sending half before the stream is accepted, so "ping" and the end that follows it
    // both have to wait for the tunnel's side.
    visitor->closeWrite();
    ConnPtr stream = co_await client->accept();
    // Returns only at the end of the stream, so it shows that the visitor's half-close was passed
    // on, not just its bytes.
    co_await expectReadAll(*stream, "ping");
    co_await writeText(*stream, "pong");
    stream->close();
    co_await expectReadAll(*visitor, "pong");

    // The tunnel side ends first; the visitor can still send.
    ConnPtr second = co_await dial(tunnelPort);
    // The visitor has sent nothing yet. A TCP tunnel opens its stream on connecting, since in many
    // protocols the server speaks first.
    ConnPtr secondStream = co_await client->accept();
    co_await writeText(*secondStream, "banner");
    // close() on a stream ends just this side's sending: "late" is still read from the same stream
    // below.
    secondStream->close();
    co_await expectReadAll(*second, "banner");
    co_await writeText(*second, "late");
    second->closeWrite();
    co_await expectReadAll(*secondStream, "late");
    EXPECT_EQ(server_->counters().visitors, 2u);
  });
}

TEST_F(VisitorTest, SilentOrSlowVisitorsAreClosed) {
  Options o = options();
  // Short enough for the test to wait out both limits: one for a head that does not come in full,
  // the other for a connection idle between requests.
  o.headerTimeout = std::chrono::milliseconds(100);
  o.idleTimeout = std::chrono::milliseconds(100);
  start(o);
  const proto::Hello web = named("web");
  run([&]() -> asio::awaitable<void> {
    auto client = co_await online("tok-a", web);
    // Nothing at all, half a head, and an idle keep-alive connection after an answer.
    for (const std::string first : {"", "GET / HTTP/1.1\r\nHo"}) {
      ConnPtr visitor = co_await dial(port_);
      co_await writeText(*visitor, first);
      // The server closes without sending anything, not even an error answer.
      co_await expectReadAll(*visitor, "");
    }
    ConnPtr visitor = co_await dial(port_);
    const std::string get = request("GET", "/", "web");
    co_await writeText(*visitor, get);
    ConnPtr stream = co_await client->accept();
    co_await readUntil(*stream, "\r\n\r\n");
    // A 204 has neither a body nor a length, so the answer is over with its head and the
    // connection turns idle.
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    co_await writeText(*stream, answer);
    // The visitor does not close by itself, so this read can return only because the server ended
    // the idle connection.
    co_await expectReadAll(*visitor, answer);
    co_await expectReadAll(*stream, "");  // the stream ends with the visitor
  });
}

TEST_F(VisitorTest, TlsListenerServesClientsAndVisitors) {
  Options o = options();
  o.certFile = certPath("server.pem");
  o.keyFile = certPath("server.key");
  start(o);
  EXPECT_EQ(server_->serverURL(), "https://localhost:" + std::to_string(port_));
  const proto::Hello web = named("web");
  run([&]() -> asio::awaitable<void> {
    auto trusted = trustingTestCA();
    ConnectOptions c;
    c.token = "tok-a";
    c.hello = web;
    c.tls = trusted;
    // Connects directly because online() sets no TLS context; the checks online() would make on
    // the status and the "ready" message are therefore made here.
    auto [status, client] = co_await TunnelClient::connect(port_, c);
    EXPECT_EQ(status, 101);
    const auto ready = co_await client->next();
    // The public address takes its scheme from the listener, so it changes to https along with
    // serverURL().
    EXPECT_EQ(ready.url, "https://web.localhost:" + std::to_string(port_));

    ConnPtr visitor = co_await dialTLS(port_, *trusted);
    const std::string get = request("GET", "/", "web");
    co_await writeText(*visitor, get);
    ConnPtr stream = co_await client->accept();
    co_await readUntil(*stream, "\r\n\r\n");
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes";
    co_await writeText(*stream, answer);
    co_await expectRead(*visitor, answer);

    // The same port serves tunnel clients, visitors and this API call, so all three have to work
    // through TLS.
    ConnPtr api = co_await dialTLS(port_, *trusted);
    const std::string whoami =
        "GET /_tunnel/whoami HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok-a\r\n\r\n";
    co_await writeText(*api, whoami);
    const Answer a = co_await readAnswer(*api);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("\"scheme\":\"https\""), std::string::npos);

    // A client that does not trust the certificate gets no connection.
    asio::ssl::context untrusting(asio::ssl::context::tls_client);
    // The context has no CA loaded while dialTLS demands a verified peer, so the handshake fails
    // and throws. The flag keeps a dial that wrongly succeeds from passing unnoticed.
    bool refused = false;
    try {
      co_await dialTLS(port_, untrusting);
    } catch (const std::exception&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
  });
}

}  // namespace
}  // namespace zarnik::devserver::testing
