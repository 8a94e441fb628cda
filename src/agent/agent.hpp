#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/store.hpp"
#include "agent/tunnel.hpp"

namespace zarnik::agent {

// One definition and its live state.
struct runner {
  Tunnel def;
};

// The application core: settings, tunnel definitions and their runners.
class Agent {
 public:
  Agent(store s, boost::asio::any_io_executor ex) : store_(std::move(s)), ex_(std::move(ex)) {}

  std::string Lang();
  Error setLang(const std::string& code);

  void StopAll();
  // Undoes start-up: stops every tunnel and removes the running-instance marker.
  void Close();

  const store& settings() const { return store_; }

 private:
  friend std::pair<std::shared_ptr<Agent>, Error> newAgent(const std::string& dir,
                                                           boost::asio::any_io_executor ex);

  store store_;
  boost::asio::any_io_executor ex_;
  std::mutex mu_;
  Config config_;
  std::string lang_;
  std::vector<std::unique_ptr<runner>> runners_;
};

// Loads the settings from the folder; any error but errNoToken fails start-up.
std::pair<std::shared_ptr<Agent>, Error> newAgent(const std::string& dir,
                                                  boost::asio::any_io_executor ex);

}  // namespace zarnik::agent
