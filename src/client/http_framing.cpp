#include "client/http_framing.hpp"

#include <boost/beast/http/error.hpp>
#include <limits>

namespace zarnik::client {

namespace bh = boost::beast::http;

template <bool isRequest>
MessageFraming<isRequest>::MessageFraming(bool noBody) {
  // The limits are ours, counted over the whole head or framing run: Beast counts only what one
  // call holds, which would make the outcome depend on how the bytes were cut.
  parser_.header_limit(std::numeric_limits<std::uint32_t>::max());
  parser_.body_limit(boost::none);
  if (noBody) parser_.skip(true);
}

template <bool isRequest>
std::size_t MessageFraming<isRequest>::put(std::string_view bytes) {
  if (ended_ || failed_) return 0;
  const std::size_t before = pending_.size();
  std::size_t used = 0;
  if (before == 0) {
    used = feed(bytes);
    if (!ended_ && !failed_) pending_.assign(bytes.substr(used));
  } else {
    pending_.append(bytes);
    used = feed(pending_);
    pending_.erase(0, used);
    if (pending_.empty()) std::string().swap(pending_);
  }
  // Pending bytes are always an unfinished head line or framing run, so a message cannot end
  // inside them; if it did, the split would already be wrong.
  if (ended_ && used < before) failed_ = true;
  if (!ended_) checkLimits();
  if (ended_ || failed_) std::string().swap(pending_);
  if (failed_) return bytes.size();
  return ended_ ? used - before : bytes.size();
}

template <bool isRequest>
void MessageFraming<isRequest>::close() {
  if (!headDone_ || ended_ || failed_) return;
  boost::beast::error_code ec;
  parser_.put_eof(ec);
  if (!ec && parser_.is_done()) ended_ = true;
}

template <bool isRequest>
std::size_t MessageFraming<isRequest>::feed(std::string_view in) {
  std::size_t used = 0;
  while (used < in.size() && !parser_.is_done()) {
    parser_.buffer = in.data() + used;
    parser_.bufferAt = used_;
    boost::beast::error_code ec;
    const std::size_t n =
        parser_.put(boost::asio::const_buffer(in.data() + used, in.size() - used), ec);
    used += n;
    used_ += n;
    if (!headDone_ && parser_.is_header_done()) {
      // Not eager until here, so that Beast stops right at the end of the head.
      headDone_ = true;
      parser_.dataEnd = used_;
      parser_.eager(true);
      if (used_ > kFramingLimit) failed_ = true;
    }
    if (failed_ || ec == bh::error::need_more) break;
    if (ec || n == 0) {
      failed_ = true;
      break;
    }
  }
  if (!failed_ && parser_.is_done()) {
    ended_ = true;
    if (parser_.chunked() && used_ - parser_.dataEnd > kFramingLimit) failed_ = true;
  }
  return used;
}

template <bool isRequest>
void MessageFraming<isRequest>::checkLimits() {
  // An unfinished head or framing run already longer than the limit.
  const std::uint64_t run = headDone_ ? pending_.size() : used_ + pending_.size();
  if (run > kFramingLimit) failed_ = true;
}

template <bool isRequest>
void MessageFraming<isRequest>::Parser::on_request_impl(bh::verb, string_view m, string_view t, int,
                                                        error_code&) {
  method.assign(m.data(), m.size());
  target.assign(t.data(), t.size());
}

template <bool isRequest>
void MessageFraming<isRequest>::Parser::on_field_impl(bh::field f, string_view, string_view,
                                                      error_code&) {
  if (f == bh::field::upgrade && !this->is_header_done()) upgradeField = true;
}

template <bool isRequest>
void MessageFraming<isRequest>::Parser::on_chunk_header_impl(std::uint64_t size, string_view ext,
                                                             error_code& ec) {
  // The last chunk's run ends with the message and is measured there.
  if (size == 0) return;
  const std::uint64_t lineEnd = at(ext.data() + ext.size()) + 2;
  if (lineEnd - dataEnd > kFramingLimit) ec = bh::error::header_limit;
}

template <bool isRequest>
std::size_t MessageFraming<isRequest>::Parser::on_chunk_body_impl(std::uint64_t, string_view body,
                                                                  error_code&) {
  dataEnd = at(body.data()) + body.size();
  return body.size();
}

template class MessageFraming<true>;
template class MessageFraming<false>;

}  // namespace zarnik::client
