// The real client against the in-process devserver: visitors reach a local service through the
// tunnel byte for byte, and what the server answers or says keeps the run going or ends it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <optional>

#include "base/error_text.hpp"
#include "base/io_thread.hpp"
#include "coded.hpp"
#include "tunnel/forward.hpp"
#include "tunnel/run.hpp"
#include "tunnel/whoami.hpp"
#include "devserver/devserver.hpp"
#include "proto/mux/session.hpp"
#include "sockets.hpp"
#include "test_tasks.hpp"

namespace zarnik::tunnel {
namespace {

using namespace zarnik::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;
using base::Error;
using boost::system::error_code;
// Awaiting async_receive gives the T, or throws if the error code is set. The fixture fills these
// queues with try_send, which never waits: a value that finds the buffer full is not queued.
template <typename T>
using Channel = asio::experimental::channel<void(error_code, T)>;

// The one token that serverOptions() lets in and clientOptions() sends; a test for a rejected
// token overrides the client's side.
constexpr char kToken[] = "tok";

proto::Hello named(std::string name) {
  proto::Hello h;
  h.name = std::move(name);
  return h;
}

// Names no port, so the server picks one and reports it in its "ready" message.
proto::Hello tcpHello() {
  proto::Hello h;
  h.kind = "tcp";
  return h;
}

// A request as the local service receives it: the devserver names the visitor last.
std::string forwarded(std::string request) {
  // The first blank line ends the head. Adding 2 steps over the CRLF of the last header, so the
  // new line lands before the blank line and a body stays untouched. The request must contain a
  // blank line, because npos + 2 wraps round to 1.
  request.insert(request.find("\r\n\r\n") + 2, "X-Forwarded-For: 127.0.0.1\r\n");
  return request;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object, as a literal does. The old value
  // is copied, because changing the environment may invalidate what getenv returned. A null value
  // removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set, which the destructor must tell apart from a variable set
  // to an empty text.
  std::optional<std::string> old_;
};

// Holds one server, one client run at a time and what the run reported. The client and the test
// bodies share the io_context, and a body learns of the client's progress by awaiting the channels
// that the callbacks in clientOptions() and startRun() fill.
class TunnelTest : public ::testing::Test {
 protected:
  devserver::Options serverOptions() {
    devserver::Options o;
    o.tokens = {{kToken, {}, {}}};
    o.reservedNames = {"admin"};
    // A range of a single port makes the port of a TCP tunnel known in advance.
    o.portFrom = o.portTo = freePort();
    o.lingerTimeout = 50ms;
    return o;
  }

  void startServer(devserver::Options o) {
    auto s = devserver::Server::start(io_.context().get_executor(), std::move(o)).value();
    server_ = s;
  }
  void startServer() { startServer(serverOptions()); }

  // Ends the client before the server, so that the stop is not taken for a lost connection and
  // retried. The client's callbacks point into the fixture, so the run must be over before the
  // members are destroyed.
  void TearDown() override {
    // True when the body left its run going, as several tests do. After a run that has ended,
    // waiting for a second result would never finish.
    if (running_) {
      ctx_->cancel();
      base::runOn(io_.context(), runEnded());
    }
    // A test with its own fake server never starts this one.
    if (!server_) return;
    server_->stop();
    base::runOn(io_.context(), noTunnels());
    server_.reset();
  }

  // Runs a test body (a lambda returning awaitable<void>) on the network thread. A body that
  // waits for something that never comes fails here instead of hanging the suite.
  template <typename F>
  void run(F&& body) {
    // The coroutine uses the captures inside the lambda object and does not copy them. The object
    // lives until the caller's statement ends, so this call must not return before the body is
    // done.
    runGuarded(io_.context(), body());
  }

  Options clientOptions(proto::Hello hello, std::string target) {
    Options o;
    // Without a server the address stays empty and the test has to fill it in.
    o.server = server_ ? server_->serverURL() : std::string();
    o.token = kToken;
    o.target = std::move(target);
    o.hello = std::move(hello);
    o.onMessage = [this](const proto::Message& m) { messages_.try_send(error_code{}, m); };
    // Each failed attempt leaves its wait in waits_ for checks afterwards and its error in
    // retries_ for a body that awaits it.
    o.onRetry = [this](const Error& e, RunContext::Duration wait) {
      waits_.push_back(wait);
      retries_.try_send(error_code{}, e);
    };
    o.onExchange = [this](capture::ExchangePtr x) { exchanges_.push_back(std::move(x)); };
    return o;
  }

