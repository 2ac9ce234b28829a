// Buildings as the renderer draws them: a stand-in house with its composite's
// slot colours on the right materials (the roof above in the roof's colour,
// the walls below in the walls'), the same house as a construction site in
// amber throughout, the hover popover's panel with its text, and a
// composite's smoke rising above its emitter. Pictures are kept in the
// build's test-pictures folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "buildings/assets.hpp"
#include "buildings/construction.hpp"
#include "buildings/hover.hpp"
#include "composite/components.hpp"
#include "composite/plugin.hpp"
#include "composite/spawn.hpp"
#include "composite/tint.hpp"
#include "../support.hpp"
#include "house.hpp"
#include "hud/popover.hpp"
#include "hud/theme.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/standins.hpp"

namespace game::buildings {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;
namespace ui = engine::ui;

// The pixel counts asked for below go with this size: 400 pixels are 1.25 % of the 32,000 in the
// picture. `census` relies on it too.
constexpr int W = 200, H = 160;
// In each colour one channel stands far above the other two, so the two stay distinguishable under
// light and shade.
constexpr ::composite::Color ROOF{0.8f, 0.08f, 0.06f, 1.0f};
constexpr ::composite::Color WALL{0.08f, 0.2f, 0.85f, 1.0f};

struct Rgb {
  int r, g, b;
};
// Drops alpha. The coordinates must lie inside the picture, as a negative one would turn into a
// huge unsigned value.
Rgb at(const render::Image& img, int x, int y) {
  const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {p[0], p[1], p[2]};
}
// Margins between channels, not absolute levels, so greys and the black background fail: (150, 40,
// 30) is reddish, (150, 100, 30) is not, with red only 50 above green.
bool reddish(Rgb c) { return c.r > c.g + 60 && c.r > c.b + 60; }
bool bluish(Rgb c) { return c.b > c.r + 60 && c.b > c.g + 40; }
// Hue between orange and yellow, well saturated.
bool amber(Rgb c) { return c.r > 40 && c.r >= c.g && c.g > 2 * c.b && c.g * 10 > c.r * 4; }

// Pixels passing `pass`, and their mean row.
template <class F>
std::pair<int, double> census(const render::Image& img, F pass) {
  int n = 0;
  double rows = 0.0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (!pass(at(img, x, y))) continue;
      ++n;
      rows += y;
    }
  }
  // With no pixel found the mean is 0 instead of a division by zero. Row 0 is the top, so a mean
  // row only tells something beside a count above zero.
  return {n, n ? rows / n : 0.0};
}

::composite::CompositeDef house() { return testing::tinted_house(ROOF, WALL); }

