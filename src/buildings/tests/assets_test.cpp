// Loading the buildings' assets: every kind ends up with one description,
// read from its file or, when the file is missing or not a description,
// the kind's code fallback with a warning; the footprints come from the same
// files; the ghost and construction materials are see-through and lit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "buildings/assets.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/ui/color.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace game::buildings {
namespace {

namespace fs = std::filesystem;
using protocol::BuildingKind;

// An app whose working directory is a fresh folder. Members are destroyed in reverse order: the
// app first, then the environment and directory guards, and the temporary folder last, once
// nothing above still uses it.
struct AssetsApp {
  kelvo::testing::TempDir dir{"kelvo-bld-assets"};
  kelvo::testing::CwdGuard cwd;
  // Unset for the test, so that a value on the developer's machine can't change the atlas folder
  // checked below.
  kelvo::testing::ScopedEnv atlas_env{"KELVO_ATLAS_DIR", std::nullopt};
  engine::App app;
  AssetsApp() {
    fs::create_directories(dir / "assets/composites");
    // The loader's warnings name relative paths such as assets/composites/town_hall.json, so the
    // working directory has to be the folder that holds assets.
    fs::current_path(dir.path());
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{(dir / "assets").string()});
    app.init_resource<engine::Assets<engine::render::Material>>();
    // Startup systems run in the first update, not here, which leaves a test time to write its
    // files between construction and `run`.
    app.add_systems(engine::Startup, engine::system<setup_building_assets>());
  }
  // Call it after the files are written and the log capture is in place. The reference points into
  // the app's world and lasts no longer than the app.
  const BuildingAssets& run() {
    app.update(std::chrono::milliseconds(16));
    const BuildingAssets* a = app.world().resource<BuildingAssets>();
    EXPECT_NE(a, nullptr);
    return *a;
  }
};

// Null unless the description has exactly one part and that part is a model, so a fallback with
// anything extra fails too.
const ::composite::ModelPart* only_model(const ::composite::CompositeDef& d) {
  if (d.parts.size() != 1) return nullptr;
  return std::get_if<::composite::ModelPart>(&d.parts[0].kind);
}

TEST(BuildingAssets, AnEmptyCompositesFolderGivesEveryKindItsFallback) {
  AssetsApp a;
  // Created before `run`, since the warnings are logged during the loading.
  kelvo::testing::LogCapture log("kelvo_game::game::buildings");
  const BuildingAssets& assets = a.run();
  ASSERT_EQ(assets.composites.size(), 12u);
  // One warning for each of the twelve kinds, since the folder holds no file at all.
  EXPECT_EQ(log.count("non caricato"), 12u) << log.text();
  EXPECT_TRUE(log.contains("warning assets/composites/town_hall.json non caricato (")) << log.text();
  EXPECT_TRUE(log.contains("); uso il fallback in codice")) << log.text();
  for (const auto& [kind, def] : assets.composites) {
    SCOPED_TRACE(protocol::building_file_name(kind));
    EXPECT_EQ(def.name, protocol::building_file_name(kind));
    EXPECT_EQ(def.version, 1u);
    EXPECT_TRUE(def.slots.empty());
    if (kind == BuildingKind::Warehouse || kind == BuildingKind::House) {
      const ::composite::ModelPart* m = only_model(def);
      ASSERT_NE(m, nullptr);
      // The house's model is at index 1 and the warehouse's at 0.
      EXPECT_EQ(m->model, FALLBACK_MODELS[kind == BuildingKind::House ? 1 : 0]);
      EXPECT_FALSE(def.parts[0].parent);
    } else {
      EXPECT_TRUE(def.parts.empty()) << "a kind without its file draws nothing";
    }
    // Neither an empty description nor one with a model alone yields a footprint.
    EXPECT_TRUE(assets.footprints.at(kind).empty());
  }
  const ::composite::PartDef& warehouse = assets.composites.at(BuildingKind::Warehouse).parts[0];
  EXPECT_EQ(warehouse.translation, (::composite::Vec3{-0.75f, -0.15f, 0.75f}));
  EXPECT_EQ(warehouse.scale, (::composite::Vec3{0.6f, 0.6f, 0.6f}));
  EXPECT_EQ(assets.composites.at(BuildingKind::House).parts[0].scale, (::composite::Vec3{0.5f, 0.5f, 0.5f}));
  // Only the warehouse and house fallbacks name a model, one each; the ten empty kinds add none.
  ASSERT_EQ(assets.models.size(), 2u);
  const BuildingAtlas* atlas = a.app.world().resource<BuildingAtlas>();
  ASSERT_TRUE(atlas && atlas->atlas);
  // The default folder, relative to the working directory, as the variable is unset.
  EXPECT_EQ(atlas->atlas->dir(), fs::path("assets/atlas"));
}

