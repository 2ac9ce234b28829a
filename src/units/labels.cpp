/*
 * Keeps screen labels in step with the goods that units carry, joined by the unit entity stored in
 * `CarryLabel`. `sync_carry_labels` compares carrying units with labelled ones through sorted
 * lists, then spawns and despawns the difference. `update_carry_labels` projects a point above the
 * unit, writes the text and collects the boxes of the labels it shows. `stack_labels` separates
 * those boxes, and a second pass over the same query writes the corners back. That pass needs the
 * query to yield labels in the same order both times.
 */
#include "units/labels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "hud/layers.hpp"
#include "kelvo/engine/ui/scale.hpp"

namespace game::units {

namespace {

namespace ui = engine::ui;

// The comparisons are strict: boxes whose sides merely touch do not overlap, and a vertical
// distance of exactly `LABEL_GAP` is enough. `stack_labels` leaves just that distance, so a moved
// label clears the one it was moved above.
bool overlaps(glm::vec2 a, glm::vec2 a_size, glm::vec2 b, glm::vec2 b_size) {
  return a.x < b.x + b_size.x && b.x < a.x + a_size.x && a.y < b.y + b_size.y + LABEL_GAP &&
         b.y < a.y + a_size.y + LABEL_GAP;
}

}  // namespace

// The result is indexed like `boxes`, whatever order the labels are placed in. Two 60 by 18 boxes
// at (100, 200) and (110, 195): the first is lower and stays, the second overlaps it and moves to
// y = 200 - 18 - 1 = 181.
std::vector<glm::vec2> stack_labels(std::span<const LabelBox> boxes) {
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Screen y grows downwards, so the larger y comes first. The stable sort keeps labels with the
  // same corner in input order, which makes their stacking repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (boxes[a].at.y != boxes[b].at.y) return boxes[a].at.y > boxes[b].at.y;
    return boxes[a].at.x < boxes[b].at.x;
  });
  std::vector<glm::vec2> out(boxes.size());
  std::vector<std::size_t> placed;
  placed.reserve(boxes.size());
  for (std::size_t i : order) {
    glm::vec2 at = boxes[i].at;
    // Each move goes above a placed label, so at most one move per label.
    for (std::size_t moves = 0; moves <= placed.size(); ++moves) {
      // Compares with the final places in `out`, not with the corners asked for, since a placed
      // label may itself have moved.
      const auto over = std::find_if(placed.begin(), placed.end(), [&](std::size_t j) {
        return overlaps(at, boxes[i].size, out[j], boxes[j].size);
      });
      if (over == placed.end()) break;
      // An overlap means this label's bottom edge plus the gap lies below the other's top, so the
      // move goes upwards. Later moves go higher still, so a label once cleared is not met again.
      at.y = out[*over].y - boxes[i].size.y - LABEL_GAP;
    }
    out[i] = at;
    placed.push_back(i);
  }
  return out;
}

glm::vec2 label_size_guess(std::string_view text) {
  // Thirteen-pixel text: about 7.5 px a character and a line of 16, with the
  // label's padding of 4 and 1.
  return {8.0f + 7.5f * static_cast<float>(text.size()), 18.0f};
}

std::string carry_text(const protocol::Stock& carried) {
  if (carried.entries.empty()) return {};
  const protocol::StockEntry& first = carried.entries.front();
  const std::string_view name = protocol::resource_display_name(first.resource);
  if (carried.entries.size() == 1) return fmt::format("{} {}", first.amount, name);
  // Counts the further entries, not their amounts: three entries starting with 12 Wood give "12
  // Wood +2".
  return fmt::format("{} {} +{}", first.amount, name, carried.entries.size() - 1);
}

glm::vec3 label_anchor(glm::vec3 t) {
  // At the centre the length is zero and the inverse infinite, so the test below returns the point
  // unchanged. For (0, 0, 100) the inverse is 0.01 and the anchor (0, 0, 101.2).
  const float inv = 1.0f / glm::length(t);
  if (!(std::isfinite(inv) && inv > 0.0f)) return t;
  return t + 1.2f * t * inv;
}

