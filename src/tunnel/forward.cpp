#include "tunnel/forward.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>
#include <optional>

#include "base/await.hpp"
#include "base/format.hpp"
#include "base/http/write.hpp"
#include "capture/captured_body.hpp"
#include "capture/recorder.hpp"
#include "capture/splitter.hpp"
#include "proto/copy.hpp"
#include "proto/pipe.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using proto::ConnPtr;
using proto::IoResult;

namespace {

// The visitor's side of a stream whose service is down: what is read from it is recorded as
// the request, what was written to it as the answer.
struct Visitor {
  ConnPtr stream;
  std::optional<capture::ExchangeRecorder> record;  // none: nothing is recorded

  asio::awaitable<IoResult> read(asio::mutable_buffer buf) {
    auto result = co_await stream->readSome(buf);
    if (record && result.second > 0) {
      record->request({static_cast<const char*>(buf.data()), result.second});
    }
    co_return result;
  }

  asio::awaitable<IoResult> write(asio::const_buffer buf) {
    auto result = co_await stream->write(buf);
    if (record && !result.first) {
      record->response({static_cast<const char*>(buf.data()), buf.size()});
    }
    co_return result;
  }
};

// Heads of any size a visitor may send within the time limit are read, up to this bound.
constexpr std::uint32_t kHeadLimit = 1 << 20;
constexpr std::size_t kReaderSize = 4096;

// Reads the visitor's request through a small buffered reader so that it is recorded: the
// head first, then (after the answer was sent) its body. Bytes are only parsed, never kept.
class RequestDrain {
 public:
  explicit RequestDrain(Visitor& v) : visitor_(v) {
    parser_.header_limit(kHeadLimit);
    parser_.body_limit(boost::none);
    parser_.get().body().keep = false;
  }

  asio::awaitable<bool> head() { co_return co_await run(false); }
  asio::awaitable<void> body() {
    parser_.eager(true);
    co_await run(true);
  }

 private:
  // Parses what is pending; true when the wanted part is complete, false when more is needed.
  // Sets failed_ on a parse error.
  bool parse(bool wantBody) {
    while (!pending_.empty()) {
      beast::error_code ec;
      const auto n = put(ec);
      if (ec == bh::error::need_more) return false;
      if (ec) {
        failed_ = true;
        return false;
      }
      pending_.erase(0, n);
      if (wantBody ? parser_.is_done() : parser_.is_header_done()) return true;
      if (n == 0) return false;
    }
    return wantBody ? parser_.is_done() : parser_.is_header_done();
  }

  // Beast's fields throw on a field past 64 KiB, which a head within our limit may hold.
  std::size_t put(beast::error_code& ec) {
    try {
      return parser_.put(asio::buffer(pending_), ec);
    } catch (const std::length_error&) {
      ec = bh::error::header_limit;
      return 0;
    }
  }

  asio::awaitable<bool> run(bool wantBody) {
    char chunk[kReaderSize];
    for (;;) {
      if (parse(wantBody)) co_return true;
      if (failed_) co_return false;
      auto [ec, n] = co_await visitor_.read(asio::buffer(chunk));
      pending_.append(chunk, n);
      if (ec && n == 0) co_return false;
    }
  }

  Visitor& visitor_;
  bh::request_parser<capture::CapturedBody> parser_;
  std::string pending_;
  bool failed_ = false;
};

// One direction of a forwarded stream. The first end of either ends the recording: the other
// may still wait on the visitor's stream, whose close ends only our side of it.
asio::awaitable<void> carry(ConnPtr dst, ConnPtr src, proto::CopyHook seen,
                            capture::ExchangeSplitter* recording) {
  co_await proto::copy(std::move(dst), std::move(src), proto::CopyEnd::closeBoth, std::move(seen));
  if (recording) recording->end();
}

// The local service is down: the visitor's request is read (and recorded) within the time
// limit and answered with the 502 page.
asio::awaitable<void> answerBadGateway(Visitor& visitor, std::string_view target,
                                       const ForwardLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.badGateway;
  visitor.stream->setDeadline(deadline);
  RequestDrain drain(visitor);
  const bool gotHead = co_await drain.head();
  // A visitor that sent nothing in time still gets its answer: a passed deadline would fail
  // the write too.
  if (std::chrono::steady_clock::now() >= deadline) {
    visitor.stream->setDeadline(std::chrono::steady_clock::now() + limits.badGateway);
  }
  const std::string answer = badGatewayAnswer(target);
  co_await visitor.write(asio::buffer(answer));
  if (gotHead) co_await drain.body();
}

}  // namespace

std::string badGatewayAnswer(std::string_view target) {
  bh::response<bh::string_body> res{bh::status::bad_gateway, 11};
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.set(bh::field::cache_control, "no-store");
  res.set(bh::field::connection, "close");
  res.body() =
      base::format("Tunnel ishlayapti, lekin lokal xizmat (%s) javob bermadi.\n", {target});
  res.prepare_payload();
  return base::http::toBytes(res);
}

asio::awaitable<void> forwardHTTP(ConnPtr stream, std::string target, capture::OnExchange onExchange,
                                  ForwardLimits limits) {
  // The 502 row counts from the stream's start, so it is made before dialing and shown only
  // when the service is down.
  Visitor visitor{stream};
  if (onExchange) visitor.record.emplace(std::make_shared<capture::Exchange>());
  auto dialed = co_await proto::dialTCP(target, limits.dial);
  if (!dialed) {
    if (visitor.record) onExchange(visitor.record->exchange());
    co_await answerBadGateway(visitor, target, limits);
    if (visitor.record) visitor.record->exchange()->finish();
    stream->close();
    co_return;
  }

  std::optional<capture::ExchangeSplitter> recording;
  if (onExchange) recording.emplace(std::move(onExchange));
  capture::ExchangeSplitter* r = recording ? &*recording : nullptr;
  proto::CopyHook requestSeen, responseSeen;
  if (r) {
    requestSeen = [r](std::string_view bytes) { r->request(bytes); };
    responseSeen = [r](std::string_view bytes) { r->response(bytes); };
  }
  const ConnPtr local = *dialed;
  using namespace asio::experimental::awaitable_operators;
  co_await (carry(local, stream, std::move(requestSeen), r) &&
            carry(stream, local, std::move(responseSeen), r));
}

asio::awaitable<void> forwardTCP(ConnPtr stream, std::string target, ForwardLimits limits) {
  auto local = co_await proto::dialTCP(target, limits.dial);
  if (!local) {
    stream->close();
    co_return;
  }
  co_await proto::pipe(stream, *local);
}

}  // namespace zarnik::tunnel
