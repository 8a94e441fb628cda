/*
 * Keeps the tunnels with their live state and runs each started one as a coroutine on the
 * executor. A start builds a run context and its options under mu_, stores the context in the
 * Runner and spawns runTask; status callbacks then come back through gate, which applies them only
 * while that context is still the runner's current one. Halting clears the runner's pointer at
 * once, so late reports of a cancelled run are dropped. mu_ also guards the configuration and the
 * count of live runs, which close waits on.
 */
#include "agent/agent.hpp"

#include <boost/json.hpp>
#include <limits>

#include "agent/explain.hpp"
#include "share/folder_share.hpp"
#include "base/files.hpp"
#include "base/io_thread.hpp"
#include "base/random.hpp"

namespace zarnik::agent {

namespace {

const Error errNotFound = Error::make(base::ErrorCode::tunnelNotFound);
// 26 letters and 6 digits make 32 symbols, so an id of eight has 32^8, about 1.1 trillion,
// possible values.
constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
// A cancelled run ends in moments; past this a stuck one no longer holds up quitting.
constexpr auto kCloseLimit = std::chrono::seconds(5);

// The server's figures are outside input: a negative one adds nothing, and a total stops at
// the largest value instead of overflowing.
std::int64_t addCount(std::int64_t total, std::int64_t n) {
  if (n <= 0) return total;
  // Compares before adding, since signed overflow is undefined: with n = 10 a total of max - 5
  // exceeds max - 10 and gives max, while with n = 5 it is added normally and lands exactly on
  // max.
  return total > std::numeric_limits<std::int64_t>::max() - n
             ? std::numeric_limits<std::int64_t>::max()
             : total + n;
}

// What a message of the server changes in the status; the rest of them change nothing.
void applyMessage(Status& s, const proto::Message& m) {
  switch (m.type) {
    case proto::MessageType::ready:
      s.state = TunnelState::online;
      s.url = m.url;
      // Clears the error that onRetry left from an earlier failed attempt.
      s.error = {};
      s.since = std::chrono::system_clock::now();
      return;
    case proto::MessageType::request:
      s.requests = addCount(s.requests, 1);
      s.bytes = addCount(s.bytes, m.bytes);
      return;
    default:
      return;
  }
}

}  // namespace

// Cancelling only asks the run to end; its task goes on until the client returns. Dropping the
// pointer makes gate and runTask see that run as outdated, so it cannot overwrite the fresh
// status. The counters and the address start over as well.
void Runner::halt() {
  if (run) run->cancel();
  run.reset();
  status = Status{};
}

base::Result<std::shared_ptr<Agent>> newAgent(const std::string& dir,
                                              boost::asio::any_io_executor ex, Seams seams) {
  auto a = std::make_shared<Agent>(Store(dir), std::move(ex), std::move(seams));
  // No run exists yet and nobody else holds the agent, so the fields are filled without mu_. The
  // language cannot fail start-up, as loadLang falls back to a default.
  a->lang_ = a->store_.loadLang();
  auto config = a->store_.loadConfig();
  if (!config) return config.error();
  a->config_ = std::move(*config);
  auto defs = a->store_.loadTunnels();
  if (!defs) return defs.error();
  for (auto& def : *defs) {
    auto r = std::make_shared<Runner>();
    r->def = std::move(def);
    a->runners_.push_back(std::move(r));
  }
  // Without a token each start would only return errNoToken.
  if (!a->config_.token.empty()) {
    std::vector<std::string> autoStart;
    for (const auto& r : a->runners_) {
      if (r->def.autoStart) autoStart.push_back(r->def.id);
    }
    for (const auto& id : autoStart) a->start(id);  // a tunnel that cannot start stays stopped
  }
  return a;
}

std::vector<Status> Agent::list() {
  std::vector<Status> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(runners_.size());
    for (const auto& r : runners_) {
      out.push_back(r->status);
      // The runner's own status does not carry the definition, so the copy receives it here.
      out.back().tunnel = r->def;
    }
  }
  // The list's lock is never taken together with mu.
  for (auto& s : out) s.perMinute = requests_.perMinute(s.tunnel.id);
  return out;
}

