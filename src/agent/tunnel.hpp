#pragma once

#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarnik::agent {

// A saved tunnel definition.
struct Tunnel {
  std::string ID;
  std::string Kind;  // "http", "tcp" or "folder"
  std::string Target;
  std::string Name;
  std::string Domain;
  int Port = 0;
  std::string Auth;  // "login:password"
  std::string Host;
  bool Auto = false;

  // Normalises the record in place; an error means it may not be saved.
  base::Error check();
};

// Adds the definition's keys, in their order and by their omission rules, to `o`.
void appendJSON(boost::json::object& o, const Tunnel& t);
boost::json::value toJSON(const Tunnel& t);
base::Error fromJSON(const boost::json::value& v, Tunnel& t);

// The dialable "host:port" of a web or TCP target: a bare number means a port on localhost.
base::Error Target(std::string_view target, std::string& address);

base::Error checkFolder(const std::string& path);

}  // namespace zarnik::agent
