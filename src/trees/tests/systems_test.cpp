// The trees' per-frame systems one at a time in small apps: the material's
// values, the near/far and seasonal swaps, the server's cuts and the felling,
// the fall, "/treepick", the statistics; then the plugin's own registrations.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "game/building_assets.hpp"
#include "game/building_registry.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "materials/material.hpp"
#include "planet/world_data.hpp"
#include "sky/clock.hpp"
#include "trees/catalogue.hpp"
#include "trees/lighting.hpp"
#include "trees/plugin.hpp"

namespace trees {
namespace {

using namespace std::chrono_literals;
using engine::Entity;
using engine::render::Mesh;
using engine::render::Mesh3d;
using planet::Tree;

// The catalogue size the fake mesh lists are given. Model numbers used below as real ones, up to
// 19, fit in it, and 99 stands for a model outside every list.
constexpr std::size_t MODELS = 21;

// The felled set is the process's: each test starts and ends with it empty.
struct FelledGuard {
  FelledGuard() { clear(); }
  ~FelledGuard() { clear(); }
  // Takes the exclusive lock, since the systems under test share this set. A test that needs ids
  // in it must put them there after its guard is made, or the constructor wipes them.
  static void clear() {
    std::unique_lock lock(planet::FELLED_TREES.mutex);
    planet::FELLED_TREES.keys.clear();
  }
  // Copies the keys into an ordered set under the shared lock, so that a test compares a snapshot
  // and holds no lock while it does.
  static std::set<std::uint64_t> ids() {
    std::shared_lock lock(planet::FELLED_TREES.mutex);
    return {planet::FELLED_TREES.keys.begin(), planet::FELLED_TREES.keys.end()};
  }
};

// A small app with the resources the trees' systems read, put in by hand instead of by
// TreesPlugin, so that a test runs just the systems it adds through with(). The felled guard is
// built before the constructor's body and destroyed before the app, so the shared set is empty at
// both ends of the world's life.
struct TreeWorld {
  engine::App app;
  FelledGuard felled;
  explicit TreeWorld(bool with_meshes = true) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{});
    app.init_asset<Mesh>().init_asset<engine::render::Material>();
    app.insert_resource(net::Settings{});
    camera::OrbitCam cam;
    cam.lat = cam.lon = 0.0;  // the eye on +z: x offsets from it are exact
    app.insert_resource(cam);
    app.insert_resource(game::GameClock{});
    app.insert_resource(default_wind());
    app.add_message<game::TreesMsg>().add_message<game::ConsoleCommand>();
    // With with_meshes false the three lists stay empty and gpu_bytes keeps its default: the state
    // in which the systems find no model to show.
    planet::TreeModelMeshes m;
    if (with_meshes) {
      auto& store = *app.world().resource_untracked<engine::Assets<Mesh>>();
      // The lists run in parallel: entry i of the meshes, the cards and the bounds belongs to the
      // same model. Each add gives a handle of its own, so comparing handles tells which model and
      // which form an entity shows.
      for (std::size_t i = 0; i < MODELS; ++i) {
        m.meshes.push_back(store.add(Mesh::cube(0.5f)));
        m.cards.push_back(store.add(Mesh::quad({0.5f, 0.5f})));
        // Boxes told apart by their centres.
        m.bounds.push_back(engine::render::Aabb{{0.0f, static_cast<float>(i), 0.0f}, {0.5f, 0.5f, 0.5f}});
      }
      m.gpu_bytes = 4096;
    }
    app.insert_resource(std::move(m));
    auto& materials = *app.world().resource_untracked<engine::Assets<engine::render::Material>>();
    // The lighting system finds the material through this handle, so the asset must be in the
    // store before the handle is made a resource.
    app.insert_resource(materials::TreeMaterialHandle{materials.add(materials::material(initial_tree_material()))});
  }
  template <auto F>
  TreeWorld& with() {
    // Adds the system to Update and gives the world back, so calls can be chained.
    app.add_systems(engine::Update, engine::system<F>());
    return *this;
  }
  engine::World& world() { return app.world(); }
  const planet::TreeModelMeshes& meshes() { return *world().resource<planet::TreeModelMeshes>(); }
  glm::vec3 eye() { return glm::vec3(camera::camera_position(*world().resource<camera::OrbitCam>())); }
  // Spawns a tree already in the form its fields describe: shown() picks the summer or winter
  // model, far picks the card or the full mesh. The box is left at its default, so a later value
  // in it was written by a system.
  Entity tree(Tree t, glm::vec3 at, float scale = 1.0f, glm::quat q = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
    const std::size_t m = t.shown();
    engine::Transform tr;
    tr.translation = at;
    tr.rotation = q;
    tr.scale = glm::vec3(scale);
    const auto& list = t.far ? meshes().cards : meshes().meshes;
    // A model beyond the list gets an empty handle instead of an index past the end. The tests
    // with model 99 and the worlds without meshes depend on this.
    return world().spawn(tr, engine::GlobalTransform{}, Mesh3d{m < list.size() ? list[m] : engine::Handle<Mesh>{}},
                         engine::render::Aabb{}, engine::Visibility::Inherited, t);
  }
  void step(std::chrono::duration<double> dt = 16ms) { app.update(dt); }
  void send(game::TreesMsg m) { world().send(std::move(m)); }
  template <class... Terms>
  std::size_t count() {
    return world().query<Terms...>().count();
  }
  const Tree& tree_of(Entity e) { return *world().get<Tree>(e); }
  engine::Handle<Mesh> mesh_of(Entity e) { return world().get<Mesh3d>(e)->handle; }
};

// The two models are the summer one and the winter one, in that order, the same order in which
// variant 0 and 1 select them.
Tree tree(std::uint64_t id, std::uint16_t model = 1, std::uint16_t winter = 15) {
  Tree t;
  t.id = id;
  t.models = {model, winter};
  return t;
}

