/*
 * Gives each session failure its two forms, an error code and an error value, from one table of
 * texts. make_error_code pairs the number with the shared category object, and muxError wraps that
 * code together with the text the category's switch returns for it, so both forms read the same.
 * The constants at the end are built this way once, at program start.
 */
#include "proto/mux/errors.hpp"

#include <string>

namespace zarnik::proto {

namespace {

// Boost's category keeps its destructor non-virtual on purpose; categories are never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MuxCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "mux"; }

  std::string message(int ev) const override {
    switch (static_cast<MuxErrc>(ev)) {
      case MuxErrc::sessionEnded:
        return "multiplexed session ended";
      case MuxErrc::noNewStreams:
        return "the peer accepts no new streams";
      case MuxErrc::streamsExhausted:
        return "stream identifiers exhausted";
      case MuxErrc::streamClosed:
        return "stream closed";
      case MuxErrc::streamReset:
        return "stream reset by the peer";
      case MuxErrc::writeTimeout:
        return "frame write timed out";
      case MuxErrc::protocolError:
        return "multiplexing protocol error";
      case MuxErrc::keepAliveTimeout:
        return "keep-alive timed out";
      case MuxErrc::openTimeout:
        return "stream open timed out";
      case MuxErrc::remoteGoAway:
        return "the peer ended the session";
    }
    // Reached when the code holds a number outside the enum, such as 0. The switch has no default,
    // so -Wswitch can point out an enumerator added without a text.
    return "mux error";
  }
};
#pragma GCC diagnostic pop

base::Error muxError(MuxErrc e) {
  const boost::system::error_code ec = make_error_code(e);
  return base::Error::fromCode(ec, ec.message());
}

}  // namespace

const boost::system::error_category& muxCategory() {
  // Built on first use, so the constants below can call it during static initialization. Boost
  // tells categories without an id apart by address, so there must be one object.
  static const MuxCategory category;
  return category;
}

boost::system::error_code make_error_code(MuxErrc e) {
  return {static_cast<int>(e), muxCategory()};
}

const base::Error errSessionEnded = muxError(MuxErrc::sessionEnded);
const base::Error errNoNewStreams = muxError(MuxErrc::noNewStreams);
const base::Error errStreamsExhausted = muxError(MuxErrc::streamsExhausted);
const base::Error errMuxWriteTimeout = muxError(MuxErrc::writeTimeout);
const base::Error errMuxProtocol = muxError(MuxErrc::protocolError);
const base::Error errKeepAliveTimeout = muxError(MuxErrc::keepAliveTimeout);
const base::Error errStreamOpenTimeout = muxError(MuxErrc::openTimeout);
const base::Error errRemoteGoAway = muxError(MuxErrc::remoteGoAway);

}  // namespace zarnik::proto
