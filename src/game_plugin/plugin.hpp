#pragma once
// The game plugin: the client's screen state machine and the state of the
// current session. Its build registers `AppState` (starting at `Login`, with
// state-scoped entities), `Session`, the screen and game-feature plugins that
// exist, `ViewReport` and `UiModal`, and its systems.

#include "game/launch.hpp"
#include "game/session.hpp"
#include "game/view.hpp"
#include "kelvo/engine/app.hpp"

namespace game {

struct GamePlugin {
  void build(engine::App& app);
};

}  // namespace game
