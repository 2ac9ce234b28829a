#include "game_state/state.hpp"

namespace game {

bool no_modal(engine::Res<UiModal> modal) { return !modal->open; }

}  // namespace game