std::vector<protocol::TreeId> ids(std::initializer_list<std::uint64_t> values) {
  std::vector<protocol::TreeId> out;
  for (std::uint64_t v : values) out.emplace_back(v);
  return out;
}

// Gives an empty block when no uniform has the binding, so a comparison with a real block fails
// instead of reading something unrelated.
std::vector<std::uint8_t> block_of(const engine::render::Material& m, std::uint32_t binding) {
  for (const auto& u : m.uniforms) {
    if (u.binding == binding) return u.bytes;
  }
  return {};
}

TEST(TreeLighting, SunSeasonFadesAndWindFromTheClockAndTheSettings) {
  // At time 0 the season is 15 days before its peak on day 15. In a year of 360 days that is 15
  // degrees, and cos 15° = 0.9659. The wind direction (2, 0, 0) comes back at unit length with the
  // strength in w.
  const TreeLighting zero = lighting_at(0.0, {2.0f, 0.0f, 0.0f}, 0.3f, 2);
  EXPECT_NEAR(zero.sun.x, 0.0f, 1e-6f);
  EXPECT_NEAR(zero.sun.y, -0.3932f, 1e-4f);
  EXPECT_NEAR(zero.sun.z, -0.9195f, 1e-4f);
  EXPECT_EQ(zero.sun.w, 0.4f);
  EXPECT_NEAR(zero.season.x, 0.9659f, 1e-4f);
  EXPECT_EQ(zero.wind, glm::vec4(1.0f, 0.0f, 0.0f, 0.3f));
  // A wind without direction must stay zero: dividing by its length would give NaN and pass it on
  // to the shader.
  EXPECT_EQ(lighting_at(0.0, glm::vec3(0.0f), 0.25f, 2).wind, glm::vec4(0.0f, 0.0f, 0.0f, 0.25f));
  // One second before the clock's start is the last second of the year
  // (day 359.9999884, second 86,399 of its day).
  const TreeLighting before = lighting_at(-1.0, glm::vec3(1.0f), 0.0f, 2);
  // One second turns the sun by 2π / 86,400 = 7.272e-5 radians. Times the 0.9195 of the sun's
  // horizontal part this gives 6.687e-5, negative because it is before midnight. A negative time
  // therefore wraps into the year's end instead of jumping.
  EXPECT_NEAR(before.sun.x, -6.6866e-5f, 1e-7f);
  EXPECT_NEAR(before.sun.y, -0.3931624f, 1e-6f);
  EXPECT_NEAR(before.sun.z, -0.9194691f, 1e-6f);
  EXPECT_NEAR(before.season.x, 0.9659258f, 1e-6f);
  // Day 195 is 180 days after the peak on day 15, half a year, so the cosine is at its lowest.
  EXPECT_NEAR(winter_north(195.0 * 86'400.0), -1.0f, 1e-6f);
  struct Level {
    std::uint8_t foliage;
    glm::vec4 lod;
  };
  // The last two rows give the same distances: a foliage level above 4 is held at 4, so a settings
  // value out of range cannot index past the table or stretch the view.
  for (const Level& l : {Level{0, {110, 220, 0.5f, 0}}, Level{2, {280, 560, 0.5f, 0}}, Level{4, {500, 1000, 0.5f, 0}},
                         Level{9, {500, 1000, 0.5f, 0}}}) {
    EXPECT_EQ(lighting_at(0.0, glm::vec3(1.0f), 0.0f, l.foliage).lod, l.lod) << int(l.foliage);
  }
}

TEST(TreeLighting, TheSystemWritesTheMaterialsBlocks) {
  TreeWorld w;
  w.with<update_tree_lighting>();
  // A clock and a foliage level set away from zero, so that the blocks depend on both resources
  // being read.
  w.world().resource_untracked<game::GameClock>()->time = 10.0 * 86'400.0 + 3600.0;
  w.world().resource_untracked<net::Settings>()->graphics.foliage = 0;
  w.step();
  const auto* handle = w.world().resource<materials::TreeMaterialHandle>();
  const auto* m = w.world().resource<engine::Assets<engine::render::Material>>()->get(handle->handle);
  ASSERT_TRUE(m);
  // The expected values come from lighting_at with the same inputs. The numbers themselves are
  // checked in the test above; what is checked here is that the system feeds it the right
  // resources and writes each result to its own binding.
  const TreeLighting l = lighting_at(10.0 * 86'400.0 + 3600.0, default_wind().direction, 0.16f, 0);
  EXPECT_EQ(block_of(*m, materials::binding<&materials::TreeMaterial::wind>()), engine::render::std140_block(l.wind));
  EXPECT_EQ(block_of(*m, materials::binding<&materials::TreeMaterial::sun>()), engine::render::std140_block(l.sun));
  EXPECT_EQ(block_of(*m, materials::binding<&materials::TreeMaterial::lod>()), engine::render::std140_block(l.lod));
  EXPECT_EQ(block_of(*m, materials::binding<&materials::TreeMaterial::season>()),
            engine::render::std140_block(l.season));
}

TEST(ImpostorSwap, FarBeyondTheDistanceNearWithinTheReturnBand) {
  TreeWorld w;
  w.with<impostor_swap>();
  const Entity e = w.tree(tree(1), w.eye() + glm::vec3(170.0f, 0.0f, 0.0f));
  // Moves the tree to distance d from the eye, runs one frame and tells whether it is now a card.
  // The calls build on each other, because the answer depends on the form the tree had before.
  auto place = [&](float d) {
    w.world().get_mut<engine::Transform>(e)->translation = w.eye() + glm::vec3(d, 0.0f, 0.0f);
    w.step();
    return w.tree_of(e).far;
  };
  EXPECT_FALSE(place(170.0f));  // the test is strictly greater
  EXPECT_TRUE(place(170.01f));
  EXPECT_EQ(w.mesh_of(e), w.meshes().cards[1]);
  // At 160 a card stays a card, although the same tree was still a full mesh at 170. The gap
  // between the two limits keeps a tree from flipping on every small move of the camera around one
  // distance.
  EXPECT_TRUE(place(160.0f));
  EXPECT_FALSE(place(156.3f));
  EXPECT_EQ(w.mesh_of(e), w.meshes().meshes[1]);
  // The winter model shown: its card.
  Tree winter = tree(2);
  // With variant 1 the tree shows its second model, 15. The card must come from the model shown:
  // taking models[0] would turn a bare winter tree into a summer card at a distance.
  winter.variant = 1;
  const Entity v = w.tree(winter, w.eye() + glm::vec3(500.0f, 0.0f, 0.0f));
  w.step();
  EXPECT_EQ(w.mesh_of(v), w.meshes().cards[15]);
  // Above ultra counts as ultra: 200 is near there.
  w.world().resource_untracked<net::Settings>()->graphics.foliage = 9;
  EXPECT_FALSE(place(200.0f));
  // The tree was near at 200, so this shows that the clamped level still has a limit and does not
  // keep full meshes at every distance.
  EXPECT_TRUE(place(281.0f));
}

TEST(ImpostorSwap, EachRunSwapsAtMostItsBudget) {
  TreeWorld w;
  w.with<impostor_swap>();
  w.world().resource_untracked<net::Settings>()->graphics.foliage = 0;
  // At the lowest foliage level 100 units is already beyond the limit, so all 3,000 trees want to
  // change in the same frame.
  for (std::uint64_t i = 0; i < 3000; ++i) w.tree(tree(i), w.eye() + glm::vec3(100.0f, 0.0f, 0.0f));
  // Beyond every list: never changes, and costs nothing.
  const Entity lost = w.tree(tree(9999, 99), w.eye() + glm::vec3(100.0f, 0.0f, 0.0f));
  // Counts by the far flag on the trees, which the swap sets together with the mesh.
  auto cards = [&] {
    std::size_t n = 0;
    for (const Tree& t : w.world().query<const Tree&>()) n += t.far ? 1 : 0;
    return n;
  };
  w.step();
  EXPECT_EQ(cards(), 400u);
  w.step();
  EXPECT_EQ(cards(), 800u);
  // Two runs have done 800. Five more reach 2,800, and the sixth swaps the remaining 200, below
  // its budget of 400.
  for (int i = 0; i < 6; ++i) w.step();
  EXPECT_EQ(cards(), 3000u);
  EXPECT_FALSE(w.tree_of(lost).far);
}

TEST(ImpostorSwap, WithoutCardsNothingHappens) {
  TreeWorld w(false);
  w.with<impostor_swap>();
  // Far beyond the limit, yet there is no card to show. Setting far here would leave the flag and
  // the mesh disagreeing once models exist.
  const Entity e = w.tree(tree(1), w.eye() + glm::vec3(900.0f, 0.0f, 0.0f));
  w.step();
  EXPECT_FALSE(w.tree_of(e).far);
}

TEST(SeasonalSwap, EachHemisphereItsOwnWinterEvergreensNever) {
  TreeWorld w;
  w.with<seasonal_swap>();
  const Entity north = w.tree(tree(1, 1, 15), {0.0f, 10.0f, 0.0f});
  // The sign of y alone decides the hemisphere, so small coordinates near the planet's centre are
  // enough for this test.
  const Entity south = w.tree(tree(2, 1, 15), {0.0f, -10.0f, 0.0f});
  const Entity equator = w.tree(tree(3, 2, 16), {5.0f, 0.0f, 0.0f});
  // A comparison with NaN is false, so this tree does not pass as north and follows the south:
  // summer on day 15, winter on day 195. It must not end up changing on every run.
  const Entity nan_y = w.tree(tree(4, 2, 16), {0.0f, std::nanf(""), 0.0f});
  Tree card = tree(5, 3, 19);
  card.far = true;
  const Entity far_north = w.tree(card, {0.0f, 10.0f, 0.0f});
  // The evergreen is given a winter model of its own, 15, so that a swap that ignored the flag
  // would show in its mesh.
  Tree ever = tree(6, 9, 15);
  ever.evergreen = true;
  const Entity evergreen = w.tree(ever, {0.0f, 10.0f, 0.0f});
  const auto& m = w.meshes();
  // Sets the clock to the start of a day and runs one frame. Trees keep their variant from one
  // call to the next, so the order of the days matters.
  auto on_day = [&](double day) {
    w.world().resource_untracked<game::GameClock>()->time = day * 86'400.0;
    w.step();
  };
  auto shows = [&](Entity e) { return w.tree_of(e).variant; };

  on_day(15.0);
  EXPECT_EQ(shows(north), 1);
  EXPECT_EQ(w.mesh_of(north), m.meshes[15]);
  // The box's centre has the model's number as its y, so 15 means the winter model's bounds were
  // written along with its mesh. With the old box the tree would be culled by the shape it no
  // longer has.
  EXPECT_EQ(w.world().get<engine::render::Aabb>(north)->center.y, 15.0f);
  EXPECT_EQ(shows(south), 0);
  EXPECT_EQ(shows(equator), 1);  // y = 0 counts as north
  EXPECT_EQ(shows(nan_y), 0);
  EXPECT_EQ(shows(far_north), 1);
  EXPECT_EQ(w.mesh_of(far_north), m.cards[19]);  // a card stays a card
  EXPECT_EQ(w.mesh_of(evergreen), m.meshes[9]);

  on_day(195.0);
  EXPECT_EQ(shows(north), 0);
  EXPECT_EQ(w.mesh_of(north), m.meshes[1]);
  EXPECT_EQ(w.world().get<engine::render::Aabb>(north)->center.y, 1.0f);
  EXPECT_EQ(shows(south), 1);
  EXPECT_EQ(w.mesh_of(south), m.meshes[15]);
  EXPECT_EQ(shows(nan_y), 1);
  EXPECT_EQ(w.mesh_of(far_north), m.cards[3]);

  // Back to midwinter first, so that the northern tree shows its winter model again. After day 195
  // it was already in summer, and the check on day 75 would prove nothing.
  on_day(15.0);
  on_day(75.0);  // cos 60° = 0.5 is not above 0.5: already out of winter
  EXPECT_EQ(shows(north), 0);
  EXPECT_EQ(w.mesh_of(evergreen), m.meshes[9]);
  EXPECT_EQ(shows(evergreen), 0);
}

TEST(SeasonalSwap, EachRunSwapsAtMost2000AndSkipsModelsWithoutMeshes) {
  TreeWorld w;
  w.with<seasonal_swap>();
  for (std::uint64_t i = 0; i < 2500; ++i) w.tree(tree(i), {0.0f, 10.0f, 0.0f});
  // Its summer model exists and its winter model, 99, does not. The tree must keep what it shows
  // instead of taking an empty mesh.
  const Entity lost = w.tree(tree(9999, 1, 99), {0.0f, 10.0f, 0.0f});
  w.world().resource_untracked<game::GameClock>()->time = 15.0 * 86'400.0;
  auto winter = [&] {
    std::size_t n = 0;
    // The variant is 0 or 1, so the sum is the number of trees in their winter form.
    for (const Tree& t : w.world().query<const Tree&>()) n += t.variant;
    return n;
  };
  w.step();
  EXPECT_EQ(winter(), 2000u);
  w.step();
  // The second run has 500 trees left and finishes them. The tree with the missing model is not
  // counted in either run.
  EXPECT_EQ(winter(), 2500u);
  EXPECT_EQ(w.tree_of(lost).variant, 0);
  EXPECT_EQ(w.mesh_of(lost), w.meshes().meshes[1]);
}

TEST(ServerCuts, ResetRegrowthAndFellingApplyInThatOrderWhateverTheirArrival) {
  using game::TreesMsg;
  struct Case {
    const char* name;
    std::vector<TreesMsg> frame;
    std::set<std::uint64_t> felled;
  };
  // Each case starts from the felled set {1, 2}. In the third, regrowth takes out 5 and 1 and
  // leaves {2}, then the felling adds 5 and gives {2, 5}; applied in order of arrival, 5 would be
  // lost. In the fourth, 404 was not in the set and is passed over.
  const Case cases[] = {
      {"a join: reset, then its felled trees", {{TreesMsg::Reset{}}, {TreesMsg::Felled{ids({7, 8})}}}, {7, 8}},
      {"the felled trees, then a reset", {{TreesMsg::Felled{ids({7, 8})}}, {TreesMsg::Reset{}}}, {7, 8}},
      {"regrown and felled at once", {{TreesMsg::Felled{ids({5})}}, {TreesMsg::Regrown{ids({5, 1})}}}, {2, 5}},
      {"regrown only", {{TreesMsg::Regrown{ids({1, 404})}}}, {2}},
      {"duplicates and an empty list", {{TreesMsg::Felled{ids({3, 3})}}, {TreesMsg::Felled{}}}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case, whose guard empties the set. The ids {1, 2} are therefore put
    // in after this line.
    TreeWorld w;
    w.with<apply_server_cuts>();
    {
      std::unique_lock lock(planet::FELLED_TREES.mutex);
      planet::FELLED_TREES.keys = {1, 2};
    }
    const Entity five = w.tree(tree(5), {0.0f, 12742.0f, 0.0f});
    const Entity seven = w.tree(tree(7), {0.0f, 12742.0f, 0.0f});
    // All messages go out before the one step, so the system reads them in the same frame and has
    // to order them itself.
    for (const TreesMsg& m : c.frame) w.send(m);
    w.step();
    EXPECT_EQ(FelledGuard::ids(), c.felled);
    // The entities must agree with the set: a tree stands exactly when its id is not in the final
    // set.
    EXPECT_EQ(w.world().is_alive(five), !c.felled.contains(5));
    EXPECT_EQ(w.world().is_alive(seven), !c.felled.contains(7));
  }
}

TEST(ServerCuts, OnlyThisFramesIdsAreFelledEachEntityWithItsOwnCopyAndStump) {
  TreeWorld w;
  w.with<apply_server_cuts>();
  const glm::vec3 at(3.0f, 12742.0f, 4.0f);
  const Entity earlier = w.tree(tree(1), at);
  {
    std::unique_lock lock(planet::FELLED_TREES.mutex);
    // Id 2 is already in the set when its message comes, and its trees must still fall. What fells
    // an entity is the message of this frame, not whether the id is new to the set.
    planet::FELLED_TREES.keys = {1, 2};
  }
  Tree far = tree(2, 4, 16);
  far.far = true;
  far.variant = 1;
  // Two entities share one id, at the same place. Both must go, and each leaves a copy and a
  // stump, so a search that stops at the first match would fail here.
  const Entity a = w.tree(far, at, 2.0f);
  const Entity b = w.tree(far, at, 2.0f);
  // Lets the clock move away from zero, so that a removal time counted from the present differs
  // from a bare 6 seconds.
  w.step(1s);
  w.send({game::TreesMsg::Felled{ids({2})}});
  w.step();
  EXPECT_TRUE(w.world().is_alive(earlier));  // its id came in an earlier frame
  EXPECT_FALSE(w.world().is_alive(a));
  EXPECT_FALSE(w.world().is_alive(b));
  ASSERT_EQ(w.count<const FallingTree&>(), 2u);
  ASSERT_EQ(w.count<const StumpDecay&>(), 2u);
  const float now = static_cast<float>(w.world().resource<engine::Time>()->elapsed_secs());
  const tree_models::TreeModelCatalogue* cat = tree_models::tree_model_catalogue();
  // The stump's model number comes from the catalogue. Where there is none, index 0 is expected.
  const std::size_t stump = cat ? cat->stump : 0;
  for (auto [fall, mesh, t] : w.world().query<const FallingTree&, const Mesh3d&, const engine::Transform&>()) {
    EXPECT_EQ(mesh.handle, w.meshes().meshes[16]);  // the full winter model, not the card
    EXPECT_EQ(t.scale, glm::vec3(2.0f));
    EXPECT_EQ(t.translation, at);
    EXPECT_FLOAT_EQ(fall.remove_at, now + 6.0f);
    EXPECT_EQ(fall.angle, 0.0f);
    // The copy starts upright but already moving.
    EXPECT_EQ(fall.speed, 0.3f);
  }
  for (auto [stump_of, mesh, t] : w.world().query<const StumpDecay&, const Mesh3d&, const engine::Transform&>()) {
    EXPECT_EQ(mesh.handle, w.meshes().meshes[stump]);
    EXPECT_FLOAT_EQ(t.scale.x, 0.162f);
    EXPECT_FLOAT_EQ(stump_of.remove_at, now + 6.0f);
  }
  // Neither the falling copies nor the stumps are marked as casting no shadow.
  const std::size_t unshadowed = w.count<engine::Entity, engine::With<engine::render::NotShadowCaster>>();
  EXPECT_EQ(unshadowed, 0u);
}

TEST(ServerCuts, WithoutMeshesTheTreeStillGoesAndItsIdIsKept) {
  TreeWorld w(false);
  w.with<apply_server_cuts>();
  const Entity e = w.tree(tree(9), {0.0f, 12742.0f, 0.0f});
  w.send({game::TreesMsg::Felled{ids({9})}});
  w.step();
  EXPECT_FALSE(w.world().is_alive(e));
  // The id is kept even with nothing to animate, because a layer built later consults this set to
  // leave the tree out.
  EXPECT_EQ(FelledGuard::ids(), (std::set<std::uint64_t>{9}));
  EXPECT_EQ(w.count<const FallingTree&>() + w.count<const StumpDecay&>(), 0u);
}

TEST(Falling, TheDirectionComesFromTheIdAlone) {
  // Id 0: no turn from the tree's right.
  const glm::quat q = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 0.5f)));
  const glm::vec3 up = q * glm::vec3(0, 1, 0), right = q * glm::vec3(1, 0, 0);
  FallingTree f;
  f.start = q;
  // The axis is worked out from the tree's own rotation, so the fall is relative to its up and
  // right on the sphere and not to the world's axes.
  f.axis = fall_axis(0, q);
  f.angle = 0.0f;
  engine::Transform t;
  // One second in 60 steps, more than the fall needs, so the angle has reached its limit of 1.45
  // radians, about 83 degrees.
  for (int i = 0; i < 60; ++i) advance_fall(f, t, 1.0f / 60.0f);
  const glm::vec3 top = t.rotation * glm::vec3(0, 1, 0);
  // With id 0 the top tips towards the tree's right: sin 1.45 = 0.993 along it, and cos 1.45 =
  // 0.121 still upwards, so the trunk stops just short of flat.
  EXPECT_NEAR(glm::dot(top, right), std::sin(1.45f), 1e-4f);
  EXPECT_NEAR(glm::dot(top, up), std::cos(1.45f), 1e-4f);
  // Any id: an axis in the ground plane, the same every time.
  for (std::uint64_t id : {1ull, 0xfeedull, 0x0004'0000'1234'5678ull}) {
    // The axis has unit length and is at right angles to up. Otherwise the copy would spin about
    // its trunk or lean instead of falling over.
    const glm::vec3 axis = fall_axis(id, q);
    EXPECT_NEAR(glm::length(axis), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(axis, up), 0.0f, 1e-5f);
    const glm::vec3 again = fall_axis(id, q);
    // Compared exactly: the same id and rotation must give the same axis without any random state,
    // so the same tree falls the same way wherever it is computed.
    EXPECT_EQ(axis, again);
  }
  EXPECT_NE(fall_axis(1, q), fall_axis(2, q));
}

TEST(Falling, TheCopyLiesDownAcceleratingAndGoesOnlyOnceLying) {
  struct Rate {
    double fps;
    int frames;
  };
  // 52 frames at 60 per second and 26 at 30 are both 0.867 seconds: the length of the fall does
  // not depend on the frame rate.
  for (const Rate& r : {Rate{60.0, 52}, Rate{30.0, 26}}) {
    FallingTree f;
    f.axis = {0, 0, 1};
    engine::Transform t;
    int frames = 0;
    // The limit of 1,000 frames turns a fall that does not end into a failed check instead of a
    // hang.
    while (f.angle < f.max_angle && frames < 1000) {
      advance_fall(f, t, static_cast<float>(1.0 / r.fps));
      ++frames;
    }
    EXPECT_EQ(frames, r.frames) << r.fps;
    EXPECT_EQ(f.angle, 1.45f);
  }
  // A long frame clamps the angle.
  FallingTree f;
  engine::Transform t;
  advance_fall(f, t, 5.0f);
  EXPECT_EQ(f.angle, 1.45f);

  TreeWorld w;
  w.with<fall_animation>();
  FallingTree late;  // its time is up before it has fallen
  // A removal time of 0 has passed by the first frame, but the copy is still upright. It may go
  // only when its angle is at the limit as well, or a tree would vanish in mid-fall.
  late.axis = {0, 0, 1};
  late.remove_at = 0.0f;
  const Entity copy = w.world().spawn(engine::Transform{}, late);
  // A stump has no fall to wait for, so with the same expired time it goes in the first frame.
  const Entity stump = w.world().spawn(StumpDecay{0.0f});
  FallingTree lying = late;
  // The opposite case: already lying, with time left. It must stay, and its angle must not grow
  // past the limit.
  lying.angle = lying.max_angle;
  lying.remove_at = 10.0f;
  const Entity done = w.world().spawn(engine::Transform{}, lying);
  const Entity stays = w.world().spawn(StumpDecay{10.0f});
  w.step(100ms);
  EXPECT_TRUE(w.world().is_alive(copy));
  EXPECT_FALSE(w.world().is_alive(stump));
  EXPECT_GT(w.world().get<FallingTree>(copy)->angle, 0.0f);
  // Twenty frames of 100 ms are two seconds, ample for a fall of under one.
  for (int i = 0; i < 20 && w.world().is_alive(copy); ++i) w.step(100ms);
  EXPECT_FALSE(w.world().is_alive(copy));
  EXPECT_EQ(w.world().get<FallingTree>(done)->angle, 1.45f);
  EXPECT_TRUE(w.world().is_alive(stays));
  // This step takes the clock past 10 seconds, so the lying copy and the second stump are both
  // due.
  w.step(10s);
  EXPECT_FALSE(w.world().is_alive(done));
  EXPECT_FALSE(w.world().is_alive(stays));
}

TEST(TreePick, FellsTheNearestTreeWithinTheRadiusOnePerFrame) {
  TreeWorld w;
  // The console writes its commands during a frame, before the pick reads them.
  std::vector<game::ConsoleCommand> typed;
  w.app.add_systems(engine::Update, engine::system([&typed](engine::MessageWriter<game::ConsoleCommand> out) {
                      // The list is emptied after writing, so each line typed reaches the pick
                      // once and not again on every frame.
                      for (auto& c : typed) out.write(std::move(c));
                      typed.clear();
                    }));
  w.with<chop_input>();
  kelvo::testing::LogCapture log("kelvo_game::plugins::trees");
  const glm::vec3 focus(0.0f, 0.0f, 1.0f);  // latitude and longitude 0
  // The straight distance between two unit directions, not a length on the ground. The point is
  // scaled to the planet's radius of 12,742 and normalised again, so the rounding of a real tree
  // position is part of the value.
  auto chord = [&](float x) { return glm::length(normalize_or_zero(glm::vec3(x, 0.0f, 1.0f) * 12742.0f) - focus); };
  // The first x whose chord is not below the radius, and the one before it.
  float edge = 0.03f;
  while (chord(edge) < 0.03f) edge = std::nextafter(edge, 1.0f);
  // The neighbouring float below the edge. The two trees placed at these values differ by one
  // rounding step, which tells "less than" from "less than or equal" at the radius of 0.03.
  const float inside = std::nextafter(edge, 0.0f);
  ASSERT_LT(chord(inside), 0.03f);
  const Entity at_radius = w.tree(tree(1), glm::vec3(edge, 0.0f, 1.0f) * 12742.0f);
  // A tree at the origin has no direction to normalise. It must be neither picked nor allowed to
  // disturb the search for the others.
  const Entity origin = w.tree(tree(2), glm::vec3(0.0f));
  const Entity near = w.tree(tree(3), glm::vec3(0.001f, 0.0f, 1.0f) * 12742.0f);
  const Entity next = w.tree(tree(4), glm::vec3(inside, 0.0f, 1.0f) * 12742.0f);
  const game::ConsoleCommand pick{game::ConsoleCommand::TreePick{}};
  // Two picks in one frame. The first takes the nearest tree and the second has to wait for the
  // next frame, so neither is lost nor do both act at once.
  typed = {pick, pick};
  w.step();
  EXPECT_FALSE(w.world().is_alive(near));
  EXPECT_TRUE(w.world().is_alive(next));
  EXPECT_EQ(FelledGuard::ids(), (std::set<std::uint64_t>{3}));
  EXPECT_EQ(w.count<const FallingTree&>(), 1u);
  w.step();  // the second line
  EXPECT_FALSE(w.world().is_alive(next));
  // By now the trees inside the radius are gone. What remains is the one exactly at the edge and
  // the one at the origin, so this pick finds nothing and says so in the log.
  typed = {pick};
  w.step();
  EXPECT_TRUE(w.world().is_alive(at_radius));
  EXPECT_TRUE(w.world().is_alive(origin));
  EXPECT_EQ(log.count("albero abbattuto"), 2u);
  EXPECT_EQ(log.count("nessun albero abbastanza vicino da tagliare"), 1u);
  EXPECT_EQ(FelledGuard::ids(), (std::set<std::uint64_t>{3, 4}));
}

TEST(TreeDiagnostics, CountsMemoryAndALineEachFivePercent) {
  TreeWorld w;
  const stats::DomainPaths paths = stats::register_domain(w.app, "trees");
  w.app.insert_resource(TreesDiag{paths});
  w.with<measure_trees>();
  kelvo::testing::LogCapture log("kelvo_game::plugins::trees");
  // Gives -1 where there is no measurement, so a value that was not recorded cannot pass for a
  // measured 0.
  auto value = [&](const engine::DiagnosticPath& p) {
    auto m = w.world().resource<engine::DiagnosticsStore>()->get_measurement(p);
    return m ? m->value : -1.0;
  };
  w.step();
  EXPECT_EQ(value(paths.count), 0.0);
  EXPECT_EQ(value(paths.ram), 0.0);
  // With no tree in the scene the graphics memory is still the 4,096 bytes of the shared models.
  EXPECT_EQ(value(paths.vram), 4096.0);
  EXPECT_TRUE(log.lines().empty());

  std::vector<Entity> all;
  for (std::uint64_t i = 0; i < 100; ++i) all.push_back(w.tree(tree(i), glm::vec3(0.0f)));
  auto cards = [&](std::size_t n) {
    // Makes the first n trees cards and the rest full ones. Only the flag matters to the count, so
    // the meshes are left alone.
    for (std::size_t i = 0; i < all.size(); ++i) w.world().get_mut<Tree>(all[i])->far = i < n;
  };
  struct Case {
    std::size_t cards;
    const char* line;  // none: no line
  };
  // A line is written when the share of cards enters another step of five per cent: 4% is still
  // step 0, 5% enters step 1, 9% stays in it and 10% enters step 2.
  for (const Case& c : {Case{4, nullptr}, Case{5, "[alberi] 100 in scena, 5 a cartoncino (5%)"}, Case{9, nullptr},
                        Case{10, "[alberi] 100 in scena, 10 a cartoncino (10%)"}}) {
    log.clear();
    cards(c.cards);
    w.step();
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1u) << c.cards << "\n" << log.text();
      EXPECT_EQ(log.lines().size(), 1u);
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.cards << "\n" << log.text();
    }
  }
  EXPECT_EQ(value(paths.count), 100.0);
  // 100 trees at 16 bytes each. The graphics memory below counts 64 bytes a tree, 6,400 in all, on
  // top of the models' 4,096.
  EXPECT_EQ(value(paths.ram), 1600.0);
  EXPECT_EQ(value(paths.vram), 6400.0 + 4096.0);
  // One card in three trees is 33 per cent, and 33 / 5 is 6 in whole numbers.
  EXPECT_EQ(card_bucket(3, 1), 6u);

  // A disabled diagnostic takes nothing; the others go on.
  w.world().resource_untracked<engine::DiagnosticsStore>()->get_mut(paths.ram)->is_enabled = false;
  const std::size_t ram_before = w.world().resource<engine::DiagnosticsStore>()->get(paths.ram)->history_len();
  const std::size_t count_before = w.world().resource<engine::DiagnosticsStore>()->get(paths.count)->history_len();
  // Measures once more with the memory diagnostic off: its history must not grow, while the
  // count's grows by one.
  w.step();
  EXPECT_EQ(w.world().resource<engine::DiagnosticsStore>()->get(paths.ram)->history_len(), ram_before);
  EXPECT_EQ(w.world().resource<engine::DiagnosticsStore>()->get(paths.count)->history_len(), count_before + 1);
}

