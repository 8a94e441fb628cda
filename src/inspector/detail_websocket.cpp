/*
 * Gives the messages of an upgraded exchange their times and writes them as JSON. webSocketView
 * reads both directions from one snapshot, and sideView pairs each message with the time mark at
 * its offset.
 */
#include <boost/json.hpp>

#include "inspector/detail.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

namespace {

// `ms` runs parallel to `side.messages`, and toJSON indexes both with the same i, so an unknown
// time still takes a slot. Fractions are dropped: 1.9 ms becomes 1.
WebSocketSideView sideView(capture::WebSocketSide side, const capture::TimeMarks& marks) {
  WebSocketSideView out;
  out.ms.reserve(side.messages.size());
  for (const auto& m : side.messages) {
    const auto at = marks.at(static_cast<std::int64_t>(m.offset));
    out.ms.push_back(
        at ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(*at).count())
           : std::nullopt);
  }
  // Moved only after the loop, which still reads the messages.
  out.side = std::move(side);
  return out;
}

// In the order of the enumerations.
constexpr std::string_view kKinds[] = {"text", "binary", "close"};
// Indexed by the enumeration's value, so a new or reordered enumerator needs the same change here.
constexpr std::string_view kEnds[] = {"capture", "cut", "closed", "garbage"};

bj::value toJSON(const WebSocketSideView& v) {
  bj::array messages;
  messages.reserve(v.side.messages.size());
  for (std::size_t i = 0; i < v.side.messages.size(); ++i) {
    const auto& m = v.side.messages[i];
    messages.push_back(bj::object{
        {"kind", kKinds[static_cast<std::size_t>(m.kind)]},
        {"size", m.size},
        {"text", m.text},
        {"code", m.code},
        {"compressed", m.compressed},
        {"whole", m.whole},
        {"ms", v.ms[i] ? bj::value(*v.ms[i]) : bj::value(nullptr)},
    });
  }
  return bj::object{{"messages", std::move(messages)},
                    {"unlisted", v.side.unlisted},
                    {"end", kEnds[static_cast<std::size_t>(v.side.end)]}};
}

}  // namespace

WebSocketView webSocketView(const capture::Snapshot& s) {
  // One call reads both streams, and each side then takes the marks of its own stream.
  auto read = capture::readWebSocket(s.request, s.response);
  return {sideView(std::move(read.fromVisitor), s.requestMarks),
          sideView(std::move(read.fromService), s.responseMarks)};
}

bj::value toJSON(const WebSocketView& w) {
  return bj::object{{"visitor", toJSON(w.visitor)}, {"service", toJSON(w.service)}};
}

}  // namespace zarnik::inspector
