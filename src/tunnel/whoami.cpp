/*
 * Makes one GET with the token over a fresh connection and turns the answer into an account or an
 * error. Failures to dial, write or read come back as serverUnreachable with their cause, while an
 * answer other than 200 gives an error chosen by its status. The connection is closed before the
 * answer is judged.
 */
#include "tunnel/whoami.hpp"

#include <boost/json.hpp>

#include "base/format.hpp"
#include "base/text.hpp"
#include "tunnel/dial.hpp"
#include "tunnel/http_reader.hpp"

namespace zarnik::tunnel {

namespace asio = boost::asio;
namespace bh = boost::beast::http;
using base::Error;

const Error errBadToken = Error::make(base::ErrorCode::badToken);

namespace {

constexpr std::size_t kBodyLimit = 1 << 20;
constexpr auto kLimit = std::chrono::seconds(15);

Error unreachable(const Error& cause) {
  return Error::make(base::ErrorCode::serverUnreachable, {cause});
}

}  // namespace

base::Result<proto::Account> readJSON(std::string_view body) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  p.write_some(body.substr(0, kBodyLimit), ec);
  // A number such as 12 could still go on, and a cut object is incomplete; finish accepts the
  // first and gives an error for the second.
  if (!ec && !p.done()) p.finish(ec);
  if (ec) return Error::make(base::ErrorCode::jsonSyntax, {Error::fromCode(ec)});
  return proto::accountFromJSON(p.release());
}

asio::awaitable<base::Result<proto::Account>> whoami(std::string server, std::string token) {
  const auto addr = parseServer(server);
  if (!addr) co_return addr.error();
  if (base::hasControl(token)) co_return errBadToken;
  // Taken before the dial, so a dial of 5 seconds leaves 10 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  auto dialed = co_await dial(*addr, kLimit);
  if (!dialed) co_return unreachable(dialed.error());
  const proto::ConnPtr conn = *dialed;
  conn->setDeadline(deadline);
  const std::string request = requestBytes(serverRequest(*addr, "/_tunnel/whoami", token));
  auto [wec, wn] = co_await conn->write(asio::buffer(request));
  HttpReader reader{conn, {}};
  ResponseParser parser;
  parser.body_limit(kBodyLimit);
  proto::error_code ec = wec;
  if (!ec) ec = co_await reader.readHead(parser);
  // Other statuses are judged by the status line alone, so their bodies are not waited for.
  if (!ec && parser.get().result_int() == 200) ec = co_await reader.readBody(parser);
  conn->close();
  if (ec) co_return unreachable(Error::fromCode(ec));
  switch (parser.get().result_int()) {
    case 200:
      co_return readJSON(parser.get().body());
    case 401:
      co_return errBadToken;
    default:
      co_return Error::make(base::ErrorCode::serverStatus, {statusText(parser)});
  }
}

}  // namespace zarnik::tunnel
