#pragma once
// The composite editor's farm plot: a flat quad whose fragment stage calls
// the terrain's own `farm_surface_at` (`plot_preview.frag`) with the same
// rectangle in world units, so the preview is the plot the game paints.

#include "materials/declare.hpp"
#include "materials/farm.hpp"

namespace materials {

struct PlotPreviewExt {
  FieldRect rect;

  static constexpr MaterialType type{.module = "farm", .name = "PlotPreviewExt", .fragment = "plot_preview.frag"};
  static constexpr auto members() {
    return std::tuple{
        uniform("rect", &PlotPreviewExt::rect, 100,
                "Il campo mostrato, in coordinate del mondo della scena dell'editor, come un `FieldRect` del "
                "terreno."),
    };
  }
};

}  // namespace materials