// An offscreen app over a temporary asset folder. A test places a camera, spawns a description,
// lets `settle` run frames until its condition holds and then takes a `shot`.
class BuildingsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string_view only[] = {"buildings"};
    // Models and shaders are put in place before the plugins that read them are added. A failed
    // ASSERT here keeps the test body from running.
    ASSERT_TRUE(standins::write_all(assets(), only));
    std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets() / "shaders");
    kelvo::testing::add_offscreen_render_plugins(
        app, {.size = {W, H}, .assets = assets(), .task_pools = engine::TaskPoolPlugin{1, 2}});
    app.add_plugins(composite::CompositePlugin{});
    engine::World& w = app.world();
    w.insert_resource(render::AmbientLight{glm::vec3(1.0f), 0.5f});
    // The light travels downwards and towards negative z, the way the cameras look, so roofs and
    // the walls facing the camera are lit.
    w.spawn(engine::Transform{}.looking_at({-0.3f, -1.0f, -0.6f}, {0, 1, 0}), engine::GlobalTransform{},
            render::DirectionalLight{.illuminance = 6.0f});
  }
  std::filesystem::path assets() const { return dir.path() / "assets"; }
  void camera(glm::vec3 eye, glm::vec3 look) {
    // Without tone mapping the colours reach the picture unshifted. The black background passes
    // none of the three colour tests.
    app.world().spawn(engine::Transform::from_translation(eye).looking_at(look, {0, 1, 0}), engine::GlobalTransform{},
                      render::Tonemapping::None, render::Camera3d{.clear_color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)});
  }
  // A root at the origin with `def` spawned below it.
  engine::Entity spawn(const ::composite::CompositeDef& def, std::optional<protocol::BuildingRecord> record = {}) {
    engine::World& w = app.world();
    const engine::Entity root = w.spawn(engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Inherited);
    // Only a root with a record gets `Building`, the component by which the construction tint
    // finds its sites.
    if (record) w.insert(root, Building{*record});
    engine::CommandQueue queue;
    engine::Commands commands(w, queue);
    engine::ChildSpawner below(commands, root);
    composite::spawn_composite(below, *w.resource<engine::AssetServer>(), def, std::nullopt);
    // The children exist only once the queue is applied; returning before that would leave a bare
    // root.
    queue.apply(w);
    return root;
  }
  // Frames until `done` holds (models load on the pool), then a few more.
  template <class F>
  void settle(F done) {
    // The limit is in real time, as loading on the pool doesn't follow the 16 ms steps. If it runs
    // out, the check after the loop fails the test instead of letting it hang.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      app.update(16ms);
      // Gives the pool's threads time to work between frames.
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(done());
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }
  std::size_t meshes() { return app.world().query<const render::MeshMaterial3d&, const render::Mesh3d&>().count(); }
  render::Image shot(std::string_view name) {
    // A failed screenshot is reported with its error chain, and the caller gets an empty image.
    auto img = kelvo::testing::screenshot(app, kelvo::testing::picture_path(name));
    EXPECT_TRUE(img) << img.error().chain();
    return img ? std::move(*img) : render::Image{};
  }

  // Declared before `app` so that it is destroyed after it: the asset folder outlasts the app
  // reading from it.
  kelvo::testing::TempDir dir{"kelvo-bld-render"};
  engine::App app;
};

TEST_F(BuildingsRender, AStandInHouseShowsItsSlotColoursRoofAboveWalls) {
  camera({0.0f, 4.0f, 13.0f}, {0.0f, 2.3f, 0.0f});
  spawn(house());
  // Two meshes alone are not enough: while a `TintTask` remains, a part may still lack its slot
  // colour.
  settle([&] { return meshes() == 2 && app.world().query<const composite::TintTask&>().count() == 0; });
  const render::Image img = shot("buildings-slot-tints");
  const auto [red, red_row] = census(img, reddish);
  const auto [blue, blue_row] = census(img, bluish);
  EXPECT_GT(red, 400) << "roof pixels in the roof's colour";
  EXPECT_GT(blue, 400) << "wall pixels in the walls' colour";
  // Rows count downwards, so the smaller mean row is the higher one.
  EXPECT_LT(red_row, blue_row) << "the roof sits above the walls";
}

TEST_F(BuildingsRender, AConstructionSiteIsAmberThroughout) {
  camera({0.0f, 4.0f, 13.0f}, {0.0f, 2.3f, 0.0f});
  BuildingAssets a;
  a.construction_material =
      app.world().resource_mut<engine::Assets<render::Material>>()->add(construction_site_material());
  // Copied before `a` is moved into the world, for the comparison below.
  const auto site_material = a.construction_material;
  app.insert_resource(std::move(a));
  // Runs after the slot tints. In the other order a slot colour could replace the amber in the
  // same frame.
  app.add_systems(engine::Update, engine::system<tint_construction>().after(composite::CompositeSystems::Tint));
  protocol::BuildingRecord site;
  site.id = 1;
  site.completed = false;
  spawn(house(), site);
  // The count matters as much as the handles: before the models load the query is empty, and a
  // loop over nothing would pass at once.
  const auto all_amber = [&] {
    std::size_t n = 0;
    for (const render::MeshMaterial3d& m : app.world().query<const render::MeshMaterial3d&>()) {
      if (!(m.handle == site_material)) return false;
      ++n;
    }
    return n == 2;
  };
  settle(all_amber);
  const render::Image img = shot("buildings-site-amber");
  EXPECT_GT(census(img, amber).first, 400);
  // A few stray pixels are tolerated, far fewer than the 400 a visible slot colour has to reach in
  // the test above.
  EXPECT_LT(census(img, reddish).first, 20) << "no slot colour shows through";
  EXPECT_LT(census(img, bluish).first, 20);
}

