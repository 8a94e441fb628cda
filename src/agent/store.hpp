#pragma once

#include <boost/json/fwd.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tunnel.hpp"
#include "base/error.hpp"

namespace zarnik::agent {

using base::Error;

// The server used when the settings name none; fixed when the program is built.
extern const std::string defaultServer;

// Nobody is signed in: no token is saved.
extern const Error errNoToken;

struct Config {
  std::string server;
  std::string token;
};

// config.json, and the page's sign-in: the same two keys, always written.
boost::json::value toJSON(const Config& c);
Error fromJSON(const boost::json::object& o, Config& c);

// Interface languages, the first being the default.
inline constexpr std::string_view kLanguages[] = {"uz", "ru", "en"};
bool supportedLang(std::string_view code);

// The settings folder: small JSON files, each written whole.
class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  std::string path(std::string_view name) const;

  // Reads the file and hands its JSON to `decode`; a missing file gives the not-found error
  // unchanged, bad JSON or a decoding error "<path> buzilgan: <cause>".
  Error read(std::string_view name,
             const std::function<Error(const boost::json::value&)>& decode) const;
  Error write(std::string_view name, const boost::json::value& value) const;

  struct LoadedConfig {
    std::string server;
    std::string token;
    Error err;
  };
  LoadedConfig loadConfig() const;
  std::string loadLang() const;
  Error saveLang(std::string_view code) const;
  Error loadTunnels(std::vector<Tunnel>& out) const;

 private:
  std::string dir_;
};

// The user's settings folder, ".tunnel" in the home folder.
Error defaultStore(std::string& dir);

}  // namespace zarnik::agent
