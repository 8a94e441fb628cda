#pragma once

// HTTP server plumbing on Beast. Include only where HTTP is handled.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <span>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace zarnik::base::http {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;

// What is left of a request's body. The server reads it only when a handler asks, so that a
// handler can answer on the head alone and a refused body is never held.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Appends at most `max` more bytes of the body to `out`; an error (asio::error::timed_out for
  // a client that stalls) ends the body.
  virtual asio::awaitable<boost::system::error_code> readSome(std::string& out,
                                                               std::size_t max) = 0;
  virtual bool done() const = 0;
};

struct Request {
  bh::request<bh::string_body> msg;  // the head, and the part of the body read so far
  std::string path;                  // the target's path, percent-decoded
  std::string query;                 // the target's raw query, without "?"
  std::string id;                    // the {id} segment of the route that matched, if any
  tcp::endpoint peer;                // the client's end of the connection
  BodyReader* rest = nullptr;        // the unread body; none when the request came whole
};

// Reads more of the body into req.msg.body(), never past `limit` bytes in all; false when no
// more can come: the body ended, failed or reached the limit.
asio::awaitable<bool> readMore(Request& req, std::size_t limit);
// Reads the body until it ends or `limit` bytes are in req.msg.body().
asio::awaitable<void> readBody(Request& req, std::size_t limit);

// A part of an open file sent as the body without loading it into memory.
struct FileSlice {
  std::shared_ptr<boost::beast::file> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body sent piece after piece, such as the parts of a multipart answer.
using BodyPiece = std::variant<std::string, FileSlice>;

// A body made while it is sent, such as a folder's listing: `fill` writes the next bytes into
// the span it is given, as many as fit and are left, and returns how many; together they make
// `length` bytes.
struct MadeBody {
  std::uint64_t length = 0;
  std::function<std::size_t(std::span<char>)> fill;
};

struct Response {
  bh::status status = bh::status::ok;
  bh::fields headers;
  std::variant<std::string, FileSlice, std::vector<BodyPiece>, MadeBody> body;
};

using Handler = std::function<asio::awaitable<Response>(Request&)>;

// A plain-text answer: the text and a line feed, with nosniff.
Response textResponse(bh::status status, std::string_view text);
Response redirect(std::string_view location, bh::status status);

// The first cookie of that name, if any.
std::optional<std::string> cookie(const Request& req, std::string_view name);
// The first value of a query parameter, percent-decoded; empty when absent.
std::string queryValue(const Request& req, std::string_view name);

struct Cookie {
  std::string name;
  std::string value;
  std::string path = "/";
  bool httpOnly = false;
  std::string sameSite;  // "Strict", "Lax" or empty
};
void setCookie(Response& res, const Cookie& c);

// Method and path patterns: "GET /api/tunnels/{id}" (GET also answers HEAD), "POST /x", or a
// pattern ending in "/" that matches every path below it. The first exact match wins, then the
// longest prefix pattern.
class Router {
 public:
  void handle(std::string_view pattern, Handler h);
  asio::awaitable<Response> operator()(Request& req) const;

 private:
  struct Route {
    std::string method;  // empty: any method
    std::string path;
    Handler handler;
  };
  static bool methodMatches(const Route& r, const Request& req);
  static bool matches(const Route& r, Request& req);
  std::vector<Route> routes_;
};

struct ServerOptions {
  // Reading a request's head, and then its body, must each end within this time.
  std::chrono::steady_clock::duration readTimeout = std::chrono::seconds(10);
  // Writing an answer must end within this time; zero waits for a slow reader as long as it
  // takes.
  std::chrono::steady_clock::duration writeTimeout{};
};

// Heads up to this size are read: browsers send every cookie of 127.0.0.1 to every port.
inline constexpr std::size_t kHeadLimit = 128 * 1024;

// Serves one listener until stopped: one task per connection, keep-alive. A head over the limit
// is answered 431, a malformed one 400; a body is read only as far as the handler asks, and a
// connection whose body was left unread is closed after the answer.
class Server {
 public:
  static std::shared_ptr<Server> start(tcp::acceptor listener, Handler handler,
                                       ServerOptions opts = {});
  virtual ~Server() = default;
  // Closes the listener and every open connection; safe from any thread.
  virtual void stop() = 0;
  virtual tcp::endpoint local() const = 0;
};

// Binds a loopback listener on "host:port" (port 0 for one chosen by the system).
Result<tcp::acceptor> listen(const asio::any_io_executor& ex, std::string_view address);

std::string endpointText(const tcp::endpoint& ep);

}  // namespace zarnik::base::http