// Returns null for an unknown id. The shared pointer keeps the runner valid even after it leaves
// the list.
std::shared_ptr<Runner> Agent::find(const std::string& id) {
  for (const auto& r : runners_) {
    if (r->def.id == id) return r;
  }
  return nullptr;
}

Error Agent::saveTunnels() {
  boost::json::array list;
  for (const auto& r : runners_) list.push_back(toJSON(r->def));
  return store_.write("tunnels.json", list);
}

void Agent::haltAll() {
  for (const auto& r : runners_) r->halt();
}

// An empty id means a new tunnel, any other must name an existing one. The definition is checked
// first, so an invalid one neither stops a run nor changes the list.
base::Result<std::string> Agent::save(Tunnel t) {
  if (Error err = t.check()) return err;
  bool wasRunning = false;
  Error err;
  {
    std::lock_guard lock(mu_);
    if (!t.id.empty()) {
      auto r = find(t.id);
      if (!r) return errNotFound;
      // Has to be read before halt, which clears the pointer.
      wasRunning = static_cast<bool>(r->run);
      r->halt();
      r->def = t;
    } else {
      t.id = base::randomText(8, kIdAlphabet);
      auto r = std::make_shared<Runner>();
      r->def = t;
      runners_.push_back(std::move(r));
    }
    err = saveTunnels();
  }
  // start locks mu_ itself and a std::mutex cannot be locked twice by one thread, so the restart
  // comes after the block has released it. A failed write skips the restart.
  if (!err && wasRunning) err = start(t.id);
  if (err) return err;
  return t.id;
}

Error Agent::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = std::find_if(runners_.begin(), runners_.end(),
                               [&id](const auto& r) { return r->def.id == id; });
  if (it == runners_.end()) return errNotFound;
  (*it)->halt();
  // The run's task and callbacks share ownership of the runner, so erasing it alone would not end
  // a run; the halt before it does.
  runners_.erase(it);
  return saveTunnels();
}

// Stopping a tunnel that is not running succeeds and still resets its status, an old error
// included.
Error Agent::stop(const std::string& id) {
  std::lock_guard lock(mu_);
  auto r = find(id);
  if (!r) return errNotFound;
  r->halt();
  return {};
}

void Agent::stopAll() {
  std::lock_guard lock(mu_);
  haltAll();
}

base::Result<Agent::Launch> Agent::options(const std::shared_ptr<Runner>& r,
                                           const std::shared_ptr<tunnel::RunContext>& run) {
  const Tunnel& def = r->def;
  Launch launch;
  tunnel::Options& opts = launch.opts;
  opts.server = config_.server;
  opts.token = config_.token;
  if (def.kind == TunnelKind::tcp) {
    opts.hello.kind = "tcp";
    opts.hello.port = def.port;
  } else {
    opts.hello.name = def.name;
    opts.hello.domain = def.domain;
    opts.hello.hostHeader = def.host;
    opts.hello.basicAuth = def.auth;
  }
  // A folder has no address to dial, so a local file server is started for it and that server's
  // address becomes the target. Its stop function travels in the launch to runTask.
  if (def.kind == TunnelKind::folder) {
    auto served = share::serveFolder(ex_, def.target);
    if (!served) return served.error();
    opts.target = std::move(served->address);
    launch.stop = std::move(served->stop);
  } else {
    auto address = dialAddress(def.target);
    if (!address) return address.error();
    opts.target = std::move(*address);
  }
  const std::weak_ptr<Agent> self = weak_from_this();
  // The run's own callbacks: it outlives them, so a plain pointer names it.
  opts.onMessage = [self, r, run = run.get()](const proto::Message& m) {
    if (auto a = self.lock()) a->gate(r, run, [&m](Status& s) { applyMessage(s, m); });
  };
  opts.onRetry = [self, r, run = run.get()](const Error& err, std::chrono::steady_clock::duration) {
    if (auto a = self.lock()) {
      a->gate(r, run, [&err](Status& s) {
        s.state = TunnelState::connecting;
        s.error = explain(err);
        s.since.reset();
      });
    }
  };
  if (def.kind != TunnelKind::tcp) {
    // Copies the id and target, so a later edit of the definition does not change where this run's
    // exchanges are filed. It bypasses gate and mu_, as the request list is kept apart from the
    // runners.
    opts.onExchange = [self, id = def.id, target = opts.target](capture::ExchangePtr x) {
      if (auto a = self.lock()) a->requests_.add(id, target, std::move(x), false);
    };
  }
  return launch;
}

