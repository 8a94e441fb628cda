#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include "base/error.hpp"

namespace zarnik::base {

// What a fallible call that yields a value returns: the value or the error. A fallible call
// without a value returns a bare Error, empty on success.
template <typename T>
using Result = boost::system::result<T, Error>;

// Reading the value of a Result that holds an error throws this error's sentence.
[[noreturn]] void throw_exception_from_error(const Error& err, const boost::source_location& loc);

}  // namespace zarnik::base
