#pragma once

#include <boost/json/fwd.hpp>
#include <boost/json/kind.hpp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "server/problem.hpp"
#include "server/time_text.hpp"

namespace zarnik::server {

// The problems of one JSON file the operator may edit by hand, each named by its key's path.
class JsonFile {
 public:
  explicit JsonFile(std::string path) : path_(std::move(path)) {}
  void problem(std::string key, std::string text);
  Problems takeProblems() { return std::move(problems_); }

 private:
  std::string path_;
  Problems problems_;
};

// One object of such a file, read by the rules of the configuration's tables: exact keys, a
// missing key leaves the destination as it was, a wrong type is a problem, and finish()
// reports the keys nobody asked for.
class JsonObject {
 public:
  JsonObject(JsonFile& file, const boost::json::object& o, std::string path)
      : file_(file), o_(o), path_(std::move(path)) {}

  std::string path(std::string_view key) const;
  void problem(std::string_view key, std::string text);

  // Whether the key is there; a problem when it is not.
  bool require(std::string_view key);
  // The key's value whatever its kind, or nullptr.
  const boost::json::value* has(std::string_view key);
  // Each returns whether the key was there with a value of the right type.
  bool text(std::string_view key, std::string& out);
  bool boolean(std::string_view key, bool& out);
  bool integer(std::string_view key, std::int64_t& out);
  bool time(std::string_view key, Clock::time_point& out);
  // Each item of a list of `kindName` through `read`, with its path.
  void list(std::string_view key, boost::json::kind kind, std::string_view kindName,
            const std::function<void(const boost::json::value&, const std::string&)>& read);
  void finish();

 private:
  const boost::json::value* take(std::string_view key, boost::json::kind kind,
                                 std::string_view kindName);

  JsonFile& file_;
  const boost::json::object& o_;
  std::string path_;
  std::set<std::string, std::less<>> used_;
};

// "an object", "a list", ...: what a value is, for problems.
std::string_view kindOf(const boost::json::value& v);

}  // namespace zarnik::server
