#pragma once
// Model thumbnails for the gallery. At start every catalog model is queued;
// then, one model at a time, the model is loaded on a hidden stage far from
// the edited scene, framed by its own off-screen camera, captured at 128 × 128
// and saved in the cache folder. A model whose file is cached is loaded
// instead of rendered.
//
// The stage's entities are on their own render layer, seen only by the
// thumbnail camera. The scene loader adds their meshes over several frames,
// so the layer is handed down to every new descendant each frame.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <glm/vec3.hpp>

#include "editor/catalog.hpp"
#include "editor/plugin.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/transform.hpp"

namespace composite_editor {

inline constexpr unsigned THUMB_LAYER = 20;
inline constexpr std::uint32_t THUMB_SIZE = 128;
inline constexpr glm::vec3 THUMB_STAGE{1000.0f, 0.0f, 0.0f};
// Frames to wait for the model's first mesh, between framing and the
// capture, and for the captured file (the first and the last last at least
// `ThumbGen::wait_floor` of wall time too).
inline constexpr std::uint32_t THUMB_MESH_WAIT = 240;
inline constexpr std::uint32_t THUMB_SETTLE = 30;
inline constexpr std::uint32_t THUMB_FILE_WAIT = 121;

struct ThumbModel {};
struct ThumbCam {};

// Where thumbnails are kept: the cache folder below the editor's asset
// folder, and the check that a file is there (tests replace it).
struct ThumbFiles {
  std::filesystem::path cache = std::filesystem::path("assets") / ".thumbcache";
  std::function<bool(const std::filesystem::path&)> exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  };
};

// The thumbnail's asset path below the asset root (".thumbcache/…").
std::string thumb_asset(std::string_view model_path);
// The thumbnail's file in the cache folder.
std::filesystem::path thumb_file(const ThumbFiles& files, std::string_view model_path);

// A box around every mesh below `root` (as spheres of the meshes' boxes);
// none until the first mesh is there.
struct ThumbBounds {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};
// The camera pose that frames the bounds.
engine::Transform thumb_framing(const ThumbBounds& b);

void setup_thumbs(engine::Commands commands, engine::Res<Catalog> catalog, engine::ResMut<ThumbGen> gen,
                  engine::ResMut<engine::Assets<engine::render::Image>> images, std::optional<engine::Res<ThumbFiles>> files);

void thumb_gen(engine::Commands commands, engine::ResMut<ThumbGen> gen,
               engine::ResMut<engine::Assets<engine::render::Image>> images,
               std::optional<engine::Res<engine::AssetServer>> assets, std::optional<engine::Res<ThumbFiles>> files,
               std::optional<engine::ResMut<engine::render::ScreenshotRequests>> screenshots,
               engine::Query<engine::Mut<engine::render::Camera3d>, engine::Mut<engine::Transform>, engine::With<ThumbCam>> cams,
               engine::Query<const engine::Children&> children,
               engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&> meshes,
               engine::Query<const engine::render::SkinnedMesh&> skins, engine::Query<const engine::GlobalTransform&> globals,
               std::optional<engine::Res<engine::render::MeshBounds>> bounds);

void thumb_propagate_layers(engine::Commands commands, engine::Query<engine::Entity, engine::With<ThumbModel>> roots,
                            engine::Query<const engine::Children&> children,
                            engine::Query<const engine::render::RenderLayers&> layers);

}  // namespace composite_editor
