// Descriptions turned into entity trees: which parts hang where (roots,
// broken and cyclic parents, the depth limit), the root's offset by the
// origin, and what each kind of part receives.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "composite/components.hpp"
#include "composite/spawn.hpp"
#include "composite/tint.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace game::composite {
namespace {

using ::composite::CompositeDef;
using ::composite::PartDef;
using engine::Entity;

// The engine has no image loader of its own yet: this one lets the atlas
// loads name their paths.
class PngLoader final : public engine::AssetLoader<engine::render::Image> {
 public:
  std::vector<std::string> extensions() const override { return {"png"}; }
  // A decoding failure is handed back as the result's error.
  kelvo::Result<engine::render::Image> load(std::span<const std::uint8_t> bytes, engine::LoadContext&) override {
    return engine::render::decode_image(bytes);
  }
};

// The fixture spawns one description below owner, which stands for the caller's entity, and then
// reads the tree back. No asset files are written to the directory, so the tests compare handles
// and paths, not loaded content. The directory is declared before the app, so it outlives the app
// that reads from it.
struct SpawnApp {
  kelvo::testing::TempDir dir{"kelvo-spawn"};
  engine::App app;
  engine::World& w = app.world();
  Entity owner;
  SpawnApp() {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()}, engine::TransformPlugin{},
                    engine::VisibilityPlugin{}, engine::gltf::GltfPlugin{});
    engine::register_asset_loader<engine::render::Image>(app, std::make_shared<PngLoader>());
    // Left at the identity, so global positions below it come from the composite's own offsets.
    owner = w.spawn(engine::Transform{}, engine::GlobalTransform{});
  }
  // Spawning only records commands; the entities and their parent links exist once the queue is
  // applied. The palette is the name of one of the description's palettes.
  void spawn(const CompositeDef& def, std::optional<std::string> palette = std::nullopt) {
    engine::CommandQueue queue;
    engine::Commands commands(w, queue);
    engine::ChildSpawner spawner(commands, owner);
    spawn_composite(spawner, *w.resource<engine::AssetServer>(), def, palette);
    queue.apply(w);
  }
  std::vector<Entity> children(Entity e) {
    const auto* c = w.get<engine::Children>(e);
    // An entity without children may have no Children component at all, so that counts as an empty
    // list.
    return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
  }
  Entity root() {
    const auto c = children(owner);
    // The expectation does not stop the test; with no child at all, at() throws instead of reading
    // past the end.
    EXPECT_EQ(c.size(), 1u);
    return c.at(0);
  }
  // The part indices below `e`, depth first in child order, with their depth.
  std::vector<std::pair<std::size_t, std::size_t>> tree(Entity e, std::size_t depth = 0) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Entity c : children(e)) {
      // Expects a CompositePart on everything below `e`, so start it at the root, not at the
      // owner. Depth 0 means hanging directly below `e`.
      out.emplace_back(w.get<CompositePart>(c)->index, depth);
      for (const auto& below : tree(c, depth + 1)) out.push_back(below);
    }
    return out;
  }
  // The index is the part's place in the description's list. Parts that were left out give no
  // value, so callers may dereference only those they know were spawned.
  std::optional<Entity> part(std::size_t index) {
    for (auto [e, p] : w.query<Entity, const CompositePart&>()) {
      if (p.index == index) return e;
    }
    return std::nullopt;
  }
};

// The kind is left at its default, which spawns as a socket.
PartDef socket(std::optional<std::uint64_t> parent = std::nullopt, std::string name = {}) {
  PartDef p;
  p.name = std::move(name);
  p.parent = parent;
  return p;
}

