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
  headers.reserve(p.Headers.size());
  for (const auto& [name, value] : p.Headers) headers.push_back(bj::array{name, value});
  bj::object o{
      {"line", p.Line}, {"headers", std::move(headers)}, {"body", p.Body}, {"note", p.Note}};
  if (p.Raw) o["raw"] = base::base64(*p.Raw);
  return o;
}

bj::value toJSON(const Detail& d) {
  auto v = toJSON(static_cast<const Summary&>(d));
  auto& o = v.as_object();
  o["request"] = toJSON(d.Request);
  o["response"] = toJSON(d.Response);
  o["can_replay"] = d.CanReplay;
  o["request_whole"] = d.RequestWhole;
  if (d.WebSocket) o["websocket"] = toJSON(*d.WebSocket);
  return v;
}

Part part(std::string_view bytes) {
  auto lines = capture::headLines(bytes);
  Part p;
  p.Line = std::move(lines.line);
  p.Headers = std::move(lines.fields);
  return p;
}

namespace {

std::string unsplitNote(std::uint64_t moreRequests) {
  if (moreRequests == 0) return "davomi alohida so'rovlarga ajratilmadi";
  return base::format("yana %d ta so'rov alohida qatorlarga ajratilmadi",
                      {moreRequests});
}

}  // namespace

Detail record::detail() const {
  const auto s = x->snapshot();
  Detail d;
  static_cast<Summary&>(d) = summary(s);
  d.CanReplay = canReplay(s);
  d.RequestWhole = static_cast<std::int64_t>(s.Request.size()) == s.RequestSize && !s.Unsplit;
  d.Request = part(s.Request);
  d.Response = part(s.Response);

  if (const auto request = requestMessage(s)) {
    auto shown =
        body(request->body, request->contentEncoding, request->contentType, !d.RequestWhole);
    d.Request.Body = std::move(shown.body);
    d.Request.Note = std::move(shown.note);
    if (d.RequestWhole && d.Request.Body != request->body) d.Request.Raw = request->body;
  }
  if (s.Unsplit) d.Request.Note = unsplitNote(s.MoreRequests);
  if (const auto response = responseMessage(s)) {
    if (s.status == 101) {
      d.Response.Note = "WebSocket ulanishi, xabarlar alohida ko'rsatiladi";
      d.WebSocket = webSocketView(s);
    } else {
      auto shown = body(response->body, response->contentEncoding, response->contentType,
                        static_cast<std::int64_t>(s.Response.size()) < s.ResponseSize);
      d.Response.Body = std::move(shown.body);
      d.Response.Note = std::move(shown.note);
    }
  }
  return d;
}

}  // namespace zarnik::inspector
