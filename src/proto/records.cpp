#include "proto/records.hpp"

#include <boost/json.hpp>

#include "base/json.hpp"

namespace zarnik::proto {

namespace bj = boost::json;
using base::decodeField;
using base::Error;

namespace {

void putText(bj::object& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

template <typename N>
void putNumber(bj::object& o, const char* key, N v) {
  if (v != 0) o[key] = v;
}

Error decodeList(const bj::object& o, const char* key, std::vector<std::string>& out) {
  const bj::value* v = base::findField(o, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Error::make(std::string("json: field ") + key + " is not a list");
  std::vector<std::string> list;
  for (const auto& item : v->get_array()) {
    if (!item.is_string())
      return Error::make(std::string("json: field ") + key + " holds a non-string");
    list.emplace_back(item.get_string());
  }
  out = std::move(list);
  return {};
}

}  // namespace

bj::value toJSON(const Hello& h) {
  bj::object o;
  putText(o, "kind", h.Kind);
  putText(o, "name", h.Name);
  if (h.Random) o["random"] = true;
  putText(o, "domain", h.Domain);
  putNumber(o, "port", h.Port);
  putText(o, "host_header", h.HostHeader);
  putText(o, "basic_auth", h.BasicAuth);
  return o;
}

bj::value toJSON(const Message& m) {
  bj::object o;
  o["type"] = m.Type;
  putText(o, "name", m.Name);
  putNumber(o, "port", m.Port);
  putText(o, "url", m.URL);
  putText(o, "error", m.Error);
  putText(o, "method", m.Method);
  putText(o, "path", m.Path);
  putNumber(o, "status", m.Status);
  putNumber(o, "ms", m.Millis);
  putNumber(o, "bytes", m.Bytes);
  return o;
}

bj::value toJSON(const Account& a) {
  bj::object o;
  o["token"] = a.Token;
  o["scheme"] = a.Scheme;
  o["root"] = a.Root;
  o["names"] = bj::value_from(a.Names);
  o["domains"] = bj::value_from(a.Domains);
  o["port_from"] = a.PortFrom;
  o["port_to"] = a.PortTo;
  o["latest"] = a.Latest;
  return o;
}

Error fromJSON(const bj::value& v, Hello& h) {
  const bj::object* o = nullptr;
  Error err = base::asObject(v, o);
  if (!err) err = decodeField(*o, "kind", h.Kind);
  if (!err) err = decodeField(*o, "name", h.Name);
  if (!err) err = decodeField(*o, "random", h.Random);
  if (!err) err = decodeField(*o, "domain", h.Domain);
  if (!err) err = decodeField(*o, "port", h.Port);
  if (!err) err = decodeField(*o, "host_header", h.HostHeader);
  if (!err) err = decodeField(*o, "basic_auth", h.BasicAuth);
  return err;
}

Error fromJSON(const bj::value& v, Message& m) {
  const bj::object* o = nullptr;
  Error err = base::asObject(v, o);
  if (!err) err = decodeField(*o, "type", m.Type);
  if (!err) err = decodeField(*o, "name", m.Name);
  if (!err) err = decodeField(*o, "port", m.Port);
  if (!err) err = decodeField(*o, "url", m.URL);
  if (!err) err = decodeField(*o, "error", m.Error);
  if (!err) err = decodeField(*o, "method", m.Method);
  if (!err) err = decodeField(*o, "path", m.Path);
  if (!err) err = decodeField(*o, "status", m.Status);
  if (!err) err = decodeField(*o, "ms", m.Millis);
  if (!err) err = decodeField(*o, "bytes", m.Bytes);
  return err;
}

Error fromJSON(const bj::value& v, Account& a) {
  const bj::object* o = nullptr;
  Error err = base::asObject(v, o);
  if (!err) err = decodeField(*o, "token", a.Token);
  if (!err) err = decodeField(*o, "scheme", a.Scheme);
  if (!err) err = decodeField(*o, "root", a.Root);
  if (!err) err = decodeList(*o, "names", a.Names);
  if (!err) err = decodeList(*o, "domains", a.Domains);
  if (!err) err = decodeField(*o, "port_from", a.PortFrom);
  if (!err) err = decodeField(*o, "port_to", a.PortTo);
  if (!err) err = decodeField(*o, "latest", a.Latest);
  return err;
}

}  // namespace zarnik::proto
