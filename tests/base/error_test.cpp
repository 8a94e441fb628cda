#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/format.hpp"

namespace zarnik::base {
namespace {

TEST(Error, IdentityFollowsTheChainOfCauses) {
  const Error sentinel = Error::make("avval token kiriting");
  const Error same_text = Error::make("avval token kiriting");
  const Error wrapped = errorf("start: %w", sentinel);
  const Error twice = errorf("outer: %w", wrapped);

  EXPECT_TRUE(is(twice, sentinel));
  EXPECT_TRUE(is(wrapped, sentinel));
  EXPECT_FALSE(is(same_text, sentinel));
  EXPECT_FALSE(is(Error{}, sentinel));
  EXPECT_EQ(twice.text(), "outer: start: avval token kiriting");
}

TEST(Error, OperatingSystemCodeStaysReachable) {
  const Error nf = Error::fromCode(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(isNotFound(errorf("%s buzilgan: %w", "/x", nf)));
  EXPECT_FALSE(isNotFound(Error::make("boshqa")));
}

}  // namespace
}  // namespace zarnik::base
