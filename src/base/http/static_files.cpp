/*
 * Answers requests for the files and folders of a file system. The request path is cleaned into a
 * name, redirected if its final slash does not suit what is found there, and answered with a
 * file's content, a folder's index.html or a listing. For content, the type is settled first, then
 * the conditional headers may end the request with 304 or 412, and only then does the Range header
 * choose between the whole file, one slice and a multipart body. A file system that may block is
 * handed to the disk pool with a copy of the request's head.
 */
#include "base/http/static_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <numeric>
#include <span>
#include <variant>

#include "base/blocking.hpp"
#include "base/http/static_files_listing.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace zarnik::base::http {

namespace {

namespace chr = std::chrono;
using TimePoint = chr::system_clock::time_point;

// More ranges than this in one request get the whole file, as Apache's MaxRanges does.
constexpr std::size_t kMaxRanges = 100;

// Indexed by weekday::c_encoding(), which counts from Sunday as 0.
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
// Indexed from 0 for January, while chrono counts months from 1; makeTime and httpDate make up the
// difference.
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor for the date forms.
struct Scan {
  std::string_view s;
  // Once false it stays false and the later steps consume nothing, so a caller can read a whole
  // form and test this once at the end.
  bool ok = true;

  void lit(std::string_view x) {
    if (ok && s.starts_with(x)) {
      s.remove_prefix(x.size());
    } else {
      ok = false;
    }
  }
  // Reads exactly `digits` characters. With leadingSpace the first may be a blank, so " 6" gives
  // 6.
  int num(std::size_t digits, bool leadingSpace = false) {
    if (!ok || s.size() < digits) return ok = false, 0;
    int v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = s[i];
      if (leadingSpace && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return ok = false, 0;
      v = v * 10 + (c - '0');
    }
    s.remove_prefix(digits);
    return v;
  }
  // "hh:mm:ss", as every date form writes the time of day.
  std::array<int, 3> clock() {
    const int h = num(2);
    lit(":");
    const int mi = num(2);
    lit(":");
    return {h, mi, num(2)};
  }
  int oneOf(std::span<const std::string_view> names) {
    for (std::size_t i = 0; ok && i < names.size(); ++i) {
      if (s.starts_with(names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return 0;
  }
};

// `mon` counts from 0. A day the month lacks, such as 30 February, gives nothing. Second 60 is let
// through for leap seconds and runs over: 23:59:60 becomes midnight of the next day.
std::optional<TimePoint> makeTime(int y, int mon, int d, std::array<int, 3> clock) {
  const auto [h, mi, sec] = clock;
  const chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(mon + 1)),
                                chr::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return TimePoint(chr::sys_days(ymd)) + chr::hours(h) + chr::minutes(mi) + chr::seconds(sec);
}

// The epoch counts as an unknown modification time: such a file gets no Last-Modified, and no date
// condition can hold or fail on it.
bool zeroTime(TimePoint t) {
  return t == TimePoint{};
}

// HTTP dates hold whole seconds. Without this a file changed at 10.5 s would look newer than the
// 10 s its own Last-Modified states.
TimePoint toSeconds(TimePoint t) {
  return chr::floor<chr::seconds>(t);
}

bool getOrHead(const Request& req) {
  return req.msg.method() == bh::verb::get || req.msg.method() == bh::verb::head;
}

std::string_view header(const Request& req, bh::field f) {
  return req.msg[f];
}

// The last element of a slash-separated path, as Go's path.Base gives it.
std::string_view pathBase(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The location is relative, so the browser resolves it against the URL it asked for. That drops
// the old query, which is why it is added again here.
Response localRedirect(const Request& req, std::string location) {
  if (!req.query.empty()) location += "?" + req.query;
  Response res;
  res.status = bh::status::moved_permanently;
  res.headers.set(bh::field::location, location);
  return res;
}

// An invalid or overlong name, or a path that goes through a file as if it were a folder, counts
// as not found and not as a server error.
Response errorResponse(const Error& err) {
  const std::error_code code = codeOf(err);
  if (isNotFound(err) || is(err, fs::errInvalid) || code == std::errc::not_a_directory ||
      code == std::errc::filename_too_long) {
    return textResponse(bh::status::not_found, "404 page not found");
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return textResponse(bh::status::forbidden, "403 Forbidden");
  }
  return textResponse(bh::status::internal_server_error, "500 Internal Server Error");
}

// Works on a copy of the answer built so far: what describes a body goes, while headers such as
// Last-Modified stay.
Response notModified(Response res) {
  res.status = bh::status::not_modified;
  res.headers.erase(bh::field::content_type);
  res.headers.erase(bh::field::content_length);
  res.headers.erase(bh::field::content_encoding);
  res.body = std::string{};
  return res;
}

// `none` means that the header is absent or does not apply, which callers must keep apart from a
// condition that failed.
enum class Cond { none, yes, no };

// If-Modified-Since: `no` when the file has not changed since then.
Cond ifModifiedSince(const Request& req, TimePoint mod) {
  if (!getOrHead(req)) return Cond::none;
  const auto h = header(req, bh::field::if_modified_since);
  if (h.empty() || zeroTime(mod)) return Cond::none;
  const auto t = parseHTTPDate(h);
  if (!t) return Cond::none;
  // Equal times count as unchanged, since a client normally sends back the Last-Modified it was
  // given.
  return toSeconds(mod) <= *t ? Cond::no : Cond::yes;
}

// These files carry no entity tag, so only "*" matches one.
bool anyTagMatches(std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (trimSpace(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Applies the conditional headers. Answers the request itself (304 or 412) or leaves the
// Range header that still applies.
std::optional<Response> checkPreconditions(const Request& req, TimePoint mod, const Response& res,
                                           std::string_view& range) {
  // If-Match is looked at before If-Unmodified-Since, and If-None-Match before If-Modified-Since;
  // when the first of a pair is present, the second is ignored. A date that cannot be parsed
  // leaves `none`, and the request goes on.
  Cond c = Cond::none;
  if (const auto im = header(req, bh::field::if_match); !im.empty()) {
    c = anyTagMatches(im) ? Cond::yes : Cond::no;
  } else if (const auto ius = header(req, bh::field::if_unmodified_since);
             !ius.empty() && !zeroTime(mod)) {
    if (const auto t = parseHTTPDate(ius)) c = toSeconds(mod) <= *t ? Cond::yes : Cond::no;
  }
  if (c == Cond::no) {
    Response failed;
    failed.status = bh::status::precondition_failed;
    return failed;
  }
  if (const auto inm = header(req, bh::field::if_none_match); !inm.empty()) {
    if (anyTagMatches(inm)) {
      // 304 only makes sense for a client that reads; any other method must not act on a file that
      // exists, hence 412.
      if (getOrHead(req)) return notModified(res);
      Response failed;
      failed.status = bh::status::precondition_failed;
      return failed;
    }
  } else if (ifModifiedSince(req, mod) == Cond::no) {
    return notModified(res);
  }
  // A view into the request's own header, valid only as long as `req` is.
  range = header(req, bh::field::range);
  if (!range.empty() && getOrHead(req)) {
    if (const auto ir = header(req, bh::field::if_range); !ir.empty()) {
      // An entity tag never matches; a date must be the file's time exactly.
      const bool isTag = ir.starts_with('"') || ir.starts_with("W/");
      const auto t = isTag ? std::nullopt : parseHTTPDate(ir);
      // Dropping the range sends the whole file, since the part the client already holds may come
      // from other content.
      if (!t || zeroTime(mod) || toSeconds(mod) != *t) range = {};
    }
  } else if (!getOrHead(req)) {
    range = {};
  }
  return std::nullopt;
}

// A file's bytes as an answer can carry them: a slice of the open file, or for a file that
// lives in memory its whole content; and its type, by name or else by its first bytes.
struct Content {
  std::shared_ptr<boost::beast::file> os;
  std::string data;
  std::uint64_t size = 0;
  std::string type;

  // A slice shares ownership of the open file, so the answer can still be sent once this Content
  // is gone. Content in memory is copied instead.
  BodyPiece part(std::uint64_t start, std::uint64_t length) const {
    if (os) return FileSlice{os, start, length};
    return data.substr(start, length);
  }
};

// The content, or the answer to a failed read.
std::variant<Content, Response> loadContent(fs::File& file, const fs::FileInfo& info) {
  // Without an OS file there is nothing a slice could point to, so the loop below reads the
  // content to its end.
  Content c{file.osFile(), {}, info.size, contentTypeByName(info.name)};
  if (!c.os) {
    char buf[16 * 1024];
    for (;;) {
      const auto got = file.read(buf, sizeof buf);
      if (!got) return errorResponse(got.error());
      if (*got == 0) break;
      c.data.append(buf, *got);
    }
    // The bytes really read decide the size, not what stat reported, so that ranges are measured
    // against the data that will be sent.
    c.size = c.data.size();
  }
  if (!c.type.empty()) return c;
  if (!c.os) {
    c.type = sniffContentType(c.data);
    return c;
  }
  char head[512];
  std::size_t got = 0;
  // A read may return less than it was asked for, so it is repeated until the buffer is full or
  // the file ends.
  while (got < sizeof head) {
    const auto n = file.read(head + got, sizeof head - got);
    if (!n) return errorResponse(n.error());
    if (*n == 0) break;
    got += *n;
  }
  c.type = sniffContentType(std::string_view(head, got));
  return c;
}

// The last position is inclusive: start 0 and length 500 of a file of 1234 bytes give "bytes
// 0-499/1234".
std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// The answer to a Range header: the ranges asked for, or the refusal of a bad header.
std::variant<std::vector<ByteRange>, Response> askedRanges(std::string_view header,
                                                           std::uint64_t size) {
  std::vector<ByteRange> ranges;
  // An empty list tells serveContent to send the whole file; coalesceRanges uses the same sign
  // when it gives up on the ranges.
  if (header.empty()) return ranges;
  const RangeError err = parseRange(header, size, ranges);
  if (err == RangeError::none) return coalesceRanges(std::move(ranges), size);
  Response bad = textResponse(
      bh::status::range_not_satisfiable,
      err == RangeError::noOverlap ? "invalid range: failed to overlap" : "invalid range");
  // The header was well formed but asked past the end, so the answer states the size and the
  // client can ask again.
  if (err == RangeError::noOverlap) {
    bad.headers.set(bh::field::content_range, "bytes */" + std::to_string(size));
  }
  return bad;
}

// Several ranges go out as one multipart body.
void multipartBody(Response& res, const Content& c, const std::vector<ByteRange>& ranges) {
  // The boundary must not occur in the file's bytes, which a long random text makes practically
  // certain. A multipart boundary may have at most 70 characters.
  const std::string boundary = randomText(60, "0123456789abcdef");
  std::vector<BodyPiece> pieces;
  for (const ByteRange& r : ranges) {
    // The line break before a delimiter belongs to the delimiter and not to the part before it, so
    // the first one goes without. Each part carries the file's type, because the answer's own type
    // is multipart.
    pieces.emplace_back((pieces.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " +
                        contentRange(r, c.size) + "\r\nContent-Type: " + c.type + "\r\n\r\n");
    pieces.push_back(c.part(r.start, r.length));
  }
  pieces.emplace_back("\r\n--" + boundary + "--\r\n");
  res.headers.set(bh::field::content_type, "multipart/byteranges; boundary=" + boundary);
  res.body = std::move(pieces);
}

Response serveContent(const Request& req, fs::File& file, const fs::FileInfo& info) {
  auto loaded = loadContent(file, info);
  if (auto* failed = std::get_if<Response>(&loaded)) return std::move(*failed);
  const Content& c = std::get<Content>(loaded);
  Response res;
  // Set before the preconditions are checked, because a 304 is made from a copy of `res` and
  // should carry it.
  if (!zeroTime(info.modTime)) res.headers.set(bh::field::last_modified, httpDate(info.modTime));
  std::string_view rangeHeader;
  if (auto done = checkPreconditions(req, info.modTime, res, rangeHeader)) return *done;
  res.headers.set(bh::field::accept_ranges, "bytes");
  auto asked = askedRanges(rangeHeader, c.size);
  if (auto* bad = std::get_if<Response>(&asked)) return std::move(*bad);
  const auto& ranges = std::get<std::vector<ByteRange>>(asked);
  // BodyPiece and the answer's body are different variants, so the visit unpacks the piece and
  // assigns whichever kind it holds.
  const auto slice = [&](std::uint64_t start, std::uint64_t length) {
    std::visit([&](auto&& p) { res.body = std::forward<decltype(p)>(p); }, c.part(start, length));
  };
  if (ranges.size() > 1) {
    res.status = bh::status::partial_content;
    multipartBody(res, c, ranges);
    return res;
  }
  // Set only after the multipart branch, which sets a type of its own. With no ranges the status
  // stays at its default, 200.
  res.headers.set(bh::field::content_type, c.type);
  if (ranges.empty()) {
    slice(0, c.size);
    return res;
  }
  res.status = bh::status::partial_content;
  res.headers.set(bh::field::content_range, contentRange(ranges[0], c.size));
  slice(ranges[0].start, ranges[0].length);
  return res;
}

Response dirList(const Request& req, fs::File& dir, const fs::FileInfo& info) {
  if (ifModifiedSince(req, info.modTime) == Cond::no) return notModified(Response{});
  auto* lister = dynamic_cast<fs::DirFile*>(&dir);
  // A folder that cannot list its entries is treated like one whose reading failed.
  auto read = lister ? FolderListing::read(*lister) : Result<FolderListing>(fs::errInvalid);
  if (!read) return textResponse(bh::status::internal_server_error, "Error reading directory");
  auto listing = std::make_shared<FolderListing>(std::move(*read));
  Response res;
  if (!zeroTime(info.modTime)) res.headers.set(bh::field::last_modified, httpDate(info.modTime));
  res.headers.set(bh::field::content_type, "text/html; charset=utf-8");
  const std::uint64_t length = listing->length();
  // `fill` goes on where the last call stopped, so the function holds a shared pointer: its copies
  // work on one listing, which lives until the body is dropped.
  res.body = MadeBody{length, [listing](std::span<char> into) { return listing->fill(into); }};
  return res;
}

Response serveFile(fs::FileSystem& files, const Request& req) {
  const std::string& url = req.path;
  // A folder's index has one URL, the folder's own: "./" leads from /a/index.html to /a/.
  if (url.ends_with("/index.html")) return localRedirect(req, "./");

  // The path is rooted before it is cleaned, so ".." cannot climb above the top: "/../a" becomes
  // "/a". The file system takes names without the leading slash, and "." for the top folder.
  const std::string clean = cleanPath(url.starts_with('/') ? url : "/" + url);
  const std::string name = clean == "/" ? "." : clean.substr(1);
  const auto f = files.open(name);
  if (!f) return errorResponse(f.error());
  const auto stat = (*f)->stat();
  if (!stat) return errorResponse(stat.error());
  const fs::FileInfo& info = *stat;

  // A browser resolves the links in a folder's page against its URL, so without the final slash
  // they would lead to the parent. For /a/docs the location is "docs/".
  if (info.dir && !url.ends_with('/')) {
    return localRedirect(req, escapeElement(pathBase(url)) + "/");
  }
  // The other way round, /a/x.txt/ is sent to "../x.txt", which resolves to /a/x.txt.
  if (!info.dir && url.ends_with('/')) {
    return localRedirect(req, "../" + escapeElement(pathBase(url)));
  }
  if (!info.dir) return serveContent(req, **f, info);

  // If index.html cannot be opened or examined, or is itself a folder, the listing below answers
  // instead.
  if (const auto index = files.open(name == "." ? "index.html" : name + "/index.html")) {
    const auto indexInfo = (*index)->stat();
    if (indexInfo && !indexInfo->dir) return serveContent(req, **index, *indexInfo);
  }
  return dirList(req, **f, info);
}

// `files` is taken by value because a coroutine keeps such parameters in its own frame: the file
// system stays alive until the answer is made, even if the handler goes first.
asio::awaitable<Response> serve(std::shared_ptr<fs::FileSystem> files, Request& req) {
  if (!files->mayBlock()) co_return serveFile(*files, req);
  // The job works on its own copy of the head, so that nothing it touches belongs to the
  // connection.
  auto job = [files = std::move(files), head = Request{bh::request<bh::string_body>(req.msg.base()),
                                                       req.path, req.query, req.id}] {
    return serveFile(*files, head);
  };
  co_return co_await runBlocking(std::move(job), diskPool());
}

}  // namespace

Handler fileServer(std::shared_ptr<fs::FileSystem> files) {
  return [files = std::move(files)](Request& req) { return serve(files, req); };
}

// The names come from the tables above, so the text stays English whatever the locale is.
std::string httpDate(TimePoint t) {
  // floor rounds down before 1970 too, so `t - day` is always a time within the day and never
  // negative.
  const auto day = chr::floor<chr::days>(t);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss hms{chr::floor<chr::seconds>(t - day)};
  const chr::weekday wd{day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                std::string(kDays[wd.c_encoding()]).c_str(), unsigned(ymd.day()),
                std::string(kMonths[unsigned(ymd.month()) - 1]).c_str(), int(ymd.year()),
                int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

// Each form starts again from the whole text and must use all of it. The weekday has to be a known
// name but is not compared with the date. Text that fits a form but names an impossible date gives
// nothing, without trying the other forms.
std::optional<TimePoint> parseHTTPDate(std::string_view s) {
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    Scan p{s};
    p.oneOf(kDays);
    p.lit(", ");
    const int d = p.num(2);
    p.lit(" ");
    const int mon = p.oneOf(kMonths);
    p.lit(" ");
    const int y = p.num(4);
    p.lit(" ");
    const auto clock = p.clock();
    p.lit(" GMT");
    if (p.ok && p.s.empty()) return makeTime(y, mon, d, clock);
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    Scan p{s};
    // The first form cannot take a long name by mistake: after "Sun" it needs a comma, and
    // "Sunday" goes on with "day".
    p.oneOf(kLongDays);
    p.lit(", ");
    const int d = p.num(2);
    p.lit("-");
    const int mon = p.oneOf(kMonths);
    p.lit("-");
    const int yy = p.num(2);
    p.lit(" ");
    const auto clock = p.clock();
    p.lit(" GMT");
    // Two digits leave the century open: 94 is read as 1994, and 68 as 2068.
    if (p.ok && p.s.empty()) return makeTime(yy < 69 ? 2000 + yy : 1900 + yy, mon, d, clock);
  }
  {  // Sun Nov  6 08:49:37 1994
    Scan p{s};
    p.oneOf(kDays);
    p.lit(" ");
    const int mon = p.oneOf(kMonths);
    p.lit(" ");
    const int d = p.num(2, true);
    p.lit(" ");
    const auto clock = p.clock();
    p.lit(" ");
    const int y = p.num(4);
    if (p.ok && p.s.empty()) return makeTime(y, mon, d, clock);
  }
  return std::nullopt;
}

// Fills `out` in the order asked, with starts and lengths cut to the file: for a size of 1000,
// "bytes=0-99, 900-" gives {0, 100} and {900, 100}. One malformed item makes the whole header
// invalid, and `out` may then hold the items before it. An item past the end is only skipped;
// noOverlap is returned when such items leave nothing.
RangeError parseRange(std::string_view h, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  constexpr std::string_view kPrefix = "bytes=";
  if (!h.starts_with(kPrefix)) return RangeError::invalid;
  h.remove_prefix(kPrefix.size());
  // Fails on empty text and on a number that does not fit 64 bits, which makes the header invalid
  // instead of wrapping.
  const auto number = [](std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    return err == std::errc{} && end == s.data() + s.size();  // digits only, no sign
  };
  bool noOverlap = false;
  while (true) {
    const auto comma = h.find(',');
    const std::string_view item = trimSpace(h.substr(0, comma));
    // Empty items are passed over: "0-1,,5-6" holds two ranges, and "bytes=" alone holds none,
    // which later means the whole file.
    if (!item.empty()) {
      const auto dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::invalid;
      const std::string_view first = trimSpace(item.substr(0, dash));
      const std::string_view last = trimSpace(item.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        // The last b bytes.
        if (!number(last, b)) return RangeError::invalid;
        if (b == 0) {
          noOverlap = true;
        } else {
          // Asking for more than there is gives everything: "-500" of 100 bytes becomes {0, 100}.
          b = std::min(b, size);
          out.push_back({size - b, b});
        }
      } else {
        if (!number(first, a)) return RangeError::invalid;
        if (!last.empty() && (!number(last, b) || a > b)) return RangeError::invalid;
        if (a >= size) {
          noOverlap = true;
        } else {
          // `a` is below `size` here, so `size - 1` cannot wrap. For a size of 1000, "990-2000"
          // ends at 999 and has 10 bytes.
          const std::uint64_t end = last.empty() ? size - 1 : std::min(b, size - 1);
          out.push_back({a, end - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    h.remove_prefix(comma + 1);
  }
  if (out.empty() && noOverlap) return RangeError::noOverlap;
  return RangeError::none;
}

// Compares each range only with the last one kept, so the order asked for survives: {0, 100} and
// {100, 50} become {0, 150}, while 0-9, 50-59, 5-14 stay three ranges.
std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges, std::uint64_t size) {
  const std::uint64_t sum =
      std::accumulate(ranges.begin(), ranges.end(), std::uint64_t{0},
                      [](std::uint64_t a, const ByteRange& r) { return a + r.length; });
  // The lengths are added before merging, so shared bytes count twice: of 100 bytes, 0-59 and
  // 40-99 make 120, and the whole file is sent instead.
  if (sum > size || ranges.size() > kMaxRanges) return {};
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    // Both tests are needed, since a range may also join the last one from the front: {0, 100}
    // after {100, 50} gives {0, 150}.
    if (!out.empty() && r.start <= out.back().start + out.back().length &&
        out.back().start <= r.start + r.length) {
      ByteRange& last = out.back();
      // Worked out before `start` moves, because the old start and length together give the old
      // end.
      const std::uint64_t end = std::max(last.start + last.length, r.start + r.length);
      last.start = std::min(last.start, r.start);
      last.length = end - last.start;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Works on the text alone, element by element: "/a//b/../c" gives "/a/c", "a/../.." gives "..",
// and empty text gives ".". A final slash is lost, so serveFile looks for it in the original URL.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t start = 0;
  // After the last element `start` is one past the size, which ends the loop. A final slash yields
  // one more, empty element, which is skipped.
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view e = p.substr(start, slash - start);
    start = slash + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." takes away the element before it. With none left it is dropped under a root, but
      // kept in a relative path, where a further ".." must not remove it.
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += '/';
    out += elems[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace zarnik::base::http
