// The routes of the request inspector.
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <map>

#include "inspector/detail.hpp"
#include "inspector/edited_request.hpp"
#include "inspector/har.hpp"
#include "inspector/search.hpp"
#include "control/ui.hpp"
#include "control/answer.hpp"
#include "base/blocking.hpp"

namespace zarnik::control {

using base::Error;
namespace asio = boost::asio;
namespace bj = boost::json;
namespace http = base::http;
using Response = http::Response;
using Request = http::Request;

namespace {

// The plain replay is asked for without a body at all.
bool bodiless(const Request& r) {
  // The handler can run before the body has been read, so an empty buffer alone proves nothing and
  // the headers must agree. A chunked request counts as having a body, even if that turns out to
  // be empty.
  const auto length = r.msg[http::bh::field::content_length];
  return r.msg.body().empty() && !r.msg.chunked() && (length.empty() || length == "0");
}

// "ids=3,5,9" as a sorted list; none when the query has no "ids" at all.
std::optional<std::vector<std::int64_t>> idsFilter(const Request& r) {
  // A target that does not parse also means no filter. An "ids=" with nothing after it is still a
  // filter: it yields the single id 0.
  const auto target = boost::urls::parse_origin_form(r.msg.target());
  if (!target) return std::nullopt;
  const auto it = target->params().find("ids");
  if (it == target->params().end()) return std::nullopt;
  std::vector<std::int64_t> ids;
  const std::string list = (*it).value;
  // For "3,5" the pass at 0 takes "3", the pass at 2 takes "5", and `at` becomes 4, past the size
  // of 3. The `<=` makes a trailing comma yield one more, empty item, which counts as 0.
  // Duplicates stay in the list.
  for (std::size_t at = 0; at <= list.size();) {
    const auto end = std::min(list.find(',', at), list.size());
    ids.push_back(number(std::string_view(list).substr(at, end - at)));
    at = end + 1;
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The public address of each tunnel that is online now.
inspector::PublicURL publicURLs(const std::vector<agent::Status>& tunnels) {
  std::map<std::string, std::string, std::less<>> urls;
  for (const auto& t : tunnels) {
    if (t.state == agent::TunnelState::online) urls[t.tunnel.id] = t.url;
  }
  // The function owns its map, so it can be called after `tunnels` is gone and on another thread.
  // A tunnel that is not online, or no longer exists, gives an empty address.
  return [urls = std::move(urls)](const std::string& id) {
    const auto it = urls.find(id);
    return it == urls.end() ? std::string() : it->second;
  };
}

}  // namespace

void UI::requestRoutes() {
  // Before "{id}": the first route that matches wins.
  mux_.handle("GET /api/requests/search", [this](Request& r) -> asio::awaitable<Response> {
    const std::string q = http::queryValue(r, "q");
    // The limit is compared in bytes, not characters, and is checked before the records are
    // gathered.
    if (q.size() > inspector::kSearchLimit) co_return answer(nullptr, Error::make(base::ErrorCode::searchTooLong));
    const auto ids = search(agent_->requests().records(), q);
    co_return answer(bj::object{{"ids", bj::value_from(ids)}});
  });
  mux_.handle("GET /api/requests/har", [this](Request& r) -> asio::awaitable<Response> {
    // Supplies the status and the JSON content type; its empty object is replaced by the built
    // body below.
    Response res = answer(nullptr);
    // Up to some megabytes of JSON: built away from the network thread, at a lower priority.
    auto build = [rows = agent_->requests().records(idsFilter(r)),
                  urls = publicURLs(agent_->list())] { return har(rows, urls); };
    // The records and addresses were collected when `build` was created, so the worker thread
    // makes no call on the agent. The coroutine is suspended meanwhile and the network thread can
    // serve other requests.
    res.body = co_await base::runBlocking(std::move(build), base::diskPool());
    res.headers.set(http::bh::field::content_disposition, R"(attachment; filename="zarnik.har")");
    co_return res;
  });
  mux_.handle("GET /api/requests/{id}", [this](Request& r) -> asio::awaitable<Response> {
    // A malformed id has become 0 here and goes through the same lookup as a real one.
    const auto rec = agent_->requests().get(number(r.id));
    if (!rec) co_return answer(nullptr, rec.error());
    co_return answer(toJSON((*rec)->detail()));
  });
  mux_.handle("POST /api/requests/{id}/replay", [this](Request& r) -> asio::awaitable<Response> {
    // Stays empty for a plain replay, which sends the recorded request unchanged. With a body, the
    // edit must decode completely or nothing is replayed.
    std::optional<inspector::EditedRequest> change;
    if (!bodiless(r)) {
      auto edit = co_await decode(r, inspector::editFromJSON);
      if (!edit) co_return answer(nullptr, edit.error());
      change = std::move(*edit);
    }
    // The replay is given the executor that this request's coroutine runs on.
    const auto ex = co_await asio::this_coro::executor;
    const auto id = agent_->requests().replay(ex, number(r.id), std::move(change));
    if (!id) co_return answer(nullptr, id.error());
    co_return answer(bj::object{{"id", *id}});
  });
  mux_.handle("POST /api/requests/clear", [this](Request&) -> asio::awaitable<Response> {
    agent_->requests().clear();
    co_return answer(nullptr);
  });
}

}  // namespace zarnik::control
