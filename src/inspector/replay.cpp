#include "inspector/replay.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "base/format.hpp"
#include "base/http/write.hpp"
#include "base/io_thread.hpp"
#include "capture/framing.hpp"
#include "capture/recorder.hpp"
#include "proto/copy.hpp"
#include "proto/tcp_conn.hpp"

namespace zarnik::inspector {

namespace asio = boost::asio;

namespace {

// Where a replayed answer ends: with the final answer, by its framing, after any interim ones,
// or with the head of an answer that switches protocols, which a replay does not speak. Bytes
// that are not HTTP run to the close or the deadline.
class AnswerEnd {
 public:
  explicit AnswerEnd(std::string_view method) : method_(method) { framing_.emplace(toHead()); }

  // How many of `bytes` belong to the answer: all of them unless it ends inside them.
  std::size_t put(std::string_view bytes) {
    std::size_t used = 0;
    while (framing_ && used < bytes.size()) {
      used += framing_->put(bytes.substr(used));
      if (framing_->failed()) {
        framing_.reset();
      } else if (switches() || (framing_->ended() && framing_->status() / 100 != 1)) {
        ended_ = true;
        return used;
      } else if (!framing_->ended()) {
        break;
      } else {
        framing_.emplace(toHead());
      }
    }
    return bytes.size();
  }

  bool ended() const { return ended_; }

 private:
  bool toHead() const { return method_ == "HEAD"; }
  bool switches() const {
    const int status = framing_->status();
    return framing_->headDone() && (status == 101 || (method_ == "CONNECT" && status / 100 == 2));
  }

  std::string method_;
  std::optional<capture::MessageFraming<false>> framing_;  // none once the framing is not followed
  bool ended_ = false;
};

asio::awaitable<void> replayTask(capture::ExchangePtr x, std::string request, std::string target,
                                 ReplayLimits limits) {
  capture::ExchangeRecorder record(std::move(x));
  record.request(request);
  auto dialed = co_await proto::dialTCP(target, limits.dial);
  if (!dialed) {
    record.response(replayBadGateway(target));
    record.exchange()->finish();
    co_return;
  }
  const proto::ConnPtr conn = *dialed;
  conn->setDeadline(std::chrono::steady_clock::now() + limits.deadline);
  auto [wec, written] = co_await conn->write(asio::buffer(request));
  AnswerEnd answer(std::string_view(request).substr(0, request.find(' ')));
  proto::CopyBuffer buf;
  while (!wec && !answer.ended()) {
    auto [rec, n] = co_await conn->readSome(buf.space());
    const std::string_view got(buf.data(), n);
    record.response(got.substr(0, answer.put(got)));
    buf.filled(n);
    if (rec) break;
  }
  conn->close();
  record.exchange()->finish();
}

}  // namespace

// No length: the answer ends where the recording does.
std::string replayBadGateway(std::string_view target) {
  namespace bh = boost::beast::http;
  bh::response<bh::string_body> res{bh::status::bad_gateway, 11};
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.body() = base::format("Lokal xizmat (%s) javob bermadi.\n", {target});
  return base::http::toBytes(res);
}

capture::ExchangePtr replay(const asio::any_io_executor& ex, std::string request, std::string target,
                   ReplayLimits limits) {
  auto x = std::make_shared<capture::Exchange>();
  base::spawn(ex, replayTask(x, std::move(request), std::move(target), limits));
  return x;
}

}  // namespace zarnik::inspector
