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

const base::Fields<Config, 2> kConfigFields = {
    {{"server", &Config::server}, {"token", &Config::token}}};

}  // namespace

bj::value toJSON(const Config& c) {
  bj::object o;
  base::encodeFields(kConfigFields, c, o);
  return o;
}

Error fromJSON(const bj::object& o, Config& c) {
  return base::decodeFields(kConfigFields, o, c);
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

Error Store::read(std::string_view name,
                  const std::function<Error(const bj::value&)>& decode) const {
  const std::string file = path(name);
  std::string bytes;
  if (Error err = base::readFile(file, bytes)) return err;
  bj::value v;
  Error err = base::parseJSON(bytes, v);
  if (!err) err = decode(v);
  if (err) return Error::make(base::ErrorCode::settingsBroken, {file, err});
  return {};
}

Error Store::write(std::string_view name, const bj::value& value) const {
  if (Error err = base::makeDirs(dir_, 0700)) return err;
  return base::replaceFile(path(name), base::encodeFile(value));
}

Store::LoadedConfig Store::loadConfig() const {
  Config c{defaultServer, {}};
  Error err = read("config.json", [&c](const bj::value& v) -> Error {
    if (v.is_null()) return {};  // as JSON decoding leaves a record alone for null
    const bj::object* o = nullptr;
    if (Error e = base::asObject(v, o)) return e;
    return fromJSON(*o, c);
  });
  if (base::isNotFound(err) || (!err && c.token.empty())) err = errNoToken;
  return {c.server, c.token, err};
}

std::string Store::loadLang() const {
  std::string lang;
  const Error ignored = read("ui.json", [&lang](const bj::value& v) -> Error {
    const bj::object* o = nullptr;
    if (Error e = base::asObject(v, o)) return e;
    return base::decodeField(*o, "lang", lang);
  });
  return supportedLang(lang) ? lang : std::string(kLanguages[0]);
}

Error Store::saveLang(std::string_view code) const {
  bj::object o;
  o["lang"] = code;
  return write("ui.json", o);
}

Error Store::loadTunnels(std::vector<Tunnel>& out) const {
  std::vector<Tunnel> list;
  Error err = read("tunnels.json", [&list](const bj::value& v) -> Error {
    if (v.is_null()) return {};
    if (!v.is_array())
      return Error::make(base::ErrorCode::jsonNotTunnelList);
    for (const auto& item : v.get_array()) {
      Tunnel t;
      if (Error e = fromJSON(item, t)) return e;
      list.push_back(std::move(t));
    }
    return {};
  });
  if (base::isNotFound(err)) err = {};
  if (!err) out = std::move(list);
  return err;
}

Error defaultStore(std::string& dir) {
  std::string home;
  if (Error err = base::homeDir(home)) return err;
  dir = base::joinPath(home, ".tunnel");
  return {};
}

}  // namespace zarnik::agent
