/*
 * Connects the page's HTTP API to the agent and to the desktop callbacks. The constructor
 * registers the routes; a request then goes from handler() through serveHttp() and the mux to one
 * route, which decodes its input, calls the agent or a callback and wraps the result with
 * answer(). Calls that may block are moved to worker threads, so the network thread stays free.
 * The state route instead assembles its JSON as text, reusing request rows that are already
 * encoded.
 */
#include "control/ui.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "agent/local_ports.hpp"
#include "control/answer.hpp"
#include "control/page_files.hpp"
#include "base/blocking.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "base/version.hpp"
#include "base/http/static_files.hpp"

namespace zarnik::control {

using base::Error;
namespace asio = boost::asio;
namespace bj = boost::json;
namespace http = base::http;
using Response = http::Response;
using Request = http::Request;
using base::decodeField;

namespace {

using Route = std::function<asio::awaitable<Response>(Request&)>;

// The array and its elements take their memory from `sp`, so the result must not outlive the
// resource behind it.
bj::array statusList(const std::vector<agent::Status>& list, const bj::storage_ptr& sp) {
  bj::array out(sp);
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(toJSON(s, sp));
  return out;
}

// A tunnel as the page saves it, and whether to start it at once.
struct NewTunnel {
  agent::Tunnel tunnel;
  bool start = false;
};

// Whether the address may be handed to the browser: http or https only.
bool openable(const std::string& url) {
  // Text that does not parse as an absolute URI is refused too, as are schemes such as file:,
  // which the system might open with a local program.
  auto u = boost::urls::parse_uri(url);
  return u && (u->scheme_id() == boost::urls::scheme::http ||
               u->scheme_id() == boost::urls::scheme::https);
}

}  // namespace

UI::UI(std::shared_ptr<agent::Agent> a, System s) : agent_(std::move(a)), sys_(std::move(s)) {
  // The routes capture a plain `this`, so the object must stay at one address for as long as they
  // can be called.
  routes();
}

void UI::routes() {
  mux_.handle("/", http::fileServer(uiFiles()));
  mux_.handle("GET /api/state", [this](Request& r) { return state(r); });
  mux_.handle("GET /api/account", [this](Request&) -> asio::awaitable<Response> {
    const auto account = co_await agent_->account();
    if (!account) co_return answer(nullptr, account.error());
    co_return answer(proto::toJSON(*account));
  });
  mux_.handle("GET /api/ports", [](Request&) -> asio::awaitable<Response> {
    const std::vector<int> ports = co_await agent::localPorts();
    co_return answer(bj::value_from(ports));
  });
  requestRoutes();
  tunnelRoutes();
  desktopRoutes();
}

void UI::tunnelRoutes() {
  // Turns a member function of the agent that takes an id and returns an Error into a route. The
  // inner lambda copies `op`, because it runs long after this helper has returned.
  const auto action = [this](Error (agent::Agent::*op)(const std::string&)) -> Route {
    return [this, op](Request& r) -> asio::awaitable<Response> {
      co_return answer(nullptr, ((*agent_).*op)(r.id));
    };
  };
  mux_.handle("POST /api/tunnels/{id}/start", action(&agent::Agent::start));
  mux_.handle("POST /api/tunnels/{id}/stop", action(&agent::Agent::stop));
  mux_.handle("POST /api/tunnels/{id}/delete", action(&agent::Agent::remove));
  mux_.handle("POST /api/tunnels", [this](Request& r) -> asio::awaitable<Response> {
    // Both parts must be valid before anything is saved. The specific errors returned in here only
    // stop the parsing: decode() replaces them with errBadRequest.
    const auto asked = co_await decode(r, [](const bj::object& o) -> base::Result<NewTunnel> {
      auto t = agent::tunnelFromJSON(o);
      if (!t) return t.error();
      const auto start = decodeField<bool>(o, "start");
      if (!start) return start.error();
      return NewTunnel{std::move(*t), *start};
    });
    if (!asked) co_return answer(nullptr, asked.error());
    const auto id = agent_->save(asked->tunnel);
    if (!id) co_return answer(nullptr, id.error());
    if (asked->start) {
      // The tunnel is saved by now and stays saved when starting fails; the page then gets the
      // error instead of the id.
      if (Error serr = agent_->start(*id)) co_return answer(nullptr, serr);
    }
    co_return answer(bj::object{{"id", *id}});
  });
  mux_.handle("POST /api/login", [this](Request& r) -> asio::awaitable<Response> {
    const auto asked = co_await decode(r, agent::configFromJSON);
    if (!asked) co_return answer(nullptr, asked.error());
    const Error err = co_await agent_->login(asked->server, asked->token);
    co_return answer(nullptr, err);
  });
  mux_.handle("POST /api/logout", [this](Request&) -> asio::awaitable<Response> {
    co_return answer(nullptr, agent_->logout());
  });
}

void UI::desktopRoutes() {
  mux_.handle("POST /api/open", [this](Request& r) -> asio::awaitable<Response> {
    const auto url =
        co_await decode(r, [](const bj::object& o) { return decodeField<std::string>(o, "url"); });
    if (!url) co_return answer(nullptr, url.error());
    // A refused address and an absent callback give the same error. The absence has to be caught
    // here, since calling an empty std::function throws.
    if (!openable(*url) || !sys_.openUrl) {
      co_return answer(nullptr, Error::make(base::ErrorCode::cannotOpenAddress));
    }
    // Holds its own copies of the callback and the address, as it runs on a worker thread.
    auto open = [f = sys_.openUrl, url = *url] { return f(url); };
    const Error opened = co_await base::runBlocking(std::move(open));
    co_return answer(nullptr, opened);
  });
  mux_.handle("POST /api/lang", [this](Request& r) -> asio::awaitable<Response> {
    const auto lang =
        co_await decode(r, [](const bj::object& o) { return decodeField<std::string>(o, "lang"); });
    if (!lang) co_return answer(nullptr, lang.error());
    const Error err = agent_->setLang(*lang);
    // The desktop is told only after the agent has accepted the language, so the two do not
    // diverge on an error.
    if (!err && sys_.setLang) sys_.setLang(*lang);
    co_return answer(nullptr, err);
  });
  mux_.handle("POST /api/dark", [this](Request& r) -> asio::awaitable<Response> {
    const auto dark =
        co_await decode(r, [](const bj::object& o) { return decodeField<bool>(o, "dark"); });
    if (!dark) co_return answer(nullptr, dark.error());
    // Without a desktop callback the request still succeeds and changes nothing.
    if (sys_.setDark) sys_.setDark(*dark);
    co_return answer(nullptr);
  });
  // Also called by a second start of the program, which takes a 200 from here as proof that this
  // instance is alive.
  mux_.handle("POST /api/show", [this](Request&) -> asio::awaitable<Response> {
    if (sys_.show) sys_.show();
    co_return answer(nullptr);
  });
  mux_.handle("POST /api/quit", [this](Request&) -> asio::awaitable<Response> {
    if (sys_.quit) {
      // Quitting is put off by 200 ms to give this answer time to reach the page.
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                        std::chrono::milliseconds(200));
      // The handler holds the timer itself: without that reference the timer would be destroyed on
      // return, cancelling the wait, and quit() would not be called.
      timer->async_wait([timer, quit = sys_.quit](boost::system::error_code ec) {
        if (!ec) quit();
      });
    }
    co_return answer(nullptr);
  });
  mux_.handle("POST /api/pick-folder", [this](Request&) -> asio::awaitable<Response> {
    if (!sys_.pickFolder) co_return answer(nullptr, Error::make(base::ErrorCode::typeFolderPath));
    auto pick = sys_.pickFolder;
    // A dialog stays open as long as the user likes, so it gets a pool of its own and does not
    // hold up other blocking work.
    const auto folder = co_await base::runBlocking(std::move(pick), base::dialogPool());
    if (!folder) co_return answer(nullptr, folder.error());
    co_return answer(bj::object{{"folder", *folder}});
  });
}

