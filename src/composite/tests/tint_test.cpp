// Model parts recoloured through the shared cache: the glTF's named
// materials give the meshes their names, the first matching pair colours
// them, a job waits for its file and meshes and ends once all are resolved,
// nested parts are their own, and a respawned scene is tinted again from the
// cache. Models are small glTF files written by the tests and loaded
// through the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "composite/plugin.hpp"
#include "composite/tint.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/glb.hpp"
#include "standins/shapes.hpp"

namespace game::composite {
namespace {

using namespace std::chrono_literals;
using engine::Entity;
using engine::render::Material;
using engine::render::MeshMaterial3d;

constexpr TintColor ROOF{0.6f, 0.1f, 0.1f, 1.0f};
constexpr TintColor WALL{0.9f, 0.85f, 0.7f, 1.0f};

// A house of three meshes, each with its own material: "Roof", "Wall" and
// "Trim", the nodes named after them in lower case.
std::vector<std::uint8_t> house_glb() {
  standins::glb::Document doc;
  const std::size_t root = doc.add_node({.name = "house"});
  for (const char* name : {"Roof", "Wall", "Trim"}) {
    const std::size_t mat = doc.add_material({.name = name});
    standins::glb::Mesh mesh = standins::shapes::box({1, 1, 1}, glm::vec4(1.0f));
    mesh.name = name;
    mesh.material = mat;
    const std::size_t m = doc.add_mesh(std::move(mesh));
    std::string node(name);
    node[0] = static_cast<char>(std::tolower(node[0]));
    doc.add_node({.name = node, .mesh = m}, root);
  }
  return standins::glb::write(doc);
}

struct TintApp {
  kelvo::testing::TempDir dir{"kelvo-tint"};
  engine::App app;
  engine::World& w = app.world();
  engine::Handle<engine::gltf::Gltf> model;

