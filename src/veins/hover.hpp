#pragma once
// Pointing at a vein: every frame the vein whose rocks lie under the pointer
// (the nearest rock mesh in view; nothing else blocks or counts, not even the
// hill in front) goes into `HoveredVein`, and a small panel beside the
// pointer names its ore and amount. The rocks are small and few and stand
// apart, a few pixels each from afar: where the pointer meets no rock, a
// vein answers over the whole patch its rocks lie in, and a few pixels
// around it, as a player points at "those rocks". The panel ignores the
// pointer itself, and a panel of the interface over the rock does not hide
// the vein.

#include <optional>
#include <string>

#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "veins/registry.hpp"

namespace game::veins {

// Marker of the one popover entity.
struct VeinPopover {};

// Start-up: the hidden popover, on the panel skin.
void setup_popover(engine::Res<hud::Skins> skins, engine::Commands commands);

// The vein of the nearest rock mesh in view along the ray; other meshes are
// not tested at all.
std::optional<VeinId> vein_along(const engine::World& world, const engine::render::Ray& ray);

// How many pixels beside a patch the pointer may be and still point at it.
inline constexpr double PATCH_REACH_PIXELS = 8.0;

// The vein of the nearest drawn patch whose ground the ray meets within its
// rocks' disc, widened by `reach` radians as seen along the ray (what a hand
// misses by); none when the ray passes every patch by.
std::optional<VeinId> patch_along(engine::World& world, const engine::render::Ray& ray, double reach);

// "Iron\n1200 units": the ore's name (empty for a vein not generated) and
// the amount `lookup` gives.
std::string popover_text(const VeinRegistry& registry, VeinId id);

// Every frame (it casts against the world's meshes): `HoveredVein`, then the
// popover shown 14 px right of and below the pointer, or hidden.
void vein_hover(engine::World& world);

}  // namespace game::veins