void sync_carry_labels(engine::Commands commands, engine::Query<engine::Entity, const Unit&> units,
                       engine::Query<engine::Entity, const CarryLabel&> labels) {
  std::vector<engine::Entity> labelled;
  for (auto [label, link] : labels) labelled.push_back(link.unit);
  // Sorted because the membership test below is a binary search; the same holds for `carrying`
  // further down.
  std::sort(labelled.begin(), labelled.end());
  std::vector<engine::Entity> carrying;
  for (auto [e, unit] : units) {
    if (unit.record.carried.entries.empty()) continue;
    carrying.push_back(e);
    if (std::binary_search(labelled.begin(), labelled.end(), e)) continue;
    ui::Node node;
    node.position_type = ui::PositionType::Absolute;
    node.padding = ui::UiRect::axes(ui::px(4), ui::px(1));
    // Starts hidden and without text, because its place and words come from `update_carry_labels`.
    commands.spawn(CarryLabel{e}, ui::Pickable::ignore(), ui::GlobalZIndex{hud::WORLD_LABEL_LAYER}, node, ui::Text{},
                   ui::TextFont{.font_size = 13.0f},
                   ui::TextColor{ui::Color::srgba(1.0f, 0.95f, 0.7f, 1.0f)},
                   ui::BackgroundColor{ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.5f)}, engine::Visibility::Hidden);
  }
  std::sort(carrying.begin(), carrying.end());
  // Units that carry nothing now, and units that are gone.
  for (auto [label, link] : labels) {
    // `carrying` was built from the units that exist now, so one missing entry covers both an
    // empty load and a vanished unit.
    if (!std::binary_search(carrying.begin(), carrying.end(), link.unit)) commands.despawn(label);
  }
}

void update_carry_labels(camera::PointerWindows windows, camera::PointerCameras cameras,
                         engine::Query<const Unit&, const engine::Transform&, const engine::Visibility&> units,
                         engine::Query<engine::Entity, const CarryLabel&, engine::Mut<engine::ui::Node>,
                                       engine::Mut<engine::ui::Text>, engine::Mut<engine::Visibility>,
                                       const engine::ui::ComputedNode*, engine::Without<Unit>>
                             labels,
                         std::optional<engine::Res<engine::ui::UiScale>> ui_scale) {
  // Without a camera every label keeps what it shows.
  if (cameras.is_empty()) return;
  const std::optional<glm::vec2> size = camera::window_size(windows);
  // The first camera the query yields, whatever it is marked; one without a
  // window has no viewport to project into yet.
  std::optional<engine::render::CameraView> view;
  for ([[maybe_unused]] auto [camera3d, transform, projection] : cameras) {
    if (size) view = camera::window_view(transform, projection, *size);
    break;
  }
  // The shown labels beside their units, then stacked where they meet.
  std::vector<engine::Entity> shown;
  std::vector<LabelBox> boxes;
  for (auto [label, link, node, text, visibility, laid_out] : labels) {
    auto hide = [&visibility] { *visibility = engine::Visibility::Hidden; };
    const auto unit = units.get(link.unit);
    if (!unit) {
      hide();
      continue;
    }
    const auto& [u, transform, own] = *unit;
    // Hides rather than despawns: removing labels is left to `sync_carry_labels`.
    if (u.record.carried.entries.empty() || !view) {
      hide();
      continue;
    }
    const std::optional<glm::vec2> at = engine::render::world_to_viewport(*view, label_anchor(transform.translation));
    // Far units are hidden by their movement: their labels go with them.
    if (!at || own == engine::Visibility::Hidden) {
      hide();
      continue;
    }
    text->value = carry_text(u.record.carried);
    *visibility = engine::Visibility::Visible;
    // A label without a computed size yet would count as a zero-sized box in the stacking, so its
    // size is guessed from the text just written. A computed size is brought to UI px by the
    // inverse scale factor.
    const glm::vec2 size = laid_out && laid_out->size.x > 0.0f ? laid_out->size * laid_out->inverse_scale_factor
                                                                : label_size_guess(text.read().value);
    shown.push_back(label);
    // The offset is added after the conversion, so it stays 8 and -6 UI px at any interface scale.
    boxes.push_back({ui::window_to_ui(ui_scale, *at) + LABEL_OFFSET, size});
  }
  const std::vector<glm::vec2> places = stack_labels(boxes);
  std::size_t next = 0;
  // `shown` and `places` follow the order of the first pass, so one index walks both. Labels
  // hidden above do not match and keep their former corner.
  for (auto [label, link, node, text, visibility, laid_out] : labels) {
    if (next == shown.size()) break;
    if (label != shown[next]) continue;
    node->left = ui::px(places[next].x);
    node->top = ui::px(places[next].y);
    ++next;
  }
}

// Selects by the component alone, so hidden labels go as well.
void clear_carry_labels(engine::Commands commands, engine::Query<engine::Entity, engine::With<CarryLabel>> labels) {
  for (engine::Entity e : labels) commands.despawn(e);
}

}  // namespace game::units
