#include "base/error.hpp"

namespace zarnik::base {

struct Error::Node {
  std::string text;
  Error cause;
  std::error_code code;
  const void* kind = nullptr;
};

Error Error::make(std::string text, Error cause) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::move(cause), {}});
  return e;
}

Error Error::fromCode(std::error_code code, std::string text) {
  if (text.empty()) text = code.message();
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), {}, code});
  return e;
}

Error Error::mark(Error cause, const void* kind) {
  std::string text = cause.text();
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::move(cause), {}, kind});
  return e;
}

const std::string& Error::text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

const Error& Error::cause() const {
  static const Error none;
  return node_ ? node_->cause : none;
}

std::error_code Error::code() const {
  return node_ ? node_->code : std::error_code{};
}

const void* Error::kind() const {
  return node_ ? node_->kind : nullptr;
}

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

std::error_code codeOf(const Error& err) {
  for (const Error* e = &err; *e; e = &e->cause()) {
    if (e->code()) return e->code();
  }
  return {};
}

bool isNotFound(const Error& err) {
  return codeOf(err) == std::errc::no_such_file_or_directory;
}

}  // namespace zarnik::base
