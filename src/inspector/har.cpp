#include "inspector/har.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "inspector/detail.hpp"
#include "inspector/detail_parse.hpp"
#include "control/ui.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace zarnik::inspector {

namespace bj = boost::json;

namespace {

// Decoded bodies one export carries at most; past it bodies are left out as truncated, so that
// an export of 200 rows of expanding gzip stays a size the program can hold.
constexpr std::size_t kBodyBudget = 16 << 20;

double millis(std::chrono::nanoseconds d) {
  return static_cast<double>(d.count()) / 1e6;
}

std::string base64(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

bool named(std::string_view name, std::string_view wanted) {
  return base::lower(name) == wanted;
}

std::string firstHeader(const Part& p, std::string_view lowerName) {
  for (const auto& [name, value] : p.Headers) {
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
  for (const auto& [name, value] : p.Headers) {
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
  const auto end = captured.find("\r\n\r\n");
  if (end == std::string_view::npos) return {-1, -1};
  const auto headSize = static_cast<std::int64_t>(end + 4);
  return {headSize, all - headSize};
}

// HAR's content or postData of one body: text when it reads as text, base64 otherwise; a
// coding that cannot be undone is given as it travelled.
class Bodies {
 public:
  bj::object content(std::string_view data, std::string_view encoding, bool cut) {
    auto decoded = decodeBody(data, encoding, bodyLimit);
    if (!decoded.note.empty()) decoded.bytes = data.substr(0, bodyLimit);
    std::string bytes = std::move(decoded.bytes);
    bool truncated = cut || bytes.size() == bodyLimit;
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (bytes.size() > budget_) {
      bytes.clear();
      truncated = true;
    }
    budget_ -= bytes.size();
    bj::object o;
    o["size"] = size;
    if (isText(bytes)) {
      o["text"] = std::move(bytes);
    } else {
      o["text"] = base64(bytes);
      o["encoding"] = "base64";
    }
    if (truncated) o["comment"] = "truncated";
    return o;
  }

 private:
  std::size_t budget_ = kBodyBudget;
};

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

std::string url(const record& r, const Summary& row, const Part& request,
                const PublicURL& publicURL) {
  std::string base = publicURL(r.tunnel);
  if (base.empty()) {
    const std::string host = firstHeader(request, "host");
    base = "http://" + (host.empty() ? r.target : host);
  }
  while (base.ends_with('/')) base.pop_back();
  return base + (row.Path.starts_with('/') ? row.Path : "/");
}

// After a protocol switch the bytes past each head are the new protocol's, not a body.
bj::object requestOf(const record& r, const capture::Snapshot& s, const Summary& row,
                     const ParsedMessage& parsed, bool switched, const PublicURL& publicURL,
                     Bodies& bodies) {
  const Part p = part(s.Request);
  auto [headersSize, bodySize] = sizes(s.Request, s.RequestSize);
  if (switched) bodySize = 0;
  bj::object o;
  o["method"] = row.Method;
  o["url"] = url(r, row, p, publicURL);
  o["httpVersion"] = httpVersion(p.Line, true);
  o["cookies"] = cookies(p, false);
  o["headers"] = nameValues(p.Headers);
  o["queryString"] = queryString(row.Path);
  o["headersSize"] = headersSize;
  o["bodySize"] = bodySize;
  if (bodySize > 0) {
    const bool cut = static_cast<std::int64_t>(s.Request.size()) < s.RequestSize;
    bj::object post = bodies.content(parsed.body, parsed.contentEncoding, cut);
    post.erase("size");
    post["mimeType"] = parsed.contentType;
    o["postData"] = std::move(post);
  }
  return o;
}

bj::object responseOf(const capture::Snapshot& s, const ParsedMessage& parsed, bool switched,
                      Bodies& bodies) {
  const Part p = part(s.Response);
  auto [headersSize, bodySize] = sizes(s.Response, s.ResponseSize);
  if (switched) bodySize = 0;
  const bool cut = static_cast<std::int64_t>(s.Response.size()) < s.ResponseSize;
  bj::object content = parsed.ok && !switched
                           ? bodies.content(parsed.body, parsed.contentEncoding, cut)
                           : bj::object{{"size", 0}, {"text", ""}};
  content["mimeType"] = parsed.contentType;
  bj::object o;
  o["status"] = parsed.status;
  o["statusText"] = statusText(p.Line);
  o["httpVersion"] = httpVersion(p.Line, false);
  o["cookies"] = cookies(p, true);
  o["headers"] = nameValues(p.Headers);
  o["content"] = std::move(content);
  o["redirectURL"] = firstHeader(p, "location");
  o["headersSize"] = headersSize;
  o["bodySize"] = bodySize;
  return o;
}

bj::object entry(const record& r, const PublicURL& publicURL, Bodies& bodies) {
  const capture::Snapshot s = r.x->snapshot();
  const Summary row = r.summary(s);
  const auto request = parseRequest(s.Request, true);
  const auto response = parseResponse(s.Response, request.method, true);
  const double total = millis(s.Total);
  const double wait = s.First.count() > 0 ? millis(s.First) : total;
  bj::object o;
  o["startedDateTime"] =
      base::rfc3339(std::chrono::time_point_cast<std::chrono::milliseconds>(s.Start));
  o["time"] = total;
  const bool switched = response.ok && response.status == 101;
  o["request"] = requestOf(r, s, row, request, switched, publicURL, bodies);
  o["response"] = responseOf(s, response, switched, bodies);
  o["cache"] = bj::object{};
  o["timings"] = bj::object{{"send", 0}, {"wait", wait}, {"receive", total - wait}};
  if (!s.Done) o["comment"] = "running";
  return o;
}

}  // namespace

std::string har(const std::vector<std::shared_ptr<record>>& rows, const PublicURL& publicURL) {
  std::string out = R"({"log":{"version":"1.2","creator":{"name":"Zarnik","version":")";
  out.append(control::kVersion).append(R"("},"entries":[)");
  Bodies bodies;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += base::encodeCompact(entry(*rows[i], publicURL, bodies));
  }
  out += "]}}\n";
  return out;
}

}  // namespace zarnik::inspector
