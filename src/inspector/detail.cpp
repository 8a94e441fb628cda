/*
 * Builds the full view of one exchange and turns it into JSON. Record::detail takes a single
 * snapshot and derives the summary, both heads, the bodies and any WebSocket messages from it, so
 * that all of them describe the same moment. Heads are split from the raw captured bytes, while
 * bodies are first framed as messages and then pass through body(), which decides what is shown
 * and what the note says.
 */
#include "inspector/detail.hpp"

#include <boost/json.hpp>

#include "base/format.hpp"
#include "base/text.hpp"
#include "capture/http_text.hpp"
#include "inspector/captured_message.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

bj::value toJSON(const Part& p) {
  bj::array headers;
  headers.reserve(p.headers.size());
  for (const auto& [name, value] : p.headers) headers.push_back(bj::array{name, value});
  bj::object o{
      {"line", p.line}, {"headers", std::move(headers)}, {"body", p.body}, {"note", p.note}};
  // Base64, since these bytes need not be valid UTF-8, as JSON text must be.
  if (p.raw) o["raw"] = base::base64(*p.raw);
  return o;
}

bj::value toJSON(const Detail& d) {
  // The cast picks the Summary overload; without it this function would call itself without end.
  auto v = toJSON(static_cast<const Summary&>(d));
  auto& o = v.as_object();
  o["request"] = toJSON(d.request);
  o["response"] = toJSON(d.response);
  o["can_replay"] = d.canReplay;
  o["request_whole"] = d.requestWhole;
  if (d.webSocket) o["websocket"] = toJSON(*d.webSocket);
  return v;
}

Part part(std::string_view bytes) {
  auto lines = capture::headLines(bytes);
  Part p;
  p.line = std::move(lines.line);
  p.headers = std::move(lines.fields);
  return p;
}

namespace {

std::string unsplitNote(std::uint64_t moreRequests) {
  if (moreRequests == 0) return "davomi alohida so'rovlarga ajratilmadi";
  return base::format("yana %d ta so'rov alohida qatorlarga ajratilmadi",
                      {moreRequests});
}

}  // namespace

Detail Record::detail() const {
  const auto s = x->snapshot();
  Detail d;
  static_cast<Summary&>(d) = summary(s);
  d.canReplay = canReplay(s);
  d.requestWhole = static_cast<std::int64_t>(s.request.size()) == s.requestSize && !s.unsplit;
  d.request = part(s.request);
  d.response = part(s.response);

  if (const auto request = requestMessage(s)) {
    auto shown =
        body(request->body, request->contentEncoding, request->contentType, !d.requestWhole);
    d.request.body = std::move(shown.body);
    d.request.note = std::move(shown.note);
    // A decoded body, or one left empty because it is not text, differs from the captured bytes,
    // so those are kept beside it.
    if (d.requestWhole && d.request.body != request->body) d.request.raw = request->body;
  }
  // Set after the body block, so that this note replaces the one body() gave.
  if (s.unsplit) d.request.note = unsplitNote(s.moreRequests);
  if (const auto response = responseMessage(s)) {
    if (s.status == 101) {
      d.response.note = "WebSocket ulanishi, xabarlar alohida ko'rsatiladi";
      d.webSocket = webSocketView(s);
    } else {
      auto shown = body(response->body, response->contentEncoding, response->contentType,
                        static_cast<std::int64_t>(s.response.size()) < s.responseSize);
      d.response.body = std::move(shown.body);
      d.response.note = std::move(shown.note);
    }
  }
  return d;
}

}  // namespace zarnik::inspector
