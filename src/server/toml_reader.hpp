#pragma once

#include <toml++/toml.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/problem.hpp"

namespace zarnik::server {

// One TOML file being read: every problem is noted at the line of its key and reading goes on,
// so that one pass reports them all.
class TomlFile {
 public:
  TomlFile(std::string path, const toml::table& root) : path_(std::move(path)), root_(root) {}

  // `key` is a full path such as "tls.certificates[0].cert".
  void problem(const std::string& key, std::string text);
  Problems takeProblems() { return std::move(problems_); }

 private:
  std::string path_;
  const toml::table& root_;
  Problems problems_;
};

// One table of the file. A missing key leaves the destination as it was (its default); a value
// of the wrong type is a problem. finish() reports the keys nobody asked for.
class TomlTable {
 public:
  TomlTable(TomlFile& file, const toml::table& table, std::string path)
      : file_(file), table_(table), path_(std::move(path)) {}

  // Each returns whether the key was there with a value of the right type. A list keeps the
  // items of the right type, so that they are checked too.
  bool text(std::string_view key, std::string& out);
  bool integer(std::string_view key, std::int64_t& out);
  bool boolean(std::string_view key, bool& out);
  bool texts(std::string_view key, std::vector<std::string>& out);
  bool duration(std::string_view key, std::chrono::seconds& out);
  // An integer of at least `least`.
  bool atLeast(std::string_view key, std::int64_t& out, std::int64_t least);
  // A sub-table, read by `read` and finished.
  void table(std::string_view key, const std::function<void(TomlTable&)>& read);
  // Each table of a list of tables, read by `read` and finished.
  void tables(std::string_view key, const std::function<void(TomlTable&)>& read);

  void problem(std::string_view key, std::string text);
  std::string path(std::string_view key) const;
  void finish();

 private:
  const toml::node* take(std::string_view key);
  template <class T>
  bool scalar(std::string_view key, T& out, std::string_view wanted);
  void wrongType(std::string_view key, const toml::node& node, std::string_view wanted);

  TomlFile& file_;
  const toml::table& table_;
  std::string path_;
  std::set<std::string, std::less<>> used_;
};

}  // namespace zarnik::server
