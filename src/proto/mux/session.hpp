#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/result.hpp"
#include "proto/conn.hpp"
#include "proto/mux/config.hpp"
#include "proto/mux/errors.hpp"

namespace zarnik::proto {

// One multiplexed session over a connection: many byte streams, each a Conn, over one
// connection. The client opens odd stream identifiers, the server even ones. Used from the
// network thread only. Streams are Conns whose close() is the half close (FIN); closeWrite()
// is not available on them.
class Session {
 public:
  virtual ~Session() = default;

  // Starts a session over `conn` (normally a BufferedConn); sends nothing by itself.
  static std::shared_ptr<Session> startClient(ConnPtr conn, const MuxConfig& config = muxConfig());
  static std::shared_ptr<Session> startServer(ConnPtr conn, const MuxConfig& config = muxConfig());

  // A new stream opened by this end. Fails with errSessionEnded, errNoNewStreams after the
  // peer's go-away, errStreamsExhausted or errMuxWriteTimeout.
  virtual asio::awaitable<base::Result<ConnPtr>> open() = 0;
  // The next stream the peer opens; errSessionEnded once the session is over.
  virtual asio::awaitable<base::Result<ConnPtr>> accept() = 0;
  // Tells the peer why no more streams are accepted (0 normal, 1 protocol error, 2 internal);
  // streams it opens from now on are refused.
  virtual asio::awaitable<base::Error> goAway(std::uint32_t code) = 0;
  // Ends every stream and closes the connection, without any frame.
  virtual void close() = 0;
  // Returns once the session has ended.
  virtual asio::awaitable<void> wait() = 0;

  virtual bool ended() const = 0;
  // Why the session ended: one of the mux errors or the connection's failure.
  virtual base::Error endReason() const = 0;
  // Streams the session still keeps (open in at least one direction, or waiting to be accepted).
  virtual std::size_t streamCount() const = 0;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace zarnik::proto