TEST(TreeDiagnostics, ThePercentageIsTruncated) {
  TreeWorld w;
  w.app.insert_resource(TreesDiag{stats::register_domain(w.app, "trees")});
  w.with<measure_trees>();
  kelvo::testing::LogCapture log("kelvo_game::plugins::trees");
  Tree card = tree(1);
  card.far = true;
  w.tree(card, glm::vec3(0.0f));
  w.tree(tree(2), glm::vec3(0.0f));
  w.tree(tree(3), glm::vec3(0.0f));
  // The first measurement already logs, since 33 per cent lies in a step other than the starting
  // one.
  w.step();
  EXPECT_EQ(log.count("[alberi] 3 in scena, 1 a cartoncino (33%)"), 1u) << log.text();
}

// The plugin in an app with what its systems read.
void with_trees_plugin(engine::App& app) {
  app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                  engine::AssetPlugin{});
  app.insert_resource(net::Settings{});
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(game::GameClock{});
  app.add_plugins(TreesPlugin{});
}

// The cleared cells are the process's too.
struct ClearedGuard {
  ClearedGuard() { clear(); }
  ~ClearedGuard() { clear(); }
  // The same locking as for the felled set: exclusive to change, shared to read.
  static void clear() {
    std::unique_lock lock(planet::CLEARED_TREES.mutex);
    planet::CLEARED_TREES.keys.clear();
  }
  static bool holds(std::uint64_t cell) {
    std::shared_lock lock(planet::CLEARED_TREES.mutex);
    return planet::CLEARED_TREES.keys.contains(cell);
  }
};

