#pragma once
// Widgets the front-end screens share so that they look alike.

#include <string>

#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace menu {

// Front-end ink, sRGB.
inline constexpr engine::ui::Color INK = engine::ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);

// A screen title as the next child of the builder's node: 26 px ink text,
// 8 px of space below it.
void spawn_title(engine::ChildSpawner& builder, std::string text);

}  // namespace menu
