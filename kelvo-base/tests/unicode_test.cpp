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

// What shows nothing (or breaks the line) goes from names and chat lines;
// what shows stays, whatever its script.
TEST(Unicode, InvisibleCharacters) {
  for (char32_t c : {U'\u0000', U'\u001f', U'\u0085', U'\u00ad', U'\u034f', U'\u061c', U'\u115f', U'\u180e',
                     U'\u200b', U'\u200c', U'\u200d', U'\u200e', U'\u2028', U'\u2029', U'\u202e', U'\u2060',
                     U'\u2066', U'\u3164', U'\ufe0f', U'\ufeff', U'\uffa0', U'\U000e0041', U'\U000e01ef'}) {
    EXPECT_TRUE(kelvo::is_invisible(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U' ', U'\u00a0', U'\u00e9', U'\u0301', U'\u3000', U'\u4e16', U'\ufffd', U'\U0001f600'}) {
    EXPECT_FALSE(kelvo::is_invisible(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(kelvo::drop_invisible("Ma\u200brio\u00ad\ufeff \u2028ok\xff"), "Mario ok\xff");
}

// Names a reader cannot tell apart compare as one; names that look
// different stay apart.
TEST(Unicode, NameKeys) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Luigi", "luigi", true},
      {"Luigi", "LUIGI", true},
      {"Mario", "Mario\u200b", true},
      {"Mario", "\u2060Ma\u00adrio\ufeff", true},
      {"Mario", "M\u200dario\u2028", true},
      {"Luigi", "\uff2c\uff55\uff49\uff47\uff49", true},  // full-width letters
      {"Jos\u00e9", "Jose\u0301", true},                          // composed and decomposed
      {"Stra\u00dfe", "STRASSE", true},                             // full case folding
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", true},    // final sigma
      {"Anna  Maria", "anna\u00a0maria", true},                     // one space between words
      {"  Ada ", "ada", true},
      {"Luigi", "Luigi2", false},
      {"Luigi", "Lu igi", false},
      {"Jos\u00e9", "Jose", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelvo::name_key(c.a) == kelvo::name_key(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(kelvo::name_key("\u200b\u3164 \u00ad"), "");
  EXPECT_EQ(kelvo::name_key("Ma\xffrio"), kelvo::name_key("ma\xffrio"));
}

}  // namespace
