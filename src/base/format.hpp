#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace zarnik::base {

// One argument of a message: a text, a number or an error.
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s)) {}
  template <std::integral T>
  FormatArg(T n) : v_(static_cast<std::int64_t>(n)) {}
  FormatArg(const Error& e) : v_(e) {}

  const std::variant<std::string_view, std::int64_t, Error>& value() const { return v_; }

 private:
  std::variant<std::string_view, std::int64_t, Error> v_;
};

// Builds a message: %s a text, %q a quoted text, %d a number, %w an error's text, %% a percent
// sign. A verb without a fitting argument prints a visible marker instead of failing.
std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

// The same message as a new error; the argument of %w becomes its cause.
Error errorf(std::string_view fmt, std::initializer_list<FormatArg> args);

template <typename... A>
Error errorf(std::string_view fmt, const A&... args) {
  return errorf(fmt, {FormatArg(args)...});
}

// A text in double quotes with backslash escapes, as Go's strconv.Quote writes it.
std::string quote(std::string_view s);

}  // namespace zarnik::base
