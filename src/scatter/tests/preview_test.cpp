// The crops' wind and sun, and the composite editor's previews in a headless
// application with scatter part entities.

#include <gtest/gtest.h>

#include <cmath>

#include "composite/components.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/testing/env.hpp"
#include "materials/crop.hpp"
#include "materials/material.hpp"
#include "scatter/crops.hpp"
#include "scatter/lighting.hpp"
#include "scatter/plugin.hpp"
#include "scatter/preview.hpp"

namespace scatter {
namespace {

using engine::Entity;
using engine::render::Material;
using engine::render::MeshMaterial3d;
using materials::CropMaterial;

// Looks the vector up through the binding of the member, so the tests name a field of CropMaterial
// and need no slot number.
glm::vec4 wind_of(const Material& m) { return materials::vec4_at(m, materials::binding<&CropMaterial::wind>()); }
glm::vec4 sun_of(const Material& m) { return materials::vec4_at(m, materials::binding<&CropMaterial::sun>()); }
glm::vec4 crop_of(const Material& m) { return materials::vec4_at(m, materials::binding<&CropMaterial::crop>()); }

// Compares with an absolute tolerance of 1e-5 per component, so expected values need at least five
// correct decimals; the index in the message tells which component is off.
void expect_near(glm::vec4 got, glm::vec4 want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

// Runs update_scatter_lighting alone, on patches spawned by hand. It inserts neither Wind nor
// GameClock: a test has to add both before the first update.
struct LightingApp {
  engine::App app;
  // Bound to the world of app, so app must stay declared above it: members are initialised in
  // declaration order.
  engine::World& w = app.world();
  LightingApp() {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{});
    app.init_asset<Material>();
    app.add_systems(engine::Update, engine::system<update_scatter_lighting>());
  }
  // The rotation goes into ScatterMesh and no Transform is spawned, so the lighting has to take
  // the patch's turn from that component. The material handle is moved into the entity, which then
  // holds it.
  Entity patch(glm::quat rotation) {
    auto h = w.resource_untracked<engine::Assets<Material>>()->add(patch_material(crop_kind("wheat"), 0.0f, {}));
    return w.spawn(ScatterMesh{rotation}, MeshMaterial3d{std::move(h)});
  }
  // Dereferences the lookup unchecked, so call it only for an entity whose material is still in
  // the store.
  const Material& material(Entity e) {
    return *w.resource<engine::Assets<Material>>()->get(w.get<MeshMaterial3d>(e)->handle);
  }
};

TEST(CropLighting, WindInThePatchFrameAndTheSunOfTheClock) {
  const float s45 = std::sqrt(0.5f);
  // Quaternions are written w first, so {s45, 0, s45, 0} is +90 degrees about Y. The wind is
  // turned by the inverse: (1, 0, 0) becomes (0, 0, 1). The strength 0.7 passes through unscaled
  // even for a wind of length 4, and a wind with no horizontal part in the patch falls back to +X.
  struct Case {
    const char* name;
    glm::quat rotation;
    glm::vec3 wind;
    glm::vec4 want;
  } cases[] = {
      {"unturned", {1, 0, 0, 0}, {1, 0, 0}, {1, 0, 0, 0.7f}},
      {"turned +90 degrees", {s45, 0, s45, 0}, {1, 0, 0}, {0, 0, 1, 0.7f}},
      {"unnormalised wind", {1, 0, 0, 0}, {0, 0, -4}, {0, 0, -1, 0.7f}},
      {"along the patch's up", {1, 0, 0, 0}, {0, 1, 0}, {1, 0, 0, 0.7f}},
      {"no wind", {1, 0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0.7f}},
  };
  for (const Case& c : cases) {
    LightingApp a;
    a.app.insert_resource(game::Wind{c.wind, 0.7f});
    // For this clock the sun's y is sin(-0.40407) = -0.39316 and its z is cos(-0.40407) x cos(pi)
    // = -0.91947. The turned case expects the same vector, so the sun, unlike the wind, stays in
    // world axes.
    a.app.insert_resource(game::GameClock{0.0, 0.0, true});
    const Entity e = a.patch(c.rotation);
    a.app.update();
    expect_near(wind_of(a.material(e)), c.want, c.name);
    // At t = 0 the sun stands at declination -0.40407, hour angle pi.
    expect_near(sun_of(a.material(e)), {0.0f, -0.39316f, -0.91947f, 0.4f}, c.name);
  }
}

TEST(CropLighting, EveryPatchIsWrittenEveryCallAndLostMaterialsAreSkipped) {
  LightingApp a;
  a.app.insert_resource(game::Wind{{1, 0, 0}, 0.2f});
  a.app.insert_resource(game::GameClock{});
  const Entity kept = a.patch({1, 0, 0, 0});
  a.w.spawn(ScatterMesh{}, MeshMaterial3d{});  // its material is gone
  // Taken before the first update so that the reader below can count the events of this one
  // material and ignore others.
  const auto id = a.w.get<MeshMaterial3d>(kept)->handle.id();
  int modified = 0;
  // Captures modified and id by reference, so the app may be updated only while both are in scope.
  // Testing the kind keeps the event for adding the material out of the count.
  a.app.add_systems(engine::Last, [&](engine::MessageReader<engine::AssetEvent<Material>> events) {
    for (const auto& e : events.read()) modified += e.kind == engine::AssetEvent<Material>::Kind::Modified && e.id == id;
  });
  a.app.update();
  a.app.update();  // nothing changed, still written
  EXPECT_EQ(modified, 2);
  expect_near(wind_of(a.material(kept)), {1, 0, 0, 0.2f}, "kept");
}

// Runs the preview plugin on composite scatter parts. Previews are the plugin's work; the tests
// only spawn or edit parts, update, and look at the children.
struct EditorApp {
  engine::App app;
  engine::World& w = app.world();
  explicit EditorApp(std::optional<float> growth = std::nullopt) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{}, engine::TransformPlugin{},
                    engine::VisibilityPlugin{});
    app.init_asset<engine::render::Image>();
    app.init_asset<engine::render::Mesh>();
    // Has to come before the plugin is added: the plugin keeps a PreviewGrowth it finds and
    // otherwise takes one from the environment.
    if (growth) app.insert_resource(PreviewGrowth{*growth});
    app.add_plugins(ScatterPreviewPlugin{});
  }
  // The patch's extent comes from the scale: (4, 1, 2) gives half extents 2 and 1. The part has no
  // parent, so its GlobalTransform equals its local transform and is right before the first
  // update.
  Entity part(glm::vec3 scale, std::string prop = "wheat", glm::quat rotation = {1, 0, 0, 0}) {
    game::composite::CompositeScatter s;
    s.prop = std::move(prop);
    s.density = 2.0f;
    engine::Transform t = engine::Transform::from_scale(scale).with_rotation(rotation);
    return w.spawn(s, t, engine::GlobalTransform(t), engine::Visibility::Inherited, engine::InheritedVisibility{});
  }
  // Returns an empty list for a part without Children. Previews come in child order, so two
  // results can be compared with == to show that the very same entities are still there.
  std::vector<Entity> previews_of(Entity part) {
    std::vector<Entity> out;
    if (const auto* c = w.get<engine::Children>(part)) {
      for (Entity e : *c) {
        if (w.get<ScatterPreview>(e)) out.push_back(e);
      }
    }
    return out;
  }
  const Material& material(Entity e) {
    return *w.resource<engine::Assets<Material>>()->get(w.get<MeshMaterial3d>(e)->handle);
  }
};

