/*
 * Reads a parsed TOML tree key by key and notes problems in the shared TomlFile instead of
 * stopping at the first. The getters go through take(), which marks a key as used; finish() then
 * reports the unmarked keys, so it must run after all the reads. table() and tables() open a
 * nested reader with a longer path and finish it themselves, while a table the caller constructs
 * is the caller's to finish.
 */
#include "server/toml_reader.hpp"

#include <algorithm>

#include "server/limits.hpp"
#include "server/time_text.hpp"

namespace zarnik::server {

namespace {

std::string_view typeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "a list";
    case toml::node_type::string:
      return "a text";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a fraction";
    case toml::node_type::boolean:
      return "true or false";
    default:
      return "a date or time";
  }
}

}  // namespace

void TomlFile::problem(const std::string& key, std::string text) {
  // A missing key is shown at the line of the nearest table that holds the place for it.
  std::string_view place = key;
  const toml::node* node = toml::at_path(root_, place).node();
  while (node == nullptr && !place.empty()) {
    const std::size_t cut = std::min(place.rfind('.'), place.rfind('['));
    place = cut == std::string_view::npos ? std::string_view() : place.substr(0, cut);
    node = place.empty() ? nullptr : toml::at_path(root_, place).node();
  }
  // A line of 0 makes describe() leave the line out.
  const int line = node != nullptr ? static_cast<int>(node->source().begin.line) : 0;
  problems_.push_back({path_, line, key, std::move(text)});
}

// Marks the key even when it is missing or its value turns out wrong, so that finish() does not
// report a mistyped value a second time as an unknown key.
const toml::node* TomlTable::take(std::string_view key) {
  used_.emplace(key);
  return table_.get(key);
}

void TomlTable::wrongType(std::string_view key, const toml::node& node, std::string_view wanted) {
  problem(key, "must be " + std::string(wanted) + ", not " + std::string(typeName(node.type())));
}

template <class T>
bool TomlTable::scalar(std::string_view key, T& out, std::string_view wanted) {
  const toml::node* n = take(key);
  if (n == nullptr) return false;
  // The type must match exactly: 1.0 is a fraction and is refused where an integer is wanted. On
  // failure out keeps its value.
  if (!n->is<T>()) {
    wrongType(key, *n, wanted);
    return false;
  }
  out = n->as<T>()->get();
  return true;
}

bool TomlTable::text(std::string_view key, std::string& out) {
  return scalar(key, out, "a text");
}

bool TomlTable::integer(std::string_view key, std::int64_t& out) {
  return scalar(key, out, "an integer");
}

bool TomlTable::boolean(std::string_view key, bool& out) {
  return scalar(key, out, "true or false");
}

bool TomlTable::texts(std::string_view key, std::vector<std::string>& out) {
  const toml::node* n = take(key);
  if (n == nullptr) return false;
  const toml::array* list = n->as_array();
  if (list == nullptr) {
    wrongType(key, *n, "a list of texts");
    return false;
  }
  // Cleared only once the value is known to be a list, so a list in the file replaces the default
  // and a wrong type leaves it alone.
  out.clear();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const toml::node& item = *list->get(i);
    if (item.is_string()) {
      out.push_back(item.as_string()->get());
    } else {
      // A bad item is reported under its index, such as "names[1]", and skipped. The result is
      // still true, so the caller cannot tell from it that items were dropped.
      wrongType(std::string(key) + "[" + std::to_string(i) + "]", item, "a text");
    }
  }
  return true;
}

bool TomlTable::duration(std::string_view key, std::chrono::seconds& out) {
  std::string text;
  // The local variable hides the method of the same name, hence this->.
  if (!this->text(key, text)) return false;
  const auto span = parseDuration(text);
  if (!span) {
    problem(key, "must be a duration such as \"30s\", \"5m\", \"12h\" or \"7d\"");
    return false;
  }
  out = *span;
  return true;
}

bool TomlTable::atLeast(std::string_view key, std::int64_t& out, std::int64_t least) {
  // Read into a copy, so that a value below least is reported without reaching out.
  std::int64_t v = out;
  if (!integer(key, v)) return false;
  if (v < least) {
    problem(key, tooSmall(least));
    return false;
  }
  out = v;
  return true;
}

// The callback must ask for every key it knows, even one it ignores, because finish() runs right
// after it. The reader it receives lives only for that call and must not be kept.
void TomlTable::table(std::string_view key, const std::function<void(TomlTable&)>& read) {
  const toml::node* n = take(key);
  if (n == nullptr) return;
  if (!n->is_table()) {
    wrongType(key, *n, "a table");
    return;
  }
  TomlTable sub(file_, *n->as_table(), path(key));
  read(sub);
  sub.finish();
}

void TomlTable::tables(std::string_view key, const std::function<void(TomlTable&)>& read) {
  const toml::node* n = take(key);
  if (n == nullptr) return;
  const toml::array* list = n->as_array();
  if (list == nullptr) {
    wrongType(key, *n, "a list of tables");
    return;
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The index becomes part of the path: the key "cert" in the first item of "certificates" under
    // "tls" is reported as "tls.certificates[0].cert".
    const std::string item = std::string(key) + "[" + std::to_string(i) + "]";
    const toml::table* t = list->get(i)->as_table();
    if (t == nullptr) {
      wrongType(item, *list->get(i), "a table");
      // One bad item does not stop the others from being read.
      continue;
    }
    TomlTable sub(file_, *t, path(item));
    read(sub);
    sub.finish();
  }
}

void TomlTable::problem(std::string_view key, std::string text) {
  file_.problem(path(key), std::move(text));
}

// The root table has an empty path, so its keys get no leading dot.
std::string TomlTable::path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void TomlTable::finish() {
  // Looks at this table's own keys only; nested tables are checked by their own readers.
  for (const auto& [key, value] : table_) {
    if (!used_.contains(key.str())) problem(key.str(), "unknown key");
  }
}

}  // namespace zarnik::server
