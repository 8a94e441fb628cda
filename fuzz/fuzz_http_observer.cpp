// A visitor stream through the HTTP observer, whole and cut into pieces: any chunking must give
// the same exchanges, and every byte must belong to exactly one of them. The captured sides then
// go through the WebSocket reader.
// Input: options byte, request bytes, a 0xFF 0x00 separator, response bytes. Options: bit 0 the
// service closes at the end; the other bits seed the chunk sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/observer.hpp"
#include "capture/websocket_messages.hpp"

using namespace zarnik::capture;

namespace {

// Each exchange's bytes and what the observer said of it, in one comparable text.
struct Transcript {
  std::vector<std::string> request;
  std::vector<std::string> response;
  std::vector<ObservedExchange> info;
  std::vector<bool> done;
  bool following = true;
  bool operator==(const Transcript&) const = default;

  void grow(std::uint64_t n) {
    if (n < request.size()) return;
    request.resize(n + 1);
    response.resize(n + 1);
    info.resize(n + 1);
    done.resize(n + 1);
  }
};

void take(Transcript& t, const HttpObserver& o, std::span<const HttpPiece> pieces,
          std::string_view bytes, bool fromVisitor) {
  std::size_t at = 0;
  for (const auto& p : pieces) {
    if (at + p.size > bytes.size() || p.exchange > t.request.size() + 1) std::abort();
    t.grow(p.exchange);
    if (t.done[p.exchange]) std::abort();  // bytes after the exchange was whole
    (fromVisitor ? t.request : t.response)[p.exchange].append(bytes.substr(at, p.size));
    at += p.size;
    if (p.done) t.done[p.exchange] = true;
  }
  if (at != bytes.size()) std::abort();
  for (std::uint64_t n = 0; n < t.request.size() + 2; ++n) {
    if (const auto* x = o.exchange(n)) {
      t.grow(n);
      t.info[n] = *x;
    }
  }
}

// Feeds the request side and then the response side, each in chunks of sizes from `sizes`
// (0: whole).
Transcript observe(std::string_view request, std::string_view response, bool closed,
                   std::minstd_rand* sizes) {
  Transcript t;
  HttpObserver o;
  const auto feed = [&](std::string_view all, bool fromVisitor) {
    while (!all.empty()) {
      const std::size_t n =
          sizes ? std::min<std::size_t>(1 + (*sizes)() % 13, all.size()) : all.size();
      const auto piece = all.substr(0, n);
      take(t, o, fromVisitor ? o.request(piece) : o.response(piece), piece, fromVisitor);
      all.remove_prefix(n);
    }
  };
  feed(request, true);
  feed(response, false);
  if (closed) take(t, o, o.responseClosed(), {}, false);
  t.following = o.following();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view request = input;
  std::string_view response;
  if (const auto sep = input.find(std::string_view("\xff\x00", 2)); sep != std::string_view::npos) {
    request = input.substr(0, sep);
    response = input.substr(sep + 2);
  }
  const bool closed = options & 1;

  const auto whole = observe(request, response, closed, nullptr);
  std::minstd_rand sizes(options);
  const auto cut = observe(request, response, closed, &sizes);
  if (!(cut == whole)) std::abort();

  for (std::size_t i = 0; i < whole.request.size(); ++i) {
    readWebSocket(whole.request[i], whole.response[i]);
  }
  readWebSocketSide(request, true);
  readWebSocketSide(response, false);
  return 0;
}
