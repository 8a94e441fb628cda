/*
 * Turns a failed name lookup into serverNotFound with the host's name; other errors pass
 * unchanged.
 */
#include "agent/explain.hpp"

#include "proto/tcp_conn.hpp"

namespace zarnik::agent {

base::Error explain(const base::Error& err) {
  if (auto host = proto::failedLookup(err)) {
    return base::Error::make(base::ErrorCode::serverNotFound, {*host}, err);
  }
  return err;
}

}  // namespace zarnik::agent
