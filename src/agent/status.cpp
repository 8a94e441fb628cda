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
  o["state"] = stateText(s.State);
  o["url"] = s.URL;
  o["error"] = base::message(s.Error);
  o["since"] = s.Since ? boost::json::value(base::rfc3339(*s.Since)) : boost::json::value(nullptr);
  o["requests"] = s.Requests;
  o["bytes"] = s.Bytes;
  o["per_minute"] = boost::json::array(s.PerMinute.begin(), s.PerMinute.end(), o.storage());
  if (s.Error) {
    o["error_code"] = base::errorName(s.Error.code());
    const auto args = base::messageArgs(s.Error);
    o["error_args"] = boost::json::array(args.begin(), args.end(), o.storage());
  }
  return o;
}

}  // namespace zarnik::agent
