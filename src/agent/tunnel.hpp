#pragma once

#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace zarnik::agent {

// What a tunnel publishes. A kind the program does not know is `other`, its text kept in
// `Tunnel::otherKind`, so that the error names it as written and the settings file keeps it.
enum class TunnelKind { other, http, tcp, folder };

// A saved tunnel definition.
struct Tunnel {
  std::string id;
  TunnelKind kind = TunnelKind::other;
  std::string target;
  std::string name;
  std::string domain;
  int port = 0;
  std::string auth;  // "login:password"
  std::string host;
  bool autoStart = false;
  std::string otherKind;  // the kind as written when it is `other`

  // Normalises the record in place; an error means it may not be saved.
  base::Error check();
};

// The kind as the settings file and the page write it.
std::string kindText(const Tunnel& t);

// Adds the definition's keys, in their order and by their omission rules, to `o`.
void appendJSON(boost::json::object& o, const Tunnel& t);
boost::json::value toJSON(const Tunnel& t);
base::Result<Tunnel> tunnelFromJSON(const boost::json::value& v);

// The dialable "host:port" of a web or TCP target: a bare number means a port on localhost.
base::Result<std::string> dialAddress(std::string_view target);


}  // namespace zarnik::agent
