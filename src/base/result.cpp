/*
 * Turns an error held by a Result into a thrown std::runtime_error with its message.
 */
#include "base/result.hpp"

#include <stdexcept>

#include "base/error_text.hpp"

namespace zarnik::base {

void throw_exception_from_error(const Error& err, const boost::source_location&) {
  throw std::runtime_error(message(err));
}

}  // namespace zarnik::base