TEST_F(BuildingsRender, ThePopoverIsThePanelSkinWithItsText) {
  app.add_plugins(ui::UiPlugin{});
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::system<setup_building_popover>());
  // Takes its picture after the interface's draw pass, so the panel is in it.
  auto grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
  // The blue-green background is there to be recognised: the panel is warm, so a pixel with blue
  // well above red belongs to the scene.
  app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Tonemapping::None,
                    render::Camera3d{.clear_color = glm::vec4(0.05f, 0.18f, 0.22f, 1.0f)});
  // The first update runs the startup system that makes the popover; it can't be found earlier.
  app.update(16ms);
  const std::optional<engine::Entity> popover = hud::find_popover<BuildingPopover>(app.world());
  ASSERT_TRUE(popover);
  protocol::BuildingRecord r;
  r.kind = protocol::BuildingKind::Warehouse;
  // Two goods and the title line make the three lines whose height is checked below.
  r.stock.entries = {{protocol::Resource::Wood, 12}, {protocol::Resource::Stone, 3}};
  const std::string text = popover_text(r);
  hud::show_popover(app.world(), *popover, {20.0f, 20.0f}, &text);
  for (int i = 0; i < 3; ++i) app.update(16ms);
  const render::Image& img = grab->picture;
  ASSERT_EQ(img.width, static_cast<std::uint32_t>(W));
  EXPECT_TRUE(kelvo::testing::keep_picture(img, "buildings-popover"));
  const ui::Rect box = app.world().get<ui::ComputedNode>(*popover)->rect();
  // The pointer at 20 plus the popover's offset of 14.
  EXPECT_NEAR(box.min.x, 34.0f, 1.0f);
  EXPECT_NEAR(box.min.y, 34.0f, 1.0f);
  EXPECT_GT(box.size().y, 50.0f) << "three lines of text";
  int parchment = 0, ink = 0, scene = 0;
  // Inside the rounded corners.
  for (int y = static_cast<int>(box.min.y) + 6; y < std::min<int>(H, static_cast<int>(box.max.y) - 6); ++y) {
    for (int x = static_cast<int>(box.min.x) + 6; x < std::min<int>(W, static_cast<int>(box.max.x) - 6); ++x) {
      const Rgb c = at(img, x, y);
      const int luma = (c.r * 3 + c.g * 6 + c.b) / 10;
      // Bright and warm counts as paper, dark and not bluish as ink. The luma values between 110
      // and 150 belong to neither, which leaves out the blurred edges of the letters.
      parchment += luma > 150 && c.r > c.b;
      ink += luma < 110 && c.r >= c.b;
      scene += c.b > c.r + 20;
    }
  }
  EXPECT_GT(parchment, 500) << "the panel skin fills the box";
  EXPECT_GT(ink, 60) << "dark text on it";
  EXPECT_EQ(scene, 0) << "nothing of the scene shows through the panel";
  // The pixel at (10, 10) lies outside the box, which starts near 34. It shows that the scene test
  // does recognise the background, so the zero above means something.
  const Rgb outside = at(img, 10, 10);
  EXPECT_GT(outside.b, outside.r + 20) << "the scene around it";
}

