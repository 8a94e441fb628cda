#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "agent/agent.hpp"
#include "control/system.hpp"

namespace zarnik::control {

// Another instance answered and was asked to show its window.
extern const base::Error errAlreadyRunning;

inline constexpr std::string_view kControlAddress = "127.0.0.1:47040";

struct Started {
  std::shared_ptr<agent::Agent> agent;
  std::string url;  // the page's address with its access key
};

// Where start-up looks; the program uses the user's settings folder and the fixed address.
struct StartPlace {
  std::string dir;
  std::string address;
  int attempts = 10;  // tries to reach a running instance while the address is taken
};

// Starts the application core, or hands over to the instance that already runs and gives
// errAlreadyRunning. On any error no agent is left open. Call it from any thread but the
// network thread of `io`.
base::Result<Started> serveApp(boost::asio::io_context& io, System sys);
base::Result<Started> serveApp(boost::asio::io_context& io, const StartPlace& place, System sys);

// The address of a live instance recorded in app.json, or empty.
std::string askRunning(const agent::Store& s);

}  // namespace zarnik::control
