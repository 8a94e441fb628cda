// The session's bytes on the wire, driven by a hand-written peer.

#include <gtest/gtest.h>

#include "mux_peer.hpp"
#include "proto/mux/errors.hpp"
#include "test_tasks.hpp"

namespace zarnik::proto::testing {
namespace {

using mux::FrameType;
using mux::kAck;
using mux::kFin;
using mux::kRst;
using mux::kSyn;

constexpr const char* kGoAwayProtocol = "00 03 00 00 00 00 00 00 00 00 00 01";

// Reads from a stream until `n` bytes have arrived or the read fails.
asio::awaitable<std::pair<error_code, std::size_t>> readExactly(ConnPtr s, std::size_t n) {
  std::vector<char> buf(64 * 1024);
  std::size_t got = 0;
  while (got < n) {
    auto [ec, k] = co_await s->readSome(asio::buffer(buf.data(), std::min(buf.size(), n - got)));
    got += k;
    if (ec) co_return std::pair{ec, got};
  }
  co_return std::pair{error_code{}, got};
}

TEST(MuxWire, FirstFramesOfOpenAndAcceptAreExact) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    auto stream = (co_await session->open()).value();
    const auto syn = co_await peer->nextHex();
    EXPECT_EQ(syn, "00 01 00 01 00 00 00 01 00 0c 00 00");

    co_await peer->sendFrame(FrameType::windowUpdate, kSyn, 2, 0);
    auto accepted = (co_await session->accept()).value();
    const auto ack = co_await peer->nextHex();
    EXPECT_EQ(ack, "00 01 00 02 00 00 00 02 00 0c 00 00");
    session->close();
  }());
}

TEST(MuxWire, ServerRoleOpensEvenStreams) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(false);
    auto s1 = (co_await session->open()).value();
    auto s2 = (co_await session->open()).value();
    const auto first = co_await peer->nextHex();
    const auto second = co_await peer->nextHex();
    EXPECT_EQ(first, "00 01 00 01 00 00 00 02 00 0c 00 00");
    EXPECT_EQ(second, "00 01 00 01 00 00 00 04 00 0c 00 00");
    session->close();
  }());
}

TEST(MuxWire, PingsAreAnsweredWithTheirIdentifier) {
  struct Case {
    std::uint32_t id;
    const char* answer;
  };
  const Case cases[] = {
      {0, "00 02 00 02 00 00 00 00 00 00 00 00"},
      {0x01020304, "00 02 00 02 00 00 00 00 01 02 03 04"},
  };
  for (const auto& c : cases) {
    base::IoThread io;
    const auto got = base::runOn(io.context(), [&]() -> asio::awaitable<std::string> {
      auto [session, peer] = co_await rawPair(true);
      co_await peer->sendFrame(FrameType::ping, kSyn, 0, c.id);
      auto answer = co_await peer->nextHex();
      session->close();
      co_return answer;
    }());
    EXPECT_EQ(got, c.answer) << c.id;
  }
}

TEST(MuxWire, KeepAlivePingsCountUpWhileAnswered) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    MuxConfig config;
    config.keepAliveInterval = 1ms;
    auto [session, peer] = co_await rawPair(true, config);
    const auto first = co_await peer->nextHex();
    EXPECT_EQ(first, "00 02 00 01 00 00 00 00 00 00 00 00");
    co_await peer->sendFrame(FrameType::ping, kAck, 0, 0);
    const auto second = co_await peer->nextHex();
    EXPECT_EQ(second, "00 02 00 01 00 00 00 00 00 00 00 01");
    co_await peer->sendFrame(FrameType::ping, kAck, 0, 1);
    const auto third = co_await peer->nextHex();
    EXPECT_EQ(third, "00 02 00 01 00 00 00 00 00 00 00 02");
    EXPECT_FALSE(session->ended());
    session->close();
  }());
}