// Written piece by piece, keys in alphabetical order, so that the finished request rows,
// encoded once, are copied in as they are.
asio::awaitable<Response> UI::state(Request&) const {
  const std::vector<agent::Status> tunnels = agent_->list();
  const agent::Agent::Settings s = agent_->settings();
  const std::string lang = agent_->lang();
  const std::string requests = agent_->requests().summariesJSON();
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  // The tunnels' JSON lives only while this answer is written: one arena, no heap traffic.
  unsigned char arena[32768];
  // The resource starts in `arena` and goes on to the heap when 32768 bytes are not enough. The
  // buffer is declared first, so it is destroyed after the resource and the pointer that use it.
  bj::monotonic_resource mr(arena);
  const bj::storage_ptr sp(&mr);
  std::string out;
  // Only an estimate to avoid repeated growth: 10 tunnels reserve 6144 bytes on top of the request
  // rows. A longer text still fits, at the price of a reallocation.
  out.reserve(requests.size() + 1024 + 512 * tunnels.size());
  out = "{\"account\":";
  out += base::encodeCompact(s.account ? proto::toJSON(*s.account) : bj::value(nullptr));
  out.append(",\"fixed\":").append(flag(agent_->fixed()));
  // Encoded as a JSON string, which adds the quotes and escapes special characters; the server
  // address below is treated alike.
  out.append(",\"lang\":").append(base::encodeCompact(bj::string(lang)));
  out.append(",\"logged_in\":").append(flag(s.loggedIn));
  out.append(",\"opens\":").append(flag(static_cast<bool>(sys_.openUrl)));
  out.append(",\"picks\":").append(flag(static_cast<bool>(sys_.pickFolder)));
  out.append(",\"quits\":").append(flag(static_cast<bool>(sys_.quit)));
  out.append(",\"requests\":").append(requests);
  out.append(",\"server\":").append(base::encodeCompact(bj::string(s.server)));
  out.append(",\"tunnels\":").append(base::encodeCompact(statusList(tunnels, sp)));
  // The version is inserted without escaping, so it must not contain quotes, backslashes or
  // control characters.
  out.append(",\"version\":\"").append(base::kVersion).append("\"}\n");
  // Taken for its status and content type; the body is then replaced with the text built above.
  Response res = answer(nullptr);
  res.body = std::move(out);
  co_return res;
}

asio::awaitable<Response> UI::serveHttp(Request& req) const {
  Response res = co_await mux_(req);
  // Set after the mux has answered, so it replaces any caching header a route has chosen, static
  // files included.
  res.headers.set(http::bh::field::cache_control, "no-store");
  co_return res;
}

std::shared_ptr<UI> newUi(std::shared_ptr<agent::Agent> agent, System sys) {
  return std::make_shared<UI>(std::move(agent), std::move(sys));
}

http::Handler handler(std::shared_ptr<UI> ui) {
  // The shared pointer keeps the UI, and with it the routes that point back to it, alive as long
  // as the handler exists.
  return [ui](Request& req) { return ui->serveHttp(req); };
}

}  // namespace zarnik::control
