/*
 * Turns the framed bytes of a message body into something that can be displayed. body() runs the
 * steps in order: decodeBody undoes the coding within a size limit, isText judges the decoded
 * bytes, and a note explains whatever is left out. A non-empty note from decodeBody is the sign of
 * failure, so callers test it before using the bytes.
 */
#include "inspector/detail.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "capture/http_text.hpp"
#include "inspector/decompress.hpp"

namespace zarnik::inspector {

namespace {

const char* const partNote = "boshi ko'rsatildi, davomi juda katta";

std::size_t tokenLength(std::string_view s) {
  return static_cast<std::size_t>(std::find_if_not(s.begin(), s.end(), capture::isTokenChar) -
                                  s.begin());
}

}  // namespace

// Steps back over at most four bytes to the last one that is not a continuation byte. For "a"
// followed by C3, the tail is C3; filled up to C3 80 80 80 it decodes as a character of 2 bytes,
// more than the 1 present, so only "a" is kept. With C3 A9 the size equals the tail and nothing is
// cut.
std::string_view trimRune(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t lead = n;
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    if ((static_cast<unsigned char>(bytes[n - back]) & 0xC0) != 0x80) {
      lead = n - back;
      break;
    }
  }
  if (lead == n) return bytes;
  // The tail starts a character when it decodes as one once completed with the lowest or the
  // highest continuation bytes: some lead bytes allow only the upper or the lower range next.
  const std::string_view tail = bytes.substr(lead);
  // E0, for one, needs the high fill and ED the low one.
  for (const char fill : {'\x80', '\xBF'}) {
    std::string completed(tail);
    completed.append(4 - tail.size(), fill);
    const base::Rune r = base::decodeRune(completed, 0);
    if (r.valid && r.size > tail.size()) return bytes.substr(0, lead);
  }
  return bytes;
}

// "Text/HTML; charset=utf-8" gives "text/html", while "text/" gives nothing because its subtype is
// empty.
std::string mediaType(std::string_view contentType) {
  const auto essence = base::trimSpace(contentType.substr(0, contentType.find(';')));
  const auto type = tokenLength(essence);
  if (type == 0) return {};
  if (type < essence.size()) {
    if (essence[type] != '/') return {};
    const auto sub = tokenLength(essence.substr(type + 1));
    if (sub == 0 || type + 1 + sub != essence.size()) return {};
  }
  return base::lower(essence);
}

DecodedBody decodeBody(std::string_view data, std::string_view contentEncoding,
                       std::size_t count) {
  const auto encoding = base::lower(contentEncoding);
  if (encoding == "gzip" || encoding == "br") {
    auto out =
        encoding == "gzip" ? gunzip(data, kBodyLimit, count) : unbrotli(data, kBodyLimit, count);
    if (!out) return {"", 0, "siqilgan ma'lumot o'qilmadi"};
    return {std::move(out->bytes), out->size, ""};
  }
  if (encoding.empty() || encoding == "identity") {
    return {std::string(data.substr(0, kBodyLimit)), data.size(), ""};
  }
  return {"", 0, "siqilgan (" + encoding + "), ko'rsatib bo'lmaydi"};
}

bool isText(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && base::validUTF8(trimRune(bytes));
}

BodyText body(std::string_view data, std::string_view contentEncoding, std::string_view contentType,
              bool truncated) {
  auto decoded = decodeBody(data, contentEncoding, kBodyLimit);
  if (!decoded.note.empty()) return {"", std::move(decoded.note)};
  // Reaching the display limit counts as partial too, even when the capture itself is whole.
  std::string note = truncated || decoded.bytes.size() == kBodyLimit ? partNote : "";
  if (decoded.bytes.empty()) return {"", std::move(note)};
  if (!isText(decoded.bytes)) return {"", "matn emas (" + mediaType(contentType) + ")"};
  return {std::move(decoded.bytes), std::move(note)};
}

}  // namespace zarnik::inspector