  // Starts the run on the network thread. Waits between attempts pass at once unless
  // `holdWaits`, when they last until the run is cancelled.
  void startRun(Options o) {
    // Reads holdWaits_ at each wait through the fixture, so the flag must be set before the
    // attempt that should be held fails.
    RunContext::Sleeper sleeper = [this](RunContext& c,
                                         RunContext::Duration) -> asio::awaitable<void> {
      if (holdWaits_) {
        // Far longer than a test may take, so in practice the wait ends by cancellation.
        co_await c.timerWait(24h);
      } else {
        co_await asio::post(c.executor(), asio::use_awaitable);
      }
    };
    // A context stays cancelled, so tests that start several runs need a new one for each.
    ctx_ = std::make_shared<RunContext>(io_.context().get_executor(), std::move(sleeper));
    // Set before the spawn, so that a run that ends at once cannot have its false overwritten.
    running_ = true;
    asio::co_spawn(io_.context(), tunnel::run(ctx_, std::move(o)),
                   [this](std::exception_ptr e, Error err) {
                     running_ = false;
                     // An exception becomes an error too; otherwise runEnded() would wait for a
                     // result that never comes.
                     if (e) err = Error::make(base::ErrorCode::server, {"the run threw"});
                     result_.try_send(error_code{}, std::move(err));
                   });
  }

  // Takes the single result of a run. It must be taken before another run ends, because result_
  // has room for one and a second would be lost.
  asio::awaitable<Error> runEnded() {
    co_return co_await result_.async_receive(asio::use_awaitable);
  }
  asio::awaitable<Error> cancelRun() {
    ctx_->cancel();
    co_return co_await runEnded();
  }
  asio::awaitable<proto::Message> message() {
    co_return co_await messages_.async_receive(asio::use_awaitable);
  }
  // Takes the next message, whatever it is, and checks that it is "ready". Messages queue up in
  // order, so a test must consume the earlier ones first.
  asio::awaitable<proto::Message> ready() {
    proto::Message m = co_await message();
    // EXPECT and not ASSERT, because the ASSERT macros contain a plain return, which a coroutine
    // may not use.
    EXPECT_EQ(m.type, proto::MessageType::ready) << m.error;
    co_return m;
  }

  asio::awaitable<void> noTunnels() {
    std::function<bool()> none = [this] { return server_->tunnels().empty(); };
    auto wait = server_->waitUntil(std::move(none));
    co_await std::move(wait);
  }

  // The newest tunnel of the server.
  devserver::TunnelInfo newestTunnel() const {
    // Calling back() on an empty list is undefined, so without a tunnel the caller gets a default
    // TunnelInfo.
    const auto all = server_->tunnels();
    return all.empty() ? devserver::TunnelInfo{} : all.back();
  }

  std::string host(const std::string& name) const { return name + "." + server_->root(); }

  static asio::awaitable<tcp::socket> connectTo(unsigned short port) {
    tcp::socket s(co_await asio::this_coro::executor);
    co_await s.async_connect(loopback(port), asio::use_awaitable);
    // Turns off Nagle's algorithm, so that small writes leave at once.
    s.set_option(tcp::no_delay(true));
    co_return s;
  }

  // The index counts exchanges in the order onExchange delivered them. The pointer may arrive
  // while the exchange is still growing, so the wait checks both its presence and its done mark.
  asio::awaitable<capture::ExchangePtr> finishedExchange(std::size_t index) {
    co_await waitFor(
        [this, index] { return exchanges_.size() > index && exchanges_[index]->snapshot().done; });
    co_return exchanges_[index];
  }