// Each case lists the parts by parent index and the tree expected from them, so both the nesting
// and the order of siblings are checked.
TEST(CompositeSpawn, PartsHangBelowTheirParentsOrTheRootInIndexOrder) {
  using Tree = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* what;
    std::vector<PartDef> parts;
    Tree tree;  // (part, depth) depth first
  };
  std::vector<PartDef> chain;
  // Part 0 has no parent and part i hangs below part i - 1, so a part's depth equals its index.
  for (std::uint64_t i = 0; i < 70; ++i) chain.push_back(socket(i == 0 ? std::nullopt : std::optional(i - 1)));
  Tree first65;
  // Depths 0 to 64 are kept; parts 65 to 69 are dropped.
  for (std::size_t i = 0; i < 65; ++i) first65.emplace_back(i, i);
  // In the second case part 1 names part 2, which comes later in the list, so parents need not
  // precede their children. Part 2 is visited with part 1 below it before its sibling 3. In the
  // cycle case parts 0 and 1 name each other, so neither is reached from the root, and part 3 is
  // lost with part 0.
  const Case cases[] = {
      {"no parts: only the root", {}, {}},
      {"children after their parent, in index order",
       {socket(), socket(2), socket(0), socket(0)},
       {{0, 0}, {2, 1}, {1, 2}, {3, 1}}},
      {"a parent out of range and a part parented to itself are roots",
       {socket(7), socket(1), socket(0)},
       {{0, 0}, {2, 1}, {1, 0}}},
      {"a two-part cycle and what hangs below it are left out",
       {socket(1), socket(0), socket(), socket(0)},
       {{2, 0}}},
      {"a chain of 70 gives its first 65", chain, first65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnApp a;
    CompositeDef def;
    def.parts = c.parts;
    a.spawn(def);
    const Entity root = a.root();
    // The root is spawned even when the description has no parts.
    EXPECT_NE(a.w.get<CompositeOrigin>(root), nullptr);
    EXPECT_EQ(a.tree(root), c.tree);
  }
}

TEST(CompositeSpawn, TheOriginLandsOnTheCallersEntity) {
  SpawnApp a;
  CompositeDef def;
  // The same point as the door's translation, so the root's offset of (-1, -2, -3) cancels it and
  // the door lands on the owner.
  def.origin = {1.0f, 2.0f, 3.0f};
  PartDef p = socket(std::nullopt, "door");
  p.translation = {1.0f, 2.0f, 3.0f};
  p.scale = {2.0f, 2.0f, 2.0f};
  def.parts = {p, socket(0)};
  a.spawn(def);
  // Global transforms are worked out during an update, so the check on the door's needs one first.
  a.app.update(std::chrono::milliseconds(16));
  EXPECT_EQ(a.w.get<engine::Transform>(a.root())->translation, glm::vec3(-1, -2, -3));
  const Entity door = *a.part(0);
  EXPECT_LT(glm::length(a.w.get<engine::GlobalTransform>(door)->translation()), 1e-6f);
  EXPECT_EQ(a.w.get<engine::Name>(door)->value, "door");
  EXPECT_EQ(a.w.get<engine::Name>(*a.part(1)), nullptr);
  EXPECT_NE(a.w.get<CompositeSocket>(door), nullptr);
  // The scale stays on the part; the root's offset above is not multiplied by it.
  EXPECT_EQ(a.w.get<engine::Transform>(door)->scale, glm::vec3(2.0f));
}