TEST_F(BuildingsRender, SmokeRisesAboveItsEmitter) {
  camera({0.0f, 1.5f, 6.0f}, {0.0f, 1.5f, 0.0f});
  ::composite::CompositeDef chimney = ::composite::CompositeDef::new_document();
  ::composite::PartDef emitter;
  emitter.kind = ::composite::EmitterPart{"smoke", {1, 1, 1, 1}, 25.0f};
  chimney.parts.push_back(emitter);
  spawn(chimney);
  // 180 steps of 16 ms, 2.88 seconds in all, let puffs form and climb before the picture.
  for (int i = 0; i < 180; ++i) app.update(16ms);
  const render::Image img = shot("buildings-smoke");
  // The emitter at the origin projects 1.5 units below the view's centre.
  const int emitter_row = H / 2 + static_cast<int>(1.5f / (6.0f * std::tan(glm::radians(22.5f))) * (H / 2));
  // The emitter's row comes out at 128: 1.5 / (6 × tan 22.5°) is about 0.604, times 80 gives 48
  // rows below the middle row, 80.
  int above = 0, below = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const Rgb c = at(img, x, y);
      // Skips the black background; anything brighter counts as smoke, the only thing spawned.
      if (c.r + c.g + c.b < 45) continue;
      (y < emitter_row ? above : below) += 1;
    }
  }
  EXPECT_GT(above, 150) << "grey puffs over the emitter";
  EXPECT_LT(below, above / 10);
}

