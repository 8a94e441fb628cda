#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <string>

#include "capture/exchange.hpp"

namespace zarnik::inspector {

struct ReplayLimits {
  std::chrono::milliseconds dial{5000};
  // From the connection to the end of the answer: an answer that cannot be framed, or a
  // protocol switch, on a connection the service keeps open ends here.
  std::chrono::milliseconds deadline{60000};
};

// Sends `request` to `target` again on a task of its own and returns at once the exchange that
// records it. Every byte is sent; the usual capture limit applies to what is recorded. The replay
// is done when the final answer ends by its framing, an answer's head switches protocols, the
// service closes, or the deadline passes.
capture::ExchangePtr replay(const boost::asio::any_io_executor& ex, std::string request, std::string target,
                   ReplayLimits limits = {});

// What a replay records when the local service is down.
std::string replayBadGateway(std::string_view target);

}  // namespace zarnik::inspector
