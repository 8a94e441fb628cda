#pragma once

#include <boost/json/fwd.hpp>

#include "capture/exchange.hpp"

namespace zarnik::inspector {

// The messages of an upgraded exchange in the form browsers export them ("_webSocketMessages"):
// both directions in the order of time, each with its time in seconds since the epoch, its
// opcode and its data (the text kept of it; a binary message's bytes are not kept).
boost::json::array harWebSocketMessages(const capture::Snapshot& s);

}  // namespace zarnik::inspector
