/*
 * Cuts each chunk of a stream along the observer's pieces and writes every part to the exchange it
 * belongs to. Both directions share the map of open exchanges, so whichever side shows a number
 * first creates its entry. After end, chunks no longer reach the observer.
 */
#include "capture/splitter.hpp"

namespace zarnik::capture {

ExchangeSplitter::ExchangeSplitter(OnExchange onExchange) : onExchange_(std::move(onExchange)) {}

void ExchangeSplitter::request(std::string_view bytes) {
  if (!ended_) route<RequestWriter>(observer_.request(bytes), bytes);
}

void ExchangeSplitter::response(std::string_view bytes) {
  if (!ended_) route<ResponseWriter>(observer_.response(bytes), bytes);
}

void ExchangeSplitter::end() {
  ended_ = true;
  for (auto& [number, open] : open_) open.x->finish();
  open_.clear();
}

template <typename Writer>
void ExchangeSplitter::route(std::span<const HttpPiece> pieces, std::string_view bytes) {
  for (const auto& piece : pieces) {
    Open* open = exchange(piece.exchange);
    if (open && piece.size > 0) Writer{open->x.get()}.write(bytes.substr(0, piece.size));
    // Dropped even when no exchange takes the bytes, so that the next piece starts at its own
    // first byte.
    bytes.remove_prefix(piece.size);
    const ObservedExchange* seen = observer_.exchange(piece.exchange);
    // Head and status are passed on before finish, since a piece that completes an exchange may
    // also be the one that brought them.
    if (open && seen) tell(*open, *seen);
    if (open && piece.done) {
      open->x->finish();
      open_.erase(piece.exchange);
    }
  }
}

ExchangeSplitter::Open* ExchangeSplitter::exchange(std::uint64_t number) {
  if (const auto it = open_.find(number); it != open_.end()) return &it->second;
  // Exchanges begin in order and are never reopened once whole.
  if (number < made_) return nullptr;
  // Moves past any skipped numbers too: after 3 is made, a piece for an unmade 2 gets null.
  made_ = number + 1;
  auto x = std::make_shared<Exchange>();
  onExchange_(x);
  return &open_.emplace(number, Open{std::move(x)}).first->second;
}

// What the heads said is told once; it never changes once read.
void ExchangeSplitter::tell(Open& open, const ObservedExchange& seen) {
  if (seen.unsplit) open.x->markUnsplit(seen.moreRequests);
  if (!open.requestHeadTold && !seen.request.method.empty()) {
    open.x->setRequestHead(seen.request);
    open.requestHeadTold = true;
  }
  if (!open.statusTold && seen.firstStatus != 0) {
    open.x->setStatus(seen.firstStatus);
    open.statusTold = true;
  }
}

}  // namespace zarnik::capture
