#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::capture {

// When the writes of one side passed: each write's first byte and its time since Start. Kept
// for the first writes only, while the side's prefix is not full, so that the messages of an
// upgraded exchange can be placed in time; a plain exchange has one or two per side.
struct TimeMarks {
  static constexpr std::size_t kMost = 256;

  struct Mark {
    std::int64_t offset = 0;
    std::chrono::nanoseconds at{0};
  };
  std::vector<Mark> list;
  // Writes from this byte on were not marked.
  std::int64_t end = std::numeric_limits<std::int64_t>::max();

  // The time of the write that carried the byte at `offset`; none when it was not marked.
  std::optional<std::chrono::nanoseconds> at(std::int64_t offset) const;
};

// What the first request head of an exchange said, read once as it passed.
struct RequestHead {
  std::string method;  // empty until the head was read
  std::string target;
  std::string forwardedFor;  // the value of the first X-Forwarded-For field
  bool asksSwitch = false;   // an Upgrade field, or CONNECT

  bool operator==(const RequestHead&) const = default;
};

// A caller-owned copy of an exchange at one moment; later writes never change it.
struct Snapshot {
  std::chrono::system_clock::time_point start;
  std::string request;
  std::string response;
  std::int64_t requestSize = 0;
  std::int64_t responseSize = 0;
  std::chrono::nanoseconds first{0};
  // When the last request byte so far passed, since Start.
  std::chrono::nanoseconds requestEnd{0};
  std::chrono::nanoseconds total{0};
  bool done = false;
  TimeMarks requestMarks;  // of the bytes copied only
  TimeMarks responseMarks;
  // The request bytes hold more than the one request they begin with: the stream could not be
  // split into requests from there on.
  bool unsplit = false;
  std::uint64_t moreRequests = 0;  // further requests counted in them; 0 when not known
  RequestHead requestHead;
  int status = 0;  // of the first answer head, interim or not; 0 until it was read

  // Done, and every request byte was kept.
  bool complete() const { return done && static_cast<std::int64_t>(request.size()) == requestSize; }
};

// One side of an exchange: a bounded prefix of the bytes plus the count of all of them.
// The prefix lies in blocks of 1, 1, 2, 4, 8, 16, 32 and 64 KiB, each as large as all before it, that
// are never moved or outgrown: a short exchange stays small, a full one holds exactly the
// limit, and growing leaves no freed blocks behind while many long streams fill up.
struct Capture {
  static constexpr std::size_t kLimit = 128 * 1024;
  // A typical head with a small body fits the first block.
  static constexpr std::size_t kFirstBlock = 1024;
  static constexpr std::size_t kBlocks = 8;

  std::array<std::unique_ptr<char[]>, kBlocks> data;
  std::size_t kept = 0;
  std::int64_t size = 0;
  TimeMarks marks;

  // `at`: the time of the write since the exchange's Start.
  void add(std::string_view bytes, std::chrono::nanoseconds at);
  // The first `most` kept bytes in one piece.
  std::string bytes(std::size_t most = kLimit) const;
  // The marks of the first `most` bytes.
  TimeMarks marksOf(std::size_t most) const;

  static std::size_t blockStart(std::size_t i) { return i == 0 ? 0 : kFirstBlock << (i - 1); }
  static std::size_t blockSize(std::size_t i) {
    return i == 0 ? kFirstBlock : kFirstBlock << (i - 1);
  }
};

// What passed through one HTTP visitor stream or one replay. Written by the copy tasks, read
// at any moment through snapshot(); memory stays bounded however long the stream runs.
class Exchange {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Exchange();
  // For tests: durations are measured with `now` instead of the steady clock.
  Exchange(std::chrono::system_clock::time_point start, Clock now);

  const std::chrono::system_clock::time_point start;

  // Ends the exchange; later calls change nothing.
  void finish();
  // The request bytes run past the request they begin with, holding `more` further ones.
  void markUnsplit(std::uint64_t more);
  // What the heads said, told by whoever read them as they passed; views never read heads again.
  void setRequestHead(RequestHead head);
  void setStatus(int status);
  // With `most` below the limit, at most that many bytes of each side are copied; sizes and
  // times are whole either way.
  Snapshot snapshot(std::size_t most = Capture::kLimit) const;

 private:
  friend struct RequestWriter;
  friend struct ResponseWriter;

  std::chrono::nanoseconds elapsed() const { return now_() - started_; }

  Clock now_;
  std::chrono::steady_clock::time_point started_;

  mutable std::mutex mu_;
  Capture request_;
  Capture response_;
  std::chrono::nanoseconds first_{0};
  std::chrono::nanoseconds requestEnd_{0};
  std::chrono::nanoseconds total_{0};
  bool done_ = false;
  bool unsplit_ = false;
  std::uint64_t moreRequests_ = 0;
  RequestHead requestHead_;
  int status_ = 0;
};

using ExchangePtr = std::shared_ptr<Exchange>;
using OnExchange = std::function<void(ExchangePtr)>;

// Byte sinks that feed one side of an exchange; they never fail.
struct RequestWriter {
  Exchange* x;
  std::size_t write(std::string_view bytes) const;
};

struct ResponseWriter {
  Exchange* x;
  // The first write that finds no answer bytes yet sets the time to the first byte.
  std::size_t write(std::string_view bytes) const;
};

}  // namespace zarnik::capture
