#pragma once
// The pad's navigation: its resources, the focus, snapping and circle
// systems (navigation.hpp), and the overlay that shows, under the
// controller scheme in the world, the crosshair, the ring around the own
// unit under it and the selection circle. The overlay nodes are made once
// and only moved, sized and shown; they never take part in picking.

#include <optional>

#include "game_state/state.hpp"
#include "input/pad_nav.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace input::pad_nav {

// Markers of the three overlay nodes.
struct Crosshair {};
struct TargetRing {};
struct RadiusCircle {};

void spawn_overlay(engine::Commands commands);


void update_overlay(engine::Res<InputState> input, engine::Res<PadRadius> radius, engine::Res<PadTarget> target,
                    std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                    std::optional<engine::Res<game::UiModal>> modal,
                    std::optional<engine::Res<engine::State<game::AppState>>> state,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<Crosshair>>
                        crosshair,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<TargetRing>>
                        ring,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<RadiusCircle>>
                        circle);

struct PadNavPlugin {
  void build(engine::App& app);
};

}  // namespace input::pad_nav
