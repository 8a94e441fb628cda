#include "capture/framing.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "capture/http_text.hpp"

namespace zarnik::capture {

namespace bh = boost::beast::http;

template <bool isRequest>
MessageFraming<isRequest>::MessageFraming(bool noBody) {
  // The limits are ours, counted over the whole head or framing run: Beast counts only what one
  // call holds, which would make the outcome depend on how the bytes were cut.
  parser_.header_limit(std::numeric_limits<std::uint32_t>::max());
  parser_.body_limit(boost::none);
  if (noBody) parser_.skip(true);
}

namespace {

// Whether the first bytes of a head can begin a message: a method, or "HTTP/". A check of what
// has come so far, so that bytes of another protocol fail at once, whatever the cut.
template <bool isRequest>
bool plausibleStart(std::string_view head) {
  if constexpr (isRequest) {
    const auto space = head.find(' ');
    const auto method = head.substr(0, space);
    return space != 0 && std::all_of(method.begin(), method.end(), isTokenChar);
  } else {
    constexpr std::string_view kVersion = "HTTP/";
    return kVersion.starts_with(head.substr(0, kVersion.size()));
  }
}

}  // namespace

template <bool isRequest>
std::size_t MessageFraming<isRequest>::put(std::string_view bytes) {
  if (ended_ || failed_) return 0;
  const std::size_t before = pending_.size();
  const bool headWasDone = headDone_;
  const std::string_view in = before == 0 ? bytes : std::string_view(pending_.append(bytes));
  std::size_t used = 0;
  // Beast gets a head whole and alone: given a part, it parses the first line and then waits
  // for the end of the head, and some checks look past the end of what it was given, so what it
  // rejects would depend on where the bytes were cut.
  if (!headDone_) {
    const auto end = headEnd(in, before < 3 ? 0 : before - 3);
    if (end == std::string_view::npos) {
      failed_ = !plausibleStart<isRequest>(in);
    } else {
      used = feed(in.substr(0, end));
      failed_ = failed_ || !headDone_;
    }
  }
  // Beast, coming back to a last chunk whose line it has read, asserts that it has five bytes
  // at least. Only a last chunk that is also the first has fewer ("0", a line end, one byte):
  // Beast has read its line when the bytes it left hold a line end. Such bytes end nothing.
  const bool shortLastChunk = headWasDone && !parser_.dataChunk && in.size() < 5 &&
                              in.substr(0, before).find("\r\n") != std::string_view::npos;
  if (headDone_ && !ended_ && !failed_ && !shortLastChunk) used += feed(in.substr(used));
  if (before == 0) {
    if (!ended_ && !failed_) pending_.assign(bytes.substr(used));
  } else {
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
RequestHead MessageFraming<isRequest>::requestHead() const {
  return {parser_.method, parser_.target, parser_.forwardedFor.value_or(""), asksSwitch()};
}

template <bool isRequest>
void MessageFraming<isRequest>::Parser::on_field_impl(bh::field f, string_view name,
                                                      string_view value, error_code&) {
  if (this->is_header_done()) return;  // a trailer
  if (f == bh::field::upgrade) upgradeField = true;
  if (!forwardedFor && boost::beast::iequals(name, "X-Forwarded-For")) {
    forwardedFor.emplace(value.data(), value.size());
  }
}

template <bool isRequest>
void MessageFraming<isRequest>::Parser::on_chunk_header_impl(std::uint64_t size, string_view ext,
                                                             error_code& ec) {
  // The last chunk's run ends with the message and is measured there.
  if (size == 0) return;
  dataChunk = true;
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

template <bool isRequest>
std::optional<typename FirstHead<isRequest>::Said> FirstHead<isRequest>::put(
    std::string_view bytes) {
  if (!framing_) return std::nullopt;
  framing_->put(bytes);
  std::optional<Said> said;
  if (framing_->headDone()) {
    if constexpr (isRequest) {
      said = framing_->requestHead();
    } else {
      said = framing_->status();
    }
  }
  if (framing_->headDone() || framing_->failed()) framing_.reset();
  return said;
}

template class FirstHead<true>;
template class FirstHead<false>;

}  // namespace zarnik::capture
