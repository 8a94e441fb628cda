/*
 * Keeps the newest captured exchanges and serves rows, JSON, lookups, per-minute counts and
 * replays from them. A row is worked out from a snapshot at each request until its exchange is
 * done, then kept on the record. The list, the id counter, the traffic counts and the kept rows
 * share one mutex. A replay takes it twice, to find the record and to add the new one, and builds
 * and starts the request in between without it.
 */
#include "inspector/request_list.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "inspector/captured_message.hpp"
#include "inspector/replay.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

bj::value toJSON(const Summary& s) {
  return bj::object{
      {"id", s.id},         {"tunnel", s.tunnel}, {"time", base::rfc3339(s.time)},
      {"method", s.method}, {"path", s.path},     {"status", s.status},
      {"ms", s.millis},     {"size", s.size},     {"ip", s.ip},
      {"done", s.done},     {"replay", s.replay}, {"service_ms", s.serviceMillis},
  };
}

bj::value toJSON(const std::vector<Summary>& list) {
  bj::array out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(toJSON(s));
  return out;
}

namespace {

std::int64_t millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// An answer that began before the request ended (an early refusal) took no waiting.
std::int64_t serviceMillis(const capture::Snapshot& s) {
  // With the request ended at 40 ms and the first answer byte at 250 ms the result is 210; a
  // fraction of a millisecond is dropped.
  if (s.responseSize == 0 || s.first <= s.requestEnd) return 0;
  return millis(s.first - s.requestEnd);
}

}  // namespace

Summary Record::summary(const capture::Snapshot& s) const {
  Summary out;
  out.id = id;
  out.tunnel = tunnel;
  out.replay = replay;
  out.time = s.start;
  out.millis = millis(s.total);
  out.serviceMillis = serviceMillis(s);
  out.size = s.responseSize;
  out.done = s.done;

  out.status = s.status;
  const auto& head = s.requestHead;
  // Without a parsed head the row still goes out, with method, path and ip empty; the same happens
  // when displayPath gives no path.
  if (head.method.empty()) return out;
  if (auto path = displayPath(head.method, head.target)) {
    out.method = head.method;
    out.path = std::move(*path);
    // The visitor may send the header itself; the tunnel server adds its entry at the end.
    const std::string_view v = head.forwardedFor;
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole value is taken; "a,
    // b" gives "b".
    out.ip = base::trimSpace(v.substr(v.rfind(',') + 1));
  }
  return out;
}

std::int64_t RequestList::add(std::string tunnel, std::string target, capture::ExchangePtr x,
                              bool replay) {
  auto r = std::make_shared<Record>();
  r->tunnel = std::move(tunnel);
  r->target = std::move(target);
  r->replay = replay;
  r->x = std::move(x);
  std::lock_guard lock(mu_);
  // Numbered under the same lock as the push, so the ids rise along the list, which the binary
  // search in get relies on.
  r->id = ++next_;
  if (!r->replay) traffic_.count(r->tunnel, Traffic::Clock::now());
  // The oldest row makes room first, so the list never exceeds kCapacity; whoever already holds
  // that record's pointer keeps it alive.
  if (list_.size() >= kCapacity) list_.pop_front();
  list_.push_back(std::move(r));
  return next_;
}

void RequestList::clear() {
  std::lock_guard lock(mu_);
  // Swapping with an empty deque also releases the memory. The counter is left alone, so an id
  // from before the clearing is not given out again.
  std::deque<std::shared_ptr<Record>>().swap(list_);
}

// What the heads said is on the exchange, so a look at a running one (a download, a WebSocket)
// copies only its sizes and times, never its bytes.
Summary RequestList::current(Record& r) {
  if (r.final) return *r.final;
  const auto snap = r.x->snapshot(0);
  Summary s = r.summary(snap);
  // Kept only once done: a running exchange's row would otherwise stay frozen at its present size
  // and times.
  if (snap.done) r.final = s;
  return s;
}

std::vector<Summary> RequestList::summaries() {
  std::lock_guard lock(mu_);
  std::vector<Summary> out;
  out.reserve(list_.size());
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) out.push_back(current(**it));
  return out;
}

