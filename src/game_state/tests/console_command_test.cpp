// Handlers match console commands by their index, so the order of the
// variants is part of the message.
#include "game_state/console_command.hpp"

#include <gtest/gtest.h>

namespace game {
namespace {

TEST(ConsoleCommand, TagsFollowTheFixedOrder) {
  using C = ConsoleCommand;
  struct Case {
    C command;
    std::uint8_t tag;
  };
  const Case cases[] = {
      {{C::Walkable{}}, 0},  {{C::Weather{1.1f}}, 1}, {{C::WeatherReset{}}, 2}, {{C::Sky{}}, 3},
      {{C::Layer{}}, 4},     {{C::Foliage{}}, 8},     {{C::Preset{}}, 9},       {{C::Date{3, 22}}, 10},
      {{C::Place{}}, 13},    {{C::Bind{}}, 14},       {{C::Mine{}}, 16},        {{C::SpawnAt{}}, 17},
      {{C::CoordsAt{}}, 18}, {{C::Lut{}}, 20},        {{C::Guild{}}, 21},       {{C::Balance{}}, 22},
      {{C::Admin{}}, 23},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.tag(), c.tag);
  const C date{C::Date{3, 22}};
  ASSERT_NE(date.get_if<C::Date>(), nullptr);
  EXPECT_EQ(date.get_if<C::Date>()->day, 22u);
  EXPECT_EQ(date.get_if<C::Sky>(), nullptr);
}

}  // namespace
}  // namespace game
