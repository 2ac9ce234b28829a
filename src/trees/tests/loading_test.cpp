// The catalogue loaded from the stand-in trees (plain files and a bundle),
// what it reports, its model lists, the shared meshes made from it, and the
// start-up of the trees plugin in an app.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "asset_bundle/asset_bundle.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/testing/bundle.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/material.hpp"
#include "planet/world_data.hpp"
#include "standins/trees.hpp"
#include "support.hpp"
#include "trees/catalogue.hpp"
#include "trees/lighting.hpp"
#include "trees/meshes.hpp"
#include "trees/plugin.hpp"

namespace tree_models {
namespace {

namespace fs = std::filesystem;
using trees_test::Installation;

constexpr const char* SUMMARY = "[tree_models] caricati 21 modelli GLB; impostor 64² × 21 layer, ~447 KB";

// What one load produced: the catalogue beside its report lines in the order they arrived, so a
// test can compare the whole report and notice an extra line as well as a lost one.
struct Loaded {
  TreeModelCatalogue catalogue;
  std::vector<std::string> lines;
};

Loaded load(const vfs::Vfs& mount) {
  Loaded l;
  // The callback gets a view, and emplace_back builds a string from it, so the lines stay valid
  // after load_catalogue returns, whatever buffer they came from.
  l.catalogue = load_catalogue(mount, TREE_MODEL_SPECS, [&](std::string_view line) { l.lines.emplace_back(line); });
  return l;
}

// Whether any level-0 texel of layer i has coverage.
bool layer_covered(const TreeModelCatalogue& c, std::size_t i) {
  // Layers lie one after another, each IMPOSTOR_LAYER_BYTES long, so layer i begins at that
  // multiple. Nothing here checks i, which must be below the number of layers.
  const std::uint8_t* layer = c.impostor_pixels.data() + IMPOSTOR_LAYER_BYTES * i;
  // A texel is four bytes with coverage last, so k visits bytes 3, 7, 11 and so on. The limit 64 *
  // 64 * 4 = 16384 is the end of level 0, before the smaller levels that fill the rest of the
  // layer.
  for (std::size_t k = 3; k < 64 * 64 * 4; k += 4) {
    if (layer[k] > 0) return true;
  }
  return false;
}

TEST(TreeCatalogue, TheStandInsLoadWholeWithFoliageBarkAndPictures) {
  Installation inst;
  kelvo::testing::CwdGuard cwd;
  // The mount is given no bundle, so the catalogue's files are looked up from the working
  // directory, which must be the installation's root before load runs.
  fs::current_path(inst.root());
  const Loaded l = load(vfs::Vfs{});
  EXPECT_EQ(l.lines, (std::vector<std::string>{SUMMARY}));
  const TreeModelCatalogue& c = l.catalogue;
  ASSERT_EQ(c.models.size(), 21u);
  // Levels 64, 32, 16, 8, 4, 2 and 1 texels wide hold 5461 texels, at 4 bytes 21844 a layer; 21
  // layers make 458724 bytes, the 447 whole KB of the summary.
  EXPECT_EQ(c.impostor_pixels.size(), 458'724u);
  EXPECT_EQ(c.impostor_layers, 21u);
  for (std::size_t i = 0; i < c.models.size(); ++i) {
    SCOPED_TRACE(TREE_MODEL_SPECS[i].file);
    const TreeModel& m = c.models[i];
    ASSERT_FALSE(m.positions.empty());
    // The import scales by height, so top minus bottom is 1 whatever the size in the file. The
    // bottom itself need not be 0, as model 4 shows below.
    EXPECT_NEAR(m.bounds_max.y - m.bounds_min.y, 1.0f, 1e-5f);
    const bool live = TREE_MODEL_SPECS[i].kind == TreeKind::Live;
    const auto leaves = std::count_if(m.foliage.begin(), m.foliage.end(), [](float f) { return f > 0.0f; });
    const auto wood = std::count_if(m.foliage.begin(), m.foliage.end(), [](float f) { return f == 0.0f; });
    // Leaves appear exactly on the live rows. Wood is wanted on both kinds, which also shows that
    // an atlas was read: without one the import marks each vertex as foliage.
    EXPECT_EQ(leaves > 0, live);
    EXPECT_GT(wood, 0);
    if (live) {
      EXPECT_EQ(*std::max_element(m.foliage.begin(), m.foliage.end()), TREE_MODEL_SPECS[i].evergreen ? 0.5f : 1.0f);
      // Sway grows as ((h - 0.3) / 0.7) squared over the relative height h, so passing 0.5 takes a
      // foliage vertex above 0.3 + 0.7 * 0.707, about 0.8 of the height.
      EXPECT_GT(*std::max_element(m.sway.begin(), m.sway.end()), 0.5f);
    }
    EXPECT_TRUE(layer_covered(c, i));
  }
  // Not every model stands on y = 0.
  EXPECT_LT(c.models[4].bounds_min.y, -0.01f);
}

// A row that fails must not shift the rows after it, since lists, layers and meshes refer to
// models by index. Rows 5 and 16 are broken here, one by absence and one by content.
TEST(TreeCatalogue, AMissingModelIsReportedAndKeepsItsPlace) {
  Installation inst;
  fs::remove(inst.root() / "assets/models/nature/trees/SM_Env_Tree_Round_03.glb");
  // A file that is no model fails the same way.
  ASSERT_TRUE(kelvo::write_file_atomic(inst.root() / "assets/models/nature/trees/SM_Env_Tree_Dead_02.glb",
                                       std::string_view("not a model")));
  kelvo::testing::CwdGuard cwd;
  fs::current_path(inst.root());
  const Loaded l = load(vfs::Vfs{});
  // Errors come in row order, ahead of the summary. That still says 21 models and the same size,
  // because a failed row keeps an empty model and a blank layer instead of being dropped.
  EXPECT_EQ(l.lines, (std::vector<std::string>{"[tree_models] ERRORE nel caricare SM_Env_Tree_Round_03",
                                               "[tree_models] ERRORE nel caricare SM_Env_Tree_Dead_02", SUMMARY}));
  const TreeModelCatalogue& c = l.catalogue;
  ASSERT_EQ(c.models.size(), 21u);
  EXPECT_TRUE(c.models[5].positions.empty());
  EXPECT_EQ(c.models[5].bounds_max, glm::vec3(0.0f));
  EXPECT_FALSE(layer_covered(c, 5));
  const auto layer5 = c.impostor_pixels.begin() + IMPOSTOR_LAYER_BYTES * 5;
  EXPECT_TRUE(std::all_of(layer5, layer5 + IMPOSTOR_LAYER_BYTES, [](std::uint8_t b) { return b == 0; }));
  // The models around it are where they were.
  for (std::size_t i : {4u, 6u, 15u, 17u}) EXPECT_TRUE(layer_covered(c, i)) << i;
  // Row 5 stays in the common list and row 16 in the dead one: sorting goes by the table of
  // specifications, not by what loaded, so code that picks from these lists can meet an empty
  // model.
  EXPECT_EQ(c.common, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c.dead, (std::vector<std::uint16_t>{15, 16, 17, 18}));
}

// Splits the files between two places: a bundle with the atlas and the models but one, and a
// directory with just the remaining model. A complete load then needs both, the disk filling in
// for what the bundle lacks.
TEST(TreeCatalogue, ABundleServesTheDirectReadsAndTheAssetServerAlike) {
  Installation inst;
  std::vector<kbundle::FileEntry> entries;
  for (const std::string_view stem : standins::trees::model_stems()) {
    if (stem == "SM_Env_Tree_Thin_02") continue;  // read from the disk below
    const fs::path rel = fs::path("assets") / standins::trees::MODEL_DIR / (std::string(stem) + ".glb");
    auto bytes = kelvo::read_file(inst.root() / rel);
    ASSERT_TRUE(bytes);
    // The key is the normalised path beginning with assets, the same relative path the file has in
    // a plain installation, so one name finds it in either place.
    entries.push_back({vfs::normalize_path(rel), std::move(*bytes)});
  }
  auto atlas = kelvo::read_file(inst.root() / "assets" / standins::trees::ATLAS_PATH);
  ASSERT_TRUE(atlas);
  // The atlas bytes are copied, not moved like the models', because the last check compares them
  // with what the reader returns.
  entries.push_back({vfs::normalize_path(fs::path("assets") / standins::trees::ATLAS_PATH), *atlas});
  kelvo::testing::TempDir packed("kelvo-trees-bundle");
  ASSERT_TRUE(kelvo::testing::write_bundle(packed / "assets.bundle", entries));
  auto bundle = vfs::Bundle::open(packed / "assets.bundle", std::nullopt);
  ASSERT_TRUE(bundle) << bundle.error().chain();
  const vfs::Vfs mount{std::move(*bundle), std::nullopt};

  // Only the model left out of the bundle on the disk, elsewhere.
  kelvo::testing::TempDir disk("kelvo-trees-disk");
  fs::create_directories(disk / "assets" / standins::trees::MODEL_DIR);
  fs::copy_file(inst.root() / "assets" / standins::trees::MODEL_DIR / "SM_Env_Tree_Thin_02.glb",
                disk / "assets" / standins::trees::MODEL_DIR / "SM_Env_Tree_Thin_02.glb");
  kelvo::testing::CwdGuard cwd;
  fs::current_path(disk.path());
  const Loaded l = load(mount);
  // A model that was not found would add an error line, so the lone summary shows that bundle and
  // disk together served the 21 rows.
  EXPECT_EQ(l.lines, (std::vector<std::string>{SUMMARY}));
  // The atlas came from the bundle: bark is told from leaves.
  const auto& f = l.catalogue.models[0].foliage;
  EXPECT_TRUE(std::count(f.begin(), f.end(), 0.0f) > 0);
  EXPECT_TRUE(layer_covered(l.catalogue, 10));

  // The material's texture path, through the asset server's reader.
  const asset_bundle::BundleAssetReader reader(&mount);
  // The disk directory has no atlas, so equality with the packed bytes shows that the material's
  // path reaches the entry inside the bundle.
  auto r = reader.read(trees::ATLAS_ASSET);
  ASSERT_TRUE(r);
  auto bytes = (*r)->read_to_end();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, *atlas);
}

TEST(TreeCatalogue, RowsSortIntoTheirLists) {
  TreeModelCatalogue c;
  // Lists hold row numbers, the same that index models and layers. With the real table the groups
  // share out its rows without overlap: 7 + 2 + 6 + 4 + 1 and the stump make 21.
  categorise(TREE_MODEL_SPECS, c);
  EXPECT_EQ(c.common, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c.large, (std::vector<std::uint16_t>{7, 8}));
  EXPECT_EQ(c.evergreen, (std::vector<std::uint16_t>{9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(c.dead, (std::vector<std::uint16_t>{15, 16, 17, 18}));
  EXPECT_EQ(c.large_dead, (std::vector<std::uint16_t>{19}));
  EXPECT_EQ(c.stump, 20);
  // Evergreen before large; a dead row's evergreen flag means nothing; no
  // stump row leaves the stump at 0.
  const TreeModelSpec odd[] = {{"a", TreeKind::Dead, false, false},
                               {"b", TreeKind::Live, true, true},
                               {"c", TreeKind::Dead, true, false}};
  TreeModelCatalogue o;
  categorise(odd, o);
  EXPECT_EQ(o.evergreen, (std::vector<std::uint16_t>{1}));
  EXPECT_TRUE(o.large.empty());
  EXPECT_EQ(o.dead, (std::vector<std::uint16_t>{0, 2}));
  // Zero is also a real row, here the dead tree a, so a stump of 0 does not by itself tell whether
  // the table had one.
  EXPECT_EQ(o.stump, 0);
}

}  // namespace
}  // namespace tree_models

namespace trees {
namespace {

namespace fs = std::filesystem;
using trees_test::Installation;
using tree_models::TreeModel;

// The card is two upright quads crossing at the middle of the bounds, both as wide as the larger
// of width and depth. Here x spans 0.8 around 0.1 and z only 0.4 around 0, so the second quad is
// widened to z from -0.4 to 0.4. This matches the impostor picture, which spans the wider extent
// too; a narrower quad would squeeze it.
TEST(TreeMeshes, CardsSpanTheWiderExtentWithTheirLayerAndSway) {
  TreeModel m;
  m.bounds_min = {-0.3f, 0.0f, -0.2f};
  m.bounds_max = {0.5f, 1.0f, 0.2f};
  m.evergreen = true;
  const engine::render::Mesh card = card_mesh(m, 9);
  const std::vector<glm::vec3> corners = {{-0.3f, 0, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, {-0.3f, 1, 0},
                                          {0.1f, 0, -0.4f}, {0.1f, 0, 0.4f}, {0.1f, 1, 0.4f}, {0.1f, 1, -0.4f}};
  ASSERT_EQ(card.positions.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(card.positions[i][k], corners[i][k], 1e-6f) << i;
    EXPECT_EQ(card.colors[i], glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(card.normals[i], glm::vec3(0, 1, 0));
    // The second texture coordinate carries data, not a picture position: x is the impostor layer,
    // y the sway, 0 at the foot and 1 at the top.
    EXPECT_EQ(card.uv1[i], glm::vec2(9.0f, card.positions[i].y > 0.5f ? 1.0f : 0.0f));
  }
  // v runs downwards: the bottom left corner has v = 1 and the top right v = 0, since the
  // picture's first row is its top.
  EXPECT_EQ(card.uv0[0], glm::vec2(0, 1));
  EXPECT_EQ(card.uv0[2], glm::vec2(1, 0));
  EXPECT_EQ(*card.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(card.forms, CARD_FORM) << "drawn by the card's side of the shader alone";
  m.evergreen = false;
  EXPECT_EQ(card_mesh(m, 3).colors[0], glm::vec4(0, 1, 1, 1));
  // A model that did not import: a card 0.0001 wide and 0 tall at the origin.
  const engine::render::Mesh none = card_mesh(TreeModel{}, 5);
  // The width has a floor, so bounds of zero size still give two separate columns of corners; the
  // height has none.
  EXPECT_FLOAT_EQ(none.positions[1].x - none.positions[0].x, 0.0001f);
  EXPECT_EQ(none.positions[2].y, 0.0f);
}

TEST(TreeMeshes, ModelMeshesCarryTheirSwayAndFoliageAndTheirEstimate) {
  TreeModel m;
  m.positions.assign(1000, glm::vec3(0.0f));
  m.positions[7] = {1.0f, 2.0f, 3.0f};
  m.normals.assign(1000, glm::vec3(0, 1, 0));
  m.uvs.assign(1000, glm::vec2(0.25f, 0.75f));
  m.sway.assign(1000, 0.0f);
  m.sway[7] = 0.6f;
  m.foliage.assign(1000, 0.5f);
  m.indices.assign(3000, 0);
  const engine::render::Mesh mesh = model_mesh(m);
  // A vertex counts 12 bytes each for position and normal, 8 for each of two texture coordinates
  // and 16 for the colour, 56 together. 1000 vertices and 3000 indices of 4 bytes give 56000 +
  // 12000.
  EXPECT_EQ(mesh_gpu_bytes(mesh), 68'000u);
  EXPECT_EQ(mesh.uv1[7], glm::vec2(0.0f, 0.6f));
  EXPECT_EQ(mesh.colors[7], glm::vec4(1, 1, 1, 0.5f));
  EXPECT_EQ(mesh.uv0[7], glm::vec2(0.25f, 0.75f));
  EXPECT_EQ(mesh.forms, MODEL_FORM) << "drawn by the model's side of the shader alone";
  const engine::render::Aabb box = bounds_of(mesh);
  EXPECT_EQ(box.center, glm::vec3(0.5f, 1.0f, 1.5f));
  // Without vertices there is no smallest or largest corner to take, so the box must come out as
  // zero and not as leftover limits.
  const engine::render::Aabb empty = bounds_of(model_mesh(TreeModel{}));
  EXPECT_EQ(empty.center, glm::vec3(0.0f));
  EXPECT_EQ(empty.half_extents, glm::vec3(0.0f));
}

// What the renderer is told of the tree material: its two forms in the
// meshes' bit order, the sway's reach, and the fade's start as the distance
// within which a tree is drawn without the fade, only where the fade runs
// outwards from it.
TEST(TreeMaterialForms, TheFadesStartBoundsTheUnfadedForm) {
  engine::render::Material m;
  const glm::vec4 wind{1.0f, 0.0f, 0.0f, 0.5f};
  fit_render_forms(m, wind, {110.0f, 220.0f, 0.5f, 0.0f});
  ASSERT_EQ(m.forms.size(), 2u);
  // A form constant is a single bit and its place in the material's list is that bit's number, so
  // countr_zero turns the mesh's flag into the index of its define. Reordering the list without
  // the constants would draw meshes with the wrong form.
  EXPECT_EQ(m.forms[std::countr_zero(MODEL_FORM)], "TREE_MODEL");
  EXPECT_EQ(m.forms[std::countr_zero(CARD_FORM)], "TREE_CARD");
  ASSERT_TRUE(m.near_form);
  EXPECT_EQ(m.near_form->within, 110.0f);
  EXPECT_EQ(m.near_form->define, "TREE_UNFADED");
  EXPECT_FLOAT_EQ(*m.vertex_reach, sway_reach(wind, {110.0f, 220.0f, 0.5f, 0.0f}));
  const struct {
    const char* what;
    glm::vec4 lod;
  } no_near[] = {
      {"a fade that runs inwards", {220.0f, 110.0f, 0.5f, 0.0f}},
      {"a fade of no width", {110.0f, 110.0f, 0.5f, 0.0f}},
      {"a start that is not a number", {std::nanf(""), 220.0f, 0.5f, 0.0f}},
      {"an end that is not a number", {110.0f, std::nanf(""), 0.5f, 0.0f}},
  };
  for (const auto& c : no_near) {
    // The same material is fitted again and again, so a near form left by an earlier call must be
    // cleared and the forms replaced, not appended. Comparisons with a NaN are false, which is why
    // both ends are tried.
    fit_render_forms(m, wind, c.lod);
    EXPECT_FALSE(m.near_form) << c.what;
    EXPECT_EQ(m.forms.size(), 2u) << c.what;
  }
}

// The trees plugin in an app over the stand-in installation, as the game
// starts: this process's mount, its catalogue and the planet's share are set
// here for the first time.
TEST(TreesStartUp, CatalogueMaterialMeshesThenThePlanetsShare) {
  // The catalogue and the planet's share outlive an app, so this test can observe their first
  // setting only in a process where nothing has set them.
  if (tree_models::tree_model_catalogue() || planet::tree_catalogue()) GTEST_SKIP() << "needs a process of its own";
  Installation inst;
  kelvo::testing::CwdGuard cwd;
  fs::current_path(inst.root());
  kelvo::testing::LogCapture log("kelvo_game::plugins::trees");
  ::testing::internal::CaptureStderr();
  engine::App app;
  asset_bundle::register_source(app);
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{});
  app.insert_resource(net::Settings{});
  app.add_plugins(TreesPlugin{});
  struct Seen {
    bool catalogue = false, planet = false, meshes = false;
  } seen;
  // Records the state before Startup: the catalogue is already there, while the share and the
  // meshes made from it are still to come.
  app.add_systems(engine::PreStartup, engine::system([&seen](engine::Res<planet::TreeModelMeshes> m) {
                    seen.catalogue = tree_models::tree_model_catalogue() != nullptr;
                    seen.planet = planet::tree_catalogue() != nullptr;
                    seen.meshes = !m->meshes.empty();
                  }));
  // The start-up schedules run within the first update, so this one call takes the app from
  // PreStartup to finished meshes.
  app.update(std::chrono::milliseconds(16));
  // The catalogue's report: bare lines on standard error, no time stamp and
  // no level in front, and none of it in the log.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The summary must be a whole line, either the first or one after a line break, which rules out
  // any prefix in front of it.
  EXPECT_TRUE(err.starts_with(std::string(tree_models::SUMMARY) + "\n") ||
              err.contains("\n" + std::string(tree_models::SUMMARY) + "\n"))
      << err;
  EXPECT_FALSE(log.contains("[tree_models]")) << log.text();
  EXPECT_TRUE(seen.catalogue);
  EXPECT_FALSE(seen.planet);
  EXPECT_FALSE(seen.meshes);

  const auto& meshes = *app.world().resource<planet::TreeModelMeshes>();
  EXPECT_EQ(meshes.meshes.size(), 21u);
  EXPECT_EQ(meshes.bounds.size(), 21u);
  EXPECT_EQ(meshes.cards.size(), 21u);
  EXPECT_GT(meshes.gpu_bytes, 0u);
  const planet::TreeCatalogue* share = planet::tree_catalogue();
  ASSERT_TRUE(share);
  EXPECT_EQ(share->thin, (std::vector<std::uint16_t>{9, 10, 11, 12, 13, 14}));
  EXPECT_TRUE(share->models[9].thin);
  EXPECT_TRUE(share->models[7].large);
  EXPECT_EQ(log.count(fmt::format("[alberi] 21 mesh-modello condivise + altrettanti cartoncini, ~{} KB VRAM (instancing)",
                                  meshes.gpu_bytes / 1024)),
            1u);

  // The material: creation values, and the pictures as a 21-layer array.
  const auto* handle = app.world().resource<materials::TreeMaterialHandle>();
  ASSERT_TRUE(handle);
  const auto* material = app.world().resource<engine::Assets<engine::render::Material>>()->get(handle->handle);
  ASSERT_TRUE(material);
  const engine::render::MaterialTexture* pictures = nullptr;
  for (const auto& t : material->textures) {
    // Textures are found by binding number, taken from the material's own member, so the check
    // does not depend on their order in the list.
    if (t.binding == materials::binding<&materials::TreeMaterial::impostor>()) pictures = &t;
  }
  ASSERT_TRUE(pictures);
  const engine::render::Image* array = app.world().resource<engine::Assets<engine::render::Image>>()->get(pictures->image);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->dimension, engine::render::ImageDimension::D2Array);
  EXPECT_EQ(array->depth_or_layers, 21u);
  // Halving 64 down to 1 gives seven levels. The catalogue's bytes are already ordered layer by
  // layer with the levels inside, so the image takes them unchanged.
  EXPECT_EQ(array->mip_levels, 7u);
  EXPECT_EQ(array->data, tree_models::tree_model_catalogue()->impostor_pixels);

  // Again: nothing more.
  log.clear();
  const auto first = meshes.meshes.front();
  ASSERT_TRUE(engine::run_once(app.world(), [](engine::ResMut<engine::Assets<engine::render::Mesh>> m,
                                               engine::ResMut<planet::TreeModelMeshes> t) {
    build_model_meshes(std::move(m), std::move(t));
  }));
  // A second build that made new meshes would put other handles here or lengthen the list beyond
  // 21; the cleared log shows it reports nothing either.
  EXPECT_EQ(app.world().resource<planet::TreeModelMeshes>()->meshes.front(), first);
  EXPECT_EQ(app.world().resource<planet::TreeModelMeshes>()->meshes.size(), 21u);
  EXPECT_TRUE(log.lines().empty());
}

// Runs build_model_meshes by itself, with the mesh assets and the resource it fills but without
// the plugin that would load a catalogue. It has to leave the list empty, say so once and set no
// share for the planet.
TEST(TreesStartUp, WithoutTheCatalogueThereAreNoSharedMeshes) {
  if (tree_models::tree_model_catalogue()) GTEST_SKIP() << "needs a process of its own";
  kelvo::testing::LogCapture log("kelvo_game::plugins::trees");
  engine::App app;
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{});
  app.init_asset<engine::render::Mesh>();
  app.init_resource<planet::TreeModelMeshes>();
  app.add_systems(engine::Startup, engine::system<build_model_meshes>());
  app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(app.world().resource<planet::TreeModelMeshes>()->meshes.empty());
  EXPECT_EQ(log.count("[alberi] modelli non pronti allo Startup: nessuna mesh condivisa"), 1u);
  EXPECT_FALSE(planet::tree_catalogue());
}

}  // namespace
}  // namespace trees
