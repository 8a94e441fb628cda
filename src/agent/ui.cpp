/*
 * Answers the control API through a router filled in the constructor. ServeHTTP awaits the
 * matching route and then adds the cache header, and handler adapts a shared UI to the server's
 * callable form.
 */
#include "agent/ui.hpp"

#include <boost/json.hpp>

#include "base/json.hpp"

namespace zarnik::agent {

namespace bj = boost::json;
namespace http = base::http;
using Response = http::Response;

namespace {

// The answer of every API route: 200 with the value, or 400 with {"error": message}.
Response answer(const bj::value& value, const Error& err = {}) {
  Response res;
  res.headers.set(http::bh::field::content_type, "application/json");
  if (err) {
    res.status = http::bh::status::bad_request;
    res.body = base::encodeAPI(bj::object{{"error", err.text()}});
  } else {
    res.body = base::encodeAPI(value.is_null() ? bj::value(bj::object{}) : value);
  }
  return res;
}

}  // namespace

UI::UI(std::shared_ptr<Agent> agent, System sys) : agent_(std::move(agent)), sys_(std::move(sys)) {
  // The route captures `this` and is stored in the object's own router, so a UI must stay where it
  // was built.
  mux_.handle("POST /api/show", [this](http::Request&) -> boost::asio::awaitable<Response> {
    // Without a Show callback the route still answers 200 with an empty object.
    if (sys_.Show) sys_.Show();
    co_return answer(nullptr);
  });
}

boost::asio::awaitable<Response> UI::ServeHTTP(http::Request& req) const {
  Response res = co_await mux_(req);
  res.headers.set(http::bh::field::cache_control, "no-store");
  co_return res;
}

std::shared_ptr<UI> NewUI(std::shared_ptr<Agent> agent, System sys) {
  return std::make_shared<UI>(std::move(agent), std::move(sys));
}

http::Handler handler(std::shared_ptr<UI> ui) {
  // The captured pointer keeps the UI alive as long as the handler exists.
  return [ui](http::Request& req) { return ui->ServeHTTP(req); };
}

}  // namespace zarnik::agent
