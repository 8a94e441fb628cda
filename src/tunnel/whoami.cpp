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

const Error ErrBadToken = Error::make(base::ErrorCode::badToken);

namespace {

constexpr std::size_t kBodyLimit = 1 << 20;
constexpr auto kLimit = std::chrono::seconds(15);

Error unreachable(const Error& cause) {
  return Error::make(base::ErrorCode::serverUnreachable, {cause});
}

}  // namespace

Error readJSON(std::string_view body, proto::Account& out) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  p.write_some(body.substr(0, kBodyLimit), ec);
  if (!ec && !p.done()) p.finish(ec);
  if (ec) return Error::make(base::ErrorCode::jsonSyntax, {Error::fromCode(ec)});
  return proto::fromJSON(p.release(), out);
}

asio::awaitable<std::pair<proto::Account, Error>> Whoami(std::string server, std::string token) {
  ServerAddress addr;
  if (Error err = parseServer(server, addr)) co_return std::pair{proto::Account{}, err};
  if (base::hasControl(token)) co_return std::pair{proto::Account{}, ErrBadToken};
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  auto [err, conn] = co_await dial(addr, kLimit);
  if (err) co_return std::pair{proto::Account{}, unreachable(err)};
  conn->setDeadline(deadline);
  const std::string request = requestBytes(serverRequest(addr, "/_tunnel/whoami", token));
  auto [wec, wn] = co_await conn->write(asio::buffer(request));
  HttpReader reader{conn, {}};
  ResponseParser parser;
  parser.body_limit(kBodyLimit);
  proto::error_code ec = wec;
  if (!ec) ec = co_await reader.readHead(parser);
  if (!ec && parser.get().result_int() == 200) ec = co_await reader.readBody(parser);
  conn->close();
  if (ec) co_return std::pair{proto::Account{}, unreachable(Error::fromCode(ec))};
  switch (parser.get().result_int()) {
    case 200: {
      proto::Account account;
      Error derr = readJSON(parser.get().body(), account);
      co_return std::pair{account, derr};
    }
    case 401:
      co_return std::pair{proto::Account{}, ErrBadToken};
    default:
      co_return std::pair{proto::Account{}, Error::make(base::ErrorCode::serverStatus, {statusText(parser)})};
  }
}

}  // namespace zarnik::tunnel
