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
      {"id", s.ID},         {"tunnel", s.Tunnel}, {"time", base::rfc3339(s.Time)},
      {"method", s.Method}, {"path", s.Path},     {"status", s.Status},
      {"ms", s.Millis},     {"size", s.Size},     {"ip", s.IP},
      {"done", s.Done},     {"replay", s.Replay}, {"service_ms", s.ServiceMillis},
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
  if (s.ResponseSize == 0 || s.First <= s.RequestEnd) return 0;
  return millis(s.First - s.RequestEnd);
}

}  // namespace

Summary record::summary(const capture::Snapshot& s) const {
  Summary out;
  out.ID = id;
  out.Tunnel = tunnel;
  out.Replay = replay;
  out.Time = s.Start;
  out.Millis = millis(s.Total);
  out.ServiceMillis = serviceMillis(s);
  out.Size = s.ResponseSize;
  out.Done = s.Done;

  out.Status = s.status;
  const auto& head = s.requestHead;
  if (head.method.empty()) return out;
  if (auto path = displayPath(head.method, head.target)) {
    out.Method = head.method;
    out.Path = std::move(*path);
    // The visitor may send the header itself; the tunnel server adds its entry at the end.
    const std::string_view v = head.forwardedFor;
    out.IP = base::trimSpace(v.substr(v.rfind(',') + 1));
  }
  return out;
}

std::int64_t requestList::add(std::string tunnel, std::string target, capture::ExchangePtr x,
                              bool replay) {
  auto r = std::make_shared<record>();
  r->tunnel = std::move(tunnel);
  r->target = std::move(target);
  r->replay = replay;
  r->x = std::move(x);
  std::lock_guard lock(mu_);
  r->id = ++next_;
  if (!r->replay) traffic_.count(r->tunnel, Traffic::Clock::now());
  if (list_.size() >= capacity) list_.pop_front();
  list_.push_back(std::move(r));
  return next_;
}

void requestList::clear() {
  std::lock_guard lock(mu_);
  std::deque<std::shared_ptr<record>>().swap(list_);
}

// What the heads said is on the exchange, so a look at a running one (a download, a WebSocket)
// copies only its sizes and times, never its bytes.
Summary requestList::current(record& r) {
  if (r.final) return *r.final;
  const auto snap = r.x->snapshot(0);
  Summary s = r.summary(snap);
  if (snap.Done) r.final = s;
  return s;
}

std::vector<Summary> requestList::summaries() {
  std::lock_guard lock(mu_);
  std::vector<Summary> out;
  out.reserve(list_.size());
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) out.push_back(current(**it));
  return out;
}

std::string requestList::summariesJSON() {
  std::lock_guard lock(mu_);
  std::string out = "[";
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    auto& r = **it;
    if (out.size() > 1) out += ',';
    if (!r.final) {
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

base::Result<std::shared_ptr<record>> requestList::get(std::int64_t id) const {
  std::lock_guard lock(mu_);
  // Ids grow from front to back.
  const auto it = std::lower_bound(list_.begin(), list_.end(), id,
                                   [](const auto& r, std::int64_t v) { return r->id < v; });
  if (it == list_.end() || (*it)->id != id) return base::Error::make(base::ErrorCode::requestNotFound);
  return *it;
}

MinuteCounts requestList::perMinute(std::string_view tunnel) const {
  std::lock_guard lock(mu_);
  return traffic_.perMinute(tunnel, Traffic::Clock::now());
}

std::vector<std::shared_ptr<record>> requestList::records(
    const std::optional<std::vector<std::int64_t>>& ids) const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<record>> out;
  out.reserve(list_.size());
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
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
  if (!s.Done) return errCannotReplay;
  if (!edited.body) {
    if (!s.Complete() || s.Unsplit) return errBodyNotWhole;
    auto captured = requestMessage(s);
    edited.body = captured ? std::move(captured->body) : "";
  }
  return requestBytes(edited);
}

}  // namespace

base::Result<std::int64_t> requestList::replay(const boost::asio::any_io_executor& ex,
                                               std::int64_t id,
                                               std::optional<EditedRequest> edited) {
  auto found = get(id);
  if (!found) return found.error();
  const std::shared_ptr<record> r = *found;
  const bool captured = !edited || !edited->body;
  auto snap = r->x->snapshot(captured ? capture::Capture::limit : 0);
  std::string bytes;
  if (edited) {
    auto built = editedBytes(std::move(*edited), snap);
    if (!built) return built.error();
    bytes = std::move(*built);
  } else if (snap.Unsplit) {
    return errUnsplit;
  } else if (!canReplay(snap)) {
    return errCannotReplay;
  } else {
    bytes = std::move(snap.Request);
  }
  auto x = inspector::Replay(ex, std::move(bytes), r->target);
  return add(r->tunnel, r->target, std::move(x), true);
}

bool canReplay(const capture::Snapshot& s) {
  return s.Complete() && !s.Unsplit && !s.requestHead.asksSwitch;
}

}  // namespace zarnik::inspector
