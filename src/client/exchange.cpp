/*
 * Records the two directions of one exchange in memory: every byte is counted, but storing stops
 * once a direction has kept `limit` bytes, in blocks allocated when first needed. The writers and
 * Snapshot() take the exchange's mutex, so the sizes, bytes and times in one snapshot belong
 * together. finish() freezes the total time, and until then a snapshot reports the time elapsed so
 * far.
 */
#include "client/exchange.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zarnik::client {

void capture::add(std::string_view bytes) {
  size += static_cast<std::int64_t>(bytes.size());
  while (kept < limit && !bytes.empty()) {
    // A quotient of 0 picks block 0, 1 picks block 1, 2 and 3 pick block 2, 4 to 7 pick block 3:
    // ranges double.
    const std::size_t i = static_cast<std::size_t>(std::bit_width(kept / firstBlock));
    if (!data[i]) data[i] = std::make_unique_for_overwrite<char[]>(blockSize(i));
    const std::size_t at = kept - blockStart(i);
    const std::size_t take = std::min(blockSize(i) - at, bytes.size());
    std::memcpy(data[i].get() + at, bytes.data(), take);
    kept += take;
    bytes.remove_prefix(take);
  }
}

std::string capture::bytes(std::size_t most) const {
  const std::size_t n = std::min(kept, most);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; ++i) {
    out.append(data[i].get(), std::min(blockSize(i), n - out.size()));
  }
  return out;
}

Exchange::Exchange() : Exchange(std::chrono::system_clock::now(), nullptr) {}

Exchange::Exchange(std::chrono::system_clock::time_point start, Clock now)
    : Start(start),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(now_()) {}

void Exchange::finish() {
  std::lock_guard lock(mu);
  if (done) return;
  total = elapsed();
  done = true;
}

Snapshot Exchange::Snapshot(std::size_t most) const {
  std::lock_guard lock(mu);
  client::Snapshot s;
  s.Start = Start;
  s.Request = request.bytes(most);
  s.Response = response.bytes(most);
  s.RequestSize = request.size;
  s.ResponseSize = response.size;
  s.First = first;
  s.Total = done ? total : elapsed();
  s.Done = done;
  return s;
}

std::size_t requestWriter::Write(std::string_view bytes) const {
  std::lock_guard lock(x->mu);
  x->request.add(bytes);
  return bytes.size();
}

std::size_t responseWriter::Write(std::string_view bytes) const {
  std::lock_guard lock(x->mu);
  // Tests `size`, so an empty first write does not fix the time: the next write sets it again.
  if (x->response.size == 0) x->first = x->elapsed();
  x->response.add(bytes);
  return bytes.size();
}

}  // namespace zarnik::client
