/*
 * Checks the status text against a table of application states, each combined with a session, a
 * loading report and the single-player flag.
 */
#include <gtest/gtest.h>

#include "game/status.hpp"

namespace game {
namespace {

TEST(StatusLine, SaysWhatTheClientDoesAndWhyTheLastConnectionEnded) {
  // Covers three kinds of progress line: rivers finished with a count, the fine grid at 3 of 6
  // faces, and the steps left at their defaults, which read as still under way.
  protocol::ServerMsg::ServerLoading half;
  half.rivers = {true, 41, 0};
  half.nav_fine = {false, 3, 6};
  const Session none_dropped;
  Session dropped;
  dropped.last_error = "espulso: spam";
  const LoadStatus none;
  LoadStatus reported;
  reported.progress = half;
  // The pointers refer to the locals above, which outlive the table. Most rows carry a dropped
  // session on purpose: its error may show in the main menu but not while connecting, loading or
  // playing.
  struct Case {
    AppState state;
    const Session* session;
    const LoadStatus* load;
    bool single_player;
    std::string text;
  } cases[] = {
      {AppState::Connecting, &dropped, &none, true, "Connecting…"},
      {AppState::Loading, &dropped, &none, true, "Loading the world…"},
      {AppState::Loading, &dropped, &reported, true,
       "Loading the world…\nRivers ready (41 nearby cells)\nGenerating veins…\nTerrain nav (fine grid): 3/6 faces\n"
       "Building coarse grid + quadtree…"},
      {AppState::InGame, &dropped, &reported, true, ""},
      {AppState::Login, &dropped, &none, true, "The single-player server did not start (the log says why)"},
      {AppState::Login, &none_dropped, &none, false,
       "The menus are not built yet: start the game with --sp for a single-player world"},
      {AppState::MainMenu, &dropped, &none, true,
       "Disconnected: espulso: spam — The menus are not built yet: start the game with --sp for a single-player "
       "world"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.state, *c.session, *c.load, c.single_player), c.text) << static_cast<int>(c.state);
}

}  // namespace
}  // namespace game
