#pragma once

#include <memory>

#include "agent/agent.hpp"
#include "control/system.hpp"
#include "base/http/http.hpp"

namespace zarnik::control {

// The control API: JSON routes under /api/ and the page's files everywhere else.
class UI {
 public:
  UI(std::shared_ptr<agent::Agent> agent, System sys);

  // Every answer carries "Cache-Control: no-store", whatever the route.
  boost::asio::awaitable<base::http::Response> serveHttp(base::http::Request& req) const;

 private:
  using Response = base::http::Response;
  using Request = base::http::Request;

  boost::asio::awaitable<Response> state(Request& req) const;
  void routes();
  void tunnelRoutes();
  void requestRoutes();
  void desktopRoutes();

  std::shared_ptr<agent::Agent> agent_;
  System sys_;
  base::http::Router mux_;
};

std::shared_ptr<UI> newUi(std::shared_ptr<agent::Agent> agent, System sys);

// Wraps a UI as a handler for the HTTP server.
base::http::Handler handler(std::shared_ptr<UI> ui);

}  // namespace zarnik::control
