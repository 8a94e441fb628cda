#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/fwd.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspector/edited_request.hpp"
#include "inspector/traffic.hpp"
#include "base/result.hpp"
#include "capture/exchange.hpp"

namespace zarnik::inspector {

// One row of the request inspector.
struct Summary {
  std::int64_t id = 0;
  std::string tunnel;
  std::chrono::system_clock::time_point time;
  std::string method;
  std::string path;
  std::int64_t status = 0;
  std::int64_t millis = 0;
  std::int64_t size = 0;
  std::string ip;
  bool done = false;
  bool replay = false;
  // The local service's own part of Millis: from the last request byte handed on to its first
  // answer byte; 0 while there is no answer.
  std::int64_t serviceMillis = 0;
};

boost::json::value toJSON(const Summary& s);
boost::json::value toJSON(const std::vector<Summary>& list);

struct Detail;

// One captured exchange of the list. Everything but `final` is fixed when it is made.
struct Record {
  std::int64_t id = 0;
  std::string tunnel;
  std::string target;  // where a replay sends the request
  bool replay = false;
  capture::ExchangePtr x;
  // Guarded by the list's lock: the row once the exchange is done, and `final` encoded.
  std::optional<Summary> final;
  std::string finalJSON;

  Summary summary(const capture::Snapshot& s) const;
  Detail detail() const;
};

// The bounded list of captured exchanges of every tunnel. Its lock is taken before any
// exchange's own lock, never after it.
class RequestList {
 public:
  static constexpr std::size_t kCapacity = 200;

  std::int64_t add(std::string tunnel, std::string target, capture::ExchangePtr x, bool replay);
  void clear();
  // Newest first.
  std::vector<Summary> summaries();
  // The same as one compact JSON array; a finished row is encoded only once.
  std::string summariesJSON();
  base::Result<std::shared_ptr<Record>> get(std::int64_t id) const;
  // The tunnel's visitor requests (replays not counted) in each of the last minutes.
  MinuteCounts perMinute(std::string_view tunnel) const;
  // The records, newest first; with `ids` (sorted), only those of them still in the list.
  std::vector<std::shared_ptr<Record>> records(
      const std::optional<std::vector<std::int64_t>>& ids = std::nullopt) const;
  // Sends a finished request again to its target on `ex`; returns the new record's id. With
  // `edited`, that request goes instead of the captured one, which then need not be whole
  // unless its body is to go as it was.
  base::Result<std::int64_t> replay(const boost::asio::any_io_executor& ex, std::int64_t id,
                                    std::optional<EditedRequest> edited = std::nullopt);

 private:
  // The row as it stands now; called under the lock.
  Summary current(Record& r);

  mutable std::mutex mu_;
  std::int64_t next_ = 0;
  std::deque<std::shared_ptr<Record>> list_;
  Traffic traffic_;
};

// Only a whole, finished request that asks for no protocol switch (no Upgrade field, no CONNECT:
// what follows such a head is another protocol's bytes), and with nothing after it that the
// stream could not be split into, can be sent again.
bool canReplay(const capture::Snapshot& s);

}  // namespace zarnik::inspector
