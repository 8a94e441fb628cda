/*
 * Checks errors as values. An error has a code, the values that fill its sentence and possibly a
 * cause, and is, findCode, findMark and isNotFound look along the chain of causes. message turns
 * an error into its sentence, with nested errors written out as theirs. Result holds either a
 * value or such an error.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/error_text.hpp"
#include "base/result.hpp"

namespace zarnik::base {
namespace {

TEST(Error, IdentityFollowsTheChainOfCauses) {
  const Error sentinel = Error::make(ErrorCode::noToken);
  const Error sameCode = Error::make(ErrorCode::noToken);
  // An error given among the values also becomes the cause, so sentinel is reached from wrapped
  // directly and from twice through wrapped.
  const Error wrapped = Error::make(ErrorCode::serverUnreachable, {sentinel});
  const Error twice = Error::make(ErrorCode::settingsBroken, {"/x", wrapped});

  EXPECT_TRUE(is(twice, sentinel));
  EXPECT_TRUE(is(wrapped, sentinel));
  // Two errors made from the same code stay different: identity belongs to the error that was
  // made, not to its code.
  EXPECT_FALSE(is(sameCode, sentinel));
  EXPECT_FALSE(is(Error{}, sentinel));
  // Compares addresses: findCode points at the cause inside the chain and not at a copy, so the
  // chain must stay alive while the pointer is used.
  EXPECT_EQ(findCode(twice, ErrorCode::serverUnreachable), &twice.cause());
  EXPECT_EQ(findCode(twice, ErrorCode::badPort), nullptr);
}

TEST(Error, AnExplicitCauseNeedNotBeInTheSentence) {
  const Error token = Error::make(ErrorCode::badToken);
  // The third argument is a cause kept apart from the values, so the sentence shows the status
  // alone.
  const Error withStatus = Error::make(ErrorCode::badTokenStatus, {"401 Unauthorized"}, token);
  EXPECT_TRUE(is(withStatus, token));
  EXPECT_EQ(message(withStatus), "token noto'g'ri yoki o'chirilgan (401 Unauthorized)");
}

TEST(Error, OperatingSystemCodeAndTextStayReachable) {
  const Error nf = Error::fromCode(std::make_error_code(std::errc::no_such_file_or_directory));
  const Error broken = Error::make(ErrorCode::settingsBroken, {"/x", nf});
  EXPECT_TRUE(isNotFound(broken));
  EXPECT_FALSE(isNotFound(Error::make(ErrorCode::badHost)));
  EXPECT_EQ(nf.code(), ErrorCode::system);
  // The system's own text is asked for and not spelt out, as it differs between platforms.
  EXPECT_EQ(message(broken), "/x buzilgan: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  // A text given beside the code takes the place of the system's message.
  EXPECT_EQ(message(Error::fromCode(std::make_error_code(std::errc::io_error), "read a: x")), "read a: x");
}

TEST(Error, MarksAreFoundAlongTheChainAndKeepTheCode) {
  // Marks are told apart by address and not by value, as both hold 0.
  static const char fatal = 0, other = 0;
  const Error inner = Error::make(ErrorCode::server, {"nom band"});
  const Error marked = Error::make(ErrorCode::serverUnreachable, {Error::mark(inner, &fatal)});
  const Error* found = findMark(marked, &fatal);
  ASSERT_NE(found, nullptr);
  // The mark is a layer around inner that shows the same code and sentence, with inner as its
  // cause.
  EXPECT_EQ(found->cause(), inner);
  EXPECT_EQ(found->code(), ErrorCode::server);
  EXPECT_EQ(message(*found), "nom band");
  EXPECT_EQ(findMark(marked, &other), nullptr);
  // Marking made a new error and left inner as it was.
  EXPECT_EQ(findMark(inner, &fatal), nullptr);
}

TEST(ErrorText, SentencesFillTheirValues) {
  // Values may be texts, numbers or errors. An error is written as its own sentence: dialLookup
  // with h and no becomes "dial tcp: lookup h: no" inside the outer one.
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {Error{}, ""},
      {Error::make(ErrorCode::tunnelNotFound), "tunnel topilmadi"},
      {Error::make(ErrorCode::badPort, {"\"x\""}), "port noto'g'ri: \"x\""},
      {Error::make(ErrorCode::badPortRange, {20000, 19999}), "bad TCP port range 20000-19999"},
      {Error::make(ErrorCode::server, {""}), ""},
      // a value holding braces is written as it is, never read as a slot
      {Error::make(ErrorCode::server, {"{0} {1}"}), "{0} {1}"},
      // a slot without its value stays visible
      {Error::make(ErrorCode::serverStatusText, {"500"}), "server javobi 500: {1}"},
      {Error::make(ErrorCode::serverUnreachable, {Error::make(ErrorCode::dialLookup, {"h", "no"})}),
       "server bilan bog'lanib bo'lmadi: dial tcp: lookup h: no"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.err), c.want) << errorName(c.err.code());
}

TEST(ErrorText, ArgumentsAreTheValuesAsShown) {
  const Error err = Error::make(ErrorCode::settingsBroken, {"/x", Error::make(ErrorCode::endOfFile)});
  // The nested error appears here as its text, EOF.
  EXPECT_EQ(messageArgs(err), (std::vector<std::string>{"/x", "EOF"}));
  EXPECT_EQ(errorName(err.code()), "settingsBroken");
}

TEST(Result, HoldsAValueOrAnError) {
  const Error bad = Error::make(ErrorCode::badHost);
  Result<int> ok = 7;
  Result<int> failed = bad;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), bad);
  // Asking a failed result for its value throws, which is why the value above is read only after
  // the ASSERT.
  EXPECT_THROW(failed.value(), std::runtime_error);
}

}  // namespace
}  // namespace zarnik::base
