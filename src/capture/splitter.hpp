#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "capture/exchange.hpp"
#include "capture/observer.hpp"

namespace zarnik::capture {

// Records one HTTP visitor stream as one exchange per request with its answer. The observer says
// which exchange each byte belongs to and what its heads said; this makes each exchange when its
// first byte passes (handing it to `onExchange`), tells it what the observer read, and finishes
// it when the observer says it is whole. Both directions are fed on the network thread, never at
// the same time.
class ExchangeSplitter {
 public:
  explicit ExchangeSplitter(OnExchange onExchange);

  void request(std::string_view bytes);
  void response(std::string_view bytes);
  // The stream ended: every exchange still open is finished, and later bytes are not recorded.
  void end();

 private:
  struct Open {
    ExchangePtr x;
    bool requestHeadTold = false;
    bool statusTold = false;
  };

  template <typename Writer>
  void route(std::span<const HttpPiece> pieces, std::string_view bytes);
  Open* exchange(std::uint64_t number);
  static void tell(Open& open, const ObservedExchange& seen);

  HttpObserver observer_;
  OnExchange onExchange_;
  std::map<std::uint64_t, Open> open_;
  std::uint64_t made_ = 0;  // the number the next exchange made gets
  bool ended_ = false;
};

}  // namespace zarnik::capture
