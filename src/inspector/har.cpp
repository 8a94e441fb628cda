#include "inspector/har.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <tuple>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "capture/http_text.hpp"
#include "inspector/captured_message.hpp"
#include "inspector/detail.hpp"
#include "inspector/har_websocket.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

namespace {

// Decoded bodies one export carries at most; past it bodies are left out as truncated, so that
// an export of 200 rows of expanding gzip stays a size the program can hold.
constexpr std::size_t kBodyBudget = 16 << 20;
// Decoded bytes counted for the sizes of one export, and for one body at most: a body that
// expands past them is given the size counted so far.
constexpr std::size_t kCountBudget = 512 << 20;
constexpr std::size_t kCountPerBody = 64 << 20;

double millis(std::chrono::nanoseconds d) {
  return static_cast<double>(d.count()) / 1e6;
}

bool named(std::string_view name, std::string_view wanted) {
  return base::lower(name) == wanted;
}

std::string firstHeader(const Part& p, std::string_view lowerName) {
  for (const auto& [name, value] : p.headers) {
    if (named(name, lowerName)) return value;
  }
  return {};
}

bj::array nameValues(const std::vector<std::pair<std::string, std::string>>& pairs) {
  bj::array out;
  for (const auto& [name, value] : pairs)
    out.push_back(bj::object{{"name", name}, {"value", value}});
  return out;
}

std::pair<std::string, std::string> cookiePair(std::string_view item) {
  item = base::trimSpace(item);
  const auto eq = item.find('=');
  if (eq == std::string_view::npos) return {std::string(item), ""};
  return {std::string(base::trimSpace(item.substr(0, eq))),
          std::string(base::trimSpace(item.substr(eq + 1)))};
}

// Request cookies from every Cookie header; response cookies, one per Set-Cookie header,
// without their attributes.
bj::array cookies(const Part& p, bool response) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : p.headers) {
    if (response && named(name, "set-cookie")) {
      out.push_back(cookiePair(std::string_view(value).substr(0, value.find(';'))));
    } else if (!response && named(name, "cookie")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        const auto end = rest.find(';');
        if (!base::trimSpace(rest.substr(0, end)).empty())
          out.push_back(cookiePair(rest.substr(0, end)));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
    }
  }
  return nameValues(out);
}

bj::array queryString(std::string_view path) {
  std::vector<std::pair<std::string, std::string>> out;
  if (auto u = boost::urls::parse_origin_form(path)) {
    for (const auto& p : u->params()) out.emplace_back(p.key, p.value);
  }
  return nameValues(out);
}

// The bytes of the head with its empty line, and of what followed it; -1 while the head is
// not whole.
std::pair<std::int64_t, std::int64_t> sizes(std::string_view captured, std::int64_t all) {
  const auto end = capture::headEnd(captured);
  if (end == std::string_view::npos) return {-1, -1};
  const auto headSize = static_cast<std::int64_t>(end);
  return {headSize, all - headSize};
}

bool plain(std::string_view encoding) {
  const auto lower = base::lower(encoding);
  return lower.empty() || lower == "identity";
}

// One body as an archive gives it: decoded where the coding can be undone, else as it travelled.
struct BodyOut {
  std::string bytes;
  std::int64_t size = 0;  // of the whole body, decoded, as far as it can be known
  bool truncated = false;
};

class Bodies {
 public:
  // `data`: the body as captured; `uncaptured`: how many of its bytes passed beyond that.
  BodyOut take(std::string_view data, std::string_view encoding, std::int64_t uncaptured) {
    const std::size_t count = std::max(kBodyLimit, std::min(kCountPerBody, countBudget_));
    auto decoded = decodeBody(data, encoding, count);
    countBudget_ -= std::min(countBudget_, decoded.size);
    const bool undone = decoded.note.empty();
    BodyOut out;
    out.bytes = undone ? std::move(decoded.bytes) : std::string(data.substr(0, kBodyLimit));
    out.size = static_cast<std::int64_t>(undone ? decoded.size : data.size());
    // Uncaptured bytes count as they are where nothing is decoded; what compressed ones would
    // decode to is not known.
    if (!undone || plain(encoding)) out.size += uncaptured;
    out.truncated = uncaptured > 0 || out.bytes.size() == kBodyLimit;
    if (out.bytes.size() > bytesBudget_) {
      out.bytes.clear();
      out.truncated = true;
    }
    bytesBudget_ -= out.bytes.size();
    return out;
  }

 private:
  std::size_t bytesBudget_ = kBodyBudget;
  std::size_t countBudget_ = kCountBudget;
};

// A response's content: text when it reads as text, base64 otherwise.
bj::object content(BodyOut body, const std::string& mimeType) {
  bj::object o;
  o["size"] = body.size;
  o["mimeType"] = mimeType;
  if (isText(body.bytes)) {
    o["text"] = body.bytes;
  } else {
    o["text"] = base::base64(body.bytes);
    o["encoding"] = "base64";
  }
  if (body.truncated) o["comment"] = "truncated";
  return o;
}

// A request's postData. Readers send its text as the body, and some need it present: a body
// that is not text leaves it empty, and its bytes go in base64 to a field of our own.
bj::object postData(BodyOut body, const std::string& mimeType) {
  bj::object o;
  o["mimeType"] = mimeType;
  std::string comment;
  if (isText(body.bytes)) {
    o["text"] = body.bytes;
  } else {
    o["text"] = "";
    o["_base64"] = base::base64(body.bytes);
    comment = "not text: the bytes are in _base64";
  }
  if (body.truncated) comment += comment.empty() ? "truncated" : "; truncated";
  if (!comment.empty()) o["comment"] = comment;
  return o;
}

