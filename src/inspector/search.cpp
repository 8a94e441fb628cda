#include "inspector/search.hpp"

#include "inspector/detail.hpp"
#include "base/text.hpp"

namespace zarnik::inspector {

namespace {

// Bytes of each side copied for a search: heads longer than this are searched as far as it
// goes, which covers what servers accept as a head.
constexpr std::size_t kSearchedHead = 32 * 1024;

bool holds(std::string_view text, std::string_view lowerQ) {
  return base::lower(text).find(lowerQ) != std::string::npos;
}

bool partHolds(const Part& p, std::string_view lowerQ) {
  if (holds(p.line, lowerQ)) return true;
  for (const auto& [name, value] : p.headers) {
    if (holds(name, lowerQ) || holds(value, lowerQ)) return true;
  }
  return false;
}

bool matches(const Record& r, std::string_view lowerQ) {
  const capture::Snapshot s = r.x->snapshot(kSearchedHead);
  const Summary row = r.summary(s);
  return holds(row.method, lowerQ) || holds(row.path, lowerQ) ||
         partHolds(part(s.request), lowerQ) || partHolds(part(s.response), lowerQ);
}

}  // namespace

std::vector<std::int64_t> search(const std::vector<std::shared_ptr<Record>>& rows,
                                 std::string_view q) {
  const std::string lowerQ = base::lower(q);
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) {
    if (matches(*r, lowerQ)) ids.push_back(r->id);
  }
  return ids;
}

}  // namespace zarnik::inspector
