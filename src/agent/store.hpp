#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tunnel.hpp"
#include "base/result.hpp"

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
base::Result<Config> configFromJSON(const boost::json::object& o);

// Interface languages, the first being the default.
inline constexpr std::string_view kLanguages[] = {"uz", "ru", "en"};
bool supportedLang(std::string_view code);

// The settings folder: small JSON files, each written whole.
class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }
  std::string path(std::string_view name) const;

  // Reads the file and gives what `decode` makes of its JSON (a Result); a missing file gives
  // the not-found error unchanged, bad JSON or a decoding error "<path> buzilgan: <cause>".
  template <typename Decode>
  auto read(std::string_view name, Decode decode) const {
    using R = decltype(decode(std::declval<const boost::json::value&>()));
    const auto v = readJSON(name);
    if (!v) return R(boost::system::in_place_error, v.error());
    R decoded = decode(*v);
    if (!decoded) return R(boost::system::in_place_error, broken(name, decoded.error()));
    return decoded;
  }
  Error write(std::string_view name, const boost::json::value& value) const;

  // The saved sign-in; without a file, or for a missing key, the built-in server and no token.
  base::Result<Config> loadConfig() const;
  std::string loadLang() const;
  Error saveLang(std::string_view code) const;
  // The saved tunnels in file order, unchecked; none without a file.
  base::Result<std::vector<Tunnel>> loadTunnels() const;

 private:
  // The file's JSON; bad JSON is "<path> buzilgan: <cause>".
  base::Result<boost::json::value> readJSON(std::string_view name) const;
  Error broken(std::string_view name, const Error& cause) const;

  std::string dir_;
};

// The user's settings folder, ".tunnel" in the home folder.
base::Result<std::string> defaultStore();

}  // namespace zarnik::agent
