#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace zarnik::base {

// One argument of a message: a text or a number.
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s)) {}
  template <std::integral T>
  FormatArg(T n) : v_(static_cast<std::int64_t>(n)) {}

  const std::variant<std::string_view, std::int64_t>& value() const { return v_; }

 private:
  std::variant<std::string_view, std::int64_t> v_;
};

// Builds a text: %s a text, %q a quoted text, %d a number, %% a percent sign. A verb without a
// fitting argument prints a visible marker instead of failing.
std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

// A text in double quotes with backslash escapes, as Go's strconv.Quote writes it.
std::string quote(std::string_view s);

}  // namespace zarnik::base
