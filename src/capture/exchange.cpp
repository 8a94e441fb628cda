/*
 * Records both sides of an exchange as they pass and hands out copies. Each writer locks the
 * Exchange, reads the elapsed time and appends to its side's Capture, which keeps a bounded prefix
 * but counts every byte. snapshot copies everything under the same lock, so sizes, bytes and times
 * agree. finish fixes the total time only; bytes written later are still recorded.
 */
#include "capture/exchange.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zarnik::capture {

std::optional<std::chrono::nanoseconds> TimeMarks::at(std::int64_t offset) const {
  if (offset < 0 || offset >= end) return std::nullopt;
  // Finds the first mark past the offset; the one before it covers the byte. With marks at 0, 100
  // and 250, offset 120 gets the time of 100.
  const auto after = std::upper_bound(list.begin(), list.end(), offset,
                                      [](std::int64_t o, const Mark& m) { return o < m.offset; });
  if (after == list.begin()) return std::nullopt;
  return std::prev(after)->at;
}

void Capture::add(std::string_view bytes, std::chrono::nanoseconds at) {
  if (bytes.empty()) return;
  if (kept < kLimit && marks.list.size() < TimeMarks::kMost) {
    if (marks.list.empty()) marks.list.reserve(2);
    // `size` is still the count before this write, hence the offset of its first byte.
    marks.list.push_back({size, at});
  } else if (marks.end > size) {
    // Only the first unmarked write gets here, as `size` has passed `end` by the next one.
    marks.end = size;
  }
  size += static_cast<std::int64_t>(bytes.size());
  while (kept < kLimit && !bytes.empty()) {
    // With 3000 bytes kept, 3000 / 1024 is 2, whose bit width is 2: block 2 starts at 2048, so
    // writing goes on at 952 inside it. Below the limit the quotient is at most 127, which gives
    // the last index, 7.
    const std::size_t i = static_cast<std::size_t>(std::bit_width(kept / kFirstBlock));
    if (!data[i]) data[i] = std::make_unique_for_overwrite<char[]>(blockSize(i));
    const std::size_t at = kept - blockStart(i);
    const std::size_t take = std::min(blockSize(i) - at, bytes.size());
    std::memcpy(data[i].get() + at, bytes.data(), take);
    kept += take;
    bytes.remove_prefix(take);
  }
}

std::string Capture::bytes(std::size_t most) const {
  const std::size_t n = std::min(kept, most);
  std::string out;
  out.reserve(n);
  // Blocks fill in order, so the first n bytes lie in allocated ones.
  for (std::size_t i = 0; out.size() < n; ++i) {
    out.append(data[i].get(), std::min(blockSize(i), n - out.size()));
  }
  return out;
}

TimeMarks Capture::marksOf(std::size_t most) const {
  TimeMarks out;
  const auto shown = static_cast<std::int64_t>(std::min(kept, most));
  // Lowering `end` makes at() give no time for bytes that were not copied. With `most` 200, marks
  // at 0 and 100 stay and one at 250 goes. The search relies on add() appending marks in rising
  // offset order.
  out.end = std::min(marks.end, shown);
  const auto last =
      std::partition_point(marks.list.begin(), marks.list.end(),
                           [&out](const TimeMarks::Mark& m) { return m.offset < out.end; });
  out.list.assign(marks.list.begin(), last);
  return out;
}

Exchange::Exchange() : Exchange(std::chrono::system_clock::now(), nullptr) {}

// started_ is read through now_, so now_ must stay declared before it. An empty Clock falls back
// to the steady clock.
Exchange::Exchange(std::chrono::system_clock::time_point start, Clock now)
    : start(start),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(now_()) {}

void Exchange::finish() {
  std::lock_guard lock(mu_);
  // A second call must not stretch the total already fixed.
  if (done_) return;
  total_ = elapsed();
  done_ = true;
}

void Exchange::markUnsplit(std::uint64_t more) {
  std::lock_guard lock(mu_);
  unsplit_ = true;
  moreRequests_ = more;
}

void Exchange::setRequestHead(RequestHead head) {
  std::lock_guard lock(mu_);
  requestHead_ = std::move(head);
}

void Exchange::setStatus(int status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

Snapshot Exchange::snapshot(std::size_t most) const {
  std::lock_guard lock(mu_);
  Snapshot s;
  s.start = start;
  s.request = request_.bytes(most);
  s.response = response_.bytes(most);
  s.requestSize = request_.size;
  s.responseSize = response_.size;
  s.first = first_;
  s.requestEnd = requestEnd_;
  // While the exchange runs, this is the time so far.
  s.total = done_ ? total_ : elapsed();
  s.done = done_;
  s.unsplit = unsplit_;
  s.moreRequests = moreRequests_;
  s.requestHead = requestHead_;
  s.status = status_;
  s.requestMarks = request_.marksOf(most);
  s.responseMarks = response_.marksOf(most);
  return s;
}

std::size_t RequestWriter::write(std::string_view bytes) const {
  std::lock_guard lock(x->mu_);
  x->requestEnd_ = x->elapsed();
  x->request_.add(bytes, x->requestEnd_);
  return bytes.size();
}

std::size_t ResponseWriter::write(std::string_view bytes) const {
  std::lock_guard lock(x->mu_);
  const auto at = x->elapsed();
  // Must come before add(), which raises `size`. An empty write leaves it at 0, so the next write
  // sets the time again.
  if (x->response_.size == 0) x->first_ = at;
  x->response_.add(bytes, at);
  return bytes.size();
}

}  // namespace zarnik::capture
