/*
 * Turns the captured bytes of an upgraded exchange into one time-ordered list of messages. Each
 * direction is decoded apart and dated from the write marks of its own side, then the two runs are
 * merged by sorting on that time, and the JSON objects are moved out.
 */
#include "inspector/har_websocket.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "capture/websocket_messages.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

namespace {

struct Timed {
  std::chrono::nanoseconds at;
  bj::object message;
};

// In the order of the kinds: text, binary, close.
constexpr int kOpcodes[] = {1, 2, 8};

void add(std::vector<Timed>& out, const capture::WebSocketSide& side,
         const capture::TimeMarks& marks, std::string_view type,
         std::chrono::system_clock::time_point start) {
  for (const auto& m : side.messages) {
    // A message past the marked writes is placed at the row's start: its time was not kept.
    const auto at =
        marks.at(static_cast<std::int64_t>(m.offset)).value_or(std::chrono::nanoseconds{0});
    const auto since = std::chrono::duration<double>((start + at).time_since_epoch());
    out.push_back({at, bj::object{{"type", type},
                                  {"time", since.count()},
                                  {"opcode", kOpcodes[static_cast<std::size_t>(m.kind)]},
                                  {"data", m.text}}});
  }
}

}  // namespace

bj::array harWebSocketMessages(const capture::Snapshot& s) {
  const auto read = capture::readWebSocket(s.request, s.response);
  std::vector<Timed> timed;
  add(timed, read.fromVisitor, s.requestMarks, "send", s.start);
  add(timed, read.fromService, s.responseMarks, "receive", s.start);
  // Each side was appended as a whole, so this sort does the interleaving. Being stable, it keeps
  // a side's own order among equal times and puts a visitor's message before a service's.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.at < b.at; });
  bj::array out;
  out.reserve(timed.size());
  for (auto& t : timed) out.push_back(std::move(t.message));
  return out;
}

}  // namespace zarnik::inspector