TEST(BuildingAssets, AReadableFileIsUsedAndOneThatIsNotJsonFallsBack) {
  AssetsApp a;
  ::composite::CompositeDef house = ::composite::CompositeDef::new_document();
  // Differs from the kind's file name, so the comparison below shows that the file's own name is
  // kept.
  house.name = "my house";
  ::composite::PartDef box;
  box.scale = {6, 5, 6};
  // A collider and no model: it gives the house one footprint entry and can't be confused with the
  // code fallback, which is a model.
  box.kind = ::composite::ColliderPart{};
  house.parts.push_back(box);
  ASSERT_TRUE(::composite::save(a.dir / "assets/composites/house.json", house));
  // Present but unparsable, which has to end as a missing file does: a warning and the fallback.
  ASSERT_TRUE(kelvo::write_file_atomic(a.dir / "assets/composites/warehouse.json", std::string_view("{ not json")));
  kelvo::testing::LogCapture log("kelvo_game::game::buildings");
  const BuildingAssets& assets = a.run();
  EXPECT_EQ(assets.composites.at(BuildingKind::House), house);
  EXPECT_EQ(assets.footprints.at(BuildingKind::House).size(), 1u) << "footprints read from the same files";
  ASSERT_NE(only_model(assets.composites.at(BuildingKind::Warehouse)), nullptr);
  // Ten kinds have no file and the warehouse's can't be parsed; only the house loads.
  EXPECT_EQ(log.count("non caricato"), 11u) << log.text();
  EXPECT_TRUE(log.contains("warehouse.json non caricato")) << log.text();
}

TEST(BuildingAssets, GhostAndConstructionMaterialsAreSeeThroughAndLit) {
  AssetsApp a;
  const BuildingAssets& assets = a.run();
  const auto& store = *a.app.world().resource<engine::Assets<engine::render::Material>>();
  struct Case {
    const char* what;
    // Refers to the handle inside `assets`, so the table must not outlive the app.
    const engine::Handle<engine::render::Material>& handle;
    glm::vec4 srgb;
    glm::vec3 emissive;
  };
  const Case cases[] = {
      {"valid", assets.valid_material, {0.35f, 1.0f, 0.55f, 0.4f}, {0.1f, 0.6f, 0.2f}},
      {"invalid", assets.invalid_material, {1.0f, 0.25f, 0.2f, 0.4f}, {0.7f, 0.08f, 0.05f}},
      {"construction", assets.construction_material, {1.0f, 0.82f, 0.2f, 0.55f}, {0.55f, 0.4f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::render::Material* m = store.get(c.handle);
    ASSERT_NE(m, nullptr);
    const engine::render::StandardMaterial& s = m->standard;
    EXPECT_EQ(s.alpha_mode, engine::render::AlphaMode::Blend);
    EXPECT_FALSE(s.unlit);
    EXPECT_EQ(s.cull_mode, engine::render::CullMode::Back);
    // The material stores its base colour in linear light while the table is in sRGB, hence the
    // conversion. Alpha is no colour channel and is compared as it stands.
    EXPECT_NEAR(engine::ui::linear_to_srgb(s.base_color.x), c.srgb.x, 1e-4f);
    EXPECT_NEAR(engine::ui::linear_to_srgb(s.base_color.y), c.srgb.y, 1e-4f);
    EXPECT_NEAR(engine::ui::linear_to_srgb(s.base_color.z), c.srgb.z, 1e-4f);
    EXPECT_FLOAT_EQ(s.base_color.w, c.srgb.w);
    EXPECT_EQ(s.emissive, glm::vec4(c.emissive, 1.0f));
  }
  // Two equal handles would give a valid and an invalid ghost the same look.
  EXPECT_NE(assets.valid_material.id(), assets.invalid_material.id());
}

}  // namespace
}  // namespace game::buildings
