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

TEST(Error, MarksAreFoundAlongTheChain) {
  static const char fatal = 0, other = 0;
  const Error inner = Error::make("tunnel admin paneldan to'xtatildi");
  const Error marked = errorf("attempt: %w", Error::mark(inner, &fatal));
  ASSERT_NE(findMark(marked, &fatal), nullptr);
  EXPECT_EQ(findMark(marked, &fatal)->cause(), inner);
  EXPECT_EQ(findMark(marked, &fatal)->text(), inner.text());
  EXPECT_EQ(findMark(marked, &other), nullptr);
  EXPECT_EQ(findMark(inner, &fatal), nullptr);
}

}  // namespace
}  // namespace zarnik::base
