#pragma once
// The terrain material, made once at start-up: the standard material (rough,
// opaque, lit) extended by the grass extension, whose shader samples a baked
// volume of value noise instead of evaluating noise analytically per pixel.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"
#include "materials/farm.hpp"
#include "materials/fog.hpp"
#include "planet/resources.hpp"
#include "planet/shell.hpp"

namespace planet {

// The terrain's place among the opaque draws: after everything that stands
// on it (trees, buildings, units, crops, rivers), so the ground they cover is
// never shaded only to be drawn over; the opaque order is nearest first, and
// the ground's nearest chunk lies under the eye, before every object. The sky
// dome, behind everything, comes after it (sky::DOME_DRAW_RANK).
inline constexpr std::int32_t TERRAIN_DRAW_RANK = 1;

// 128 x 128 x 128 texels of one 8-bit channel (x fastest, then y, then z):
// trilinear value noise on a wrapped 64-cell lattice, 2 texels a cell, so it
// tiles on all three axes under repeat addressing. The same bytes on every
// start and every machine.
engine::render::Image noise_texture();

// The terrain's standard-material values.
engine::render::StandardMaterial terrain_standard();

// Start-up: the noise volume and the terrain material with its twins;
// inserts TerrainMaterial, TerrainFogTwins, TerrainPlotlessTwins and
// TerrainDetailFreeTwins.
void setup_material(engine::ResMut<engine::Assets<engine::render::Material>> materials,
                    engine::ResMut<engine::Assets<engine::render::Image>> images, engine::Commands commands);

// What is known of where a drawn chunk's land lies (world space): the box of
// its mesh, once the renderer has measured it (at the end of the frame that
// spawned it), and the shell its build gave. Each bounds the land alone; the
// two together bound it tighter.
struct ChunkBounds {
  std::optional<engine::render::Aabb> box;
  std::optional<ChunkShell> shell;
};

// Whether the ground detail can show on some drawn chunk: one of the eyes
// nearer than `range` to a chunk's bounds (a little farther, for the
// rounding of the shader's distance), or a chunk of which neither is known
// yet. With no eye nothing is ruled out.
bool ground_detail_in_reach(std::span<const glm::vec3> eyes, std::span<const ChunkBounds> chunks, float range);

// The 3-D cameras, each with its perspective projection where it has one.
using TerrainCameras = engine::Query<const engine::GlobalTransform&, const engine::render::PerspectiveProjection*,
                                     engine::With<engine::render::Camera3d>>;
using PrimaryWindows = engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>>;
using ChunkMeshes = engine::Query<const engine::render::Mesh3d&, const engine::GlobalTransform&>;

// What a camera can see of the world, somewhat more than the renderer's own
// cull lets through (its projection may be jittered by a fraction of a
// pixel, and it takes its shape from the window): a frustum a little wider
// and taller, with the window's or the projection's aspect, whichever is
// wider. `window_aspect` 0 for no window.
engine::render::PerspectiveProjection generous_projection(const engine::render::PerspectiveProjection& projection,
                                                          float window_aspect);
// That wider projection's frustum, as `camera` holds it.
engine::render::Frustum generous_frustum(const engine::GlobalTransform& camera,
                                         const engine::render::PerspectiveProjection& projection, float window_aspect);

// The bounds of the drawn chunks some camera may see: those whose box is in
// some camera's generous frustum, all of them while a camera has no
// perspective projection, and each whose box is not known yet.
std::vector<ChunkBounds> chunks_in_view(const ChunkStore& store, const RenderSet& drawn,
                                        const engine::render::MeshBounds* bounds, TerrainCameras& cameras,
                                        PrimaryWindows& windows, ChunkMeshes& meshes);

// PostUpdate, after the transforms: the terrain program leaves the ground
// detail out (materials::GROUND_DETAIL_OUT_OF_REACH) while every drawn
// chunk in view lies beyond its reach from every 3-D camera, where it would
// add exactly nothing, and takes it back as soon as one comes within it. The
// material changes only when that answer does.
void fit_ground_detail(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                       std::optional<engine::Res<TerrainMaterial>> terrain,
                       std::optional<engine::Res<engine::render::MeshBounds>> bounds, TerrainCameras cameras,
                       PrimaryWindows windows, ChunkMeshes meshes,
                       engine::ResMut<engine::Assets<engine::render::Material>> materials);

// How the fog of war falls on the drawn land as a whole.
enum class FogCover : std::uint8_t {
  Mixed,  // somewhere across a disc's soft edge, or not known
  Clear,  // every chunk wholly within one disc's clear core: the veil adds nothing
  Hidden  // every chunk wholly beyond every disc: the veil is whole everywhere
};

// The cover of the chunks' shells under the block's discs. An edge a little
// wider than the discs' own is Mixed, for the rasteriser's rounding; so are a
// disabled block, no chunk and a chunk without a shell.
FogCover fog_cover(const materials::FogUniform& fog, std::span<const std::optional<ChunkShell>> shells);

// The fog block a material carries (nothing without a whole one).
std::optional<materials::FogUniform> fog_block_of(const engine::render::Material& m);

// The material `twin` is to be: `terrain` with the one definition `define`
// (FOG_OF_WAR_CLEAR or FOG_OF_WAR_HIDDEN) and not the other.
engine::render::Material fog_twin(const engine::render::Material& terrain, std::string_view define);
// `terrain` (or one of its fog twins) without the farm plots' loop.
engine::render::Material plotless_twin(const engine::render::Material& terrain);
// `terrain` (or one of its other twins) without the ground detail.
engine::render::Material detail_free_twin(const engine::render::Material& terrain);

// Where a chunk's land lies against the terminator, as the terrain shader's
// night tint falls on it: wholly past the dim band (Night: the tint is the
// whole colour, and the lighting under it adds nothing), wholly before it
// (Day: the tint adds nothing), or across it or not known (Mixed).
enum class Daylight : std::uint8_t { Mixed, Night, Day };
Daylight daylight_of(const glm::vec3& sun_dir, const std::optional<ChunkShell>& shell);

// The terrain material's forms a chunk takes (`Material::forms`, through
// the chunk's `MaterialForms`): TERRAIN_NIGHT and TERRAIN_DAY.
inline constexpr std::uint32_t NIGHT_FORM = 1u << 0;
inline constexpr std::uint32_t DAY_FORM = 1u << 1;

// PostUpdate, after the terrain material's writers: each drawn chunk takes
// the form its land's daylight (under the material's sun) calls for, or
// none; its `MaterialForms` changes only when that does.
void fit_chunk_daylight(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                        std::optional<engine::Res<TerrainMaterial>> terrain,
                        engine::Res<engine::Assets<engine::render::Material>> materials,
                        engine::Query<engine::Mut<engine::render::MaterialForms>> chunk_forms,
                        engine::Commands commands);

// The farm plots' block a material carries (nothing without a whole one).
std::optional<materials::FieldsUniform> fields_block_of(const engine::render::Material& m);

// Whether some plot of the block may paint a point of `box` (world space),
// as the terrain shader's loop paints it: a plot's rectangle covers every
// point whose offset from its centre lies within its half sizes along its
// tangent and its bitangent, whatever its height (the rectangle's prism).
// Plots with a negative half size paint nothing. A plot that holds a value
// that is not finite is taken to reach everywhere: its turn of the loop
// could change the colour or the roughness even where it covers nothing.
bool plots_reach(const materials::FieldsUniform& fields, const engine::render::Aabb& box);

// Which plots of the block may paint a point of `box`, each as plots_reach
// finds it: bit i for the block's plot i, of the first 64 the shader reads.
// Where a plot or the box holds a value that is not finite, every one of
// them.
std::uint64_t plots_reaching(const materials::FieldsUniform& fields, const engine::render::Aabb& box);

// The block of only the plots whose bits `plots` holds, in the block's
// order: the loop over it gives, wherever the others cover nothing, the
// colour and the roughness the whole block's gives, bit for bit.
materials::FieldsUniform only_plots(const materials::FieldsUniform& fields, std::uint64_t plots);

// PostUpdate, after the ground detail is fitted (the writers of the terrain
// material run in Update): the twins take the terrain material's blocks,
// images and definitions, and each drawn chunk still in one of the terrain's
// materials (the benchmark's and the debug views' replacements are left
// alone) is given the one its own fog cover calls for: the twin of a Clear
// or a Hidden cover, the terrain material otherwise; and of that, the
// plotless form where the chunk's measured box lies off every farm plot,
// and one holding only the plots that reach it where some of the block's
// do not (TerrainPlotSubsets). A chunk whose box is not measured yet keeps
// every plot. Where the chunk's land lies wholly beyond the ground detail's
// reach from every 3-D camera (ground_detail_in_reach), it takes that
// form's twin without the detail (TerrainDetailFreeTwins); with no camera,
// or at quality 0, it keeps the detail.
void fit_chunk_materials(engine::Res<ChunkStore> store, engine::Res<RenderSet> drawn,
                         std::optional<engine::Res<TerrainMaterial>> terrain,
                         std::optional<engine::Res<TerrainFogTwins>> twins,
                         std::optional<engine::Res<TerrainPlotlessTwins>> plotless,
                         std::optional<engine::Res<TerrainDetailFreeTwins>> detail_free,
                         std::optional<engine::ResMut<TerrainPlotSubsets>> subsets,
                         std::optional<engine::Res<engine::render::MeshBounds>> bounds, ChunkMeshes meshes,
                         TerrainCameras cameras,
                         engine::Query<engine::Mut<engine::render::MeshMaterial3d>> chunk_materials,
                         engine::ResMut<engine::Assets<engine::render::Material>> materials);

}  // namespace planet