TEST(MuxWire, KeepAliveEndsTheSessionWithoutTheRightAnswer) {
  // Answers that do not match the outstanding ping (like one for a ping that already timed
  // out) keep nothing alive.
  const std::optional<std::uint32_t> answers[] = {std::nullopt, 7};
  for (const auto& answer : answers) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      MuxConfig config;
      config.keepAliveInterval = 1ms;
      config.connectionWriteTimeout = 50ms;
      auto [session, peer] = co_await rawPair(true, config);
      const auto ping = co_await peer->nextHex();
      EXPECT_EQ(ping, "00 02 00 01 00 00 00 00 00 00 00 00");
      if (answer) co_await peer->sendFrame(FrameType::ping, kAck, 0, *answer);
      const auto rest = co_await peer->untilClosed();
      EXPECT_EQ(rest.back(), "EOF");
      EXPECT_TRUE(base::is(session->endReason(), errKeepAliveTimeout));
    }());
  }
}

TEST(MuxWire, WindowUpdateWaitsForHalfTheMaximumWindow) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    co_await peer->sendFrame(FrameType::windowUpdate, kSyn, 2, 0);
    auto stream = (co_await session->accept()).value();
    const auto ack = co_await peer->nextHex();
    EXPECT_EQ(ack, "00 01 00 02 00 00 00 02 00 0c 00 00");
    co_await peer->sendData(0, 2, 524'288);

    auto [ec1, n1] = co_await readExactly(stream, 524'287);
    EXPECT_EQ(n1, 524'287u);
    // Anything queued by those reads would come before this data frame.
    const char z = 'z';
    co_await stream->write(asio::buffer(&z, 1));
    const auto data = co_await peer->next();
    EXPECT_EQ(hex(data->header), "00 00 00 00 00 00 00 02 00 00 00 01");

    auto [ec2, n2] = co_await readExactly(stream, 1);
    EXPECT_EQ(n2, 1u);
    const auto update = co_await peer->nextHex();
    EXPECT_EQ(update, "00 01 00 00 00 00 00 02 00 08 00 00");
    session->close();
  }());
}

TEST(MuxWire, ProtocolErrorsSendGoAwayOneAndEnd) {
  struct Step {
    FrameType type;
    std::uint16_t flags;
    std::uint32_t length;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // all on stream 2
  };
  const Case cases[] = {
      {"overrun before accept in one frame", {{FrameType::data, kSyn, 262'145}}},
      {"overrun before accept over two frames",
       {{FrameType::data, kSyn, 262'144}, {FrameType::data, 0, 1}}},
      {"second FIN",
       {{FrameType::windowUpdate, kSyn, 0},
        {FrameType::windowUpdate, kFin, 0},
        {FrameType::windowUpdate, kFin, 0}}},
      {"SYN for a stream in use",
       {{FrameType::windowUpdate, kSyn, 0}, {FrameType::windowUpdate, kSyn, 0}}},
  };
  for (const auto& c : cases) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto [session, peer] = co_await rawPair(true);
      for (const auto& s : c.steps) {
        if (s.type == FrameType::data) {
          co_await peer->sendData(s.flags, 2, s.length);
        } else {
          co_await peer->sendFrame(s.type, s.flags, 2, s.length);
        }
      }
      const auto seen = co_await peer->untilClosed();
      const std::vector<std::string> want{kGoAwayProtocol, "EOF"};
      EXPECT_EQ(seen, want) << c.name;
      EXPECT_TRUE(base::is(session->endReason(), errMuxProtocol)) << c.name;
    }());
  }
}

TEST(MuxWire, EndsWithoutAFrameOnBadHeadersAndGoAway) {
  struct Case {
    const char* name;
    Bytes bytes;
    base::Error reason;
  };
  Bytes version1 = frame(FrameType::ping, kSyn, 0, 0);
  version1[0] = 1;
  Bytes type4 = frame(FrameType::ping, kSyn, 0, 0);
  type4[1] = 4;
  const Case cases[] = {
      {"version 1", version1, errMuxProtocol},
      {"type 4", type4, errMuxProtocol},
      {"go-away protocol error", frame(FrameType::goAway, 0, 0, 1), errRemoteGoAway},
      {"go-away internal error", frame(FrameType::goAway, 0, 0, 2), errRemoteGoAway},
  };
  for (const auto& c : cases) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto [session, peer] = co_await rawPair(true);
      co_await peer->send(c.bytes);
      const auto seen = co_await peer->untilClosed();
      EXPECT_EQ(seen, std::vector<std::string>{"EOF"}) << c.name;
      EXPECT_TRUE(base::is(session->endReason(), c.reason)) << c.name;
      const base::Error err = (co_await session->open()).error();
      EXPECT_EQ(err, errSessionEnded) << c.name;
    }());
  }
}

