/*
 * Starts the application, or finds the instance that already runs and asks it to show itself. The
 * fixed address serves as the first sign of another instance, and app.json tells where that
 * instance really answers and with which key. Only after the agent exists and the server has been
 * started is the new address written there, for the next start to read. All of this blocks the
 * calling thread.
 */
#include "control/start.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>
#include <thread>

#include "control/guard.hpp"
#include "control/ui.hpp"
#include "base/await.hpp"
#include "base/io_thread.hpp"
#include "base/json.hpp"
#include "base/json_fields.hpp"
#include "base/random.hpp"

namespace zarnik::control {

using base::Error;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = base::http;
using asio::ip::tcp;

const Error errAlreadyRunning = Error::make(base::ErrorCode::alreadyRunning);

namespace {

constexpr std::string_view kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kKeyMark = "/?key=";
constexpr std::string_view kLoopbackBase = "http://127.0.0.1:";

// app.json: the page's address of the running instance, written at start-up and read by the
// next start to hand over.
struct Marker {
  std::string url;
};
const base::Fields<Marker, 1> kMarkerFields = {{{"url", &Marker::url}}};

// Asks the instance at 127.0.0.1:port to show itself; true when it answered 200.
asio::awaitable<bool> postShow(std::string host, std::string port, std::string cookie) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // One timer for connecting, sending and reading together, so a silent listener costs a probe
  // about two seconds.
  stream.expires_after(std::chrono::seconds(2));
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(std::stoi(port)));
  auto [ec] = co_await stream.async_connect(ep, base::kTuple);
  if (ec) co_return false;
  http::bh::request<http::bh::empty_body> req{http::bh::verb::post, "/api/show", 11};
  req.set(http::bh::field::host, host);
  req.set(http::bh::field::cookie, cookie);
  req.content_length(0);
  auto [wec, wn] = co_await http::bh::async_write(stream, req, base::kTuple);
  if (wec) co_return false;
  beast::flat_buffer buf;
  http::bh::response<http::bh::string_body> res;
  auto [rec, rn] = co_await http::bh::async_read(stream, buf, res, base::kTuple);
  co_return !rec && res.result() == http::bh::status::ok;
}

// Serves the handler behind the guard on the listener and gives the page's address.
std::string serve(tcp::acceptor listener, http::Handler handler) {
  // 26 picks from 32 letters, 5 bits each, make a key of 130 bits. The letters need no escaping in
  // a query or a cookie.
  const std::string key = base::randomText(26, kKeyAlphabet);
  // Asked of the listener rather than taken from the configuration: with port 0 the system chooses
  // the port, and the guard needs the real one.
  const std::string address = http::endpointText(listener.local_endpoint());
  // The page is on this computer: an answer that takes longer has a reader that stopped.
  http::ServerOptions opts;
  opts.writeTimeout = std::chrono::seconds(10);
  http::Server::start(std::move(listener), guard(std::move(handler), address, key), opts);
  return "http://" + address + "/?key=" + key;
}

}  // namespace

std::string askRunning(const agent::Store& s) {
  const auto marker = s.read(
      "app.json", [](const boost::json::value& v) { return base::decodeFields(kMarkerFields, v); });
  // A missing or unreadable marker simply means that no instance is known.
  if (!marker) return {};
  const std::string& url = marker->url;
  const auto mark = url.find(kKeyMark);
  if (mark == std::string::npos) return {};
  const std::string base = url.substr(0, mark);
  const std::string key = url.substr(mark + kKeyMark.size());
  // Only a loopback address is followed, so the key in the marker is not sent to another machine.
  if (!base.starts_with(kLoopbackBase)) return {};
  const std::string port = base.substr(kLoopbackBase.size());
  // The checks on length and digits come before stoi, which would throw on an empty text or a
  // number too large for int.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    return {};
  }
  // A private context, so that run() can wait here for this one probe. It returns after the
  // completion handler has run, which is why `ok` may be captured by reference.
  asio::io_context io;
  bool ok = false;
  asio::co_spawn(io, postShow(base.substr(7), port, cookieName(port) + "=" + key),
                 [&ok](std::exception_ptr e, bool answered) { ok = !e && answered; });
  io.run();
  return ok ? url : std::string{};
}

base::Result<Started> serveApp(asio::io_context& io, System sys) {
  const auto dir = agent::defaultStore();
  if (!dir) return dir.error();
  return serveApp(io, StartPlace{*dir, std::string(kControlAddress)}, std::move(sys));
}

base::Result<Started> serveApp(asio::io_context& io, const StartPlace& place, System sys) {
  const agent::Store s(place.dir);
  auto listener = http::listen(io.get_executor(), place.address);
  if (!listener) {
    // The address may be held by an instance that has not written its marker yet. With the default
    // 10 attempts the pauses alone give it 2 seconds; after that the holder is taken for some
    // other program and a free port is used.
    for (int i = 0; i < place.attempts; ++i) {
      if (!askRunning(s).empty()) return errAlreadyRunning;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    listener = http::listen(io.get_executor(), "127.0.0.1:0");
    if (!listener) return listener.error();
  } else if (!askRunning(s).empty()) {
    // An instance that started while the fixed address was taken answers on another one.
    return errAlreadyRunning;
  }
  auto made = agent::newAgent(place.dir, io.get_executor());
  if (!made) return made.error();
  const std::shared_ptr<agent::Agent> agent = *made;
  const std::string url = serve(std::move(*listener), handler(newUi(agent, std::move(sys))));
  boost::json::object marker;
  base::encodeFields(kMarkerFields, Marker{url}, marker);
  // On failure the agent must be closed here, because the caller gets only the error and has no
  // handle to it.
  if (Error err = s.write("app.json", marker)) {
    agent->close();
    return err;
  }
  return Started{agent, url};
}

}  // namespace zarnik::control
