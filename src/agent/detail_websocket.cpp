/*
 * Reads the WebSocket messages out of a captured exchange and turns them into JSON. webSocketView
 * decodes both directions in one call, and sideView pairs each message with the time at which it
 * passed. toJSON then writes the two sides as "visitor" and "service".
 */
#include <boost/json.hpp>

#include "agent/detail.hpp"

namespace zarnik::agent {

namespace bj = boost::json;
using client::WebSocketEnd;
using client::WebSocketKind;

namespace {

WebSocketSideView sideView(client::WebSocketSide side, const client::TimeMarks& marks) {
  WebSocketSideView out;
  out.ms.reserve(side.messages.size());
  for (const auto& m : side.messages) {
    // The time is found through the message's offset in its stream; without a matching mark it
    // stays empty.
    const auto at = marks.at(static_cast<std::int64_t>(m.offset));
    // One entry is added for each message, empty or not, because toJSON reads both lists with the
    // same index.
    out.ms.push_back(
        at ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(*at).count())
           : std::nullopt);
  }
  // Moved only after the loop, which still reads the messages.
  out.side = std::move(side);
  return out;
}

std::string_view kindText(WebSocketKind k) {
  switch (k) {
    case WebSocketKind::binary:
      return "binary";
    case WebSocketKind::close:
      return "close";
    case WebSocketKind::text:
      break;
  }
  // Text is the fallback, so the function returns a name for a value outside the enumerators too.
  return "text";
}

std::string_view endText(WebSocketEnd e) {
  switch (e) {
    case WebSocketEnd::cut:
      return "cut";
    case WebSocketEnd::closed:
      return "closed";
    case WebSocketEnd::garbage:
      return "garbage";
    case WebSocketEnd::capture:
      break;
  }
  return "capture";
}

bj::value toJSON(const WebSocketSideView& v) {
  bj::array messages;
  messages.reserve(v.side.messages.size());
  for (std::size_t i = 0; i < v.side.messages.size(); ++i) {
    const auto& m = v.side.messages[i];
    // A message without a time gets null, as 0 would read as a real time.
    messages.push_back(bj::object{
        {"kind", kindText(m.kind)},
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
                    {"end", endText(v.side.end)}};
}

}  // namespace

WebSocketView webSocketView(const client::Snapshot& s) {
  // Both directions are read together, but each has its own clock marks: the visitor's messages
  // lie in the request stream, the service's in the response stream.
  auto read = client::readWebSocket(s.Request, s.Response);
  return {sideView(std::move(read.fromVisitor), s.RequestMarks),
          sideView(std::move(read.fromService), s.ResponseMarks)};
}

bj::value toJSON(const WebSocketView& w) {
  return bj::object{{"visitor", toJSON(w.visitor)}, {"service", toJSON(w.service)}};
}

}  // namespace zarnik::agent
