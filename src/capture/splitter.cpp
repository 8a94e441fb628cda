#include "capture/splitter.hpp"

namespace zarnik::capture {

ExchangeSplitter::ExchangeSplitter(OnExchange onExchange) : onExchange_(std::move(onExchange)) {}

void ExchangeSplitter::request(std::string_view bytes) {
  if (!ended_) route<requestWriter>(observer_.request(bytes), bytes);
}

void ExchangeSplitter::response(std::string_view bytes) {
  if (!ended_) route<responseWriter>(observer_.response(bytes), bytes);
}

void ExchangeSplitter::end() {
  ended_ = true;
  for (auto& [number, x] : open_) x->finish();
  open_.clear();
}

template <typename Writer>
void ExchangeSplitter::route(std::span<const HttpPiece> pieces, std::string_view bytes) {
  for (const auto& piece : pieces) {
    Exchange* x = exchange(piece.exchange);
    if (x && piece.size > 0) Writer{x}.Write(bytes.substr(0, piece.size));
    bytes.remove_prefix(piece.size);
    const ObservedExchange* seen = observer_.exchange(piece.exchange);
    if (x && seen && seen->unsplit) x->markUnsplit(seen->moreRequests);
    if (x && piece.done) {
      x->finish();
      open_.erase(piece.exchange);
    }
  }
}

Exchange* ExchangeSplitter::exchange(std::uint64_t number) {
  if (const auto it = open_.find(number); it != open_.end()) return it->second.get();
  // Exchanges begin in order and are never reopened once whole.
  if (number < made_) return nullptr;
  made_ = number + 1;
  auto x = std::make_shared<Exchange>();
  onExchange_(x);
  return open_.emplace(number, std::move(x)).first->second.get();
}

}  // namespace zarnik::capture
