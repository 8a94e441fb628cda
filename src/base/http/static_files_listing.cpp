/*
 * Turns a folder into an HTML page of links without ever building the page whole. read() packs the
 * names into one string, sorts small records that point into it and adds up the page's length.
 * fill() then makes the page one line at a time through line(), moving only forward, so a listing
 * yields its page once. lineLength() counts what line() would write, so the escaping functions and
 * their counting twins must change together.
 */
#include "base/http/static_files_listing.hpp"

#include <algorithm>
#include <cstring>

namespace zarnik::base::http {

namespace {

constexpr std::string_view kHead =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
constexpr std::string_view kTail = "</pre>\n";
// Entries are read this many at a time, so that only the packed names grow with the folder.
constexpr int kBatch = 1024;

bool keptInLink(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$()*+,;=@").find(ch) != std::string_view::npos;
}

// An empty result means the character stands for itself: htmlLength() counts it as one byte and
// htmlEscape() copies it.
std::string_view htmlEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

std::size_t escapedLength(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += keptInLink(c) ? 1 : 3;
  return n;
}

std::size_t htmlLength(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += std::max<std::size_t>(1, htmlEntity(c).size());
  return n;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const std::string_view entity = htmlEntity(c);
    if (entity.empty()) {
      out += c;
    } else {
      out += entity;
    }
  }
  return out;
}

}  // namespace

std::string escapeElement(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    if (keptInLink(ch)) {
      out += ch;
      continue;
    }
    // Unsigned first, since a negative char would index before kHex; byte 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Result<FolderListing> FolderListing::read(fs::DirFile& dir) {
  FolderListing out;
  for (;;) {
    const auto batch = dir.readDir(kBatch);
    // The end of the folder arrives as an error; any other error drops the names read so far.
    if (!batch && is(batch.error(), fs::endOfFile)) break;
    if (!batch) return batch.error();
    for (const auto& e : *batch) {
      // An offset rather than a view, because names_ may move as it grows.
      out.entries_.push_back({out.names_.size(), e.name.size(), e.dir});
      out.names_ += e.name;
    }
  }
  std::sort(out.entries_.begin(), out.entries_.end(),
            [&out](const Entry& a, const Entry& b) { return out.name(a) < out.name(b); });
  for (std::size_t i = 0; i < out.entries_.size() + 2; ++i) out.length_ += out.lineLength(i);
  return out;
}

std::string FolderListing::line(std::size_t i) const {
  if (i == 0) return std::string(kHead);
  if (i > entries_.size()) return std::string(kTail);
  const Entry& e = entries_[i - 1];
  const std::string slash = e.dir ? "/" : "";
  return "<a href=\"" + escapeElement(name(e)) + slash + "\">" + htmlEscape(name(e)) + slash +
         "</a>\n";
}

std::size_t FolderListing::lineLength(std::size_t i) const {
  if (i == 0) return kHead.size();
  if (i > entries_.size()) return kTail.size();
  const Entry& e = entries_[i - 1];
  constexpr std::size_t kMarkup = std::string_view("<a href=\"\"></a>\n").size();
  // The 2 is the slash in both link and text: a folder "a b" takes 16 + 5 + 3 + 2 = 26 bytes.
  return kMarkup + escapedLength(name(e)) + htmlLength(name(e)) + (e.dir ? 2 : 0);
}

std::size_t FolderListing::fill(std::span<char> into) {
  std::size_t n = 0;
  while (n < into.size()) {
    // A line cut off by a full buffer resumes here on the next call; a new one is made only once
    // it is used up.
    if (pendingAt_ == pending_.size()) {
      if (next_ > entries_.size() + 1) break;
      pending_ = line(next_++);
      pendingAt_ = 0;
    }
    const std::size_t take = std::min(into.size() - n, pending_.size() - pendingAt_);
    std::memcpy(into.data() + n, pending_.data() + pendingAt_, take);
    n += take;
    pendingAt_ += take;
  }
  return n;
}

}  // namespace zarnik::base::http
