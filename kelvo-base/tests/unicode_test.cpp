#include "kelvo/base/unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, WhiteSpaceTrimAndSplit) {
  EXPECT_EQ(kelvo::trim_white_space("\u3000\t a b \u00a0\n\u2028"), "a b");
  EXPECT_EQ(kelvo::trim_white_space(" \u200b "), "\u200b");  // zero-width space is not White_Space
  EXPECT_EQ(kelvo::trim_white_space("   "), "");
  EXPECT_EQ(kelvo::split_white_space("  /ban\u2003bob  7d "), (std::vector<std::string_view>{"/ban", "bob", "7d"}));
  // Invalid bytes are ordinary characters, kept as they are.
  EXPECT_EQ(kelvo::trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(kelvo::split_white_space("a\xc3 b"), (std::vector<std::string_view>{"a\xc3", "b"}));
}

TEST(Unicode, LowerCasing) {
  EXPECT_EQ(kelvo::to_lower("Gilda DEL Nord"), "gilda del nord");
  EXPECT_EQ(kelvo::to_lower("\u00c9COLE \u0130"), "\u00e9cole i\u0307");  // full mapping grows the text
  EXPECT_EQ(kelvo::to_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(kelvo::ascii_lowercase("\u00c9A-Z"), "\u00c9a-z");
}

}  // namespace
