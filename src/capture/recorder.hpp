#pragma once

#include <string_view>

#include "capture/exchange.hpp"
#include "capture/framing.hpp"

namespace zarnik::capture {

// Records an exchange that holds one request with its answer, whatever its bytes hold: a replay,
// or a visitor answered while the service is down. The first head of each side is read as it
// passes, as the observer reads those of the exchanges it splits.
class ExchangeRecorder {
 public:
  explicit ExchangeRecorder(ExchangePtr x) : x_(std::move(x)) {}

  const ExchangePtr& exchange() const { return x_; }
  void request(std::string_view bytes);
  void response(std::string_view bytes);

 private:
  ExchangePtr x_;
  FirstHead<true> requestHead_;
  FirstHead<false> responseHead_;
};

}  // namespace zarnik::capture
