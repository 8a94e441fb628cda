#include "base/http_body.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "base/await.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadStep = 16 * 1024;

bool expectsContinue(const RequestParser& parser) {
  const auto& head = parser.get();
  return head.version() >= 11 && beast::iequals(head[bh::field::expect], "100-continue");
}

}  // namespace

ConnectionBody::ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               RequestParser& parser,
                               std::chrono::steady_clock::time_point deadline)
    : stream_(stream),
      buffer_(buffer),
      parser_(parser),
      deadline_(deadline),
      timer_(stream.get_executor()),
      continueOwed_(!parser.is_done() && expectsContinue(parser)) {}

ConnectionBody::~ConnectionBody() {
  timer_.cancel();
}

// Cancelling the socket instead of closing it keeps the connection for the answer.
void ConnectionBody::armTimer() {
  armed_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](error_code ec) {
    if (ec || alive.expired()) return;
    expired_ = true;
    error_code ignored;
    stream_.socket().cancel(ignored);
  });
}

asio::awaitable<error_code> ConnectionBody::readSome(std::string& out, std::size_t max) {
  if (failed_ || done() || max == 0) co_return failed_;
  if (!armed_) armTimer();
  if (continueOwed_) {
    continueOwed_ = false;
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    std::tie(failed_, std::ignore) =
        co_await asio::async_write(stream_, asio::buffer(kContinue), tuple);
  }
  // A step at a time, so that a body trickling in costs no more than a small one.
  const std::size_t step = std::min(max, kReadStep);
  const std::size_t old = out.size();
  std::size_t got = 0;
  out.resize(old + step);
  if (!failed_) failed_ = co_await readInto(out.data() + old, step, got);
  out.resize(old + got);
  if (expired_) failed_ = asio::error::timed_out;
  co_return failed_;
}

// Reads until at least one byte of the body came, since a read may carry chunk framing only.
asio::awaitable<error_code> ConnectionBody::readInto(char* data, std::size_t max,
                                                     std::size_t& got) {
  auto& body = parser_.get().body();
  while (got == 0 && !done()) {
    body.data = data;
    body.size = max;
    auto [ec, n] = co_await bh::async_read_some(stream_, buffer_, parser_, tuple);
    got = max - body.size;
    if (ec && ec != bh::error::need_buffer) co_return ec;
  }
  co_return error_code{};
}

}  // namespace zarnik::base::http
