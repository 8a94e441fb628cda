#include "client/exchange.hpp"

#include <algorithm>
#include <bit>

namespace zarnik::client {

void capture::add(std::string_view bytes) {
  size += static_cast<std::int64_t>(bytes.size());
  if (data.size() >= limit) return;
  const std::size_t take = std::min(limit - data.size(), bytes.size());
  // The string's own growth doubles past the limit, which would hold up to twice the prefix
  // for the life of the exchange. Powers of two up to the limit never overshoot it.
  if (data.size() + take > data.capacity()) {
    data.reserve(std::min(limit, std::bit_ceil(std::max<std::size_t>(data.size() + take, 4096))));
  }
  data.append(bytes.substr(0, take));
}

Exchange::Exchange() : Exchange(std::chrono::system_clock::now(), nullptr) {}

Exchange::Exchange(std::chrono::system_clock::time_point start, Clock now)
    : Start(start),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(now_()) {}

void Exchange::finish() {
  std::lock_guard lock(mu);
  total = elapsed();
  done = true;
}

Snapshot Exchange::Snapshot() const {
  std::lock_guard lock(mu);
  client::Snapshot s;
  s.Start = Start;
  s.Request = request.data;
  s.Response = response.data;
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
  if (x->response.size == 0) x->first = x->elapsed();
  x->response.add(bytes);
  return bytes.size();
}

}  // namespace zarnik::client
