// The composite as live part entities: what a rebuild leaves below the
// editor root, value edits reaching the standing entities (and marking only
// what changed), re-tinting on requests and through a held button, and the
// selected model part's material names.

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "composite/components.hpp"
#include "composite/tint.hpp"
#include "editor/parts.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {

using namespace std::chrono_literals;
using composite::PartDef;
using engine::Entity;
using game::composite::CompositeEmitter;
using game::composite::CompositeGround;
using game::composite::CompositeOrigin;
using game::composite::CompositePart;
using game::composite::CompositeScatter;
using game::composite::SourceMat;
using game::composite::TintSpec;
using game::composite::TintTask;

// What the last frame marked changed, read after the chain.
struct Marked {
  // Counts entities that carry CompositePart, so the origin entity is left out and has its own
  // counter below.
  std::size_t transforms = 0;
  std::size_t origins = 0;
  std::size_t scatters = 0;
  std::size_t lights = 0;
};

// It has to run last in the chain: only then do the counts include what the systems before it
// wrote in the same frame. The whole resource is overwritten each time, so the numbers never add
// up over several frames. The braces fill the fields by position, so their order must match
// Marked.
void probe(engine::ResMut<Marked> m,
           engine::Query<Entity, engine::Changed<engine::Transform>, engine::With<CompositePart>> transforms,
           engine::Query<Entity, engine::Changed<engine::Transform>, engine::With<CompositeOrigin>> origins,
           engine::Query<Entity, engine::Changed<CompositeScatter>> scatters,
           engine::Query<Entity, engine::Changed<engine::render::PointLight>> lights) {
  *m = {transforms.count(), origins.count(), scatters.count(), lights.count()};
}

struct PartsApp {
  // Declared before the app, so it is destroyed after it: the folder that the asset plugin points
  // at outlives the app.
  kelvo::testing::TempDir dir{"kelvo-editor-parts"};
  engine::App app;
  // Bound to the app's world, so it must stay declared below app, since members are initialised in
  // the order of their declaration.
  engine::World& w = app.world();
  std::vector<Entity> roots;

  // The count lets a test start with no editor root, or with two, as well as with the usual one.
  explicit PartsApp(int root_count = 1) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()}, engine::TransformPlugin{},
                    engine::VisibilityPlugin{}, engine::gltf::GltfPlugin{});
    app.insert_resource(Doc{});
    app.init_resource<Marked>();
    // The chain fixes the order: the rebuild comes first, so the syncs, the re-tint and the
    // material list already work on the new entities in the frame that spawned them. One call of
    // frame() is therefore enough after any edit.
    app.add_systems(engine::Update,
                    engine::chain(engine::system<rebuild_parts>(), engine::system<sync_origin>(),
                                  engine::system<sync_parts>(), engine::system<retint_parts>(),
                                  engine::system<collect_materials>(), engine::system<probe>()));
    // The roots are spawned here by hand, because no system in this app creates them.
    for (int i = 0; i < root_count; ++i) {
      roots.push_back(w.spawn(EditorRootTag{}, engine::Transform{}, engine::GlobalTransform{},
                              engine::Visibility::Inherited));
    }
  }
  Doc& doc() { return *w.resource_mut<Doc>(); }
  const Marked& marked() { return *w.resource<Marked>(); }
  void frame() { app.update(16ms); }
  // Copies the description in, raises the flag and runs a single frame. When it returns, the
  // entities stand and the flag is spent, so a test can look them up at once.
  void rebuild(const composite::CompositeDef& def) {
    doc().def = def;
    doc().needs_rebuild = true;
    frame();
  }
  // Hands out a copy, which stays usable while the world changes. An entity without a Children
  // component gives an empty list.
  std::vector<Entity> children(Entity e) {
    const auto* c = w.get<engine::Children>(e);
    return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
  }
  // Children that are no parts are skipped and the order of the rest is kept, so comparing the
  // result with a list also checks the order of the siblings.
  std::vector<std::size_t> part_indices(Entity e) {
    std::vector<std::size_t> out;
    for (const Entity c : children(e)) {
      if (const auto* p = w.get<CompositePart>(c)) out.push_back(p->index);
    }
    return out;
  }
  // The size check only records a failure. When the root has no child at all, at() then throws
  // instead of reading past the end of an empty list.
  Entity origin() {
    const auto c = children(roots.at(0));
    EXPECT_EQ(c.size(), 1u) << "the root holds the origin entity alone";
    return c.at(0);
  }
  // Looks the entity up by its position in def.parts. A rebuild replaces the entities, so a result
  // kept from before one is good only for comparing. When nothing matches, the test is marked as
  // failed and a default entity comes back.
  Entity part(std::size_t index) {
    for (auto [e, p] : w.query<Entity, const CompositePart&>()) {
      if (p.index == index) return e;
    }
    ADD_FAILURE() << "no entity for part " << index;
    return Entity{};
  }
  // Model parts given a tint job this frame; the jobs are taken away again,
  // as the composite runtime does once it has applied them.
  std::size_t take_tint_jobs() {
    // The entities are collected first and changed afterwards, so no component is removed while
    // the query is still being walked.
    std::vector<Entity> jobs;
    for (auto [e, t] : w.query<Entity, const TintTask&>()) jobs.push_back(e);
    for (const Entity e : jobs) w.remove<TintTask>(e);
    return jobs.size();
  }
  // Replaces the whole snapshot. Nothing in this app refreshes the input, so the button stays
  // down, or up, for every frame until the next call.
  void hold_left(bool held) {
    engine::input::InputSnapshot in;
    if (held) in.mouse_buttons.press(engine::input::MouseButton::left());
    app.insert_resource(in);
  }
};

