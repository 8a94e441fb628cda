#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "proto/conn.hpp"

namespace zarnik::proto {

// What the end of one direction does to the two connections.
enum class CopyEnd {
  // A clean end of the source is passed on: the destination's sending side ends (the whole
  // destination closes when it cannot end only that side) and the other direction goes on. A
  // failure closes both.
  halfClose,
  // Any end closes both, which ends the other direction too.
  closeBoth,
};

// Sees each piece read from the source before it is written on: the capture of an exchange.
using CopyHook = std::function<void(std::string_view)>;

// Copies from `src` to `dst` until `src` ends or either side fails; a null `dst` leaves the
// bytes to the hook alone. Returns how the copy ended (empty: the source ended cleanly) and
// the bytes that reached `dst`.
asio::awaitable<IoResult> copy(ConnPtr dst, ConnPtr src, CopyEnd end, CopyHook seen = {});

// The copy buffer of one direction: it starts small, so that an idle or chatty connection costs
// little, and grows while reads keep filling it.
class CopyBuffer {
 public:
  static constexpr std::size_t kInitial = 4 * 1024;
  static constexpr std::size_t kMaximum = 256 * 1024;

  asio::mutable_buffer space() { return asio::buffer(data_.get(), size_); }
  const char* data() const { return data_.get(); }
  // Called with the length of each read.
  void filled(std::size_t n);

 private:
  std::size_t size_ = kInitial;
  std::unique_ptr<char[]> data_{new char[kInitial]};
};

}  // namespace zarnik::proto
