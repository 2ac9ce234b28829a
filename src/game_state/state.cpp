/*
 * Gates world interaction on the state of the interface and holds the world seed in one
 * process-wide atomic.
 */
#include "game_state/state.hpp"
#include "game_state/pointer.hpp"

#include <atomic>

#include "kelvo/engine/ui/components.hpp"

namespace game {

bool no_modal(engine::Res<UiModal> modal) { return !modal->open; }

// An absent resource counts as not blocking, so a world with neither resource answers true.
bool pointer_on_world(const engine::World& world) {
  const auto* over_ui = world.resource<engine::ui::PointerOverUi>();
  const UiModal* modal = world.resource<UiModal>();
  return !(over_ui && over_ui->value) && !(modal && modal->open);
}

}  // namespace game

namespace game {

namespace {
std::atomic<std::uint64_t> seed{DEFAULT_WORLD_SEED};
}

std::uint64_t world_seed() { return seed.load(std::memory_order_relaxed); }
void set_world_seed(std::uint64_t s) { seed.store(s, std::memory_order_relaxed); }

}  // namespace game
