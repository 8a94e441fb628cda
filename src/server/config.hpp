#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "server/problem.hpp"

namespace zarnik::server {

// Addresses are "HOST:PORT" with an IP literal for HOST ("[::]:443" for IPv6); empty turns the
// listener off.
struct Listeners {
  std::string http = "0.0.0.0:80";
  std::string https;
  std::string control;  // clients' own address; empty: clients use the public listeners
  bool redirectToHttps = false;

  friend bool operator==(const Listeners&, const Listeners&) = default;
};

struct Admin {
  std::string listen = "127.0.0.1:9090";
  std::string tokenSha256;  // hex; empty: the admin API is off, metrics and health answer

  friend bool operator==(const Admin&, const Admin&) = default;
};

struct CertificateFiles {
  std::string cert;
  std::string key;

  friend bool operator==(const CertificateFiles&, const CertificateFiles&) = default;
};

enum class AcmeClient { lego, uacme };

struct Acme {
  bool enabled = false;
  std::string directory = "https://acme-v02.api.letsencrypt.org/directory";
  std::string email;
  AcmeClient client = AcmeClient::lego;
  std::string challengeDir = "acme-challenge";  // under the state folder unless absolute

  friend bool operator==(const Acme&, const Acme&) = default;
};

struct Tls {
  std::vector<CertificateFiles> certificates;
  Acme acme;

  friend bool operator==(const Tls&, const Tls&) = default;
};

// Public ports of TCP tunnels; 0 and 0 turn TCP tunnels off.
struct TcpPorts {
  std::string host = "0.0.0.0";
  int from = 0;
  int to = 0;

  friend bool operator==(const TcpPorts&, const TcpPorts&) = default;
};

struct NameRules {
  std::vector<std::string> reserved{"www", "mail", "admin", "api", "status"};
  std::vector<std::string> banned;

  friend bool operator==(const NameRules&, const NameRules&) = default;
};

// What the whole server takes on at once, and how long it waits for others.
struct ServerLimits {
  std::int64_t sessions = 10000;
  std::int64_t visitorConnections = 20000;
  std::int64_t headBytes = 64 * 1024;
  std::chrono::seconds idleTimeout = std::chrono::minutes(5);
  std::chrono::seconds handshakeTimeout = std::chrono::seconds(10);

  friend bool operator==(const ServerLimits&, const ServerLimits&) = default;
};

struct Config {
  std::string domain = "localhost";
  std::string stateDir = "/var/lib/zarnik-server";
  std::string accountsFile = "accounts.json";  // under the state folder unless absolute
  Listeners listen;
  Admin admin;
  Tls tls;
  TcpPorts tcp;
  NameRules names;
  AccountLimits limits;
  ServerLimits serverLimits;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads and checks the whole file; any problem, and the server does not start on it.
Checked<Config> loadConfig(const std::string& path);

// A path from the configuration: absolute as it is, otherwise under the state folder.
std::string statePath(const Config& c, const std::string& path);

}  // namespace zarnik::server
