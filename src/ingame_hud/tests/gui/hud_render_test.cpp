// The in-game HUD drawn by the software rasteriser at 1280 x 720 over a plain
// dark world, with a selection of soldiers and villagers and a chosen
// warehouse: the unit bar and build row at the bottom centre, the info panel
// in the bottom-left corner, the weather widget at the top right, the
// tooltip above the bar for the hovered build button, and the unit buttons dimmed while
// the panel slides out after the units are let go. Both pictures are kept
// for review in the build's test-pictures folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "binding/bindings.hpp"
#include "camera/orbit.hpp"
#include "game/building_registry.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/state.hpp"
#include "hud/selection.hpp"
#include "ingame_hud/components.hpp"
#include "ingame_hud/fit.hpp"
#include "ingame_hud/plugin.hpp"
#include "ingame_hud/texts.hpp"
#include "ingame_hud/tests/game_resources.hpp"
#include "input/state.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"
#include "sky/weather.hpp"
#include "standins/standins.hpp"
#include "units/registry.hpp"
#include "units/selection.hpp"

namespace {

namespace ui = engine::ui;
namespace render = engine::render;
using input::InputAction;
using namespace std::chrono_literals;

constexpr unsigned W = 1280, H = 720;

class HudWindow : public ::testing::Test {
 protected:
  HudWindow() {
    const std::string_view icons[] = {"icons"};
    EXPECT_TRUE(standins::write_all(assets.path(), icons));
    // The renderer reads its shaders from the assets folder: the repository's.
    std::filesystem::create_directory_symlink(kelvo::testing::source_shaders(), assets.path() / "shaders");
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}, .assets = assets.path()});
    app.add_plugins(ui::UiPlugin{.pointer_over_ui = false});
    grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.init_state(game::AppState::InGame);
    hud_test::insert_game_resources(app);
    app.world().resource_mut<sky::weather::Weather>()->intensity = 0.62f;
    game::buildings::BuildingRegistry registry;
    registry.records[17] = hud_test::warehouse_record();
    app.insert_resource(std::move(registry));
    app.add_plugins(hud::HudPlugin{});
    // The world behind the interface: an even dark picture.
    app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                               .width = ui::percent(100), .height = ui::percent(100)},
                      ui::BackgroundColor{ui::Color::srgb(0.08f, 0.1f, 0.14f)}, ui::GlobalZIndex{-1000},
                      ui::Pickable::ignore());
    for (std::uint64_t id = 1; id <= 5; ++id)
      units.push_back(hud_test::spawn_unit(app.world(), id,
                                           id <= 3 ? protocol::UnitKind::Soldier : protocol::UnitKind::Villager));
    app.world().resource_mut<hud::SelectedBuilding>()->building = protocol::BuildingId{17};
  }

  void frames(int n, std::chrono::milliseconds each = 100ms) {
    for (int i = 0; i < n; ++i) app.update(each);
  }
  // Every build button's icon is in; they load on the IO pool, so a test
  // that looks at them waits by time (frames_until), not by frames.
  bool icons_loaded() {
    const auto& server = *app.world().resource<engine::AssetServer>();
    std::size_t n = 0;
    for (auto [e, b] : app.world().query<engine::Entity, const hud::HudButton&>()) {
      if (!hud::build_kind(b.action)) continue;
      const engine::Children* kids = app.world().get<engine::Children>(e);
      const ui::ImageNode* icon = kids && !kids->empty() ? app.world().get<ui::ImageNode>((*kids)[0]) : nullptr;
      if (!icon || server.load_state(icon->image) != engine::LoadState::Loaded) return false;
      ++n;
    }
    return n > 0;
  }
  template <class M>
  ui::Rect rect() {
    for (auto [node, m] : app.world().query<const ui::ComputedNode&, const M&>()) return node.rect();
    ADD_FAILURE() << "no node";
    return {};
  }
  ui::Rect button(InputAction a) {
    for (auto [node, b] : app.world().query<const ui::ComputedNode&, const hud::HudButton&>())
      if (b.action == a) return node.rect();
    ADD_FAILURE() << "no button";
    return {};
  }
  ui::Rect unit_bar() {
    for (const engine::Parent& p : app.world().query<const engine::Parent&, engine::With<hud::UnitBarTitle>>())
      return app.world().get<ui::ComputedNode>(p.get())->rect();
    return {};
  }
  // Warm paper: red well above blue and bright.
  static bool parchment(const render::Image& img, float x, float y) {
    const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return p[0] > 150 && p[0] > p[2] + 25;
  }
  static float luma(const render::Image& img, glm::vec2 p) {
    return kelvo::testing::luma(img, static_cast<int>(p.x), static_cast<int>(p.y));
  }

  kelvo::testing::TempDir assets{"kelvo-hud-gui"};
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
  std::vector<engine::Entity> units;
};