// The tree cell under a point some units east of a direction, and where its tree stands.
std::pair<std::uint64_t, glm::dvec3> cell_east_of(const glm::dvec3& dir, double east) {
  // The factor 1 / 12,742 turns units on the ground into radians on the planet's sphere, which is
  // what a step on the unit sphere takes.
  const glm::dvec3 p = sphere::step_from(dir, sphere::local_frame(dir), east, 0.0, 1.0 / 12742.0);
  const cube::FaceUv f = cube::dir_to_face_uv(p);
  const std::uint64_t key = cube::pack_key(f.face, cube::cell_index(f.u, 16384), cube::cell_index(f.v, 16384));
  // Returns the centre of the cell, not the point asked for. A cell is about 1.2 units wide on
  // average (a quarter circle of 20,015 units over 16,384 cells), so the tree can stand noticeably
  // nearer or farther than requested.
  return {key, cube::pixel_key_dir(key)};
}

// A building whose kind clears the trees of its site (a farm, the town hall)
// stands on no tree once it is reported, a construction site as much as a
// finished one: the trees within its footprint's reach and the site margin
// go, those beyond stay. A house or a warehouse clears nothing (the server
// refuses them where a tree stands). A building that goes gives its cells
// back to the layers built later.
TEST(BuildingSites, TheKindsThatClearTheirGroundStandOnNoTree) {
  // Both guards come before the app and so outlive it: the sets are emptied after the app is gone.
  FelledGuard felled;
  ClearedGuard cleared;
  engine::App app;
  with_trees_plugin(app);
  using protocol::BuildingKind;
  game::buildings::BuildingAssets assets;
  // A box of 8 by 6 units about each origin: a reach of 5.
  for (const BuildingKind k : protocol::ALL_BUILDING_KINDS) assets.footprints[k] = {{true, {4.0, 3.0}, {0.0, 0.0}, 0.0f}};
  app.insert_resource(std::move(assets));
  app.insert_resource(game::buildings::BuildingRegistry{});
  // A first frame with an empty registry, so that the buildings arrive later in a running app, as
  // reports do.
  app.update(16ms);

  struct Case {
    const char* name;
    BuildingKind kind;
    bool completed;
    bool clears;
  };
  const Case cases[] = {
      {"a fresh cereal field", BuildingKind::CerealField, false, true},
      {"a finished pasture", BuildingKind::Pasture, true, true},
      {"the town hall", BuildingKind::TownHall, true, true},
      {"a house", BuildingKind::House, false, false},
      {"a warehouse", BuildingKind::Warehouse, true, false},
  };
  // Each building 100 units east of the one before, a tree under it, one at
  // the edge of its site (5.6 units out) and one beyond.
  const glm::dvec3 origin = glm::normalize(glm::dvec3(0.3, 0.8, 0.5));
  struct Planted {
    std::uint64_t cell;
    engine::Entity entity;
    double from_site;
  };
  std::vector<std::vector<Planted>> planted;
  auto& registry = *app.world().resource_mut<game::buildings::BuildingRegistry>();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The sites are 100 units apart and the farthest tree stands about 9 from its own, so no
    // building can reach a neighbour's trees.
    const glm::dvec3 site = cell_east_of(origin, 100.0 * static_cast<double>(i)).second;
    protocol::BuildingRecord r;
    r.id = i + 1;
    r.kind = cases[i].kind;
    r.position = site;
    r.completed = cases[i].completed;
    // Ids start at 1, in the order of the cases: record 1 is the cereal field, whose trees are
    // planted[0].
    registry.records.emplace(r.id, r);
    std::vector<Planted> trees;
    for (const double east : {0.0, 2.5, 5.2, 6.5, 9.0}) {
      const auto [cell, centre] = cell_east_of(site, east);
      engine::Transform t;
      t.translation = glm::vec3(centre * 12742.0);
      // The tree's id is its cell key, which links the entity to the set of cleared cells. The
      // distance is measured from the cell's centre, because the requested one was rounded to a
      // cell.
      trees.push_back({cell, app.world().spawn(t, engine::GlobalTransform{}, tree(cell)),
                       sphere::distance(site, centre)});
    }
    planted.push_back(std::move(trees));
  }
  app.update(16ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (const Planted& t : planted[i]) {
      // The box has half sides of 4 and 3, so its corner is 5 from the middle; the site margin
      // adds 0.6. A tree at 5.2 goes though it stands outside the footprint.
      const bool inside = cases[i].clears && t.from_site <= 5.6;
      EXPECT_EQ(app.world().is_alive(t.entity), !inside) << t.from_site << " units from the site";
      // The entity and the cell must agree. Removing the tree without keeping its cell would let a
      // layer built later plant it again.
      EXPECT_EQ(ClearedGuard::holds(t.cell), inside) << t.from_site << " units from the site";
    }
  }

  // The field goes: its cells are the terrain's again, the town hall's stay.
  app.world().resource_mut<game::buildings::BuildingRegistry>()->records.erase(1);
  app.update(16ms);
  for (const Planted& t : planted[0]) EXPECT_FALSE(ClearedGuard::holds(t.cell)) << t.from_site;
  // Only the cells of the building that went are given back. Emptying the whole set would bring
  // trees up under the town hall.
  EXPECT_TRUE(ClearedGuard::holds(planted[2][0].cell));
}

