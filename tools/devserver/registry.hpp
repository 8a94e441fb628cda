#pragma once

// Who holds what on the server: names under the root, own domains and public TCP ports, and the
// rules of which token may take which. It knows tunnels only by their ids and opens no socket,
// so the rules can be tested on their own.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "devserver/devserver.hpp"

namespace zarnik::devserver {

// What admitting a tunnel does outside the registry.
struct AdmitEffects {
  // Takes the tunnel off what it holds and tells its client it was replaced; called before the
  // newcomer takes its place, so that a port is free again when `bind` tries it.
  std::function<void(std::uint64_t id)> replace;
  // Binds the public TCP port for the newcomer; false when the port is in use.
  std::function<bool(int port)> bind;
};

// The place a tunnel was given, or why it was refused.
struct Admission {
  std::string refusal;  // the text for the client; empty when admitted
  std::string name;
  std::string domain;
  int port = 0;
  std::string url;
};

class Registry {
 public:
  // `opts` outlives the registry.
  explicit Registry(const Options& opts) : opts_(opts) {}

  // Fails on an empty token and on a name given to two tokens.
  base::Error loadAccounts();
  // Where public addresses point: the scheme of the main listener and the public root.
  void setRoot(std::string scheme, std::string root);

  const AccountConfig* account(std::string_view token) const;

  Admission admit(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                  const AdmitEffects& effects);
  // Frees whatever `id` holds.
  void release(std::uint64_t id);
  // The tunnel that serves a Host value; 0 for none.
  std::uint64_t route(std::string_view hostHeader) const;

 private:
  struct Holder {
    std::uint64_t id = 0;
    std::string token;
  };
  using Places = std::map<std::string, Holder, std::less<>>;

  Admission admitDomain(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                        const AdmitEffects& effects);
  Admission admitName(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                      const AdmitEffects& effects);
  Admission admitTCP(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                     const AdmitEffects& effects);
  std::string refuseName(const std::string& token, const std::string& name) const;
  bool reserved(std::string_view name) const;
  std::string randomName() const;

  const Options& opts_;
  std::string scheme_;
  std::string root_;
  std::string rootHost_;
  std::string rootPort_;
  std::unordered_map<std::string, const AccountConfig*> accounts_;
  std::unordered_map<std::string, std::string> owners_;  // reserved name -> its token
  Places names_;
  Places domains_;
  std::map<int, Holder> ports_;
};

}  // namespace zarnik::devserver