// The parent is an index into the parts list; without one the part is a root.
PartDef with_kind(composite::PartKind kind, std::optional<std::uint64_t> parent = std::nullopt) {
  PartDef p;
  p.parent = parent;
  p.kind = std::move(kind);
  return p;
}

PartDef model(std::string path, std::vector<composite::TintDef> tints = {},
              std::optional<std::uint64_t> parent = std::nullopt) {
  return with_kind(composite::ModelPart{std::move(path), std::move(tints), std::nullopt}, parent);
}

// A description with one part of every kind the sync writes, in this order:
// model, light, emitter, ground, scatter, socket.
composite::CompositeDef every_kind() {
  composite::CompositeDef def;
  // The tests address these parts by position, for example parts[1] for the light and parts[5] for
  // the socket, and expect an appended part at index 6. Adding or moving an entry here shifts
  // those numbers.
  def.parts = {model("models/house.glb"),
               with_kind(composite::LightPart{{1.0f, 1.0f, 1.0f}, 100.0f, 5.0f, false}),
               with_kind(composite::EmitterPart{"h:smoke", {1, 1, 1, 1}, 2.0f}),
               with_kind(composite::GroundPart{"dirt", 0.4f}),
               with_kind(composite::ScatterPart{"wheat", 12, 0.5f, 0.6f, 0.15f, 0}),
               with_kind(composite::SocketPart{})};
  return def;
}