Error Agent::start(const std::string& id) {
  std::lock_guard lock(mu_);
  auto r = find(id);
  if (!r) return errNotFound;
  // A second start of a running tunnel succeeds and leaves its run alone.
  if (r->run) return {};
  if (config_.token.empty()) return errNoToken;
  auto run = std::make_shared<tunnel::RunContext>(ex_, seams_.sleeper, seams_.dialLimit);
  auto launch = options(r, run);
  // Nothing of the runner has changed yet, so a bad target leaves its status as it was.
  if (!launch) return launch.error();
  // Set before the task is spawned, because callbacks and the end of the run count only if they
  // find their own context here.
  r->run = run;
  r->status = Status{};
  r->status.state = TunnelState::connecting;
  // Counted under the same lock as the start, so close cannot see zero while a spawned task has
  // yet to begin.
  ++liveRuns_;
  base::spawn(ex_, runTask(shared_from_this(), r, std::move(run), std::move(launch->opts),
                           std::move(launch->stop)));
  return {};
}

void Agent::gate(const std::shared_ptr<Runner>& r, const tunnel::RunContext* run,
                 const std::function<void(Status&)>& change) {
  std::lock_guard lock(mu_);
  // Comparing addresses is enough: runTask holds its context while the run lasts, so a newer one
  // cannot reuse the address. After a halt the pointer is null and matches no run. The change runs
  // under mu_ and must not call a method that locks it.
  if (r->run.get() == run) change(r->status);
}

boost::asio::awaitable<void> Agent::runTask(std::shared_ptr<Agent> self, std::shared_ptr<Runner> r,
                                            std::shared_ptr<tunnel::RunContext> run,
                                            tunnel::Options opts, std::function<void()> stop) {
  boost::asio::awaitable<Error> call = self->seams_.run
                                           ? self->seams_.run(run, std::move(opts))
                                           : tunnel::run(run, std::move(opts));
  const Error err = co_await std::move(call);
  {
    std::lock_guard lock(self->mu_);
    // Only a run that ended by itself reports its end; a halted one finds null or a newer run here
    // and leaves that status alone.
    if (r->run == run) {
      r->run.reset();
      r->status.state = TunnelState::stopped;
      r->status.since.reset();
      if (err) r->status.error = explain(err);
    }
  }
  // Comes after the client has returned, since its forwarders may use the file server until then,
  // and outside mu_.
  stop();
  std::lock_guard lock(self->mu_);
  // Counted down last, so close also waits for the stop above.
  --self->liveRuns_;
  self->runEnded_.notify_all();
}

std::string Agent::lang() {
  std::lock_guard lock(mu_);
  return lang_;
}

Error Agent::setLang(const std::string& code) {
  if (!supportedLang(code)) return Error::make(base::ErrorCode::noSuchLanguage);
  std::lock_guard lock(mu_);
  lang_ = code;
  return store_.saveLang(code);
}

Agent::Settings Agent::settings() {
  std::lock_guard lock(mu_);
  // Tells only whether a token is saved, not the token itself.
  return {config_.server, !config_.token.empty(), account_};
}

void Agent::close() {
  {
    std::unique_lock lock(mu_);
    haltAll();
    // The wait releases mu_, which the ending tasks need to lower the count. With no live run it
    // returns at once.
    runEnded_.wait_for(lock, kCloseLimit, [this] { return liveRuns_ == 0; });
  }
  base::removeFile(store_.path("app.json"));  // a marker already gone is fine
}

}  // namespace zarnik::agent
