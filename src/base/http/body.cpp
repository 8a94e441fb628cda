/*
 * Reads a request body in pieces through Beast's parser, straight into the caller's string.
 * readSome first sends the "100 Continue" the client may be waiting for, then lets readInto fill
 * the space it added. Both the write and the reads run against the same deadline, and the first
 * failure is kept in failed_ and returned by later calls.
 */
#include "base/http/body.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "base/await.hpp"
#include "base/deadline.hpp"
#include "base/http/write.hpp"

namespace zarnik::base::http {

namespace beast = boost::beast;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadStep = 16 * 1024;

bool expectsContinue(const RequestParser& parser) {
  // Beast writes HTTP/1.1 as version 11; older clients do not know the interim answer.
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
      continueOwed_(!parser.is_done() && expectsContinue(parser)) {}

asio::awaitable<error_code> ConnectionBody::readSome(std::string& out, std::size_t max) {
  // At the end of the body this returns no error and adds nothing, so callers tell the end by
  // done().
  if (failed_ || done() || max == 0) co_return failed_;
  if (continueOwed_) {
    // Cleared before the write, so the interim answer is tried only once.
    continueOwed_ = false;
    static const std::string kContinue = toBytes({bh::status::continue_, 11});
    auto wrote = co_await withDeadline(asio::async_write(stream_, asio::buffer(kContinue), kTuple),
                                       deadline_);
    failed_ = wrote ? std::get<0>(*wrote) : asio::error::timed_out;
  }
  // A step at a time, so that a body trickling in costs no more than a small one.
  const std::size_t step = std::min(max, kReadStep);
  const std::size_t old = out.size();
  std::size_t got = 0;
  out.resize(old + step);
  // readInto writes into the string's own memory while this coroutine is suspended, so the caller
  // must not touch out until the read completes. The resize after it drops the unused space, also
  // after a failure, when got may be 0.
  if (!failed_) std::tie(failed_, got) = co_await readInto(out.data() + old, step);
  out.resize(old + got);
  co_return failed_;
}

// Reads until at least one byte of the body came, since a read may carry chunk framing only.
asio::awaitable<std::pair<error_code, std::size_t>> ConnectionBody::readInto(char* data,
                                                                             std::size_t max) {
  auto& body = parser_.get().body();
  std::size_t got = 0;
  while (got == 0 && !done()) {
    body.data = data;
    body.size = max;
    auto read =
        co_await withDeadline(bh::async_read_some(stream_, buffer_, parser_, kTuple), deadline_);
    // The parser lowers body.size to the space still free: with 16384 offered and 16000 left, 384
    // bytes came.
    got = max - body.size;
    if (!read) co_return std::pair{error_code(asio::error::timed_out), got};
    const auto ec = std::get<0>(*read);
    // need_buffer only says that the given space is full, which is a normal end of a step.
    if (ec && ec != bh::error::need_buffer) co_return std::pair{ec, got};
  }
  co_return std::pair{error_code{}, got};
}

}  // namespace zarnik::base::http
