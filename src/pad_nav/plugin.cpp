#include "pad_nav/plugin.hpp"

#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "pad_nav/navigation.hpp"

namespace input::pad_nav {

namespace {

namespace ui = engine::ui;

// Places one overlay node, when exactly one carries its marker; the size and
// place are written hidden or not.
template <class Q>
void place(Q& nodes, glm::vec2 top_left, float size, bool visible) {
  auto one = nodes.single();
  if (!one) return;
  auto [node, visibility] = *one;
  node->left = ui::px(top_left.x);
  node->top = ui::px(top_left.y);
  node->width = ui::px(size);
  node->height = ui::px(size);
  *visibility = visible ? engine::Visibility::Visible : engine::Visibility::Hidden;
}

}  // namespace

void spawn_overlay(engine::Commands commands) {
  auto circle = [&](float size, float border, ui::Color ink, ui::Color fill, int z, auto marker) {
    ui::Node n{.position_type = ui::PositionType::Absolute, .border = ui::UiRect::all(ui::px(border))};
    if (size > 0.0f) n.width = n.height = ui::px(size);
    commands.spawn(n, ui::BorderColor{ink}, ui::BackgroundColor{fill}, ui::BorderRadius::all(ui::percent(50)),
                   ui::ZIndex{z}, ui::Pickable::ignore(), engine::Visibility::Hidden, marker);
  };
  circle(18, 2, ui::Color::srgba(1.0f, 1.0f, 1.0f, 0.85f), ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.25f), 50, Crosshair{});
  circle(44, 2, ui::Color::srgba(0.4f, 1.0f, 0.55f, 0.95f), ui::TRANSPARENT, 49, TargetRing{});
  circle(0, 1.5f, ui::Color::srgba(0.4f, 1.0f, 0.5f, 0.9f), ui::Color::srgba(0.3f, 1.0f, 0.5f, 0.08f), 48,
         RadiusCircle{});
}

void update_overlay(engine::Res<InputState> input, engine::Res<PadRadius> radius, engine::Res<PadTarget> target,
                    std::optional<engine::Res<engine::ui::UiScale>> ui_scale,
                    std::optional<engine::Res<game::UiModal>> modal,
                    std::optional<engine::Res<engine::State<game::AppState>>> state,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<Crosshair>>
                        crosshair,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<TargetRing>>
                        ring,
                    engine::Query<engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>, engine::With<RadiusCircle>>
                        circle) {
  const bool in_world = state && game::in_world((*state)->get());
  const bool show = in_world && input->gamepad && input->crosshair && !(modal && (*modal)->open);
  // The pointer, the target and the circle's radius are window pixels; the
  // crosshair and the ring keep their own size in UI px around them.
  const glm::vec2 window_p = input->pointer.value_or(glm::vec2(0.0f));
  const glm::vec2 p = ui::window_to_ui(ui_scale, window_p);
  place(crosshair, p - glm::vec2(9.0f), 18.0f, show);
  const glm::vec2 c = ui::window_to_ui(ui_scale, target->screen.value_or(window_p));
  place(ring, c - glm::vec2(22.0f), 44.0f, show && target->entity && !radius->active);
  const float r = ui::window_to_ui(ui_scale, radius->radius);
  place(circle, p - glm::vec2(r), 2.0f * r, show && radius->active);
}

void PadNavPlugin::build(engine::App& app) {
  app.init_resource<PadFocus>();
  app.init_resource<PadRadius>();
  app.init_resource<PadTarget>();
  app.add_message<ambient_audio::sfx::PlayVoiceSfx>();
  app.add_systems(engine::Startup, engine::system<spawn_overlay>());
  // After this frame's input is read; the focus after the interface's own
  // pointer picking, so the focused node's state stands for the frame. A
  // circle released this frame is centred where the snap left the pointer.
  app.add_systems(engine::PreUpdate, engine::chain<snap_pointer, radius_select, ui_focus_nav>()
                                         .after(InputSet::Read)
                                         .after(engine::ui::UiSystems::Focus));
  app.add_systems(engine::Update, engine::system<update_overlay>());
}

}  // namespace input::pad_nav