// The hover popover beside the pointer and a construction bar over its site,
// drawn at 100 %, 125 % and 150 %: both grow with the UI scale and both keep
// to their points in the window, the popover 14 of its px right of and below
// the pointer, the bar centred on the site's projected point and hanging
// from it.
TEST(UiScaleRender, ThePopoverAndTheBarKeepToTheirPointsAtEveryUiScale) {
  // A size of its own, so `census`, which is bound to W and H, can't be used on these pictures.
  constexpr int SW = 320, SH = 260;
  const glm::vec2 pointer{30.0f, 10.0f};
  // Each scale gets a fresh app, so no layout or bar is carried over from the one before.
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    engine::App app;
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {SW, SH}});
    app.add_plugins(ui::UiPlugin{});
    hud::init_skins(app);
    auto grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.insert_resource(ui::UiScale{scale});
    app.insert_resource(testing::flat_terrain(5.0f));
    app.init_resource<BuildingRegistry>();
    app.add_systems(engine::Startup, engine::system<setup_building_popover>());
    // The first system makes the bars and the second places them; chained, a new bar is placed in
    // the frame it is made.
    app.add_systems(engine::Update,
                    engine::chain(engine::system<sync_build_bars>(), engine::system<update_build_bars>()));
    engine::World& w = app.world();
    // Straight above a half-built site at the north point: it projects to
    // the middle of the window.
    const engine::Transform eye = engine::Transform::from_xyz(0.0f, 0.0f, 12747.0f + 100.0f);
    // The global transform is given at once, so the first frame can already project from the right
    // place.
    w.spawn(eye, engine::GlobalTransform(eye), render::PerspectiveProjection{}, render::Tonemapping::None,
            render::Camera3d{.clear_color = glm::vec4(0.05f, 0.18f, 0.22f, 1.0f)});
    protocol::BuildingRecord site = testing::record(1, {0, 0, 1}, protocol::BuildingKind::House, false);
    // About half of each cost is still missing. `lround` rounds halves away from zero, so a cost
    // of 5 leaves 3 missing; the fill is near one half, not always exactly there.
    for (const auto& e : balance::balance_current().params(site.kind).build_cost.entries)
      site.missing.entries.push_back({e.resource, static_cast<std::uint32_t>(std::lround(e.amount * 0.5f))});
    w.resource_mut<BuildingRegistry>()->records.emplace(1, site);
    // Runs the startup system, without which there is no popover to find.
    app.update(16ms);
    const std::optional<engine::Entity> popover = hud::find_popover<BuildingPopover>(w);
    ASSERT_TRUE(popover);
    const std::string text = "House\n(empty)";
    hud::show_popover(w, *popover, pointer, &text);
    for (int i = 0; i < 3; ++i) app.update(16ms);
    const render::Image& img = grab->picture;
    ASSERT_EQ(img.width, static_cast<std::uint32_t>(SW));
    EXPECT_TRUE(kelvo::testing::keep_picture(img, fmt::format("buildings-ui-scale-{:.0f}", scale * 100)));

    const ui::Rect box = w.get<ui::ComputedNode>(*popover)->rect();
    // The offset grows with the scale while the pointer stays put: at 1.5 it is 21 pixels, which
    // puts the corner at (51, 31).
    EXPECT_NEAR(box.min.x, pointer.x + 14.0f * scale, 1.0f);
    EXPECT_NEAR(box.min.y, pointer.y + 14.0f * scale, 1.0f);
    // The panel's paper fills the box inside its rim; the scene shows just
    // outside it, above and to the left.
    int paper = 0, inside = 0;
    // The inner loop's step counts the pixels visited in `inside`. Half of them being paper is
    // enough, since the text covers part of the panel.
    for (int y = static_cast<int>(box.min.y + 8 * scale); y < static_cast<int>(box.max.y - 8 * scale); ++y)
      for (int x = static_cast<int>(box.min.x + 8 * scale); x < static_cast<int>(box.max.x - 8 * scale); ++x, ++inside) {
        const Rgb c = at(img, x, y);
        paper += (c.r * 3 + c.g * 6 + c.b) / 10 > 150 && c.r > c.b;
      }
    EXPECT_GT(paper, inside / 2) << "the panel's paper";
    // One point 3 pixels left of the box and 10 down its side, the other 3 above it and 10 along
    // the top. At scale 1, with the corner at (44, 24), they are (41, 34) and (54, 21).
    for (const glm::vec2 outside : {box.min - glm::vec2(3, -10), box.min - glm::vec2(-10, 3)}) {
      const Rgb c = at(img, static_cast<int>(outside.x), static_cast<int>(outside.y));
      EXPECT_GT(c.b, c.r + 20) << "the scene just outside the panel at " << outside.x << "," << outside.y;
    }

    std::optional<ui::Rect> bar;
    // There is a single site, so at most one bar; with none the optional stays empty and the next
    // check stops the test.
    for (auto [b, computed] : w.query<const BuildBar&, const ui::ComputedNode&>()) bar = computed.rect();
    ASSERT_TRUE(bar);
    const glm::vec2 middle{SW / 2.0f, SH / 2.0f};
    EXPECT_NEAR((bar->min.x + bar->max.x) / 2.0f, middle.x, 1.0f) << "centred on the site";
    EXPECT_NEAR(bar->min.y, middle.y, 1.0f) << "hanging from it";
    EXPECT_NEAR(bar->size().x, 64.0f * scale, 1.0f);
    // Half filled: amber left of the site's point, the dark box right of it.
    const int row = static_cast<int>(middle.y + 4.0f * scale);
    // The two samples lie a quarter of the bar's width either side of its middle, at 25 % and 75
    // %, so a fill rounded slightly off one half still passes. At scale 1 they are x = 144 and x =
    // 176 on row 134.
    EXPECT_TRUE(amber(at(img, static_cast<int>(middle.x - 16.0f * scale), row)));
    const Rgb empty = at(img, static_cast<int>(middle.x + 16.0f * scale), row);
    // The same column 12 scaled pixels further down, below the bar, gives the background to
    // compare with.
    const Rgb scene = at(img, static_cast<int>(middle.x + 16.0f * scale), row + static_cast<int>(12.0f * scale));
    EXPECT_LT(empty.g, scene.g - 20) << "the bar's dark box over the scene";
    EXPECT_FALSE(amber(empty));
  }
}

}  // namespace
}  // namespace game::buildings
