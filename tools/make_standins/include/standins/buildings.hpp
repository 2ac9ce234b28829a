#pragma once
// The building stand-ins: one model per building kind at
// "models/buildings/<key>.glb", each with a "Roof" and a "Wall" material (the
// names the kinds' composites recolour) and sized like the kind's colliders,
// plus the two models the game's code fallbacks draw.

#include <array>
#include <string_view>

namespace standins::buildings {

// The kinds' keys, in the protocol's kind order.
inline constexpr std::array<std::string_view, 12> KEYS{
    "warehouse",    "house",   "town_hall", "wall_segment",     "watch_tower", "cereal_field",
    "pasture",      "orchard", "olive_grove", "vegetable_garden", "vineyard",  "fishing_pier",
};
inline constexpr std::string_view OUTHOUSE = "models/buildings/SM_Bld_Preset_Outhouse_01_Optimized.glb";
inline constexpr std::string_view HOUSE_FLOOR = "models/buildings/house/SM_Bld_House_Floor_Wood_01.glb";

}  // namespace standins::buildings