TEST(TreesPlugin, RegistersTheDomainTheWindTheMeshesAndTheTimers) {
  {
    engine::App app;
    app.add_plugins(engine::TaskPoolPlugin{1, 1});
    // A wind that is there before the plugin must survive it: the plugin's default fills a gap and
    // does not overwrite.
    app.insert_resource(game::Wind{{0.0f, 0.0f, 1.0f}, 0.7f});
    app.add_plugins(TreesPlugin{});
    EXPECT_EQ(app.world().resource<game::Wind>()->strength, 0.7f);
  }
  engine::App app;
  with_trees_plugin(app);
  // The clock's set, registered after the plugin: a new day every frame,
  // which the lighting must see in the frame it is made.
  app.add_systems(engine::Update, engine::system([](engine::Res<engine::Time> t, engine::ResMut<game::GameClock> c) {
                                    c->time = 86'400.0 * static_cast<double>(t->frame_count());
                                  }).in_set(sky::ClockSystems::Advance));
  const game::Wind wind = *app.world().resource<game::Wind>();
  // The default direction has unit length; it is what (1, 0, 0.35) gives when normalised.
  EXPECT_EQ(wind.direction, glm::vec3(0.9438583f, 0.0f, 0.3303504f));
  EXPECT_EQ(wind.strength, 0.16f);
  EXPECT_TRUE(app.world().resource<planet::TreeModelMeshes>());
  const auto& domains = app.world().resource<stats::DomainList>()->domains;
  ASSERT_EQ(domains.size(), 1u);
  EXPECT_EQ(domains[0].name, "trees");
  EXPECT_EQ(app.world().resource<TreesDiag>()->paths.vram.as_str(), "domain/trees/vram");
  auto material_handle = [&] { return app.world().resource<materials::TreeMaterialHandle>(); };

  const engine::DiagnosticPath count("domain/trees/count");
  // The number of recorded counts stands for the number of times the measuring system has run.
  auto measured = [&] { return app.world().resource<engine::DiagnosticsStore>()->get(count)->history_len(); };
  // The 500 ms timer: nothing in the first 31 frames of 16 ms, one in the 32nd.
  for (int i = 0; i < 31; ++i) app.update(16ms);
  EXPECT_EQ(measured(), 0u);
  // 31 frames of 16 ms make 496 ms, just short of the timer. This one brings it to 512.
  app.update(16ms);
  EXPECT_EQ(measured(), 1u);
  // A frame of two seconds runs it once, not four times.
  app.update(2s);
  EXPECT_EQ(measured(), 2u);
  // The lighting ran after the clock's set in that frame.
  ASSERT_TRUE(material_handle());
  const auto* m = app.world().resource<engine::Assets<engine::render::Material>>()->get(material_handle()->handle);
  ASSERT_TRUE(m);
  // The day the clock was set to in the last frame. One day is one degree of the year, so a
  // lighting pass that ran before the clock would hold a different value, such as cos 17° = 0.9563
  // in place of cos 18° = 0.9511, and the blocks would not match.
  const double today = 86'400.0 * static_cast<double>(app.world().resource<engine::Time>()->frame_count());
  EXPECT_EQ(block_of(*m, materials::binding<&materials::TreeMaterial::season>()),
            engine::render::std140_block(glm::vec4(winter_north(today), 0.0f, 0.0f, 0.0f)));
}

}  // namespace
}  // namespace trees