  // Declared first because the channels below are built on its context, which also makes it the
  // last of these members to be destroyed.
  base::IoThread io_;
  std::shared_ptr<devserver::Server> server_;
  std::shared_ptr<RunContext> ctx_;
  bool running_ = false;
  bool holdWaits_ = false;
  Channel<Error> result_{io_.context(), 1};
  Channel<proto::Message> messages_{io_.context(), 64};
  Channel<Error> retries_{io_.context(), 64};
  std::vector<RunContext::Duration> waits_;
  std::vector<capture::ExchangePtr> exchanges_;
};

TEST_F(TunnelTest, RequestsAndAnswersPassByteForByteOnOneStream) {
  startServer();
  run([&]() -> asio::awaitable<void> {
    tcp::acceptor local(co_await asio::this_coro::executor, loopback());
    startRun(clientOptions(named("web"), address(local)));
    // A visitor may come only after this, when the server knows the name.
    const proto::Message r = co_await ready();
    EXPECT_EQ(r.url, "http://" + host("web"));

    // The s suffix keeps the leading NUL; as a plain literal this would be an empty string. The 17
    // bytes contain a blank line, so a reader that looked for the end of a head inside the body
    // would cut it in the wrong place.
    const std::string binary = "\0\x01\xff\r\n\r\nnot a head"s;
    // The two rounds differ in framing: no body against a sized answer, then a sized body against
    // a chunked one. The odd spaces and the tab would not survive if a head were parsed and
    // written anew.
    const struct {
      std::string request;
      std::string answer;
      std::string method, path;
      int status;
    } rounds[] = {
        {"GET /page?x=1 HTTP/1.1\r\nHost: " + host("web") +
             "\r\nAccept:  */*\r\nX-Odd:\tvalue \r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Spaced:   a  \r\n\r\nhello", "GET", "/page",
         200},
        {"POST /upload HTTP/1.1\r\nHost: " + host("web") +
             "\r\nContent-Length: " + std::to_string(binary.size()) + "\r\n\r\n" + binary,
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\0\xfe\x01\r\n0\r\n\r\n"s,
         "POST", "/upload", 201},
    };

    tcp::socket visitor = co_await connectTo(server_->port());
    // Empty until the first round, since the local connection can be accepted only once the client
    // has opened it.
    std::optional<tcp::socket> service;
    for (std::size_t i = 0; i < std::size(rounds); ++i) {
      const auto& round = rounds[i];
      SCOPED_TRACE(round.path);
      co_await writeAll(visitor, round.request);
      // Every request of the visitor's connection arrives on the one local connection.
      if (!service) service.emplace(co_await local.async_accept(asio::use_awaitable));
      const std::string expected = forwarded(round.request);
      // Reads no more than expected. Surplus bytes would shift the next round or show up in the
      // final readToEnd.
      const std::string got = co_await readExactly(*service, expected.size());
      EXPECT_EQ(got, expected);
      co_await writeAll(*service, round.answer);
      const std::string back = co_await readExactly(visitor, round.answer.size());
      EXPECT_EQ(back, round.answer);
      const proto::Message m = co_await message();
      EXPECT_EQ(m.type, proto::MessageType::request);
      EXPECT_EQ(m.method, round.method);
      // The path comes without its query: "/page?x=1" is reported as "/page".
      EXPECT_EQ(m.path, round.path);
      EXPECT_EQ(m.status, round.status);
      // Each request is its own exchange, whole once its answer is, while the connection stays.
      const capture::Snapshot s = (co_await finishedExchange(i))->snapshot();
      EXPECT_EQ(exchanges_.size(), i + 1);
      EXPECT_EQ(s.request, expected);
      EXPECT_EQ(s.response, round.answer);
      EXPECT_EQ(s.requestSize, static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(s.responseSize, static_cast<std::int64_t>(round.answer.size()));
      EXPECT_TRUE(s.complete());
      EXPECT_GT(s.first.count(), 0);
    }

    // The visitor leaving ends the stream and the local connection, and makes no exchange.
    visitor.close();
    // Returns only once the client has closed its side, and the empty text shows that nothing
    // followed the second request.
    const std::string rest = co_await readToEnd(*service);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(exchanges_.size(), std::size(rounds));
    co_return;
  });
}

TEST_F(TunnelTest, ServiceDownGivesTheVisitorA502AndRecordsTheWholeRequest) {
  startServer();
  run([&]() -> asio::awaitable<void> {
    // A port that is bound but never listens refuses connections for as long as the test
    // runs; 3000 when it is free, so that the length of the well-known answer can be checked.
    tcp::socket closed(co_await asio::this_coro::executor);
    closed.open(tcp::v4());
    error_code ec;
    // With an error code a taken port does not throw, and the fallback below lets the system
    // choose.
    closed.bind(loopback(3000), ec);
    const bool usual = !ec;
    if (!usual) closed.bind(loopback(0));
    // Read back from the socket, because the fallback port is not known before the bind.
    const std::string target = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());

    startRun(clientOptions(named("down"), target));
    co_await ready();
    // Large enough to show that the client still takes in and records the whole body when there is
    // no service to pass it to.
    const std::string body(10'000, 'b');
    const std::string request = "POST /form HTTP/1.1\r\nHost: " + host("down") +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    tcp::socket visitor = co_await connectTo(server_->port());
    co_await writeAll(visitor, request);
    // Returns only when the visitor's connection is closed, so the 502 must also end it.
    const std::string answer = co_await readToEnd(visitor);
    EXPECT_EQ(answer, badGatewayAnswer(target));
    if (usual) {
      // A literal number checks the length independently of badGatewayAnswer, which built the text
      // compared above.
      EXPECT_NE(answer.find("\r\nContent-Length: 70\r\n"), std::string::npos) << answer;
    }

    const capture::ExchangePtr x = co_await finishedExchange(0);
    const capture::Snapshot s = x->snapshot();
    EXPECT_EQ(s.request, forwarded(request));
    EXPECT_EQ(s.response, badGatewayAnswer(target));
    const proto::Message m = co_await message();
    EXPECT_EQ(m.type, proto::MessageType::request);
    EXPECT_EQ(m.status, 502);
  });
}

TEST_F(TunnelTest, WebSocketUpgradePassesUnchanged) {
  startServer();
  run([&]() -> asio::awaitable<void> {
    tcp::acceptor local(co_await asio::this_coro::executor, loopback());
    startRun(clientOptions(named("ws"), address(local)));
    co_await ready();

    const std::string upgrade = "GET /chat HTTP/1.1\r\nHost: " + host("ws") +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    const std::string switched =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    const std::string serverFrame = "\x81\x05hello"s;
    // The s suffix matters here and in lastFrame: both contain a NUL, where a plain literal would
    // end. This one would shrink from nine bytes to six.
    const std::string clientFrame = "\x82\x83\x01\x02\x03\x04\x00\xff\x10"s;
    const std::string lastFrame = "\x88\x00"s;

    tcp::socket visitor = co_await connectTo(server_->port());
    co_await writeAll(visitor, upgrade);
    tcp::socket service = co_await local.async_accept(asio::use_awaitable);
    const std::string head = co_await readExactly(service, forwarded(upgrade).size());
    EXPECT_EQ(head, forwarded(upgrade));
    // The answer and the first frame in one write, as servers often send them.
    const std::string opening = switched + serverFrame;
    co_await writeAll(service, opening);
    // The read covers the head and the frame behind it, so a tunnel that dropped what follows the
    // 101 head would leave it waiting.
    std::string got = co_await readExactly(visitor, opening.size());
    EXPECT_EQ(got, opening);
    co_await writeAll(visitor, clientFrame);
    got = co_await readExactly(service, clientFrame.size());
    EXPECT_EQ(got, clientFrame);
    co_await writeAll(service, lastFrame);
    got = co_await readExactly(visitor, lastFrame.size());
    EXPECT_EQ(got, lastFrame);

    // After an upgrade the exchange has no natural end, so the closing connection is what
    // completes it.
    service.close();
    const capture::ExchangePtr x = co_await finishedExchange(0);
    const capture::Snapshot s = x->snapshot();
    // Bytes after the upgrade belong to the same exchange: the visitor's frame joins the request,
    // and both service frames join the response.
    EXPECT_EQ(s.request, forwarded(upgrade) + clientFrame);
    EXPECT_EQ(s.response, switched + serverFrame + lastFrame);
  });
}

TEST_F(TunnelTest, TcpTunnelEndsEachDirectionOnItsOwn) {
  // Kept in a variable because the port is compared with the one in "ready" below.
  const devserver::Options so = serverOptions();
  startServer(so);
  run([&]() -> asio::awaitable<void> {
    tcp::acceptor local(co_await asio::this_coro::executor, loopback());
    startRun(clientOptions(tcpHello(), address(local)));
    const proto::Message r = co_await ready();
    EXPECT_EQ(r.port, so.portFrom);

    for (const bool visitorEndsFirst : {true, false}) {
      SCOPED_TRACE(visitorEndsFirst ? "visitor ends first" : "service ends first");
      // A TCP tunnel has a port of its own, so the visitor does not go through server_->port()
      // here.
      tcp::socket visitor = co_await connectTo(static_cast<unsigned short>(r.port));
      tcp::socket service = co_await local.async_accept(asio::use_awaitable);
      // The references let the same steps run once from each side.
      tcp::socket& first = visitorEndsFirst ? visitor : service;
      tcp::socket& second = visitorEndsFirst ? service : visitor;

      co_await writeAll(first, "question");
      // Ends only the sending direction; this socket can still receive. The readToEnd below
      // returns only if the tunnel passes that end on to the other side.
      first.shutdown(tcp::socket::shutdown_send);
      std::string got = co_await readToEnd(second);
      EXPECT_EQ(got, "question");
      // The other direction still carries data after the half close.
      co_await writeAll(second, "answer after the end");
      second.shutdown(tcp::socket::shutdown_send);
      got = co_await readToEnd(first);
      EXPECT_EQ(got, "answer after the end");
    }
    // Raw TCP has no requests to record, so onExchange was never called.
    EXPECT_TRUE(exchanges_.empty());
  });
}

TEST_F(TunnelTest, WhatReadyGaveIsAskedForAgainAfterALostConnection) {
  startServer();
  const struct {
    const char* what;
    proto::Hello hello;
  } cases[] = {
      {"random name", proto::Hello{}},
      {"own name", named("mine")},
      {"chosen port", tcpHello()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture lives on through all the cases, and the check below expects the wait of this
    // case alone.
    waits_.clear();
    run([&]() -> asio::awaitable<void> {
      startRun(clientOptions(c.hello, "127.0.0.1:1"));
      const proto::Message first = co_await ready();
      // Cuts the connection from the server's side; the run then has to come back by itself and
      // get a second "ready".
      server_->dropTunnels();
      const proto::Message second = co_await ready();
      // The Hello that the server received on the second attempt, which shows what the client
      // remembered from the first "ready".
      const proto::Hello again = newestTunnel().hello;
      if (c.hello.kind == "tcp") {
        EXPECT_NE(first.port, 0);
        // The first Hello named no port; the second asks for the one that was given.
        EXPECT_EQ(again.port, first.port);
        EXPECT_EQ(second.port, first.port);
        EXPECT_EQ(again.name, "");
      } else if (c.hello.name.empty()) {
        EXPECT_NE(first.name, "");
        EXPECT_EQ(again.name, first.name);
        // The second Hello names the given subdomain but still marks it as random, which sets it
        // apart from a name the user chose.
        EXPECT_TRUE(again.random);
        EXPECT_EQ(second.url, first.url);
      } else {
        EXPECT_EQ(again.name, c.hello.name);
        EXPECT_FALSE(again.random);
        EXPECT_EQ(again.port, 0);
      }
      // An attempt that got "ready" is followed by the short wait.
      EXPECT_EQ(waits_, std::vector<RunContext::Duration>{1s});
      // Takes this case's result out of result_, so that the next case waits for its own.
      const Error err = co_await cancelRun();
      EXPECT_FALSE(err);
    });
  }
}

TEST_F(TunnelTest, FinalAnswersOfTheServerEndTheRun) {
  startServer();
  const struct {
    const char* what;
    std::string token;
    proto::Hello hello;
    // Empty when the refusal comes before "ready", from a wrong token or from "admin", which
    // serverOptions() reserves.
    std::optional<proto::MessageType> sent;  // a message the server sends once ready
    std::string sentError;
    std::string error;
  } cases[] = {
      {"rejected token",
       "wrong",
       named("a"),
       {},
       "",
       "badTokenStatus(401 Unauthorized)"},
      {"hello refused", kToken, named("admin"), {}, "", "server(admin nomi band qilingan)"},
      {"error", kToken, named("b"), proto::MessageType::error, "sabab matni", "server(sabab matni)"},
      {"stopped", kToken, named("c"), proto::MessageType::stopped, "", "stoppedByAdmin"},
      {"replaced", kToken, named("d"), proto::MessageType::replaced, "", "replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run([&]() -> asio::awaitable<void> {
      Options o = clientOptions(c.hello, "127.0.0.1:1");
      o.token = c.token;
      startRun(std::move(o));
      if (c.sent) {
        // The tunnel must be up first, or newestTunnel() would have no id to send to.
        co_await ready();
        proto::Message m;
        m.type = *c.sent;
        m.error = c.sentError;
        auto send = server_->send(newestTunnel().id, m);
        EXPECT_TRUE(co_await std::move(send));
      }
      // Nothing is cancelled here: the run has to end by itself.
      const Error err = co_await runEnded();
      EXPECT_EQ(zarnik::testing::coded(err), c.error);
      if (c.token != kToken) {
        EXPECT_TRUE(base::is(err, errBadToken));
      }
      // No wait means that the run took the answer as final and did not try again.
      EXPECT_TRUE(waits_.empty());
      // Lets the server forget this tunnel, so that newestTunnel() in the next case cannot pick
      // it.
      co_await noTunnels();
    });
  }
}

TEST_F(TunnelTest, CancellingDuringASessionEndsItAtOnce) {
  startServer();
  run([&]() -> asio::awaitable<void> {
    tcp::acceptor local(co_await asio::this_coro::executor, loopback());
    startRun(clientOptions(named("busy"), address(local)));
    co_await ready();
    // A request in the middle of its way: the service has it and has not answered.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host("busy") + "\r\n\r\n";
    tcp::socket visitor = co_await connectTo(server_->port());
    co_await writeAll(visitor, request);
    tcp::socket service = co_await local.async_accept(asio::use_awaitable);
    // Proves that the request has reached the service before the run is cancelled.
    const std::string got = co_await readExactly(service, forwarded(request).size());
    EXPECT_EQ(got, forwarded(request));

    const Error err = co_await cancelRun();
    EXPECT_FALSE(err) << err;
    EXPECT_TRUE(waits_.empty());
    // The stream ended with the session, and so did the local connection.
    const std::string rest = co_await readToEnd(service);
    EXPECT_EQ(rest, "");
    const capture::ExchangePtr x = co_await finishedExchange(0);
    // The service never answered, yet the exchange is marked done when its stream ends.
    EXPECT_EQ(x->snapshot().response, "");
    co_await noTunnels();
  });
}

TEST_F(TunnelTest, HttpsNeedsACertificateTheClientTrusts) {
  devserver::Options so = serverOptions();
  so.certFile = ZARNIK_TEST_CERTS "/server.pem";
  so.keyFile = ZARNIK_TEST_CERTS "/server.key";
  startServer(so);
  // In the untrusted pass a failed attempt would otherwise be repeated at once, again and again,
  // until the cancellation.
  holdWaits_ = true;
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    // OpenSSL reads the variable whenever a context loads the default roots.
    ScopedEnv roots("SSL_CERT_FILE", trusted ? ZARNIK_TEST_CERTS "/ca.pem" : nullptr);
    run([&]() -> asio::awaitable<void> {
      startRun(clientOptions(named("secure"), "127.0.0.1:1"));
      if (trusted) {
        const proto::Message r = co_await ready();
        EXPECT_EQ(r.url, "https://" + host("secure"));
      } else {
        // A certificate that fails the check counts as a retry and does not end the run, so the
        // error is read from retries_.
        const Error err = co_await retries_.async_receive(asio::use_awaitable);
        EXPECT_NE(base::message(err).find("certificate verify failed"), std::string::npos) << err;
      }
      const Error err = co_await cancelRun();
      EXPECT_FALSE(err);
    });
  }
  // Only the trusted pass got as far as a session.
  EXPECT_EQ(server_->counters().sessions, 1u);
}

// Holds back the session's first write and sends it together with the second, behind the 101
// answer, so that the answer and the first frames arrive in one piece.
class AnswerWithFrames : public proto::Conn {
 public:
  // The pending bytes begin with the 101 answer, so it goes out ahead of the held frames.
  AnswerWithFrames(proto::ConnPtr inner, std::string answer)
      : inner_(std::move(inner)), pending_(std::move(answer)) {}

