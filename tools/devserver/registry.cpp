/*
 * Decides which token may hold a name, an own domain or a TCP port, and finds the tunnel behind a
 * Host value. loadAccounts and setRoot come first, as admission and routing read what they store.
 * admit checks a request and hands it to one of three paths, which write the new holder into their
 * map only after an old one was replaced through the caller's effects. route reads the name and
 * domain maps, and release clears a tunnel's entries by its id.
 */
#include "devserver/registry.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/host_port.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "devserver/http_util.hpp"

namespace zarnik::devserver {

using base::Error;

Error Registry::loadAccounts() {
  for (const auto& a : opts_.tokens) {
    if (a.token.empty()) return base::Error::make(base::ErrorCode::emptyToken);
    // The pointer leads into opts_.tokens, so that list must not change while the registry is in
    // use.
    accounts_[a.token] = &a;
    for (const auto& n : a.names) {
      // Names are stored in lower case because validName lets no capitals through to the later
      // lookup. emplace keeps the first owner, so a repeat by the same token passes and another
      // token's claim fails.
      auto [it, fresh] = owners_.emplace(base::lower(n), a.token);
      if (!fresh && it->second != a.token) return base::Error::make(base::ErrorCode::nameOfTwoTokens, {base::quote(n)});
    }
  }
  return {};
}

void Registry::setRoot(std::string scheme, std::string root) {
  scheme_ = std::move(scheme);
  root_ = std::move(root);
  rootHost_ = hostOnly(root_);
  const auto hostPort = base::splitHostPort(root_);
  rootPort_ = hostPort ? std::string(hostPort->port) : std::string();
}

const AccountConfig* Registry::account(std::string_view token) const {
  if (token.empty()) return nullptr;
  const auto it = accounts_.find(std::string(token));
  return it == accounts_.end() ? nullptr : it->second;
}

Admission Registry::admit(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                          const AdmitEffects& effects) {
  if (!hello.hostHeader.empty() && !validHostHeader(hello.hostHeader)) {
    return {"host qiymati noto'g'ri"};
  }
  if (hello.kind == "tcp") return admitTCP(id, token, hello, effects);
  if (!hello.kind.empty() && hello.kind != "http") {
    return {base::format("tunnel turi noto'g'ri: %q", {hello.kind})};
  }
  if (!hello.domain.empty()) return admitDomain(id, token, hello, effects);
  return admitName(id, token, hello, effects);
}

Admission Registry::admitDomain(std::uint64_t id, const std::string& token,
                                const proto::Hello& hello, const AdmitEffects& effects) {
  const std::string domain = base::lower(hello.domain);
  const auto& mine = account(token)->domains;
  if (std::none_of(mine.begin(), mine.end(),
                   [&](const std::string& d) { return base::lower(d) == domain; })) {
    return {base::format("%s domeni bu tokenga biriktirilmagan, administratorga murojaat qiling",
                         {hello.domain})};
  }
  if (const auto it = domains_.find(domain); it != domains_.end()) {
    if (it->second.token != token) {
      return {base::format("%s nomi boshqa token tomonidan ishlatilmoqda", {hello.domain})};
    }
    effects.replace(it->second.id);
  }
  // Written by key, not through `it`: replace may lead to release(), which erases the entry `it`
  // points to.
  domains_[domain] = {id, token};
  Admission a;
  a.domain = domain;
  // A domain takes the place of the root host, so the root's port has to be added; admitName needs
  // no such step because root_ still contains its port.
  a.url = scheme_ + "://" + domain + (rootPort_.empty() ? "" : ":" + rootPort_);
  return a;
}

Admission Registry::admitName(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                              const AdmitEffects& effects) {
  std::string name = hello.name;
  if (!name.empty()) {
    if (!validName(name)) return {"nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)"};
    const std::string refusal = refuseName(token, name);
    if (!refusal.empty() && hello.random) {
      name.clear();  // a name the server chose earlier went to someone else meanwhile
    } else if (!refusal.empty()) {
      return {refusal};
    } else if (const auto used = names_.find(name); used != names_.end()) {
      // refuseName has turned away other tokens, so the holder replaced here has the same token.
      effects.replace(used->second.id);
    }
  }
  if (name.empty()) name = randomName();
  names_[name] = {id, token};
  Admission a;
  a.name = name;
  a.url = scheme_ + "://" + name + "." + root_;
  return a;
}

std::string Registry::refuseName(const std::string& token, const std::string& name) const {
  if (reserved(name)) return base::format("%s nomi band qilingan", {name});
  if (const auto owner = owners_.find(name); owner != owners_.end() && owner->second != token) {
    return base::format("%s nomi boshqa token egasiga tegishli", {name});
  }
  if (const auto used = names_.find(name); used != names_.end() && used->second.token != token) {
    return base::format("%s nomi boshqa token tomonidan ishlatilmoqda", {name});
  }
  return {};
}

Admission Registry::admitTCP(std::uint64_t id, const std::string& token, const proto::Hello& hello,
                             const AdmitEffects& effects) {
  const int from = opts_.portFrom;
  const int to = opts_.portTo;
  if (from == 0) return {"bu serverda TCP tunnel yoqilmagan"};
  const int asked = hello.port;
  int port = 0;
  if (asked != 0) {
    if (asked < from || asked > to) {
      return {base::format("ochiq port %s oralig'ida bo'lsin",
                           {std::to_string(from) + "-" + std::to_string(to)})};
    }
    const std::string taken = base::format("%d porti band, boshqasini tanlang", {asked});
    if (const auto it = ports_.find(asked); it != ports_.end()) {
      if (it->second.token != token) return {taken};
      effects.replace(it->second.id);
    }
    if (!effects.bind(asked)) return {taken};
    port = asked;
  } else {
    for (int p = from; p <= to && port == 0; ++p) {
      // The lowest free port wins. The map is asked first, so bind is not tried on ports other
      // tunnels hold; it can still fail when something else uses the port, and the scan goes on.
      if (!ports_.contains(p) && effects.bind(p)) port = p;
    }
    if (port == 0) return {"bo'sh TCP port qolmadi"};
  }
  ports_[port] = {id, token};
  Admission a;
  a.port = port;
  a.url = "tcp://" + base::joinHostPort(rootHost_, std::to_string(port));
  return a;
}

void Registry::release(std::uint64_t id) {
  std::erase_if(names_, [id](const auto& e) { return e.second.id == id; });
  std::erase_if(domains_, [id](const auto& e) { return e.second.id == id; });
  std::erase_if(ports_, [id](const auto& e) { return e.second.id == id; });
}

std::uint64_t Registry::route(std::string_view hostHeader) const {
  const std::string host = hostOnly(hostHeader);
  if (host.empty()) return 0;
  const Places* places = &domains_;
  std::string_view key = host;
  // With root host "localhost" (9), "shop.localhost" (14) passes 14 > 10 and has its dot at 14 - 9
  // - 1 = 4, so removing 10 characters leaves "shop". The size test also keeps that index in
  // range. The bare root and "shoplocalhost" are looked up among the domains.
  if (host.size() > rootHost_.size() + 1 && host.ends_with(rootHost_) &&
      host[host.size() - rootHost_.size() - 1] == '.') {
    places = &names_;
    key.remove_suffix(rootHost_.size() + 1);
  }
  const auto it = places->find(key);
  // Tunnel ids must not be 0, which means no tunnel here.
  return it == places->end() ? 0 : it->second.id;
}

bool Registry::reserved(std::string_view name) const {
  return std::find(opts_.reservedNames.begin(), opts_.reservedNames.end(), name) !=
         opts_.reservedNames.end();
}

// Owned names are skipped even when unused, so a random pick never takes one from its token.
// Nothing is reserved here; the caller stores the name.
std::string Registry::randomName() const {
  for (;;) {
    std::string name = base::randomText(10, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (!names_.contains(name) && !owners_.contains(name) && !reserved(name)) return name;
  }
}

}  // namespace zarnik::devserver