TEST(CompositeSpawn, EachKindGetsItsComponents) {
  SpawnApp a;
  CompositeDef def;
  // The slot's own colour and the palette's differ, so the tint found later shows which of them
  // won.
  def.slots = {{"roof", {0.5f, 0.1f, 0.1f, 1.0f}}};
  def.palettes = {{"winter", {{"roof", {0.9f, 0.9f, 1.0f, 1.0f}}}}};
  auto part = [](::composite::PartKind kind) {
    PartDef p;
    p.kind = std::move(kind);
    return p;
  };
  // The order matters: the checks below find the parts by their position here, 0 to 6.
  def.parts = {
      part(::composite::ModelPart{"models/house.glb", {{"Roof", "roof", std::nullopt}}, std::nullopt}),
      part(::composite::ModelPart{"models/house.glb", {}, "Village_Atlas"}),
      part(::composite::LightPart{{1.0f, 0.5f, 0.0f}, 1000.0f, 6.0f, false}),
      part(::composite::EmitterPart{"h:fire", {1, 0.5f, 0, 1}, 3.0f}),
      part(::composite::ColliderPart{::composite::ColliderShape::Cylinder}),
      part(::composite::GroundPart{"dirt", 0.7f}),
      part(::composite::ScatterPart{"wheat", 1, 2, 3, 4, 5}),
  };
  a.spawn(def, "winter");
  const auto& server = *a.w.resource<engine::AssetServer>();

  const Entity model = *a.part(0);
  const TintSpec* wanted = a.w.get<TintSpec>(model);
  ASSERT_NE(wanted, nullptr);
  // The tint goes from the material "Roof" to the slot "roof" to the winter palette, giving (0.9,
  // 0.9, 1.0) and not the slot's own (0.5, 0.1, 0.1).
  EXPECT_EQ(wanted->tints, (TintList{{"Roof", {0.9f, 0.9f, 1.0f, 1.0f}}}));
  EXPECT_EQ(server.path_of(wanted->model.id().value), "models/house.glb");
  // This model names no atlas, so it gets the default one; the second model's atlas name becomes a
  // path under textures/.
  EXPECT_EQ(server.path_of(wanted->texture->id().value), "textures/PolygonFantasyKingdom_Texture_01_A.png");
  // The scene is a labelled part of the same model file, hence the suffix on the path.
  EXPECT_EQ(server.path_of(a.w.get<engine::gltf::SceneRoot>(model)->scene.id().value), "models/house.glb#Scene0");
  const TintTask* task = a.w.get<TintTask>(model);
  ASSERT_NE(task, nullptr);
  // The task starts with the same tints as the spec.
  EXPECT_EQ(task->tints, wanted->tints);
  EXPECT_EQ(server.path_of(a.w.get<TintSpec>(*a.part(1))->texture->id().value), "textures/Village_Atlas.png");

  const auto* light = a.w.get<engine::render::PointLight>(*a.part(2));
  ASSERT_NE(light, nullptr);
  EXPECT_FLOAT_EQ(light->color.x, 1.0f);
  EXPECT_NEAR(light->color.y, 0.214f, 0.001f);  // sRGB 0.5 in linear
  EXPECT_EQ(light->intensity, 1000.0f);
  EXPECT_EQ(light->range, 6.0f);

  const Entity emitter = *a.part(3);
  EXPECT_EQ(a.w.get<CompositeEmitter>(emitter)->effect, "h:fire");
  EXPECT_EQ(a.w.get<CompositeEmitter>(emitter)->rate, 3.0f);
  // A fire emitter brings neither a tint nor a light of its own; light needs a separate part.
  EXPECT_EQ(a.w.get<TintSpec>(emitter), nullptr);
  EXPECT_EQ(a.w.get<engine::render::PointLight>(emitter), nullptr);
  // The component keeps the shape as a number, and a cylinder is 1.
  EXPECT_EQ(a.w.get<CompositeCollider>(*a.part(4))->shape, 1);
  EXPECT_EQ(a.w.get<CompositeGround>(*a.part(5))->surface, "dirt");
  EXPECT_EQ(a.w.get<CompositeGround>(*a.part(5))->edge_fade, 0.7f);
  // The five numbers of the part all differ, so a swapped field would show: density is the first,
  // row pitch the last.
  const CompositeScatter* scatter = a.w.get<CompositeScatter>(*a.part(6));
  EXPECT_EQ(scatter->prop, "wheat");
  EXPECT_EQ(scatter->row_pitch, 5.0f);
  EXPECT_EQ(scatter->density, 1.0f);
}

}  // namespace
}  // namespace game::composite