TEST(ScatterPreviews, GrowthFromTheEnvironment) {
  EXPECT_EQ(growth_from_env(std::nullopt), 1.0f);
  // The whole text must parse: a trailing space gives the default 1, while a leading plus is
  // accepted. Values above 1 are not clamped at this stage, so "2" stays 2.
  const std::pair<const char*, float> parsed[] = {{"0.5", 0.5f}, {"2", 2.0f}, {"+0.25", 0.25f},
                                                   {"dry", 1.0f}, {"", 1.0f},  {"0.5 ", 1.0f}};
  for (const auto& [text, want] : parsed) EXPECT_EQ(growth_from_env(text), want) << text;
  // Stored is the resource's value, written is what reaches the material. They differ for "2": the
  // resource keeps 2 and the clamp to 1 happens on the way to the shader.
  struct Case {
    std::optional<const char*> env;
    float stored, written;
  } cases[] = {{std::nullopt, 1.0f, 1.0f}, {"0.5", 0.5f, 0.5f}, {"ripe", 1.0f, 1.0f}, {"2", 2.0f, 1.0f}};
  for (const Case& c : cases) {
    // Must be set before EditorApp is constructed, because the growth is read while the plugin is
    // added: the check below runs before any update.
    kelvo::testing::ScopedEnv env("KELVO_CROP_GROWTH", c.env ? std::optional<std::string>(*c.env) : std::nullopt);
    EditorApp a;
    EXPECT_EQ(a.w.resource<PreviewGrowth>()->value, c.stored);
    const Entity part = a.part({4, 1, 2});
    a.app.update();
    a.app.update();  // the preview spawned last frame is driven now
    ASSERT_EQ(a.previews_of(part).size(), 1u);
    EXPECT_EQ(crop_of(a.material(a.previews_of(part)[0])).y, c.written);
  }
  // A growth already there is kept.
  EditorApp kept(0.2f);
  EXPECT_EQ(kept.w.resource<PreviewGrowth>()->value, 0.2f);
}

