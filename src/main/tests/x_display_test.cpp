// The virtual displays the end-to-end runs draw on.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kelvo/testing/x_display.hpp"

namespace {

// Runs that start at the same moment (a test run starts many) each get a
// display of their own: two games on one display take each other's keys and
// pictures, and the runs wait for what never comes. Each display has its own
// size here, so that a name that leads to another run's server shows.
TEST(XDisplay, DisplaysStartedTogetherAreEachTheirOwn) {
  constexpr int RUNS = 8;
  std::vector<std::future<std::unique_ptr<kelvo::testing::XDisplay>>> starting;
  for (int k = 0; k < RUNS; ++k)
    starting.push_back(std::async(std::launch::async, [k] {
      return std::make_unique<kelvo::testing::XDisplay>(320 + 8 * k, 200);
    }));
  std::vector<std::unique_ptr<kelvo::testing::XDisplay>> displays;
  for (auto& s : starting) displays.push_back(s.get());
  std::set<std::string> names;
  for (int k = 0; k < RUNS; ++k) {
    const kelvo::testing::XDisplay& x = *displays[k];
    ASSERT_TRUE(x.ready()) << x.ready().error().chain();
    names.insert(x.name());
    const auto size = x.xdotool({"getdisplaygeometry"});
    ASSERT_TRUE(size) << x.name() << ": " << size.error().chain();
    EXPECT_EQ(*size, fmt::format("{} 200\n", 320 + 8 * k)) << x.name();
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(RUNS));
}

}  // namespace
