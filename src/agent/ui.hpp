#pragma once

#include <memory>

#include "agent/agent.hpp"
#include "agent/system.hpp"
#include "base/http.hpp"

namespace zarnik::agent {

// The control API: JSON routes under /api/ and the page's files everywhere else.
class UI {
 public:
  UI(std::shared_ptr<Agent> agent, System sys);

  // Every answer carries "Cache-Control: no-store", whatever the route.
  boost::asio::awaitable<base::http::Response> ServeHTTP(base::http::Request& req) const;

 private:
  std::shared_ptr<Agent> agent_;
  System sys_;
  base::http::Router mux_;
};

std::shared_ptr<UI> NewUI(std::shared_ptr<Agent> agent, System sys);

// Wraps a UI as a handler for the HTTP server.
base::http::Handler handler(std::shared_ptr<UI> ui);

}  // namespace zarnik::agent
