/*
 * Gives unfinished buildings their amber look and their progress bars. Tinting walks the entity
 * tree of each unfinished building and swaps material handles. The bars are split between two
 * systems that share the registry's records and meet through the building id stored in each bar:
 * sync_build_bars decides which bars exist, and update_build_bars places, fills, shows or hides
 * them. A bar is spawned hidden and empty, so it appears only once the second system has found its
 * place on the screen.
 */
#include "buildings/construction.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "composite/site.hpp"
#include "hud/layers.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/ui/scale.hpp"
#include "kelvo/engine/ui/style.hpp"
#include "kelvo/engine/ui/visual.hpp"

namespace game::buildings {

namespace ui = engine::ui;

// Walks down with its own stack instead of recursion, so a deep model costs no call depth. The
// order of visits is not fixed by the hierarchy's order, so `replaced` must not rely on it.
void paint_tree(engine::Entity root, const engine::Handle<engine::render::Material>& wanted,
                const engine::Query<const engine::Children&>& children, MaterialParts& parts,
                const std::function<void(engine::Entity)>& replaced) {
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    // Children are pushed before the material checks, because a node without a material, or one
    // already painted, can still have parts below it that need paint.
    if (const auto c = children.get(e)) stack.insert(stack.end(), (*c).begin(), (*c).end());
    auto part = parts.get(e);
    if (!part) continue;
    // Handles compare by asset: a clone of the wanted one is already right.
    if ((*part).read().handle == wanted) continue;
    (*part)->handle = wanted;
    // Reached only after a real swap, so a second walk over an unchanged tree reports nothing.
    if (replaced) replaced(e);
  }
}

// Completed buildings are skipped, not restored: nothing here gives a part its old material back.
// Parts that join an unfinished building later are caught by the next run.
void tint_construction(std::optional<engine::Res<BuildingAssets>> assets,
                       engine::Query<engine::Entity, const Building&> buildings,
                       engine::Query<const engine::Children&> children, MaterialParts parts) {
  if (!assets) return;
  const engine::Handle<engine::render::Material>& amber = (*assets)->construction_material;
  for (auto [e, b] : buildings) {
    if (!b.record.completed) paint_tree(e, amber, children, parts);
  }
}

namespace {

// The sea-level or ground radius under a site, plus `lift`.
glm::vec3 site_point(const planet::TerrainHeights& heights, const glm::dvec3& position, float lift) {
  const glm::dvec3 d = position / glm::length(position);
  const std::optional<float> h = heights.height_at(d);
  // Ground below sea level and ground with no height loaded both count as 0. With a lift of 3.6, a
  // height of 5 gives the planet's radius plus 8.6, and a height of -12 gives the radius plus 3.6.
  const float radius = (h ? std::max(*h, 0.0f) : 0.0f) + composite::PLANET_RADIUS + lift;
  return glm::normalize(glm::vec3(d)) * radius;
}

}  // namespace

// Collects the wanted ids first, then removes bars outside that set and spawns the ones still
// lacking. Without a camera the set stays empty, so every bar is removed.
void sync_build_bars(engine::Commands commands,
                     engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
                     engine::Query<engine::Entity, const BuildBar&> bars, engine::Res<planet::TerrainHeights> heights,
                     engine::Res<BuildingRegistry> registry) {
  std::unordered_set<std::uint64_t> wanted;
  const auto camera = cameras.begin();
  if (camera != cameras.end()) {
    const glm::vec3 eye = (*camera).translation();
    for (const auto& [id, r] : registry->records) {
      // Written as a negated comparison so that a progress that is not a number is skipped as
      // well.
      if (r.completed || !(r.construction_progress() > 0.0f)) continue;
      if (glm::length(site_point(*heights, r.position, 0.0f) - eye) <= BAR_RANGE) wanted.insert(id);
    }
  }
  std::unordered_set<std::uint64_t> existing;
  for (auto [e, bar] : bars) {
    if (!wanted.contains(bar.building)) {
      commands.despawn(e);
    } else {
      existing.insert(bar.building);
    }
  }
  for (const std::uint64_t id : wanted) {
    if (existing.contains(id)) continue;
    commands
        .spawn(BuildBar{id},
               ui::Node{.position_type = ui::PositionType::Absolute,
                        .width = ui::px(BAR_WIDTH),
                        .height = ui::px(8),
                        .border = ui::UiRect::all(ui::px(1))},
               ui::BorderRadius::px(3), ui::BackgroundColor{ui::Color::srgba(0, 0, 0, 0.55f)},
               ui::BorderColor{ui::Color::srgba(0, 0, 0, 0.6f)}, ui::Pickable::ignore(),
               ui::GlobalZIndex{hud::WORLD_LABEL_LAYER}, engine::Visibility::Hidden, engine::Name("build bar"))
        .with_children([](engine::ChildSpawner& bar) {
          bar.spawn(BuildBarFill{}, ui::Node{.width = ui::percent(0), .height = ui::percent(100)},
                    ui::BorderRadius::px(2), ui::BackgroundColor{ui::Color::srgba(1.0f, 0.82f, 0.2f, 1.0f)},
                    ui::Pickable::ignore());
        });
  }
}

