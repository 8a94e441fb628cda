/*
 * Builds immutable error nodes and walks the chains they form. Each factory allocates one node
 * that copies of the `Error` share, and the node's address is the identity that `is` compares. An
 * empty `Error` has no node; it ends each chain, so the search functions stop there.
 */
#include "base/error.hpp"

namespace zarnik::base {

// Holds its cause by value, so a node keeps the whole chain below it alive.
struct Error::Node {
  ErrorCode code = ErrorCode::system;
  std::vector<ErrorArg> args;
  Error cause;
  std::error_code systemCode;
  const void* kind = nullptr;
};

Error Error::make(ErrorCode code) { return make(code, {}); }

Error Error::make(ErrorCode code, std::vector<ErrorArg> args, Error cause) {
  for (const ErrorArg& arg : args) {
    // Tested before each argument, so a cause passed in wins and the search stops at the first
    // error found.
    if (cause) break;
    if (arg.error()) cause = *arg.error();
  }
  Error e;
  e.node_ = std::make_shared<const Node>(Node{code, std::move(args), std::move(cause), {}});
  return e;
}

Error Error::fromCode(std::error_code code, std::string text) {
  if (text.empty()) text = code.message();
  Error e;
  e.node_ = std::make_shared<const Node>(Node{ErrorCode::system, {std::move(text)}, {}, code});
  return e;
}

// Code and values are copied out before `cause` is moved into the new node. The mark has an
// identity of its own, yet `is` still finds the original one step down.
Error Error::mark(Error cause, const void* kind) {
  const ErrorCode code = cause.code();
  std::vector<ErrorArg> args = cause.args();
  Error e;
  e.node_ = std::make_shared<const Node>(Node{code, std::move(args), std::move(cause), {}, kind});
  return e;
}

ErrorCode Error::code() const {
  return node_ ? node_->code : ErrorCode::system;
}

const std::vector<ErrorArg>& Error::args() const {
  static const std::vector<ErrorArg> none;
  return node_ ? node_->args : none;
}

// The shared empty value lets callers hold a reference and step past the last node without a null
// check.
const Error& Error::cause() const {
  static const Error none;
  return node_ ? node_->cause : none;
}

std::error_code Error::systemCode() const {
  return node_ ? node_->systemCode : std::error_code{};
}

const void* Error::kind() const {
  return node_ ? node_->kind : nullptr;
}

// An empty `err` matches nothing, not even an empty `target`, because the loop body never runs.
bool is(const Error& err, const Error& target) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (*e == target) return true;
  }
  return false;
}

const Error* findMark(const Error& err, const void* kind) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->kind() == kind) return e;
  }
  return nullptr;
}

const Error* findCode(const Error& err, ErrorCode code) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->code() == code) return e;
  }
  return nullptr;
}

std::error_code codeOf(const Error& err) {
  // Nodes without a system code are skipped, so a wrapper made by `make` or `mark` does not hide
  // the code beneath it.
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->systemCode()) return e->systemCode();
  }
  return {};
}

bool isNotFound(const Error& err) {
  return codeOf(err) == std::errc::no_such_file_or_directory;
}

}  // namespace zarnik::base
