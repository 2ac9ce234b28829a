// The two lists that add the game's plugins keep their rule: `GamePlugin`'s
// places are the closed thirteen, in the order of `GamePlugin::Place`; every
// other plugin is a row of the feature table, `GamePlugin` once among them;
// and no plugin is in both (the app would end on the second add, in the
// middle of the game's start).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "features.hpp"
#include "game_plugin/plugin.hpp"

namespace {

using game::GamePlugin;

TEST(FeatureTable, EachPluginIsInOneListAndThePlacesStayClosed) {
  // Where each plugin name is found: "table" or "place".
  std::map<std::string_view, std::vector<std::string>> found;
  for (const game_app::FeatureRow& row : game_app::feature_table()) found[row.plugin].push_back("table");
  for (const GamePlugin::PlaceEntry& entry : GamePlugin::places()) found[entry.plugin].push_back("place");
  for (const auto& [plugin, lists] : found) {
    EXPECT_EQ(lists.size(), 1u) << plugin << " is added from " << testing::PrintToString(lists);
  }

  // The game mode itself is a row; its places are not.
  EXPECT_EQ(found["game::GamePlugin"], std::vector<std::string>{"table"});

  // One entry per place, in the places' own order, and no place beyond them.
  const auto places = GamePlugin::places();
  ASSERT_EQ(places.size(), static_cast<std::size_t>(GamePlugin::Place::PathDebug) + 1);
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(places[i].place), i) << places[i].plugin;
    EXPECT_NE(places[i].add, nullptr) << places[i].plugin;
  }
  for (const game_app::FeatureRow& row : game_app::feature_table()) EXPECT_NE(row.add, nullptr) << row.plugin;
}

TEST(FeatureTable, NamesAreThePluginTypes) {
  // The names are what the rows and places add, written by the compiler: a
  // row cannot claim one plugin and add another.
  struct Case {
    std::string_view plugin;
    bool in_table;
  };
  const Case cases[] = {
      {"input::InputPlugin", true},
      {"console::ConsolePlugin", true},
      {"chat::ChatPlugin", true},
      {"plugins::borders::BordersPlugin", true},
      {"game::GamePlugin", true},
      {"game::buildings::BuildingsPlugin", false},
      {"game::login::LoginPlugin", false},
      {"game::path_debug::PathDebugPlugin", false},
  };
  for (const Case& c : cases) {
    bool table = false;
    bool place = false;
    for (const auto& row : game_app::feature_table()) table |= row.plugin == c.plugin;
    for (const auto& entry : GamePlugin::places()) place |= entry.plugin == c.plugin;
    EXPECT_EQ(table, c.in_table) << c.plugin;
    EXPECT_EQ(place, !c.in_table) << c.plugin;
  }
}

}  // namespace
