#pragma once
// The tree model catalogue: the 21 imported models in model order, the model
// lists the planet picks from, and the baked impostor pixels. One value for
// the process, set once at start-up and never changed: chunk builds and the
// felling read it from outside the frame systems, so it is not a resource.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planet/world_data.hpp"
#include "trees/impostor.hpp"
#include "trees/models.hpp"

namespace vfs {
struct Vfs;
}

namespace tree_models {

inline constexpr std::string_view ATLAS_FILE = "assets/textures/PolygonFantasyKingdom_Texture_01_A.png";

struct TreeModelCatalogue {
  std::vector<TreeModel> models;          // a model that did not import is empty
  std::vector<std::uint16_t> common;      // living, neither evergreen nor large
  std::vector<std::uint16_t> large;       // living and large
  std::vector<std::uint16_t> evergreen;   // living and evergreen
  std::vector<std::uint16_t> dead;        // dead, not large
  std::vector<std::uint16_t> large_dead;  // dead and large
  std::vector<std::uint8_t> impostor_pixels;
  std::uint32_t impostor_size = IMPOSTOR_SIZE;
  std::uint32_t impostor_layers = 0;
  std::uint32_t impostor_mips = IMPOSTOR_MIPS;
  std::uint16_t stump = 0;
};

// Sorts the rows into the catalogue's five lists and finds the stump (0 when
// no row is one). An evergreen row is never large; a dead row's evergreen
// flag means nothing.
void categorise(std::span<const TreeModelSpec> entries, TreeModelCatalogue& out);

// The atlas decoded from PNG bytes, as 8-bit RGB; nothing when they do not decode.
std::optional<TreeAtlas> decode_atlas(std::span<const std::uint8_t> bytes);

// The whole catalogue through `mount`: the atlas, every model (a failed one
// reported through `report` with its line, its slot kept empty), the lists
// and the impostors. `report` receives each line meant for the log,
// the summary last, without its line end.
TreeModelCatalogue load_catalogue(const vfs::Vfs& mount, std::span<const TreeModelSpec> entries,
                                  const std::function<void(std::string_view)>& report);
// "[tree_models] caricati {} modelli GLB; impostor {}² × {} layer, ~{} KB".
std::string summary_line(const TreeModelCatalogue& catalogue);

// The process's catalogue: set once (later values are dropped), then read
// from any thread; nothing while it is not set.
void set_tree_model_catalogue(TreeModelCatalogue catalogue);
const TreeModelCatalogue* tree_model_catalogue();

// What the planet's chunk builds read of it: the flags of each model and the
// lists they pick live and winter models from.
planet::TreeCatalogue planet_share(const TreeModelCatalogue& catalogue);

}  // namespace tree_models