TEST(EditorParts, ARebuildHangsRootPartsBelowTheOriginAndReplacesTheOldTree) {
  struct Case {
    const char* what;
    std::vector<PartDef> parts;
    std::vector<std::size_t> roots;                 // below the origin entity, in order
    std::vector<std::pair<std::size_t, std::size_t>> below;  // (part, child part)
  };
  // In the second case part 0 names itself, part 1 names index 9 in a list of three, and part 2
  // names part 1. The first two links are unusable, so 0 and 1 hang below the origin entity, and 2
  // hangs below 1.
  const Case cases[] = {
      {"no parts: the origin entity alone", {}, {}, {}},
      {"a part parented to itself and one parented past the end are roots",
       {with_kind(composite::SocketPart{}, 0), with_kind(composite::SocketPart{}, 9),
        with_kind(composite::SocketPart{}, 1)},
       {0, 1},
       {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartsApp a;
    composite::CompositeDef def;
    def.origin = {1.0f, 0.0f, -2.0f};
    def.parts = c.parts;
    a.rebuild(def);
    EXPECT_FALSE(a.doc().needs_rebuild);
    const Entity origin = a.origin();
    ASSERT_NE(a.w.get<CompositeOrigin>(origin), nullptr);
    // The origin entity carries the negated origin, which moves that point of the composite onto
    // the root: (1, 0, -2) becomes (-1, 0, 2). A negative zero in y still compares equal to zero.
    EXPECT_EQ(a.w.get<engine::Transform>(origin)->translation, glm::vec3(-1.0f, 0.0f, 2.0f));
    EXPECT_EQ(a.part_indices(origin), c.roots);
    for (const auto& [parent, child] : c.below) EXPECT_EQ(a.part_indices(a.part(parent)), std::vector{child});

    // A second rebuild leaves one tree, not two, and every entity new.
    const std::size_t entities = a.w.entity_count();
    // Only the flag is raised and the description stays the same, so the entity count must come
    // out equal; a leftover old tree would raise it.
    a.doc().needs_rebuild = true;
    a.frame();
    EXPECT_NE(a.origin(), origin);
    EXPECT_EQ(a.w.entity_count(), entities);
  }
}

TEST(EditorParts, ARebuildRequestIsSpentWhateverTheRootsAndDropsAStaleSelection) {
  struct Case {
    int roots;
    std::optional<std::size_t> selected, selected_after;
    bool tree;
  };
  // With two parts, the selections 5 and 2 are past the end and are dropped, while 1 and 0 are
  // kept. The tree is built only for exactly one root. With none or two there is no origin entity,
  // yet the flag is spent and a stale selection is still cleared.
  for (const Case c : {Case{1, 5, std::nullopt, true}, Case{1, 1, 1, true}, Case{0, 2, std::nullopt, false},
                       Case{2, 0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.roots << " roots, selected " << c.selected.value_or(99));
    PartsApp a(c.roots);
    a.doc().selected = c.selected;
    // No mesh in this test carries that name, so it can only be left over from before the rebuild
    // and must be gone after it.
    a.doc().materials = {"Wood"};
    composite::CompositeDef def;
    def.parts = {model("models/a.glb"), model("models/b.glb")};
    a.rebuild(def);
    EXPECT_FALSE(a.doc().needs_rebuild);
    EXPECT_EQ(a.doc().selected, c.selected_after);
    EXPECT_TRUE(a.doc().materials.empty());
    EXPECT_EQ((a.w.query<Entity, const CompositeOrigin&>().count()), c.tree ? 1u : 0u);
  }
}

TEST(EditorParts, ValueEditsReachTheStandingEntitiesWithoutARebuild) {
  PartsApp a;
  a.rebuild(every_kind());
  const Entity origin = a.origin();
  // Remembered before the edits: finding the same entities afterwards proves that the values were
  // written in place.
  std::vector<Entity> before;
  for (std::size_t i = 0; i < 6; ++i) before.push_back(a.part(i));

  composite::CompositeDef& def = a.doc().def;
  def.origin = {0.0f, 2.0f, 0.5f};
  def.parts[5].translation = {1.0f, 2.0f, 3.0f};
  // The description stores a rotation as x, y, z, w, while the glm::quat constructor takes w
  // first. The same quarter turn about Y is therefore written in a different order in the check
  // below.
  def.parts[5].rotation = {0.0f, 0.70710677f, 0.0f, 0.70710677f};
  def.parts[5].scale = {2.0f, 1.0f, 1.0f};
  std::get<composite::LightPart>(def.parts[1].kind) = {{0.5f, 0.0f, 1.0f}, 900.0f, 8.0f, true};
  std::get<composite::EmitterPart>(def.parts[2].kind) = {"h:fire", {1, 0.5f, 0, 0.5f}, 7.0f};
  std::get<composite::GroundPart>(def.parts[3].kind) = {"mud", 0.9f};
  // Each number differs from the old value of its field and from the other new ones, so two
  // swapped fields would show up in the checks.
  std::get<composite::ScatterPart>(def.parts[4].kind) = {"barley", 3, 0.8f, 0.1f, 0.4f, 0.25f};
  a.frame();

  EXPECT_EQ(a.origin(), origin);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a.part(i), before[i]) << "part " << i << " was respawned";
  EXPECT_EQ(a.w.get<engine::Transform>(origin)->translation, glm::vec3(0.0f, -2.0f, -0.5f));
  const auto& t = *a.w.get<engine::Transform>(before[5]);
  EXPECT_EQ(t.translation, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(t.rotation, glm::quat(0.70710677f, 0.0f, 0.70710677f, 0.0f));
  EXPECT_EQ(t.scale, glm::vec3(2.0f, 1.0f, 1.0f));
  const auto& light = *a.w.get<engine::render::PointLight>(before[1]);
  // The description holds sRGB and the light component linear colour: ((0.5 + 0.055) / 1.055) ^
  // 2.4 is about 0.214. The end points 0 and 1 map to themselves, which is why the other two
  // channels can be compared exactly.
  EXPECT_NEAR(light.color.x, 0.214f, 0.001f);  // sRGB 0.5 in linear
  EXPECT_EQ(light.color.y, 0.0f);
  EXPECT_EQ(light.color.z, 1.0f);
  EXPECT_EQ(light.intensity, 900.0f);
  EXPECT_EQ(light.range, 8.0f);
  const auto& emitter = *a.w.get<CompositeEmitter>(before[2]);
  EXPECT_EQ(emitter.effect, "h:fire");
  EXPECT_EQ(emitter.color, (std::array<float, 4>{1, 0.5f, 0, 0.5f}));
  EXPECT_EQ(emitter.rate, 7.0f);
  EXPECT_EQ(a.w.get<CompositeGround>(before[3])->surface, "mud");
  EXPECT_EQ(a.w.get<CompositeGround>(before[3])->edge_fade, 0.9f);
  const auto& scatter = *a.w.get<CompositeScatter>(before[4]);
  EXPECT_EQ(scatter.prop, "barley");
  EXPECT_EQ(scatter.density, 3.0f);
  EXPECT_EQ(scatter.height, 0.8f);
  EXPECT_EQ(scatter.jitter, 0.1f);
  EXPECT_EQ(scatter.stiffness, 0.4f);
  EXPECT_EQ(scatter.row_pitch, 0.25f);
}

// Change detection drives the transform propagation and the scatter
// previews: a still document must leave them unmarked, while a NaN typed
// into a field keeps reaching the entity.
TEST(EditorParts, TransformsOriginAndScatterAreMarkedOnlyWhenTheyDiffer) {
  PartsApp a;
  a.rebuild(every_kind());
  // Freshly spawned components count as changed, so the frame of the rebuild is no measure of a
  // still document. These further frames run without any edit.
  a.frame();
  a.frame();
  EXPECT_EQ(a.marked().transforms, 0u);
  EXPECT_EQ(a.marked().origins, 0u);
  EXPECT_EQ(a.marked().scatters, 0u);
  EXPECT_EQ(a.marked().lights, 1u) << "lights are written every frame";

  // One edit to the model's transform and one to the scatter values: each counter must rise by
  // one, with the other five parts left unmarked.
  a.doc().def.parts[0].scale[2] = 1.5f;
  std::get<composite::ScatterPart>(a.doc().def.parts[4].kind).row_pitch = 0.3f;
  a.frame();
  EXPECT_EQ(a.marked().transforms, 1u);
  EXPECT_EQ(a.marked().scatters, 1u);
  // The entities now equal the description again, so the same values must not be written a second
  // time.
  a.frame();
  EXPECT_EQ(a.marked().transforms, 0u);
  EXPECT_EQ(a.marked().scatters, 0u);

  // NaN is unequal even to itself, so a comparison before the write finds a difference each time.
  // Both counters therefore stay at 1 in both frames, where an ordinary number would be marked
  // only in the first.
  a.doc().def.origin[0] = std::numeric_limits<float>::quiet_NaN();
  a.doc().def.parts[3].rotation[3] = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 2; ++i) {
    a.frame();
    EXPECT_EQ(a.marked().origins, 1u);
    EXPECT_EQ(a.marked().transforms, 1u);
  }
  EXPECT_TRUE(std::isnan(a.w.get<engine::Transform>(a.part(3))->rotation.w));
}

TEST(EditorParts, EntitiesOfPartsPastTheShrunkDescriptionAreLeftAlone) {
  PartsApp a;
  composite::CompositeDef def = every_kind();
  // Appended after the six parts of every_kind(), so it gets index 6.
  def.parts.push_back(model("models/extra.glb"));
  def.parts.back().translation = {4.0f, 0.0f, 0.0f};
  a.rebuild(def);
  const Entity extra = a.part(6);
  // Clears the jobs given at the spawn. A job found after the next frame can then only come from
  // the re-tint request.
  a.take_tint_jobs();
  // The interface dropped the last part and the rebuild is still to come.
  a.doc().def.parts.pop_back();
  // Differs from the position of the extra part, so an entity matched with the wrong part would
  // show here as (4, 4, 4).
  a.doc().def.parts[0].translation = {4.0f, 4.0f, 4.0f};
  a.doc().needs_retint = true;
  a.frame();
  EXPECT_EQ(a.w.get<engine::Transform>(extra)->translation, glm::vec3(4.0f, 0.0f, 0.0f));
  // Index 6 is now past the end of a list of six, so the entity is passed over by the sync and by
  // the re-tint alike. Part 0 still gets its job: one entity without a description does not stop
  // the rest.
  EXPECT_EQ(a.w.get<TintTask>(extra), nullptr);
  EXPECT_NE(a.w.get<TintTask>(a.part(0)), nullptr);
}

TEST(EditorParts, HoldingTheLeftButtonRetintsEveryModelPartThenFiveFramesMore) {
  PartsApp a;
  composite::CompositeDef def = every_kind();
  // Its parent is part 1, the light, so the re-tint has to reach a model deeper in the tree too.
  // Together with the house that makes two models, the 2 in the counts below.
  def.parts.push_back(model("models/barn.glb", {}, 1));
  a.rebuild(def);
  EXPECT_EQ(a.take_tint_jobs(), 2u) << "the spawn gives both models their job";
  a.frame();
  EXPECT_EQ(a.take_tint_jobs(), 0u) << "no request, no button: nothing";

  a.hold_left(true);
  // The jobs are taken away in each round, otherwise one left from the frame before would be
  // counted again.
  for (int i = 0; i < 3; ++i) {
    a.frame();
    EXPECT_EQ(a.take_tint_jobs(), 2u) << "held frame " << i;
  }
  a.hold_left(false);
  // The tail counts from the last held frame: five more frames hand out jobs and the sixth hands
  // out none.
  for (int i = 1; i <= 5; ++i) {
    a.frame();
    EXPECT_EQ(a.take_tint_jobs(), 2u) << "frame " << i << " after the release";
  }
  a.frame();
  EXPECT_EQ(a.take_tint_jobs(), 0u);
  // The held button leaves no request behind in the document.
  EXPECT_FALSE(a.doc().needs_retint);

  // A request is one re-tint, consumed in its frame.
  a.doc().needs_retint = true;
  a.frame();
  EXPECT_EQ(a.take_tint_jobs(), 2u);
  EXPECT_FALSE(a.doc().needs_retint);
  a.frame();
  EXPECT_EQ(a.take_tint_jobs(), 0u);
}

TEST(EditorParts, RetintsResolveUnderTheActivePaletteWhenItExists) {
  const composite::Color wall{0.5f, 0.4f, 0.3f, 1.0f};
  const composite::Color snow{0.9f, 0.9f, 1.0f, 1.0f};
  struct Case {
    std::optional<std::size_t> palette;
    composite::Color want;
  };
  // Without a palette the slot's own colour applies. Palette 0 replaces the colour of "walls" with
  // snow. Index 3 is past the single palette in the list, so it falls back to the slot colour as
  // if none were active.
  for (const Case c : {Case{std::nullopt, wall}, Case{0, snow}, Case{3, wall}}) {
    SCOPED_TRACE(c.palette.value_or(99));
    PartsApp a;
    composite::CompositeDef def;
    def.slots = {{"walls", wall}};
    def.palettes = {{"winter", {{"walls", snow}}}};
    // The tint ties the material "Wall" to the slot "walls", so its colour depends on the active
    // palette. The shed has no tints and must end with an empty list.
    def.parts = {model("models/house.glb", {{"Wall", "walls", std::nullopt}})};
    def.parts.push_back(model("models/shed.glb"));
    a.rebuild(def);
    a.take_tint_jobs();
    // Set only after the rebuild, so the new colour can reach the part through nothing but the
    // re-tint requested on the next line.
    a.doc().active_palette = c.palette;
    a.doc().needs_retint = true;
    a.frame();
    const auto& server = *a.w.resource<engine::AssetServer>();
    const TintSpec* house = a.w.get<TintSpec>(a.part(0));
    ASSERT_NE(house, nullptr);
    // The resolved colours are stored in the lasting spec, and the job must carry the same list,
    // since the job is taken away once it is applied.
    EXPECT_EQ(house->tints, (game::composite::TintList{{"Wall", c.want}}));
    ASSERT_NE(a.w.get<TintTask>(a.part(0)), nullptr);
    EXPECT_EQ(a.w.get<TintTask>(a.part(0))->tints, house->tints);
    EXPECT_EQ(server.path_of(house->model.id().value), "models/house.glb");
    EXPECT_TRUE(a.w.get<TintSpec>(a.part(1))->tints.empty());
  }
}

TEST(EditorParts, MaterialsListTheSelectedModelsOwnMeshesSortedAndOnce) {
  PartsApp a;
  composite::CompositeDef def;
  def.parts = {model("models/house.glb"), model("models/door.glb", {}, 0),
               with_kind(composite::LightPart{}, 0)};
  a.rebuild(def);
  // What the composite runtime leaves on the meshes once it has tinted them.
  auto mesh = [&](Entity parent, const char* name) {
    const Entity e = a.w.spawn(SourceMat{name, {}});
    a.w.set_parent(e, parent);
    return e;
  };
  const Entity house = a.part(0);
  const Entity scene = a.w.spawn(engine::Transform{});
  a.w.set_parent(scene, house);
  mesh(scene, "Wood");
  mesh(scene, "Stone");
  // A second "Wood" with a "Metal" mesh below it: the search must go deeper than one level and
  // list a repeated name once.
  mesh(mesh(scene, "Wood"), "Metal");
  // The door is a part of its own below the house. The walk from the house has to stop there, so
  // "Glass" belongs to part 1 alone.
  mesh(a.part(1), "Glass");

  struct Step {
    std::optional<std::size_t> select;
    std::vector<std::string> want;
  };
  // All steps run in one app, so each starts with the list of the step before. That shows whether
  // old names are cleared when the selection moves to a light, to nothing or past the end.
  const Step steps[] = {
      {0, {"Metal", "Stone", "Wood"}},
      {2, {}},  // a light has no materials
      {2, {}},  // and keeps none
      {1, {"Glass"}},
      {std::nullopt, {}},
      {7, {}},
  };
  for (const Step& s : steps) {
    a.doc().selected = s.select;
    a.frame();
    EXPECT_EQ(a.doc().materials, s.want) << "selected " << s.select.value_or(99);
    // The remembered part follows the selection even when that is empty or past the end, as with 7
    // in a list of three.
    EXPECT_EQ(a.doc().materials_part, s.select);
  }

  // A selected model whose meshes carry no source material yet keeps the list
  // empty until they do.
  a.doc().selected = 0;
  // The rebuild replaces the house entity, so the meshes hung below the old one no longer count,
  // although the same index is selected.
  a.doc().needs_rebuild = true;
  a.frame();
  EXPECT_TRUE(a.doc().materials.empty());
}

}  // namespace
}  // namespace composite_editor
