#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace zarnik::base {

// An error value: the text the user sees, an optional wrapped cause and, for errors that come
// from the operating system or a library, the original code. Copies share one identity, so a
// sentinel made once is recognised wherever it travels; `is` walks the chain of causes.
class Error {
 public:
  Error() = default;

  // A new error with an identity of its own.
  static Error make(std::string text, Error cause = {});
  static Error fromCode(std::error_code code, std::string text = {});
  // The cause under a mark of the given kind, with the cause's text; `kind` is the address of
  // a value owned by whoever defines the mark.
  static Error mark(Error cause, const void* kind);

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const;
  const Error& cause() const;
  std::error_code code() const;
  const void* kind() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

bool is(const Error& err, const Error& target);

// The first error along the chain marked with `kind`, or nullptr.
const Error* findMark(const Error& err, const void* kind);

// The first operating-system code found along the chain, or an empty code.
std::error_code codeOf(const Error& err);
bool isNotFound(const Error& err);

}  // namespace zarnik::base