  asio::awaitable<proto::IoResult> readSome(asio::mutable_buffer buf) override {
    co_return co_await inner_->readSome(buf);
  }
  asio::awaitable<proto::IoResult> write(std::span<const asio::const_buffer> bufs) override {
    std::size_t n = 0;
    for (const auto& b : bufs) n += b.size();
    // Compares the count before this call: the first two writes see 0 and 1 and go on below, and
    // the third and later ones pass straight through.
    if (writes_++ >= 2) co_return co_await inner_->write(bufs);
    for (const auto& b : bufs) pending_.append(static_cast<const char*>(b.data()), b.size());
    // Reports the first write as done although nothing has left yet, since the session may wait
    // for that before its second write.
    if (writes_ == 1) co_return proto::IoResult{error_code{}, n};
    // The bytes move to a local that stays alive in the coroutine until the write has finished.
    const std::string all = std::move(pending_);
    auto [ec, written] = co_await inner_->write(asio::buffer(all));
    // Reports n, the caller's own bytes, because the total written also counts the 101 answer and
    // the first write.
    co_return proto::IoResult{ec, ec ? 0 : n};
  }
  using Conn::write;
  bool closeWrite() override { return inner_->closeWrite(); }
  void close() override { inner_->close(); }
  void setDeadline(proto::Deadline when) override { inner_->setDeadline(when); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  proto::ConnPtr inner_;
  std::string pending_;
  int writes_ = 0;
};

// Returns fewer than n bytes if the connection ends or fails early, so the caller's comparison
// shows the loss.
asio::awaitable<std::string> readConn(proto::Conn& c, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    // Never asks for more than is missing, so bytes that follow stay in the stream for the next
    // read.
    auto [ec, got] = co_await c.readSome(asio::buffer(buf, std::min(sizeof buf, n - out.size())));
    // Appended before the error check, because a last read may bring both bytes and an error.
    out.append(buf, got);
    if (ec) break;
  }
  co_return out;
}

TEST_F(TunnelTest, FramesThatCameWithTheUpgradeAnswerAreNotLost) {
  run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    tcp::acceptor fake(ex, loopback());
    tcp::acceptor local(ex, loopback());
    Options o = clientOptions(named("first"), address(local));
    o.server = "http://" + address(fake);
    startRun(std::move(o));

    tcp::socket s = co_await fake.async_accept(asio::use_awaitable);
    const std::string handshake = co_await readThrough(s, "\r\n\r\n");
    EXPECT_TRUE(handshake.starts_with("GET /_tunnel/connect HTTP/1.1\r\n")) << handshake;
    EXPECT_NE(handshake.find("\r\nUpgrade: tunnel/1\r\n"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);
    auto conn = std::make_shared<AnswerWithFrames>(
        proto::tcpConn(std::move(s)),
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: tunnel/1\r\n\r\n");
    // The session starts before any answer to the upgrade request was sent; the wrapper puts the
    // 101 in front of its first frames.
    auto session = proto::Session::startServer(conn);

    // A visitor stream opened, and its request sent, before the client has said a word.
    auto stream = (co_await session->open()).value();
    const std::string request = "GET /early HTTP/1.1\r\nHost: first.example\r\n\r\n";
    co_await stream->write(asio::buffer(request));
    // If the client dropped what arrived behind the 101, the stream would be unknown to it and no
    // local connection would come.
    tcp::socket service = co_await local.async_accept(asio::use_awaitable);
    const std::string got = co_await readExactly(service, request.size());
    EXPECT_EQ(got, request);
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    co_await writeAll(service, answer);
    const std::string back = co_await readConn(*stream, answer.size());
    EXPECT_EQ(back, answer);

    // The control stream carries the Hello with only its name, then the server's messages.
    auto control = (co_await session->accept()).value();
    // Fields left at their defaults do not appear in the line, and a line break ends it.
    const std::string hello = "{\"name\":\"first\"}\n";
    if (!control) co_return;
    const std::string line = co_await readConn(*control, hello.size());
    EXPECT_EQ(line, hello);
    // Sent without a line break, so the client must take the message as whole at its closing
    // brace.
    const std::string readyText = R"({"type":"ready","url":"http://first.example"})";
    co_await control->write(asio::buffer(readyText));
    const proto::Message r = co_await ready();
    EXPECT_EQ(r.url, "http://first.example");

    // Comes before the session is closed, so that the run ends by cancellation and not through a
    // lost connection.
    const Error err = co_await cancelRun();
    EXPECT_FALSE(err);
    session->close();
  });
}

}  // namespace
}  // namespace zarnik::tunnel
