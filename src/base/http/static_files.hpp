#pragma once

// The static-file handler: serves a read-only file system over HTTP.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/file_system.hpp"
#include "base/http/http.hpp"

namespace zarnik::base::http {

// Serves `files` at the request's path, for any method (HEAD without the body):
// - a file with a content type from its name or else from its first 512 bytes, Last-Modified
//   when the time is known, conditional requests (If-Match, If-Unmodified-Since,
//   If-None-Match, If-Modified-Since, If-Range) and byte ranges, several as
//   multipart/byteranges;
// - a folder by its index.html, or else by a listing of links sorted by name (folders with a
//   trailing slash, names escaped);
// - a folder asked without its trailing slash, a file asked with one, or a path ending in
//   "/index.html" redirected (301, relative, so the answer holds behind any prefix);
// - a name that does not exist or is not valid: 404 "404 page not found"; a refusal: 403;
//   anything else, such as a link that leads out of a confined root: 500.
// Opening, listing and reading a file system that may block run on the disk threads; the
// network thread only writes.
Handler fileServer(std::shared_ptr<fs::FileSystem> files);

// The pieces below are the handler's own, exposed for tests.

// The type for the name's extension (letter case ignored), or "" when it is not known.
std::string contentTypeByName(std::string_view name);
// The type that the first bytes (at most 512 are looked at) suggest; never empty.
std::string sniffContentType(std::string_view head);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);
// The three date forms HTTP allows; nothing when the text is none of them.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view s);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
enum class RangeError { none, invalid, noOverlap };
// Parses a Range header against a file of `size` bytes. Ranges that start past the end are
// left out; noOverlap when that leaves none.
RangeError parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out);
// The ranges to send for those asked, as common servers trim them: none (send the whole file)
// when together they ask for more than the file, as Go and nginx answer, or when there are
// more than a hundred, as Apache's MaxRanges does; otherwise each range that overlaps or
// touches the one before it is merged into it, as Apache does, keeping the order asked.
std::vector<ByteRange> coalesceRanges(std::vector<ByteRange> ranges, std::uint64_t size);

// The shortest equivalent of a slash-separated path, as Go's path.Clean gives it.
std::string cleanPath(std::string_view p);

}  // namespace zarnik::base::http
