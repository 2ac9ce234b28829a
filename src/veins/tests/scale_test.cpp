// The scale factors from the environment: the number syntax, the defaults for
// whatever is not a number, and the first answer kept for the process.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/testing/env.hpp"
#include "veins/scale.hpp"

namespace game::veins {
namespace {

// The whole text has to be a number, so a blank at either end or an unfinished exponent rejects
// it. Size is no reason to reject: 1e39 is above the largest float and becomes infinity, and 1e-50
// is below the smallest and becomes 0.
TEST(ScaleSettings, TheUsualDecimalSyntaxAndNothingElse) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    std::optional<float> want;  // none: not a number, the default applies
  };
  const Case cases[] = {
      {"0.8", 0.8f},       {"2", 2.0f},          {"-2", -2.0f},       {"+1.5", 1.5f},     {"1e1", 10.0f},
      {"1E-2", 0.01f},     {"5.", 5.0f},         {".25", 0.25f},      {"0", 0.0f},        {"inf", inf},
      {"-Infinity", -inf}, {"1e39", inf},        {"1e-50", 0.0f},
      {"", std::nullopt},  {" 0.8", std::nullopt}, {"0.8 ", std::nullopt}, {"abc", std::nullopt},
      {"0x10", std::nullopt}, {"0x1p3", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt}, {"--1", std::nullopt}, {"1,5", std::nullopt},
      {"infinit", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<float> got = parse_scale(c.text);
    // Stops the test on a mismatch, so *c.want below holds a value whenever got does.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want) << '"' << c.text << '"';
    }
  }
  // NaN is unequal even to itself, so it cannot be a row of the table and is checked with isnan.
  ASSERT_TRUE(parse_scale("NaN"));
  EXPECT_TRUE(std::isnan(*parse_scale("NaN")));
}

TEST(ScaleSettings, TheEnvironmentGivesTheValueOrTheDefault) {
  kelvo::testing::ScopedEnv env("KELVO_VEIN_ROCK_SCALE");
  env.unset();
  EXPECT_EQ(scale_from_env("KELVO_VEIN_ROCK_SCALE", 1.0f), 1.0f);
  // The last entry is a single byte that is not valid UTF-8.
  for (const char* unusable : {"", "letters", " 2", "\xff"}) {
    env.set(unusable);
    EXPECT_EQ(scale_from_env("KELVO_VEIN_ROCK_SCALE", 1.0f), 1.0f) << unusable;
  }
  env.set("-2");
  EXPECT_EQ(scale_from_env("KELVO_VEIN_ROCK_SCALE", 1.0f), -2.0f) << "used as it is";
}

// The variable must be set before the first equip_scale() call, since that call fixes the answer:
// the later 7 has no effect.
TEST(ScaleSettings, TheFirstReadHoldsForTheProcess) {
  kelvo::testing::ScopedEnv env("KELVO_EQUIP_SCALE", "3");
  const float first = equip_scale();
  EXPECT_EQ(first, 3.0f) << "nothing else in this process reads it";
  env.set("7");
  EXPECT_EQ(equip_scale(), first);
  // Compared only with itself, as the test sets no value for it.
  EXPECT_EQ(unit_scale(), unit_scale());
}

}  // namespace
}  // namespace game::veins
