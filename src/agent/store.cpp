/*
 * Loads and saves the settings as JSON files in one directory. The loaders hand read a function
 * that checks and converts the parsed value. A missing configuration or tunnel file counts as a
 * first start and gives defaults, while a broken one is an error; the language falls back in both
 * cases.
 */
#include "agent/store.hpp"

#include <boost/json.hpp>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/json_fields.hpp"

namespace zarnik::agent {

namespace bj = boost::json;

const std::string defaultServer = ZARNIK_DEFAULT_SERVER;
const Error errNoToken = Error::make(base::ErrorCode::noToken);

namespace {

// One table serves encoding and decoding, so the key names cannot drift apart.
const base::Fields<Config, 2> kConfigFields = {
    {{"server", &Config::server}, {"token", &Config::token}}};

}  // namespace

bj::value toJSON(const Config& c) {
  bj::object o;
  base::encodeFields(kConfigFields, c, o);
  return o;
}

base::Result<Config> configFromJSON(const bj::object& o) {
  return base::decodeFields(kConfigFields, o);
}

bool supportedLang(std::string_view code) {
  for (const auto l : kLanguages) {
    if (l == code) return true;
  }
  return false;
}

std::string Store::path(std::string_view name) const {
  return base::joinPath(dir_, name);
}

base::Result<bj::value> Store::readJSON(std::string_view name) const {
  const auto bytes = base::readFile(path(name));
  // Passed on unwrapped, so that the loaders can still recognise a missing file with isNotFound;
  // only a parse failure is wrapped with the path.
  if (!bytes) return bytes.error();
  auto v = base::parseJSON(*bytes);
  if (!v) return broken(name, v.error());
  return v;
}

Error Store::broken(std::string_view name, const Error& cause) const {
  return Error::make(base::ErrorCode::settingsBroken, {path(name), cause});
}

Error Store::write(std::string_view name, const bj::value& value) const {
  // Mode 0700 keeps other users out of the directory, whose config.json holds the token.
  if (Error err = base::makeDirs(dir_, 0700)) return err;
  return base::replaceFile(path(name), base::encodeFile(value));
}

base::Result<Config> Store::loadConfig() const {
  const Config defaults{defaultServer, {}};
  auto c = read("config.json", [&defaults](const bj::value& v) -> base::Result<Config> {
    if (v.is_null()) return defaults;  // as JSON decoding leaves a record alone for null
    return base::decodeFields(kConfigFields, v, defaults);
  });
  // Only a missing file yields the defaults; a damaged one is reported instead of being taken for
  // a fresh install.
  if (!c && base::isNotFound(c.error())) return defaults;
  return c;
}

std::string Store::loadLang() const {
  const auto lang = read("ui.json", [](const bj::value& v) -> base::Result<std::string> {
    const auto o = base::asObject(v);
    if (!o) return o.error();
    return base::decodeField<std::string>(**o, "lang");
  });
  // An unreadable file, a missing key and an unsupported code all end in the first language of the
  // list.
  return lang && supportedLang(*lang) ? *lang : std::string(kLanguages[0]);
}

Error Store::saveLang(std::string_view code) const {
  bj::object o;
  o["lang"] = code;
  return write("ui.json", o);
}

base::Result<std::vector<Tunnel>> Store::loadTunnels() const {
  auto list = read("tunnels.json", [](const bj::value& v) -> base::Result<std::vector<Tunnel>> {
    std::vector<Tunnel> list;
    if (v.is_null()) return list;
    if (!v.is_array()) return Error::make(base::ErrorCode::jsonNotTunnelList);
    for (const auto& item : v.get_array()) {
      auto t = tunnelFromJSON(item);
      // One bad entry fails the whole list, so a tunnel is not silently dropped and then lost at
      // the next save.
      if (!t) return t.error();
      list.push_back(std::move(*t));
    }
    return list;
  });
  if (!list && base::isNotFound(list.error())) return std::vector<Tunnel>{};
  return list;
}

// Only builds the path; the directory is created by the first write.
base::Result<std::string> defaultStore() {
  const auto home = base::homeDir();
  if (!home) return home.error();
  return base::joinPath(*home, ".tunnel");
}

}  // namespace zarnik::agent