TEST(MuxWire, FramesForUnknownStreamsAreSkipped) {
  enum class Setup { neverOpened, forgotten };
  struct Case {
    const char* name;
    Setup setup;
    FrameType type;
  };
  const Case cases[] = {
      {"data for a stream never opened", Setup::neverOpened, FrameType::data},
      {"window update for a stream never opened", Setup::neverOpened, FrameType::windowUpdate},
      {"data for a forgotten stream", Setup::forgotten, FrameType::data},
  };
  for (const auto& c : cases) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto [session, peer] = co_await rawPair(true);
      ConnPtr stream;
      if (c.setup == Setup::forgotten) {
        // Both ends finish stream 2, so the session forgets it.
        co_await peer->sendFrame(FrameType::windowUpdate, kSyn | kFin, 2, 0);
        stream = (co_await session->accept()).value();
        stream->close();
        const auto ack = co_await peer->nextHex();
        const auto fin = co_await peer->nextHex();
        EXPECT_EQ(fin, "00 01 00 04 00 00 00 02 00 00 00 00") << c.name;
        EXPECT_EQ(session->streamCount(), 0u) << c.name;
      }
      if (c.type == FrameType::data) {
        co_await peer->sendData(0, 2, 70'000);
      } else {
        co_await peer->sendFrame(c.type, 0, 2, 70'000);
      }
      // The session is still reading frames in step: a ping after the payload is answered.
      co_await peer->sendFrame(FrameType::ping, kSyn, 0, 9);
      const auto pong = co_await peer->nextHex();
      EXPECT_EQ(pong, "00 02 00 02 00 00 00 00 00 00 00 09") << c.name;
      EXPECT_FALSE(session->ended()) << c.name;
      if (stream) {
        char b;
        auto [ec, n] = co_await stream->readSome(asio::buffer(&b, 1));
        EXPECT_EQ(ec, asio::error::eof) << c.name;
      }
      session->close();
    }());
  }
}

TEST(MuxWire, AWindowOfDataBeforeAcceptIsKept) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    co_await peer->sendData(kSyn, 2, 262'144, 'a');
    co_await peer->sendFrame(FrameType::windowUpdate, kFin, 2, 0);
    auto stream = (co_await session->accept()).value();
    auto [ec, n] = co_await readExactly(stream, 262'145);
    EXPECT_EQ(n, 262'144u);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_FALSE(session->ended());
    session->close();
  }());
}

TEST(MuxWire, RefusedStreamsGetAReset) {
  enum class Why { goAwaySent, backlogFull };
  for (const auto why : {Why::goAwaySent, Why::backlogFull}) {
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      MuxConfig config = quietConfig();
      config.acceptBacklog = 1;
      auto [session, peer] = co_await rawPair(true, config);
      if (why == Why::goAwaySent) {
        const auto err = co_await session->goAway(0);
        EXPECT_FALSE(err);
        const auto goAway = co_await peer->nextHex();
        EXPECT_EQ(goAway, "00 03 00 00 00 00 00 00 00 00 00 00");
      } else {
        co_await peer->sendFrame(FrameType::windowUpdate, kSyn, 2, 0);
      }
      co_await peer->sendData(kSyn, 4, 100);
      const auto rst = co_await peer->nextHex();
      EXPECT_EQ(rst, "00 01 00 08 00 00 00 04 00 00 00 00");
      EXPECT_FALSE(session->ended());
      session->close();
    }());
  }
}