std::string httpVersion(std::string_view line, bool request) {
  if (request) {
    const auto sp = line.rfind(' ');
    return sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
  }
  return std::string(line.substr(0, line.find(' ')));
}

std::string statusText(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const auto second = line.find(' ', first + 1);
  return second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
}

std::string url(const Record& r, const Summary& row, const Part& request,
                const PublicURL& publicURL) {
  std::string base = publicURL(r.tunnel);
  if (base.empty()) {
    const std::string host = firstHeader(request, "host");
    base = "http://" + (host.empty() ? r.target : host);
  }
  while (base.ends_with('/')) base.pop_back();
  return base + (row.path.starts_with('/') ? row.path : "/");
}

// Where an answer sends the visitor, against the address of the request.
std::string redirectURL(std::string_view location, std::string_view requestURL) {
  if (location.empty()) return {};
  const auto base = boost::urls::parse_uri(requestURL);
  const auto ref = boost::urls::parse_uri_reference(location);
  boost::urls::url out;
  if (!base || !ref || !boost::urls::resolve(*base, *ref, out)) return std::string(location);
  return std::string(out.buffer());
}

std::int64_t uncaptured(std::string_view captured, std::int64_t all) {
  return all - static_cast<std::int64_t>(captured.size());
}

// After a protocol switch the bytes past each head are the new protocol's, not a body.
bj::object requestOf(const capture::Snapshot& s, const Part& p, const std::string& url,
                     const Summary& row, const CapturedMessage& parsed, bool switched,
                     Bodies& bodies) {
  auto [headersSize, bodySize] = sizes(s.request, s.requestSize);
  if (switched) bodySize = 0;
  bj::object o;
  o["method"] = row.method;
  o["url"] = url;
  o["httpVersion"] = httpVersion(p.line, true);
  o["cookies"] = cookies(p, false);
  o["headers"] = nameValues(p.headers);
  o["queryString"] = queryString(row.path);
  o["headersSize"] = headersSize;
  o["bodySize"] = bodySize;
  if (bodySize > 0) {
    o["postData"] = postData(
        bodies.take(parsed.body, parsed.contentEncoding, uncaptured(s.request, s.requestSize)),
        parsed.contentType);
  }
  return o;
}

// `parsed`: none when the answer's head does not parse.
bj::object responseOf(const capture::Snapshot& s, const std::string& url,
                      const std::optional<CapturedMessage>& parsed, bool switched, Bodies& bodies) {
  const Part p = part(s.response);
  auto [headersSize, bodySize] = sizes(s.response, s.responseSize);
  if (switched) bodySize = 0;
  const std::string contentType = parsed ? parsed->contentType : "";
  bj::object o;
  o["status"] = s.status;
  o["statusText"] = statusText(p.line);
  o["httpVersion"] = httpVersion(p.line, false);
  o["cookies"] = cookies(p, true);
  o["headers"] = nameValues(p.headers);
  o["content"] = parsed && !switched ? content(bodies.take(parsed->body, parsed->contentEncoding,
                                                           uncaptured(s.response, s.responseSize)),
                                               contentType)
                                     : content({}, contentType);
  o["redirectURL"] = redirectURL(firstHeader(p, "location"), url);
  o["headersSize"] = headersSize;
  o["bodySize"] = bodySize;
  return o;
}

// The request is sent until its last byte passed (or the answer began, whichever came first),
// waited for until the answer's first byte, received until the end; together they make the
// entry's time.
bj::object timings(const capture::Snapshot& s) {
  const double total = millis(s.total);
  const double first = s.first.count() > 0 ? millis(s.first) : total;
  const double sent = std::min(millis(s.requestEnd), first);
  return bj::object{{"send", sent}, {"wait", first - sent}, {"receive", total - first}};
}

bj::object entry(const Record& r, const PublicURL& publicURL, Bodies& bodies) {
  const capture::Snapshot s = r.x->snapshot();
  const Summary row = r.summary(s);
  const auto response = responseMessage(s);
  const Part request = part(s.request);
  const std::string address = url(r, row, request, publicURL);
  const bool switched = response && s.status == 101;
  bj::object o;
  o["startedDateTime"] =
      base::rfc3339(std::chrono::time_point_cast<std::chrono::milliseconds>(s.start));
  o["time"] = millis(s.total);
  o["request"] = requestOf(s, request, address, row, requestMessage(s).value_or(CapturedMessage{}),
                           switched, bodies);
  o["response"] = responseOf(s, address, response, switched, bodies);
  o["cache"] = bj::object{};
  o["timings"] = timings(s);
  if (switched) o["_webSocketMessages"] = harWebSocketMessages(s);
  if (r.replay) o["_replay"] = true;
  if (!s.done) o["comment"] = "running";
  return o;
}

}  // namespace

std::string har(const std::vector<std::shared_ptr<Record>>& rows, const PublicURL& publicURL) {
  std::string out = R"({"log":{"version":"1.2","creator":{"name":"Zarnik","version":")";
  out.append(base::kVersion).append(R"("},"entries":[)");
  // Rows that started on the same tick keep the order in which they were added.
  auto byStart = rows;
  std::sort(byStart.begin(), byStart.end(), [](const auto& a, const auto& b) {
    return std::tie(a->x->start, a->id) < std::tie(b->x->start, b->id);
  });
  Bodies bodies;
  for (std::size_t i = 0; i < byStart.size(); ++i) {
    if (i > 0) out += ',';
    out += base::encodeCompact(entry(*byStart[i], publicURL, bodies));
  }
  out += "]}}\n";
  return out;
}

}  // namespace zarnik::inspector
