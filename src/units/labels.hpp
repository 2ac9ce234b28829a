#pragma once
// Carried-goods labels: a unit carrying goods shows, beside it on the screen,
// the amount and name of its first goods and "+n" for the further kinds. One
// system spawns a label for every carrying unit and despawns labels whose
// unit carries nothing or is gone; the next places each label by the
// projection, through the first camera there is, of a point 1.2 units above
// its unit and rewrites its text every
// frame, hiding it (never despawning it) while the unit is hidden, off the
// view or behind the camera; labels that would cover one another are stacked.
// Leaving the game removes them all. The labels lie under every panel of the
// interface, as the units they hang by do.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "camera/pointer.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/protocol/stock.hpp"
#include "units/registry.hpp"

namespace game::units {

// On label entities only: the unit whose goods the label shows.
struct CarryLabel {
  engine::Entity unit;
};

// "12 Wood", or "5 Clay +1" with a second kind; empty for no goods.
std::string carry_text(const protocol::Stock& carried);
// The point the label hangs by: 1.2 units above the unit, away from the
// planet's centre (the unit's own point when it has no direction).
glm::vec3 label_anchor(glm::vec3 unit_translation);
// The label's top-left corner beside the projected anchor, in UI px.
inline constexpr glm::vec2 LABEL_OFFSET{8.0f, -6.0f};

// A shown label: its top-left corner beside its unit and its size, UI px.
struct LabelBox {
  glm::vec2 at{0.0f};
  glm::vec2 size{0.0f};
};
// Kept between two labels stacked one over the other.
inline constexpr float LABEL_GAP = 1.0f;
// The places of the labels, those that would lie one over the other stacked:
// taken from the lowest on the screen up (then left to right), a label that
// would cover one placed before it moves up above that one. Two units side
// by side show "10 Wood" over "10 Wood", never one text through the other
// ("110 Wood").
std::vector<glm::vec2> stack_labels(std::span<const LabelBox> boxes);
// The size of a label not laid out yet, from its text.
glm::vec2 label_size_guess(std::string_view text);

void sync_carry_labels(engine::Commands commands, engine::Query<engine::Entity, const Unit&> units,
                       engine::Query<engine::Entity, const CarryLabel&> labels);

void update_carry_labels(camera::PointerWindows windows, camera::PointerCameras cameras,
                         engine::Query<const Unit&, const engine::Transform&, const engine::Visibility&> units,
                         engine::Query<engine::Entity, const CarryLabel&, engine::Mut<engine::ui::Node>,
                                       engine::Mut<engine::ui::Text>, engine::Mut<engine::Visibility>,
                                       const engine::ui::ComputedNode*, engine::Without<Unit>>
                             labels,
                         std::optional<engine::Res<engine::ui::UiScale>> ui_scale);

void clear_carry_labels(engine::Commands commands, engine::Query<engine::Entity, engine::With<CarryLabel>> labels);

}  // namespace game::units