TEST(MuxWire, GoAwayZeroStopsOpensButNotRunningStreams) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    auto stream = (co_await session->open()).value();
    const auto syn = co_await peer->nextHex();
    co_await peer->sendFrame(FrameType::windowUpdate, kAck, 1, 0);
    co_await peer->sendFrame(FrameType::goAway, 0, 0, 0);
    co_await peer->sendData(0, 1, 3, 'p');

    char buf[3];
    auto [rec, n] = co_await readExactly(stream, 3);
    EXPECT_FALSE(rec);
    const base::Error oerr = (co_await session->open()).error();
    EXPECT_EQ(oerr, errNoNewStreams);
    const char hi[] = "hi";
    auto [wec, wn] = co_await stream->write(asio::buffer(hi, 2));
    EXPECT_FALSE(wec);
    const auto data = co_await peer->next();
    EXPECT_EQ(hex(data->header), "00 00 00 00 00 00 00 01 00 00 00 02");
    EXPECT_EQ(std::string(data->payload.begin(), data->payload.end()), "hi");
    EXPECT_FALSE(session->ended());
    (void)buf;
    session->close();
  }());
}

TEST(MuxWire, UnansweredOpenEndsTheSession) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    MuxConfig config = quietConfig();
    config.streamOpenTimeout = 20ms;
    auto [session, peer] = co_await rawPair(true, config);
    auto stream = (co_await session->open()).value();
    const auto seen = co_await peer->untilClosed();
    const std::vector<std::string> want{"00 01 00 01 00 00 00 01 00 0c 00 00", "EOF"};
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(base::is(session->endReason(), errStreamOpenTimeout));
  }());
}

TEST(MuxWire, CloseTimerResetsAStreamThePeerNeverFinishes) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    MuxConfig config = quietConfig();
    config.streamCloseTimeout = 20ms;
    auto [session, peer] = co_await rawPair(true, config);
    auto stream = (co_await session->open()).value();
    const auto syn = co_await peer->nextHex();
    co_await peer->sendFrame(FrameType::windowUpdate, kAck, 1, 0);
    stream->close();
    const auto fin = co_await peer->nextHex();
    EXPECT_EQ(fin, "00 01 00 04 00 00 00 01 00 00 00 00");
    const auto rst = co_await peer->nextHex();
    EXPECT_EQ(rst, "00 01 00 08 00 00 00 01 00 00 00 00");
    char b;
    auto [ec, n] = co_await stream->readSome(asio::buffer(&b, 1));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(session->streamCount(), 0u);
    EXPECT_FALSE(session->ended());
    session->close();
  }());
}

TEST(MuxWire, ResetFailsReadsAndWrites) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), []() -> asio::awaitable<void> {
    auto [session, peer] = co_await rawPair(true);
    co_await peer->sendData(kSyn, 2, 10);
    auto stream = (co_await session->accept()).value();
    co_await peer->sendFrame(FrameType::windowUpdate, kRst, 2, 0);
    // The answer to a ping sent after the RST shows that the RST has been handled.
    co_await peer->sendFrame(FrameType::ping, kSyn, 0, 1);
    const auto ack = co_await peer->nextHex();
    const auto pong = co_await peer->nextHex();
    EXPECT_EQ(pong, "00 02 00 02 00 00 00 00 00 00 00 01");
    char b[16];
    auto [rec, rn] = co_await stream->readSome(asio::buffer(b));
    EXPECT_EQ(rec, make_error_code(MuxErrc::streamReset));
    auto [wec, wn] = co_await stream->write(asio::buffer(b));
    EXPECT_EQ(wec, make_error_code(MuxErrc::streamReset));
    EXPECT_EQ(session->streamCount(), 0u);
    session->close();
  }());
}

}  // namespace
}  // namespace zarnik::proto::testing