  TintApp() {
    const auto bytes = house_glb();
    std::filesystem::create_directories(dir.path() / "models");
    EXPECT_TRUE(kelvo::write_file_atomic(dir.path() / "models/house.glb", bytes).has_value());
    app.add_plugins(engine::TaskPoolPlugin{1, 2}, engine::AssetPlugin{dir.path().string()}, engine::TransformPlugin{},
                    engine::VisibilityPlugin{}, engine::gltf::GltfPlugin{}, CompositePlugin{});
    model = w.resource<engine::AssetServer>()->load<engine::gltf::Gltf>("models/house.glb");
  }
  engine::AssetServer& server() { return *w.resource_mut<engine::AssetServer>(); }
  // A model part of the house with the given tints, spawned the way
  // composite spawning does: scene root, wish and job at once.
  Entity spawn_part(TintList tints, std::optional<engine::Handle<engine::render::Image>> texture = std::nullopt,
                    std::optional<Entity> parent = std::nullopt) {
    TintSpec wanted{std::move(tints), model, std::move(texture)};
    const auto scene = server().load<engine::gltf::GltfSceneAsset>("models/house.glb#Scene0");
    const Entity e = w.spawn(engine::Transform{}, engine::GlobalTransform{}, CompositePart{0},
                             engine::gltf::SceneRoot{scene}, TintTask::from(wanted), std::move(wanted));
    if (parent) w.set_parent(e, *parent);
    return e;
  }
  // The mesh entity below `part` whose node is `node`.
  std::optional<Entity> mesh(Entity part, std::string_view node) {
    std::vector<Entity> stack{part};
    while (!stack.empty()) {
      const Entity e = stack.back();
      stack.pop_back();
      if (const auto* c = w.get<engine::Children>(e)) stack.insert(stack.end(), c->begin(), c->end());
      const auto* n = w.get<engine::Name>(e);
      if (n && n->value == node) {
        // The mesh may sit on the node itself or on a primitive child.
        if (w.get<MeshMaterial3d>(e)) return e;
        if (const auto* c = w.get<engine::Children>(e)) {
          for (Entity child : *c) {
            if (w.get<MeshMaterial3d>(child)) return child;
          }
        }
      }
    }
    return std::nullopt;
  }
  const Material* material_of(Entity mesh_entity) {
    const auto* m = w.get<MeshMaterial3d>(mesh_entity);
    return m ? w.resource<engine::Assets<Material>>()->get(m->handle) : nullptr;
  }
  engine::Handle<Material> handle_of(Entity mesh_entity) { return w.get<MeshMaterial3d>(mesh_entity)->handle; }
  std::size_t cache_size() { return w.resource<TintCache>()->materials.size(); }
  bool done(Entity part) { return w.get<TintTask>(part) == nullptr; }
  template <class P>
  bool pump(P pred, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      app.update(16ms);
      std::this_thread::sleep_for(200us);
    }
    return pred();
  }
};

glm::vec4 vec(const TintColor& c) { return {c[0], c[1], c[2], c[3]}; }

TEST(TintKeys, ChannelsQuantiseClampedAndLabelsLoseTheirStdSuffix) {
  struct Case {
    float channel;
    std::uint32_t key;
  };
  const Case cases[] = {
      {0.0f, 0},    {0.5f, 512}, {1.0f / 1024.0f, 1}, {0.9999f / 1024.0f, 0}, {4.0f, 4096},
      {9.0f, 4096}, {-1.0f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(quantize_channel(c.channel), c.key);
  }
  EXPECT_EQ(strip_std("Material0/std"), "Material0");
  EXPECT_EQ(strip_std("/std"), "");
  EXPECT_EQ(strip_std("std"), "std");
  EXPECT_EQ(strip_std("Material0"), "Material0");
  EXPECT_EQ(strip_std("a/std/std"), "a/std");
}

TEST(Tints, AJobWaitsForItsModelThenColoursEachMeshByItsGltfName) {
  TintApp a;
  const Entity part = a.spawn_part({{"Roof", ROOF}, {"Wall", WALL}, {"Roof", WALL}, {"trim", ROOF}});
  a.app.update(16ms);
  // Nothing is there to tint yet: the job stays.
  EXPECT_FALSE(a.done(part));
  ASSERT_TRUE(a.pump([&] { return a.done(part); })) << "the job never finished";
  const auto roof = a.mesh(part, "roof"), wall = a.mesh(part, "wall"), trim = a.mesh(part, "trim");
  ASSERT_TRUE(roof && wall && trim);
  // The mesh's material label is the glTF's numbered one; its name comes
  // from the file's table of named materials.
  EXPECT_EQ(a.server().path_of(a.w.get<SourceMat>(*roof)->source.id().value), "models/house.glb#Material0");
  EXPECT_EQ(a.w.get<SourceMat>(*roof)->name, "Roof");
  EXPECT_EQ(a.w.get<SourceMat>(*trim)->name, "Trim");
  // The first pair of a name wins; names match with their case.
  EXPECT_EQ(a.material_of(*roof)->standard.base_color, vec(ROOF));
  EXPECT_EQ(a.material_of(*wall)->standard.base_color, vec(WALL));
  EXPECT_EQ(a.handle_of(*trim), a.w.get<SourceMat>(*trim)->source);
  EXPECT_EQ(a.cache_size(), 2u);
  // Only the colour changed; the source stays as it was imported.
  const Material* source = a.w.resource<engine::Assets<Material>>()->get(a.w.get<SourceMat>(*roof)->source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->standard.base_color, glm::vec4(1.0f));
  EXPECT_EQ(a.material_of(*roof)->standard.perceptual_roughness, source->standard.perceptual_roughness);
  EXPECT_EQ(a.material_of(*roof)->standard.alpha_mode, source->standard.alpha_mode);
}

TEST(Tints, NearlyEqualColoursShareOneMaterialAndColoursAboveFourAreWrittenAsGiven) {
  TintApp a;
  const TintColor close{ROOF[0] + 0.0001f, ROOF[1], ROOF[2], ROOF[3]};
  const TintColor bright{5.0f, 0.0f, 0.0f, 1.0f};
  const Entity first = a.spawn_part({{"Roof", ROOF}});
  const Entity second = a.spawn_part({{"Roof", close}, {"Wall", bright}});
  ASSERT_TRUE(a.pump([&] { return a.done(first) && a.done(second); }));
  const Entity r1 = *a.mesh(first, "roof"), r2 = *a.mesh(second, "roof");
  EXPECT_EQ(a.handle_of(r1), a.handle_of(r2));
  EXPECT_EQ(a.material_of(r2)->standard.base_color, vec(ROOF));
  EXPECT_EQ(a.material_of(*a.mesh(second, "wall"))->standard.base_color, vec(bright));
  EXPECT_EQ(a.cache_size(), 2u);
}

TEST(Tints, ATextureAloneReplacesOnlyTheBaseColourTexture) {
  TintApp a;
  const auto atlas = a.w.resource_mut<engine::Assets<engine::render::Image>>()->add(engine::render::Image{});
  const Entity part = a.spawn_part({{"Roof", ROOF}}, atlas);
  ASSERT_TRUE(a.pump([&] { return a.done(part); }));
  const Entity trim = *a.mesh(part, "trim");
  const Material* source = a.w.resource<engine::Assets<Material>>()->get(a.w.get<SourceMat>(trim)->source);
  const Material* derived = a.material_of(trim);
  EXPECT_NE(a.handle_of(trim), a.w.get<SourceMat>(trim)->source);
  EXPECT_EQ(derived->standard.base_color_texture, atlas);
  EXPECT_EQ(derived->standard.base_color, source->standard.base_color);
  EXPECT_EQ(a.material_of(*a.mesh(part, "roof"))->standard.base_color_texture, atlas);
  // Three sources, each with the atlas: three keys.
  EXPECT_EQ(a.cache_size(), 3u);
}

TEST(Tints, NestedPartsAreTheirOwnAndARunTimeMaterialKeepsTheJob) {
  TintApp a;
  const Entity outer = a.spawn_part({{"Roof", ROOF}});
  const Entity inner = a.spawn_part({{"Roof", WALL}}, std::nullopt, outer);
  ASSERT_TRUE(a.pump([&] { return a.done(outer) && a.done(inner); }));
  EXPECT_EQ(a.material_of(*a.mesh(outer, "roof"))->standard.base_color, vec(ROOF));
  EXPECT_EQ(a.material_of(*a.mesh(inner, "roof"))->standard.base_color, vec(WALL));

  // A mesh whose material was made at run time has no label to resolve:
  // the job stays, while the other meshes still get their colours.
  const auto made = a.w.resource_mut<engine::Assets<Material>>()->add(Material{});
  const Entity odd = a.w.spawn(engine::Transform{}, engine::GlobalTransform{}, MeshMaterial3d{made});
  const Entity part = a.spawn_part({{"Roof", ROOF}});
  a.w.set_parent(odd, part);
  ASSERT_TRUE(a.pump([&] {
    const auto roof = a.mesh(part, "roof");
    return roof && a.w.get<SourceMat>(*roof) && a.material_of(*roof)->standard.base_color == vec(ROOF);
  }));
  for (int i = 0; i < 5; ++i) a.app.update(16ms);
  EXPECT_FALSE(a.done(part));
  EXPECT_EQ(a.handle_of(odd), made);
  EXPECT_EQ(a.w.get<SourceMat>(odd), nullptr);
}

TEST(Tints, ARespawnedMeshIsTintedAgainFromTheCacheAndATintRemovedRestoresTheSource) {
  TintApp a;
  const Entity part = a.spawn_part({{"Roof", ROOF}, {"Wall", WALL}});
  ASSERT_TRUE(a.pump([&] { return a.done(part); }));
  const Entity roof = *a.mesh(part, "roof");
  const auto tinted = a.handle_of(roof);
  const auto source = a.w.get<SourceMat>(roof)->source;
  const std::size_t cached = a.cache_size();

  // A fresh mesh showing the roof's imported material, as a respawned scene
  // would have it.
  const Entity fresh = a.w.spawn(engine::Transform{}, engine::GlobalTransform{}, MeshMaterial3d{source});
  a.w.set_parent(fresh, part);
  ASSERT_TRUE(a.pump([&] { return a.w.get<SourceMat>(fresh) != nullptr && a.done(part); }));
  EXPECT_EQ(a.handle_of(fresh), tinted);
  EXPECT_EQ(a.cache_size(), cached);

  // A new wish without the roof's tint brings the source back, from the
  // mesh's first-seen material (tints never compound).
  TintSpec plain{{{"Wall", WALL}}, a.model, std::nullopt};
  a.w.insert(part, TintTask::from(plain), std::move(plain));
  ASSERT_TRUE(a.pump([&] { return a.done(part); }));
  EXPECT_EQ(a.handle_of(roof), source);
  EXPECT_EQ(a.handle_of(fresh), source);
  EXPECT_EQ(a.material_of(*a.mesh(part, "wall"))->standard.base_color, vec(WALL));
}

}  // namespace
}  // namespace game::composite
