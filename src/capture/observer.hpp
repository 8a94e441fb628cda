#pragma once

// Splits one HTTP/1.1 visitor stream into exchanges, one per request with its answer, while its
// bytes pass unchanged: it only says which exchange each byte belongs to.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "capture/exchange.hpp"

namespace zarnik::capture {

// One request with its answer, as far as the stream has shown it. Offsets count the bytes of
// each direction from the start of the stream; an end is the offset just past the message.
struct ObservedExchange {
  std::uint64_t number = 0;  // 0, 1, 2... in the order the exchanges began
  // What the views show: the first request head, and the status of the first answer head,
  // interim or not; read also when the bytes are no longer split into messages.
  RequestHead request;
  int firstStatus = 0;
  int status = 0;  // the final answer's status once its head is read; never an interim one
  std::uint64_t requestBegin = 0;
  std::uint64_t requestEnd = 0;
  std::uint64_t responseBegin = 0;
  std::uint64_t responseEnd = 0;
  bool requestBegun = false;
  bool requestEnded = false;
  bool responseBegun = false;
  bool responseEnded = false;
  // Splitting gave up in or after this request: its bytes hold more than the request shown.
  bool unsplit = false;
  std::uint64_t moreRequests = 0;  // requests counted after the first one of unsplit bytes

  bool done() const { return requestEnded && responseEnded; }
  bool operator==(const ObservedExchange&) const = default;
};

// The next `size` bytes of what was fed belong to exchange `exchange`. `done`: with them the
// exchange is whole (a zero-size piece when nothing else came with it).
struct HttpPiece {
  std::uint64_t exchange = 0;
  std::size_t size = 0;
  bool done = false;
};

// Fed the bytes of both directions as they pass, in any chunking, it follows the messages'
// framing: lengths, chunked bodies with trailers, answers without a body, interim answers and
// pipelined requests, whose answers pair in order. After a protocol switch, or anything it
// cannot follow, it stops splitting: the rest of each direction stays where it is, or goes to
// the last exchange when it was between messages. Memory stays bounded: bodies are counted,
// heads are read in pieces, and at most kMaxOpen exchanges wait for their ends: the requests
// past them all go to one more exchange, which counts them, and so do their answers once
// those of the others have come.
class HttpObserver {
 public:
  static constexpr std::size_t kMaxOpen = 32;

  HttpObserver();
  ~HttpObserver();
  HttpObserver(HttpObserver&&) noexcept;
  HttpObserver& operator=(HttpObserver&&) noexcept;

  // The pieces are valid until the next call.
  std::span<const HttpPiece> request(std::string_view bytes);
  std::span<const HttpPiece> response(std::string_view bytes);
  // The service closed its side, which ends an answer that runs to the close.
  std::span<const HttpPiece> responseClosed();

  // An exchange that is not done, or became done in the last call; null otherwise.
  const ObservedExchange* exchange(std::uint64_t number) const;
  // False once the observer stopped splitting.
  bool following() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zarnik::capture
