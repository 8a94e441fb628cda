#include <gtest/gtest.h>

#include <string>

#include "inspector/detail.hpp"

namespace zarnik::inspector {
namespace {

// Made by Node's zlib.brotliCompressSync at quality 11, which draws on brotli's built-in
// dictionary: the decoder compiled for Windows must carry it whole.
const std::string kBrotli(
    "\x1b\x0a\x01\xe0\x8d\x94\xab\xed\x68\x41\xa5\xdb\xbc\xde\x3d\xbf\xdf\xa5\xa8\x16\x08\x83"
    "\xea\xa8\x60\x03\x0e\x1c\x12\xd8\x1f\x70\x97\xc1\x79\xf0\x90\xb5\x78\x26\xbd\xca\x08\x84"
    "\xe0\x41\x4e\x5e\x14\xd7\x06\x76\xb5\xfe\x07\x67\xc9\xdd\xf1\xb2\xc5\xd3\xd3\x8c\x99\x9c"
    "\xc7\x41\x67\x69",
    70);

TEST(BodyDecoding, BrotliIsShownAsText) {
  std::string want;
  for (int i = 0; i < 3; ++i)
    want +=
        "The quick brown fox jumps over the lazy dog; the dictionary of brotli knows these words. ";
  const auto shown = body(kBrotli, "br", "text/plain", false);
  EXPECT_EQ(shown.body, want);
  EXPECT_EQ(shown.note, "");
  EXPECT_EQ(body("\xff\xff\xff\xff", "br", "text/plain", false).note,
            "siqilgan ma'lumot o'qilmadi");
}

}  // namespace
}  // namespace zarnik::inspector
