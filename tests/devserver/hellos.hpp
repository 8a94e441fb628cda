/*
 * Builds proto::Hello records that set just the fields a test cares about and leave the others at
 * their defaults; withHostHeader takes a finished Hello by value and returns it changed, so it can
 * wrap the other builders.
 */
#pragma once

// Hellos of the kinds the tests ask the server for.
#include <string>

#include "proto/records.hpp"

namespace zarnik::devserver::testing {

inline proto::Hello named(std::string name, bool random = false) {
  proto::Hello h;
  h.name = std::move(name);
  h.random = random;
  return h;
}

inline proto::Hello tcpHello(int port = 0) {
  proto::Hello h;
  h.kind = "tcp";
  h.port = port;
  return h;
}

inline proto::Hello domainHello(std::string domain) {
  proto::Hello h;
  h.domain = std::move(domain);
  return h;
}

inline proto::Hello ofKind(std::string kind) {
  proto::Hello h;
  h.kind = std::move(kind);
  return h;
}

inline proto::Hello withHostHeader(proto::Hello h, std::string host) {
  h.hostHeader = std::move(host);
  return h;
}

}  // namespace zarnik::devserver::testing
