#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/status.hpp"
#include "agent/store.hpp"
#include "agent/tunnel.hpp"
#include "base/result.hpp"
#include "inspector/request_list.hpp"
#include "proto/records.hpp"
#include "tunnel/run.hpp"

namespace zarnik::agent {

// One definition with its current run and live state; every field is guarded by the agent's mu.
struct Runner {
  Tunnel def;
  // The run in progress, if any. A start makes it; stop, delete, an edit and a new login cancel
  // it, which reaches its dial, its session and its forwarders. A run's callbacks change the
  // status only while their run is still this one.
  std::shared_ptr<tunnel::RunContext> run;
  Status status;

  // Cancels the run, if any, and resets the status; the caller holds mu.
  void halt();
};

// What the agent calls outside itself; empty members mean the real client. Tests fill them to
// keep traffic on the loopback, to hold an answer back or to watch a run's callbacks.
struct Seams {
  std::function<boost::asio::awaitable<base::Result<proto::Account>>(std::string, std::string)>
      whoami;
  std::function<boost::asio::awaitable<Error>(std::shared_ptr<tunnel::RunContext>, tunnel::Options)>
      run;
  tunnel::RunContext::Sleeper sleeper;  // the wait between a run's attempts
  std::chrono::milliseconds dialLimit = tunnel::RunContext::kDialLimit;  // of each attempt
};

// The application core: settings, tunnel definitions with their runners, the request list.
class Agent : public std::enable_shared_from_this<Agent> {
 public:
  Agent(Store s, boost::asio::any_io_executor ex, Seams seams = {})
      : store_(std::move(s)), ex_(std::move(ex)), seams_(std::move(seams)) {}

  std::vector<Status> list();
  // The saved tunnel's id; a tunnel that was running is started again.
  base::Result<std::string> save(Tunnel t);
  Error remove(const std::string& id);
  Error start(const std::string& id);
  Error stop(const std::string& id);
  void stopAll();

  boost::asio::awaitable<Error> login(std::string server, std::string token);
  Error logout();
  boost::asio::awaitable<base::Result<proto::Account>> account();

  std::string lang();
  Error setLang(const std::string& code);

  // Undoes start-up: stops every tunnel, waits a few seconds at most until their runs have
  // ended, and removes the running-instance marker. The program ends its network thread right
  // after: a run cut off there would leave its session half unwound. Never call it from the
  // network thread, which the runs need to end.
  void close();

  // For the control API's state.
  struct Settings {
    std::string server;
    bool loggedIn = false;
    std::optional<proto::Account> account;
  };
  Settings settings();
  bool fixed() const { return false; }
  inspector::RequestList& requests() { return requests_; }
  const Store& files() const { return store_; }

 private:
  friend base::Result<std::shared_ptr<Agent>> newAgent(const std::string& dir,
                                                       boost::asio::any_io_executor ex,
                                                       Seams seams);

  // The account query; never called with mu held.
  boost::asio::awaitable<base::Result<proto::Account>> whoami(std::string server,
                                                              std::string token);

  // The caller holds mu.
  Error saveTunnels();
  std::shared_ptr<Runner> find(const std::string& id);
  void haltAll();

  // Applies `change` to the runner's status if `run` is still its current run.
  void gate(const std::shared_ptr<Runner>& r, const tunnel::RunContext* run,
            const std::function<void(Status&)>& change);
  // What a start needs: the client's options, and the stop of what they rely on (a folder
  // tunnel's file server), called once the run has ended.
  struct Launch {
    tunnel::Options opts;
    std::function<void()> stop = [] {};
  };
  // Builds the launch of `run`; the caller holds mu.
  base::Result<Launch> options(const std::shared_ptr<Runner>& r,
                               const std::shared_ptr<tunnel::RunContext>& run);
  // `self` keeps the agent alive: the task takes mu after the client has returned.
  static boost::asio::awaitable<void> runTask(std::shared_ptr<Agent> self,
                                              std::shared_ptr<Runner> r,
                                              std::shared_ptr<tunnel::RunContext> run,
                                              tunnel::Options opts, std::function<void()> stop);

  const Store store_;
  const boost::asio::any_io_executor ex_;
  const Seams seams_;
  inspector::RequestList requests_;
  std::mutex mu_;
  Config config_;
  std::string lang_;
  std::vector<std::shared_ptr<Runner>> runners_;
  std::optional<proto::Account> account_;
  int liveRuns_ = 0;  // run tasks that have not ended
  std::condition_variable runEnded_;
};

// Loads the settings and starts the tunnels marked to start by themselves when a token is
// saved; an unreadable or broken settings file fails start-up.
base::Result<std::shared_ptr<Agent>> newAgent(const std::string& dir,
                                              boost::asio::any_io_executor ex, Seams seams = {});

}  // namespace zarnik::agent
