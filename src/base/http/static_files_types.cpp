// Content types: by the name's extension, or by the first bytes the way browsers sniff them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/static_files.hpp"

namespace zarnik::base::http {

namespace {

// One row of the table. The extension keeps its dot and is in lower case, the form
// contentTypeByName() builds before it searches.
struct Ext {
  std::string_view ext;
  std::string_view type;
};

// Sorted by extension.
constexpr Ext kTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// The white space skipped before markup. Vertical tab is not among it and counts as binary in
// isBinary().
bool isSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// A byte that never occurs in text.
bool isBinary(unsigned char c) {
  // Escape (0x1b) is let through, and so are bytes from 0x80 up, so UTF-8 text passes.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// ASCII only and independent of the locale; digits and marks come back unchanged, so "<h1"
// compares equal to "<H1".
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `data` begins with `pattern`, where a '.' in `mask` accepts any byte.
bool matchMasked(std::string_view data, std::string_view pattern, std::string_view mask = {}) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Bytes past the end of the mask are compared exactly, so an empty mask means an exact prefix,
    // and "xxxx...." frees only bytes 4 to 7.
    if (i < mask.size() && mask[i] == '.') continue;
    if (data[i] != pattern[i]) return false;
  }
  return true;
}

// An HTML tag at the start (after white space), in any letter case, ended by a space or '>'.
bool htmlTag(std::string_view data, std::string_view tag) {
  // One byte more than the tag, because the byte that ends it must be there too: "<p" alone is not
  // a tag. Only the data is folded, so `tag` has to be given in upper case.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (upper(data[i]) != tag[i]) return false;
  }
  // Without this check "<B" would also match "<BLAH>".
  const char end = data[tag.size()];
  return end == ' ' || end == '>';
}

bool mp4(std::string_view d) {
  // Twelve bytes hold the box size, "ftyp" and the first brand, so the reads up to there stay in
  // range.
  if (d.size() < 12) return false;
  // The box size is big-endian. Each byte goes through uint8_t because a signed char of 0x80 or
  // more would spread its sign over the higher bits.
  const std::uint32_t box = (std::uint32_t(std::uint8_t(d[0])) << 24) |
                            (std::uint32_t(std::uint8_t(d[1])) << 16) |
                            (std::uint32_t(std::uint8_t(d[2])) << 8) | std::uint8_t(d[3]);
  // The whole box has to lie within the data, which keeps the brand loop in range. As the caller
  // cuts the data to 512 bytes, a longer box is not recognised.
  if (box % 4 != 0 || d.size() < box || d.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes apart: a box of 20 bytes is checked at 8 and 16. Three letters are
  // compared, so "mp41" and "mp42" both match.
  for (std::size_t at = 8; at + 3 <= box; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string contentTypeByName(std::string_view name) {
  // The folders go first, so that a dot in one of them is not taken for the start of an extension:
  // "v1.css/readme" has none.
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The last dot counts, so "a.tar.gz" is looked up as ".gz".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // A binary search, so a row added to kTypes out of byte order could make it miss extensions.
  const auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), ext,
                                   [](const Ext& e, const std::string& x) { return e.ext < x; });
  // The search gives the first row not less than `ext`, which may be another one: ".jpe" lands on
  // ".jpeg". The end is tested first because it cannot be dereferenced.
  if (it == std::end(kTypes) || it->ext != ext) return {};
  return std::string(it->type);
}

std::string sniffContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);

  // Only the markup tests use this trimmed view; the signatures and the binary scan below look at
  // `data` from its first byte.
  std::string_view text = data;
  while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (const auto tag : kHtml) {
    if (htmlTag(text, tag)) return "text/html; charset=utf-8";
  }
  // Unlike the HTML tags, this is matched in lower case only and needs no particular byte after
  // it.
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";

  // A signature at the very start of the data, with an optional mask as matchMasked() reads it.
  struct Sig {
    std::string_view pattern;
    std::string_view mask;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside a pattern, where a plain literal turned into a view
  // would stop at the first. Some literals are split after \x00 because a following letter such as
  // A would be read as part of the hex escape.
  static constexpr Sig kSigs[] = {
      {"%PDF-"sv, {}, "application/pdf"},
      {"%!PS-Adobe-"sv, {}, "application/postscript"},
      {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
      {"BM"sv, {}, "image/bmp"},
      {"GIF87a"sv, {}, "image/gif"},
      {"GIF89a"sv, {}, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "xxxx....", "image/webp"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
      {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"sv,
       "xxxx....", "audio/aiff"},
      {"ID3"sv, {}, "audio/mpeg"},
      {"OggS\x00"sv, {}, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI "sv,
       "xxxx....", "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "xxxx....", "audio/wave"},
      {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
      {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
      {"OTTO"sv, {}, "font/otf"},
      {"ttcf"sv, {}, "font/collection"},
      {"wOFF"sv, {}, "font/woff"},
      {"wOF2"sv, {}, "font/woff2"},
      {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
      {"PK\x03\x04"sv, {}, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, {}, "application/wasm"},
  };
  for (const auto& s : kSigs) {
    // The mask marks with '.' the bytes that may be anything (a RIFF or FORM chunk size).
    if (matchMasked(data, s.pattern, s.mask)) return std::string(s.type);
  }
  if (mp4(data)) return "video/mp4";
  // This scan comes after the signatures, since many known formats hold binary bytes early on and
  // would end here as octet-stream.
  for (const char c : data) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  // Empty data matches nothing above and holds no binary byte, so it too is answered as plain
  // text.
  return "text/plain; charset=utf-8";
}

}  // namespace zarnik::base::http
