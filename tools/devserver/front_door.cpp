// The main listener's requests: the account query and the connect handshake, refusals of
// everything else, and the hand-over of visitors to the relay.
#include <boost/beast/core/string.hpp>
#include <boost/json/value.hpp>
#include <optional>

#include "base/json.hpp"
#include "devserver/server_impl.hpp"

namespace zarnik::devserver {

using proto::ConnPtr;
using proto::error_code;
using ServerPtr = std::shared_ptr<Server::Impl>;

namespace {

// Paths are compared exactly, after the query is cut off; the protocol name is matched without
// regard to case.
constexpr std::string_view kWhoami = "/_tunnel/whoami";
constexpr std::string_view kConnect = "/_tunnel/connect";
constexpr std::string_view kProtocol = "tunnel/1";

// The result is true on failure, so callers stop on it. The bytes are only viewed: the caller's
// string must live until the write ends.
asio::awaitable<error_code> writeAll(proto::Conn& conn, std::string_view bytes) {
  auto [ec, n] = co_await conn.write(asio::buffer(bytes.data(), bytes.size()));
  co_return ec;
}

Answer accountAnswer(const Server::Impl& server, const std::string& token,
                     const AccountConfig& account) {
  proto::Account a;
  a.token = token;
  a.scheme = server.scheme();
  a.root = server.root();
  a.names = account.names;
  a.domains = account.domains;
  a.portFrom = server.options().portFrom;
  a.portTo = server.options().portTo;
  a.latest = server.options().latest;
  Answer answer{bh::status::ok, 11};
  answer.set(bh::field::content_type, "application/json");
  // The body contains the token, so caches are told not to keep it.
  answer.set(bh::field::cache_control, "no-store");
  answer.body() = base::encodeAPI(proto::toJSON(a));
  return answer;
}

// Serves both the 101 and the refusal: each names the protocol in its headers, but only the
// refusal has text.
Answer upgradeAnswer(bh::status status) {
  Answer a = status == bh::status::switching_protocols
                 ? Answer{status, 11}
                 : plainAnswer(status, "tunnel/1 ulanishi kerak");
  a.set(bh::field::connection, "Upgrade");
  a.set(bh::field::upgrade, kProtocol);
  return a;
}

// A chunked body has no stated length, so it is tested separately; a length of 0 counts as no
// body.
bool hasBody(const RequestParser& p) {
  return p.chunked() || p.content_length().value_or(0) > 0;
}

// What the server answers itself to a request for no tunnel; none for a connect handshake it
// accepts.
std::optional<Answer> ownAnswer(const Server::Impl& server, const RequestParser& p) {
  const std::string_view target = p.target;
  // "/_tunnel/whoami?x=1" gives "/_tunnel/whoami"; without a "?" `find` returns npos and the whole
  // target remains.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kWhoami && path != kConnect) {
    return plainAnswer(bh::status::not_found, "tunnel topilmadi");
  }
  if (p.method != bh::verb::get) {
    Answer a = plainAnswer(bh::status::method_not_allowed, "method not allowed");
    a.set(bh::field::allow, "GET");
    return a;
  }
  const std::string token = bearerToken(p.authorization);
  // The token is checked before the upgrade headers, so a client with a bad token gets 401 even
  // when its handshake is wrong too.
  const AccountConfig* account = server.account(token);
  if (account == nullptr) {
    return plainAnswer(bh::status::unauthorized, "token noto'g'ri yoki o'chirilgan");
  }
  if (path == kWhoami) return accountAnswer(server, token, *account);
  if (!p.upgrade() || !boost::beast::iequals(p.upgradeValue, kProtocol)) {
    return upgradeAnswer(bh::status::upgrade_required);
  }
  // After an accepted handshake the bytes behind the head belong to the session, so a body there
  // would be taken for session data.
  if (hasBody(p)) return plainAnswer(bh::status::bad_request, "bad request");
  return std::nullopt;
}

asio::awaitable<void> answerAndClose(ConnPtr conn, Answer answer) {
  // The flag is true where the connection ends after the answer and false where it stays in use.
  const std::string bytes = answerBytes(answer, true);
  if (co_await writeAll(*conn, bytes)) co_return;
  auto closing = closeGently(conn);
  co_await std::move(closing);
}

// The 101 answer, then the tunnel's session on the same connection.
asio::awaitable<void> acceptTunnel(ServerPtr server, ConnPtr conn, std::string leftover,
                                   std::string token) {
  Answer switching = upgradeAnswer(bh::status::switching_protocols);
  const std::string bytes = answerBytes(switching, false);
  if (co_await writeAll(*conn, bytes)) co_return;
  auto tunnel =
      runTunnel(std::move(server), std::move(conn), std::move(leftover), std::move(token));
  co_await std::move(tunnel);
}

}  // namespace

// Serves requests in turn until one is handed to a relay or a tunnel, or the connection ends. The
// buffer lives outside the loop because one read may bring the start of the next request.
asio::awaitable<void> serveFront(ServerPtr server, ConnPtr conn, std::string visitor) {
  InBuffer in;
  for (;;) {
    // Each request needs a fresh parser; on the heap, it can be handed over to the relay.
    auto p = std::make_unique<RequestParser>();
    std::size_t headSize = 0;
    conn->setDeadline(std::chrono::steady_clock::now() + server->options().headerTimeout);
    const auto ec = co_await readRequestHead(*conn, in, *p, headSize);
    // The limit covers the head alone and is lifted before a relay or a session, which may last
    // much longer.
    conn->setDeadline({});
    if (ec) {
      // Malformed HTTP gets a 400; other errors, such as a lost connection, end without an answer.
      if (!isHttpError(ec)) co_return;
      auto refusal = answerAndClose(conn, plainAnswer(bh::status::bad_request, "bad request"));
      co_await std::move(refusal);
      co_return;
    }
    // The host is looked up before the path, so a tunnel's visitor gets the tunnel even for
    // "/_tunnel/whoami". The head stays in the buffer, with its size passed along.
    if (auto t = server->route(p->host)) {
      auto relay = relayHTTP(server, conn, std::move(in), std::move(p), headSize, std::move(t),
                             std::move(visitor));
      co_await std::move(relay);
      co_return;
    }
    std::optional<Answer> answer = ownAnswer(*server, *p);
    // Drops the head, so the buffer then holds just what the client sent behind it: the session's
    // first bytes or the next request.
    in.consume(headSize);
    if (!answer) {
      auto tunnel =
          acceptTunnel(server, conn, std::string(in.view()), bearerToken(p->authorization));
      co_await std::move(tunnel);
      co_return;
    }
    // A body of a request the server answers itself is not read: the connection ends instead.
    if (hasBody(*p) || !p->keep_alive() || server->stopped()) {
      auto closing = answerAndClose(conn, std::move(*answer));
      co_await std::move(closing);
      co_return;
    }
    const std::string bytes = answerBytes(*answer, false);
    if (co_await writeAll(*conn, bytes)) co_return;
  }
}

}  // namespace zarnik::devserver