TEST(ScatterPreviews, RebuiltOnlyWhenTheAreaChanges) {
  // patch_material starts a patch with growth 1, so the 0 expected at the end of this test can
  // come only from the resource.
  EditorApp a(0.0f);
  const Entity part = a.part({4, 1, 2});
  a.app.update();
  const auto first = a.previews_of(part);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(a.w.get<ScatterPreview>(first[0])->area.half_extent, (std::array<float, 2>{2.0f, 1.0f}));
  // A move, a turn, a mirrored X and a new Y scale keep the preview.
  a.w.get_mut<engine::Transform>(part)->translation = {3, 0, 1};
  // The half extents are taken from the absolute scale: |-4| / 2 = 2 and 2 / 2 = 1, as before. The
  // Y scale is not part of the area, so 7 changes nothing.
  a.w.get_mut<engine::Transform>(part)->scale = {-4, 7, 2};
  a.app.update();
  EXPECT_EQ(a.previews_of(part), first);

  // Rescaled to (6, 1, 2): a new preview of half_x 3 that cancels the scale.
  a.w.get_mut<engine::Transform>(part)->scale = {6, 1, 2};
  a.app.update();
  const auto second = a.previews_of(part);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  // The old preview goes in the same update that spawns its successor, so a part does not show two
  // patches at once.
  EXPECT_FALSE(a.w.is_alive(first[0]));
  EXPECT_EQ(a.w.get<ScatterPreview>(second[0])->area.half_extent[0], 3.0f);
  // The preview is a child of the part and its mesh is already built at full size, so its scale is
  // the reciprocal of the part's: 6 x 1/6 = 1. Without it the plants would be stretched.
  const glm::vec3 s = a.w.get<engine::Transform>(second[0])->scale;
  EXPECT_FLOAT_EQ(s.x, 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(s.y, 1.0f);
  EXPECT_FLOAT_EQ(s.z, 0.5f);

  // Wheat to rice: rebuilt with rice's atlas and tints.
  a.w.get_mut<game::composite::CompositeScatter>(part)->prop = "rice";
  // The extent is the same as before, so the changed prop alone has to cause this rebuild.
  a.app.update();
  const auto third = a.previews_of(part);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_NE(third[0], second[0]);
  const auto& atlases = a.w.resource<PropAtlases>()->atlases;
  ASSERT_TRUE(atlases.contains("rice"));
  const Material& rice = a.material(third[0]);
  EXPECT_EQ(rice.textures.at(0).image, atlases.at("rice"));
  EXPECT_EQ(glm::vec3(materials::vec4_at(rice, materials::binding<&CropMaterial::tint_ripe>())),
            crop_kind("rice").ripe);
  // The growth of the resource is in every preview's material, clamped.
  EXPECT_EQ(crop_of(rice).y, 0.0f);
}

TEST(ScatterPreviews, NoExtentNoPreviewAndOneWindForAll) {
  EditorApp a;
  // A width of 0 leaves no area to plant, and its reciprocal could not cancel the scale either.
  const Entity flat = a.part({0, 1, 2});
  const float s45 = std::sqrt(0.5f);
  const Entity straight = a.part({4, 1, 2});
  const Entity turned = a.part({4, 1, 2}, "maize", {s45, 0, s45, 0});
  a.app.update();
  // The first update spawns the previews; the second one drives the materials of those that
  // already exist.
  a.app.update();
  EXPECT_TRUE(a.previews_of(flat).empty());
  ASSERT_EQ(a.previews_of(straight).size(), 1u);
  ASSERT_EQ(a.previews_of(turned).size(), 1u);
  // The wind (1, 0, 0.35) normalised, turned by -90 degrees for the part turned +90.
  expect_near(wind_of(a.material(a.previews_of(straight)[0])), {0.9438583f, 0, 0.3303504f, 0.3f}, "straight");
  // The inverse of a +90 degree turn about Y takes (x, z) to (-z, x), hence the swapped values and
  // the minus sign.
  expect_near(wind_of(a.material(a.previews_of(turned)[0])), {-0.3303504f, 0, 0.9438583f, 0.3f}, "turned");
  // Read from the turned part on purpose: the sun has the direction of (-0.4, 1, 0.6) in world
  // axes, whatever the part's rotation.
  expect_near(sun_of(a.material(a.previews_of(turned)[0])), {-0.32444286f, 0.81110716f, 0.48666432f, 0.45f}, "sun");
  // Picking passes through the cards.
  EXPECT_TRUE(a.w.get<engine::ui::Pickable>(a.previews_of(turned)[0]));
}

TEST(ScatterPreviews, APartTurnedInTheEditorKeepsItsPreviewAndTheWorldsWind) {
  EditorApp a;
  const Entity part = a.part({4, 1, 2});
  a.app.update();
  a.app.update();
  const auto before = a.previews_of(part);
  ASSERT_EQ(before.size(), 1u);
  // The editor turns the part +90 degrees about its up axis: the same patch,
  // once its new world rotation is known, takes the wind turned by -90.
  const float s45 = std::sqrt(0.5f);
  // Changes the local rotation only. The wind follows the world rotation, which may be computed
  // after the materials were written in that frame, so a second update is needed before the check.
  a.w.get_mut<engine::Transform>(part)->rotation = glm::quat(s45, 0, s45, 0);
  a.app.update();
  a.app.update();
  // An assertion, since before[0] is used below and would be a dead entity after a rebuild.
  ASSERT_EQ(a.previews_of(part), before) << "a turn rebuilds nothing";
  expect_near(wind_of(a.material(before[0])), {-0.3303504f, 0, 0.9438583f, 0.3f}, "turned");
  // And back: the wind of the unturned part again.
  a.w.get_mut<engine::Transform>(part)->rotation = glm::quat(1, 0, 0, 0);
  a.app.update();
  a.app.update();
  // Getting the first value back shows that the wind is worked out afresh from the world rotation
  // and that turns do not add up in the material.
  expect_near(wind_of(a.material(before[0])), {0.9438583f, 0, 0.3303504f, 0.3f}, "straight again");
}

}  // namespace
}  // namespace scatter
