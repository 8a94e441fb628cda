#pragma once

// Where one HTTP/1.1 message ends, found as its bytes pass by in any chunking. Beast reads the
// head and the body framing; bodies are counted, never kept. Include only where HTTP is handled.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "capture/exchange.hpp"

namespace zarnik::capture {

// The longest head, and the longest run of chunk framing (a chunk-size line, or the last chunk
// with its trailers), that a message may have and still be followed.
inline constexpr std::uint64_t kFramingLimit = 64 * 1024;

template <bool isRequest>
class MessageFraming {
 public:
  // `noBody`: the message ends with its head whatever its fields say (the answer to HEAD).
  explicit MessageFraming(bool noBody = false);
  MessageFraming(const MessageFraming&) = delete;
  MessageFraming& operator=(const MessageFraming&) = delete;

  // Takes the next bytes of the stream and returns how many of them belong to this message:
  // all of them unless the message ends inside them.
  std::size_t put(std::string_view bytes);
  // The sender closed its side: a body that runs to the close ends here.
  void close();

  bool headDone() const { return headDone_; }
  bool ended() const { return ended_; }
  // Not HTTP, or past a limit: the rest of the stream cannot be split into messages.
  bool failed() const { return failed_; }

  const std::string& method() const { return parser_.method; }
  const std::string& target() const { return parser_.target; }
  int status() const { return parser_.status; }
  // The request asks to leave HTTP: an Upgrade field, or CONNECT.
  bool asksSwitch() const { return parser_.upgradeField || parser_.method == "CONNECT"; }
  // What a request's head said, once it was read.
  RequestHead requestHead() const;

 private:
  class Parser final : public boost::beast::http::basic_parser<isRequest> {
   public:
    std::string method;
    std::string target;
    int status = 0;
    bool upgradeField = false;
    std::optional<std::string> forwardedFor;
    bool dataChunk = false;  // a chunk with data was read: the next chunk line follows its CRLF
    // Message offset of the end of the head or of the last chunk data, where framing runs begin.
    std::uint64_t dataEnd = 0;
    // Where the buffer given to the current put begins, in the buffer and in the message.
    const char* buffer = nullptr;
    std::uint64_t bufferAt = 0;

    std::uint64_t at(const char* p) const {
      return bufferAt + static_cast<std::uint64_t>(p - buffer);
    }

   private:
    using string_view = boost::beast::string_view;
    using error_code = boost::beast::error_code;

    void on_request_impl(boost::beast::http::verb, string_view m, string_view t, int,
                         error_code&) override;
    void on_response_impl(int code, string_view, int, error_code&) override { status = code; }
    void on_field_impl(boost::beast::http::field f, string_view name, string_view value,
                       error_code&) override;
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t size, string_view ext, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
    void on_finish_impl(error_code&) override {}
  };

  // Gives `in` to Beast until the message ends, fails or needs more; returns the bytes used.
  std::size_t feed(std::string_view in);
  void checkLimits();

  Parser parser_;
  // Bytes Beast could not use yet: the start of a head line or of a chunk framing run.
  std::string pending_;
  std::uint64_t used_ = 0;  // bytes of this message Beast has taken
  bool headDone_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

extern template class MessageFraming<true>;
extern template class MessageFraming<false>;

// Reads the first head of a side whose messages are not followed one by one, for what the views
// show of it: the request head, or the answer's status.
template <bool isRequest>
class FirstHead {
 public:
  using Said = std::conditional_t<isRequest, RequestHead, int>;

  // Takes the next bytes of the side; gives what the head said with the bytes that complete it.
  // Once the head was read, or cannot be, the rest is ignored and nothing is kept.
  std::optional<Said> put(std::string_view bytes);

 private:
  std::optional<MessageFraming<isRequest>> framing_{std::in_place};
};

extern template class FirstHead<true>;
extern template class FirstHead<false>;

}  // namespace zarnik::capture
