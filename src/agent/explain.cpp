#include "agent/explain.hpp"

#include "proto/tcp_conn.hpp"

namespace zarnik::agent {

std::string explain(const base::Error& err) {
  if (auto host = proto::failedLookup(err)) {
    return "server manzili topilmadi: internet yoki DNS'ni tekshiring (" + *host + ")";
  }
  return err.text();
}

}  // namespace zarnik::agent