TEST_F(HudWindow, PanelsAtTheirPlacesTheTooltipOverTheHoveredButton) {
  frames(10);  // the panels slide in within 0.6 s
  const ui::Rect field = button(InputAction::cereal_field);
  kelvo::testing::push_mouse_motion(static_cast<int>((field.min.x + field.max.x) / 2),
                                    static_cast<int>((field.min.y + field.max.y) / 2));
  frames(3, 16ms);
  const render::Image img = grab->picture;
  ASSERT_EQ(img.width, W);
  auto kept = kelvo::testing::keep_picture(img, "hud-selection");
  EXPECT_TRUE(kept) << kept.error().chain();

  // The cluster at the bottom centre: the build row 22 above the bottom, the unit bar above it.
  const ui::Rect row = rect<hud::BuildRow>();
  const ui::Rect bar = unit_bar();
  EXPECT_NEAR(row.max.y, H - 22.0f, 1.0f);
  EXPECT_NEAR((row.min.x + row.max.x) / 2, W / 2.0f, 1.0f);
  EXPECT_LT(bar.max.y, row.min.y);
  EXPECT_TRUE(parchment(img, row.min.x + 8, (row.min.y + row.max.y) / 2));
  EXPECT_TRUE(parchment(img, bar.min.x + 8, (bar.min.y + bar.max.y) / 2));
  // The info panel in the bottom-left corner, 240 wide.
  const ui::Rect info = rect<hud::InfoPanel>();
  EXPECT_NEAR(info.min.x, 16.0f, 1.0f);
  EXPECT_NEAR(info.max.y, H - 16.0f, 1.0f);
  EXPECT_NEAR(info.max.x - info.min.x, 240.0f, 1.0f);
  EXPECT_TRUE(parchment(img, info.min.x + 8, (info.min.y + info.max.y) / 2));
  // The weather widget 12 from the right edge, 96 from the top.
  const ui::Rect weather = rect<hud::WeatherRoot>();
  EXPECT_NEAR(weather.max.x, W - 12.0f, 1.0f);
  EXPECT_NEAR(weather.min.y, 96.0f, 1.0f);
  EXPECT_TRUE(parchment(img, weather.max.x - 6, (weather.min.y + weather.max.y) / 2));
  // Behind everything the dark world.
  EXPECT_LT(luma(img, {W / 2.0f, H / 3.0f}), 40.0f);

  // The tooltip above the cluster, centred, over none of its buttons: above
  // the unit bar by the toast's place.
  const ui::Rect tip = rect<hud::TooltipRoot>();
  EXPECT_GT(tip.max.x - tip.min.x, 100.0f);
  EXPECT_NEAR(tip.max.y, bar.min.y - hud::NOTICE_GAP - hud::TOOLTIP_ABOVE_TOAST, 1.0f);
  EXPECT_NEAR((tip.min.x + tip.max.x) / 2, W / 2.0f, 1.0f);
  EXPECT_TRUE(parchment(img, tip.min.x + 8, (tip.min.y + tip.max.y) / 2));
  // The hovered button brighter than its plain neighbour, at the same place on each.
  const ui::Rect orchard = button(InputAction::orchard);
  const glm::vec2 edge{6.0f, 40.0f};
  EXPECT_GT(luma(img, field.min + edge), luma(img, orchard.min + edge) + 2.0f);
}

TEST_F(HudWindow, EveryBuildButtonShowsAPictureOfItsOwn) {
  frames(10);
  ASSERT_TRUE(kelvo::testing::frames_until(app, [&] { return icons_loaded(); })) << "the icons never loaded";
  frames(3, 16ms);
  const render::Image img = grab->picture;
  ASSERT_EQ(img.width, W);
  // The icon node: the first child of each build button, 34 px square.
  std::vector<std::pair<InputAction, ui::Rect>> icons;
  for (auto [e, b] : app.world().query<engine::Entity, const hud::HudButton&>()) {
    if (!hud::build_kind(b.action)) continue;
    const engine::Children* kids = app.world().get<engine::Children>(e);
    ASSERT_TRUE(kids && !kids->empty());
    const ui::Rect r = app.world().get<ui::ComputedNode>((*kids)[0])->rect();
    ASSERT_NEAR(r.size().x, 34.0f, 0.5f);
    icons.emplace_back(b.action, r);
  }
  ASSERT_EQ(icons.size(), 9u);
  const auto differing = [&](const ui::Rect& a, const ui::Rect& b) {
    int n = 0;
    for (int y = 0; y < 34; ++y)
      for (int x = 0; x < 34; ++x) {
        const auto p = img.pixel_rgba8(static_cast<std::uint32_t>(a.min.x) + x, static_cast<std::uint32_t>(a.min.y) + y);
        const auto q = img.pixel_rgba8(static_cast<std::uint32_t>(b.min.x) + x, static_cast<std::uint32_t>(b.min.y) + y);
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(int{p[c]} - int{q[c]});
        n += d > 60 ? 1 : 0;
      }
    return n;
  };
  for (std::size_t i = 0; i < icons.size(); ++i)
    for (std::size_t j = i + 1; j < icons.size(); ++j)
      EXPECT_GT(differing(icons[i].second, icons[j].second), 120)
          << input::action::name(icons[i].first) << " and " << input::action::name(icons[j].first) << " look alike";
}

TEST_F(HudWindow, UnitButtonsDimWhileThePanelSlidesOut) {
  frames(10);
  const render::Image before = grab->picture;
  const glm::vec2 was = button(InputAction::stop).min + glm::vec2(6.0f, 40.0f);
  for (engine::Entity e : units) app.world().remove<game::units::Selected>(e);
  frames(2, 16ms);
  const render::Image after = grab->picture;
  auto kept = kelvo::testing::keep_picture(after, "hud-letting-go");
  EXPECT_TRUE(kept) << kept.error().chain();
  // The panel is still on its way out: the Stop button is there, greyed.
  const glm::vec2 at = button(InputAction::stop).min + glm::vec2(6.0f, 40.0f);
  EXPECT_GT(at.y, was.y) << "the panel moves down";
  const auto a = before.pixel_rgba8(static_cast<std::uint32_t>(was.x), static_cast<std::uint32_t>(was.y));
  const auto b = after.pixel_rgba8(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
  EXPECT_LT(b[0] + 10, a[0]);
  EXPECT_GT(luma(after, at), 40.0f) << "the button is still drawn";
}

}  // namespace