// Both queries write Node, so the With and Without filters keep them apart: no entity can be in
// `bars` and `fills` at once.
void update_build_bars(camera::PointerWindows windows, camera::PointerCameras cameras,
                       engine::Query<const BuildBar&, engine::Mut<engine::ui::Node>, engine::Mut<engine::Visibility>,
                                     const engine::Children*>
                           bars,
                       engine::Query<engine::Mut<engine::ui::Node>, engine::With<BuildBarFill>, engine::Without<BuildBar>>
                           fills,
                       engine::Res<planet::TerrainHeights> heights, engine::Res<BuildingRegistry> registry,
                       std::optional<engine::Res<engine::ui::UiScale>> ui_scale) {
  // Without a camera every bar keeps what it shows until the next selection.
  const auto camera = cameras.begin();
  if (camera == cameras.end()) return;
  const glm::vec3 eye = std::get<1>(*camera).translation();
  // Without a window there is no view, and the loop below then hides each bar; a missing camera,
  // by contrast, has already ended the run.
  const std::optional<glm::vec2> size = camera::window_size(windows);
  const std::optional<engine::render::CameraView> view =
      size ? camera::first_camera_view(*size, cameras) : std::nullopt;
  for (auto [bar, node, visibility, below] : bars) {
    // Hiding keeps the last place and fill.
    const auto hide = [&visibility] { visibility.set_if_neq(engine::Visibility::Hidden); };
    const auto found = registry->records.find(bar.building);
    if (found == registry->records.end()) {
      hide();
      continue;
    }
    const protocol::BuildingRecord& r = found->second;
    const glm::vec3 anchor = site_point(*heights, r.position, BAR_LIFT);
    // The test for a view has to come before the projection below, which dereferences it.
    if (glm::length(anchor - eye) > BAR_RANGE || !view) {
      hide();
      continue;
    }
    const std::optional<glm::vec2> at = engine::render::world_to_viewport(*view, anchor);
    if (!at) {
      hide();
      continue;
    }
    // Centred on the anchor whatever the UI scale makes of the bar's width.
    const glm::vec2 anchor_ui = ui::window_to_ui(ui_scale, *at);
    ui::Node placed = node.read();
    // Half the bar's width to the left of the anchor: an anchor at x = 500 puts the left edge at
    // 468.
    placed.left = ui::px(anchor_ui.x - BAR_WIDTH * 0.5f);
    placed.top = ui::px(anchor_ui.y);
    node.set_if_neq(placed);
    visibility.set_if_neq(engine::Visibility::Visible);
    // In this order a progress that is not a number gives an empty bar.
    const float fill = std::min(100.0f, std::max(0.0f, 100.0f * r.construction_progress()));
    // A bar without children is still placed and shown; there is just no fill to size. A progress
    // of 0.25 makes the fill 25 percent wide.
    if (!below) continue;
    for (const engine::Entity child : *below) {
      if (auto f = fills.get(child)) {
        ui::Node n = (*f).read();
        n.width = ui::percent(fill);
        (*f).set_if_neq(n);
      }
    }
  }
}

}  // namespace game::buildings
