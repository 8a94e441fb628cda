#pragma once

// A folder's listing as the static-file handler answers it: links sorted by name, folders with
// a trailing slash, names escaped. It is made piece by piece while it is sent, so that however
// many names the folder holds, no whole page is ever held in memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/file_system.hpp"
#include "base/result.hpp"

namespace zarnik::base::http {

class FolderListing {
 public:
  // Reads every entry of `dir` and sorts them by name.
  static Result<FolderListing> read(fs::DirFile& dir);

  // The length of the whole page.
  std::uint64_t length() const { return length_; }
  // Writes the next bytes of the page into `into`, as many as fit and are left; returns how many.
  std::size_t fill(std::span<char> into);

 private:
  struct Entry {
    std::size_t at = 0;  // in names_
    std::size_t size = 0;
    bool dir = false;
  };

  std::string_view name(const Entry& e) const { return std::string_view(names_).substr(e.at, e.size); }
  // Line 0 opens the page, lines 1 to n are the entries and line n + 1 closes it.
  std::string line(std::size_t i) const;
  std::size_t lineLength(std::size_t i) const;

  std::string names_;  // every name, one after the other
  std::vector<Entry> entries_;
  std::uint64_t length_ = 0;
  std::size_t next_ = 0;  // the line that comes after `pending_`
  std::string pending_;   // the line being written, from `pendingAt_` on
  std::size_t pendingAt_ = 0;
};

// Percent-escapes one path element for a relative link or Location: only unreserved bytes and
// a few harmless marks stay, so the result can be neither a scheme (":") nor a query or
// fragment, and needs no HTML escaping.
std::string escapeElement(std::string_view s);

}  // namespace zarnik::base::http
