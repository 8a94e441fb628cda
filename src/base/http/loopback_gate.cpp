/*
 * Keeps one table for the whole process, under a mutex, of gated server addresses and of the
 * connections dialed to them. A dial is entered only if its remote end is gated at that moment, so
 * the gate must exist before the dial. The server then looks up a peer paired with its own
 * address.
 */
#include "base/http/loopback_gate.hpp"

#include <mutex>
#include <set>

namespace zarnik::base {

namespace {

// Shared by every thread that dials or serves; entries live as long as their holders.
struct Registry {
  std::mutex mu;
  // A multiset, so that two gates on one endpoint each take out only their own entry.
  std::multiset<tcp::endpoint> gated;
  std::multiset<std::pair<tcp::endpoint, tcp::endpoint>> dialed;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

LoopbackGate::LoopbackGate(const tcp::endpoint& server) : server_(server) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  r.gated.insert(server_);
}

LoopbackGate::~LoopbackGate() {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  r.gated.erase(r.gated.find(server_));
}

bool LoopbackGate::admits(const tcp::endpoint& peer) const {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  return r.dialed.contains({peer, server_});
}

DialRecord::DialRecord(const tcp::endpoint& local, const tcp::endpoint& remote) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  if (!r.gated.contains(remote)) return;
  key_.emplace(local, remote);
  r.dialed.insert(*key_);
}

DialRecord& DialRecord::operator=(DialRecord&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, std::nullopt);
  }
  return *this;
}

void DialRecord::release() {
  if (!key_) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  // Erasing by iterator removes one entry; erasing by value would remove all equal ones.
  r.dialed.erase(r.dialed.find(*key_));
  key_.reset();
}

}  // namespace zarnik::base
