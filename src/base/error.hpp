#pragma once

#include <concepts>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error_code.hpp"

namespace zarnik::base {

class ErrorArg;

// An error value: a code with the values its sentence names, an optional wrapped cause and, for
// errors that come from the operating system or a library, the original code and text. The
// sentence itself is made only where texts leave the program (see error_text.hpp). Copies share
// one identity, so a sentinel made once is recognised wherever it travels; `is` walks the chain
// of causes.
class Error {
 public:
  Error() = default;

  // A new error with an identity of its own. Without an explicit cause, the first argument that
  // is an error becomes the cause.
  // (Two declarations: a defaulted vector of a type not yet complete is refused by clang.)
  static Error make(ErrorCode code);
  static Error make(ErrorCode code, std::vector<ErrorArg> args, Error cause = {});
  // An operating-system or library error; its text is the code's message unless given.
  static Error fromCode(std::error_code code, std::string text = {});
  // The cause under a mark of the given kind, with the cause's code and values; `kind` is the
  // address of a value owned by whoever defines the mark.
  static Error mark(Error cause, const void* kind);

  explicit operator bool() const { return node_ != nullptr; }
  ErrorCode code() const;
  const std::vector<ErrorArg>& args() const;
  const Error& cause() const;
  std::error_code systemCode() const;
  const void* kind() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// One value inside an error's sentence: a text (numbers are written as decimals) or an error,
// whose own sentence stands in its place.
class ErrorArg {
 public:
  ErrorArg(std::string s) : text_(std::move(s)) {}
  ErrorArg(std::string_view s) : text_(s) {}
  ErrorArg(const char* s) : text_(s) {}
  template <std::integral T>
  ErrorArg(T n) : text_(std::to_string(n)) {}
  ErrorArg(Error e) : error_(std::move(e)) {}

  // The error this value holds, or nullptr for a text.
  const Error* error() const { return error_ ? &error_ : nullptr; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  Error error_;
};

bool is(const Error& err, const Error& target);

// The first error along the chain marked with `kind`, or nullptr.
const Error* findMark(const Error& err, const void* kind);

// The first error along the chain with the given code, or nullptr.
const Error* findCode(const Error& err, ErrorCode code);

// The first operating-system code found along the chain, or an empty code.
std::error_code codeOf(const Error& err);
bool isNotFound(const Error& err);

// The code's name and the sentence (see error_text.hpp), for diagnostics and test failures.
std::ostream& operator<<(std::ostream& out, const Error& err);

}  // namespace zarnik::base
