/*
 * Renders a tunnel's status as one flat JSON object: the definition's keys, then the live values,
 * then the error's details when there is one.
 */
#include "agent/status.hpp"

#include <boost/json.hpp>

#include "base/clock.hpp"
#include "base/error_text.hpp"

namespace zarnik::agent {

std::string_view stateText(TunnelState s) {
  switch (s) {
    case TunnelState::connecting:
      return "connecting";
    case TunnelState::online:
      return "online";
    case TunnelState::stopped:
      break;
  }
  return "stopped";
}

boost::json::value toJSON(const Status& s, boost::json::storage_ptr sp) {
  boost::json::object o(std::move(sp));
  o.reserve(16);
  appendJSON(o, s.tunnel);
  o["state"] = stateText(s.state);
  o["url"] = s.url;
  o["error"] = base::message(s.error);
  o["since"] = s.since ? boost::json::value(base::rfc3339(*s.since)) : boost::json::value(nullptr);
  o["requests"] = s.requests;
  o["bytes"] = s.bytes;
  // Given the object's own storage, because Boost.JSON copies a value instead of moving it when
  // the memory resources differ. The error arguments below follow the same rule.
  o["per_minute"] = boost::json::array(s.perMinute.begin(), s.perMinute.end(), o.storage());
  if (s.error) {
    o["error_code"] = base::errorName(s.error.code());
    const auto args = base::messageArgs(s.error);
    o["error_args"] = boost::json::array(args.begin(), args.end(), o.storage());
  }
  return o;
}

}  // namespace zarnik::agent
