#pragma once

#include <boost/system/error_code.hpp>

#include "base/error.hpp"

namespace zarnik::proto {

// Failures of a multiplexed session and its streams. Stream operations report them as
// error codes of muxCategory(); end of stream is asio::error::eof and a passed deadline
// asio::error::timed_out, as on any other connection.
enum class MuxErrc {
  sessionEnded = 1,
  noNewStreams,
  streamsExhausted,
  streamClosed,
  streamReset,
  writeTimeout,
  protocolError,
  keepAliveTimeout,
  openTimeout,
  remoteGoAway,
};

const boost::system::error_category& muxCategory();
boost::system::error_code make_error_code(MuxErrc e);

// The same failures as error values, compared by identity: open and accept return these, and
// a session's end reason is one of them (or wraps the connection's error). Both forms stay on
// purpose: a stream is a Conn, whose reads and writes report error codes like a socket's, so
// that copy loops and forwarding treat every connection alike; session calls return Errors,
// which carry the text the user sees. Each sentinel carries its code, so codeOf finds it.
extern const base::Error errSessionEnded;
extern const base::Error errNoNewStreams;
extern const base::Error errStreamsExhausted;
extern const base::Error errMuxWriteTimeout;
extern const base::Error errMuxProtocol;
extern const base::Error errKeepAliveTimeout;
extern const base::Error errStreamOpenTimeout;
extern const base::Error errRemoteGoAway;

}  // namespace zarnik::proto

template <>
struct boost::system::is_error_code_enum<zarnik::proto::MuxErrc> : std::true_type {};