std::string RequestList::summariesJSON() {
  std::lock_guard lock(mu_);
  std::string out = "[";
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    auto& r = **it;
    if (out.size() > 1) out += ',';
    if (!r.final) {
      // The exchange may have finished since the last look; current then fills r.final and the row
      // goes on to the kept encoding below. A row still running is encoded anew on each call.
      const Summary s = current(r);
      if (!r.final) {
        out += base::encodeCompact(toJSON(s));
        continue;
      }
    }
    if (r.finalJSON.empty()) r.finalJSON = base::encodeCompact(toJSON(*r.final));
    out += r.finalJSON;
  }
  out += ']';
  return out;
}

base::Result<std::shared_ptr<Record>> RequestList::get(std::int64_t id) const {
  std::lock_guard lock(mu_);
  // Ids grow from front to back.
  const auto it = std::lower_bound(list_.begin(), list_.end(), id,
                                   [](const auto& r, std::int64_t v) { return r->id < v; });
  // The search stops at the first id not below the one asked for, so an id that has left the list
  // can land on another row: with rows 5 to 8, asking for 3 finds 5 and is refused.
  if (it == list_.end() || (*it)->id != id) return base::Error::make(base::ErrorCode::requestNotFound);
  return *it;
}

MinuteCounts RequestList::perMinute(std::string_view tunnel) const {
  std::lock_guard lock(mu_);
  return traffic_.perMinute(tunnel, Traffic::Clock::now());
}

std::vector<std::shared_ptr<Record>> RequestList::records(
    const std::optional<std::vector<std::int64_t>>& ids) const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Record>> out;
  out.reserve(list_.size());
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    // The ids must be in ascending order; with unsorted ones the search would silently miss rows.
    if (!ids || std::binary_search(ids->begin(), ids->end(), (*it)->id)) out.push_back(*it);
  }
  return out;
}

namespace {

const base::Error errCannotReplay = base::Error::make(base::ErrorCode::cannotReplay);
const base::Error errUnsplit = base::Error::make(base::ErrorCode::replayHidden);
const base::Error errBodyNotWhole = base::Error::make(base::ErrorCode::bodyNotWhole);

// The bytes an edited replay sends; the captured snapshot gives the body when none was given.
base::Result<std::string> editedBytes(EditedRequest edited, const capture::Snapshot& s) {
  if (!s.done) return errCannotReplay;
  // A body given with the edit, even an empty one, skips these checks, since nothing of the
  // captured body is then sent.
  if (!edited.body) {
    if (!s.complete() || s.unsplit) return errBodyNotWhole;
    auto captured = requestMessage(s);
    edited.body = captured ? std::move(captured->body) : "";
  }
  return requestBytes(edited);
}

}  // namespace

base::Result<std::int64_t> RequestList::replay(const boost::asio::any_io_executor& ex,
                                               std::int64_t id,
                                               std::optional<EditedRequest> edited) {
  auto found = get(id);
  if (!found) return found.error();
  // Holds the record from here on, since the list may drop it once get has released the lock.
  const std::shared_ptr<Record> r = *found;
  const bool captured = !edited || !edited->body;
  // When the edit brings its own body, no captured bytes are needed and the snapshot copies none;
  // it then serves only to tell whether the request is done.
  auto snap = r->x->snapshot(captured ? capture::Capture::kLimit : 0);
  std::string bytes;
  if (edited) {
    auto built = editedBytes(std::move(*edited), snap);
    if (!built) return built.error();
    bytes = std::move(*built);
  } else if (snap.unsplit) {
    // canReplay would refuse this too; testing it first gives the case an error of its own.
    return errUnsplit;
  } else if (!canReplay(snap)) {
    return errCannotReplay;
  } else {
    bytes = std::move(snap.request);
  }
  auto x = inspector::replay(ex, std::move(bytes), r->target);
  return add(r->tunnel, r->target, std::move(x), true);
}

bool canReplay(const capture::Snapshot& s) {
  return s.complete() && !s.unsplit && !s.requestHead.asksSwitch;
}

}  // namespace zarnik::inspector
