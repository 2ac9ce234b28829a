// The founding's lobby panel drawn by the whole app on Mesa's software
// rasteriser: the parchment panel in the top left corner over the scene, its
// title and the lobby list in dark ink, a ready player's crown drawn as a
// glyph (more ink than the dot of a player not ready). The pictures are kept
// for a look.

#include <gtest/gtest.h>

#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "placement/plugin.hpp"

namespace game::placement {
namespace {

using namespace std::chrono_literals;
namespace render = engine::render;
namespace ui = engine::ui;

constexpr unsigned W = 640, H = 400;
constexpr glm::vec4 SCENE{0.05f, 0.18f, 0.22f, 1.0f};

struct Rgb {
  int r, g, b;
  int luma() const { return (r * 3 + g * 6 + b) / 10; }
};

struct Panel {
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;
  rt::Receiver<net::NetCommand> commands;

  explicit Panel(bool ready) {
    kelvo::testing::add_offscreen_render_plugins(app, {.size = {W, H}});
    app.add_plugins(ui::UiPlugin{});
    auto [tx, rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    (void)ev_tx;
    commands = std::move(rx);
    app.insert_resource(net::NetBridge(std::move(tx), std::move(ev_rx)));
    app.insert_resource(input::InputState{});
    app.insert_resource(planet::TerrainHeights{});
    app.init_resource<UiModal>();
    Session s;
    s.my_id = protocol::PlayerId{};
    s.my_id->fill(7);
    protocol::PlayerEntry me;
    me.id = *s.my_id;
    me.name = "Alpha";
    me.ready = ready;
    s.lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Lobby, {me}, 2, 8};
    app.insert_resource(std::move(s));
    app.init_state(AppState::Loading);
    app.add_plugins(PlacementPlugin{});
    grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, render::Tonemapping::None,
                      render::Camera3d{.clear_color = SCENE});
    app.update(16ms);
    app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::TownHallPlacement);
    for (int i = 0; i < 4; ++i) app.update(16ms);
  }
  Rgb at(float x, float y) const {
    const auto p = grab->picture.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2]};
  }
  template <class Marker>
  ui::Rect box_of() {
    for (auto [m, node] : app.world().query<const Marker&, const ui::ComputedNode&>()) return node.rect();
    ADD_FAILURE() << "no node";
    return {};
  }
  // Dark ink pixels in a rectangle.
  int ink(ui::Rect r) const {
    int n = 0;
    for (float y = r.min.y; y < r.max.y; ++y)
      for (float x = r.min.x; x < r.max.x; ++x) n += at(x, y).luma() < 110;
    return n;
  }
};

TEST(LobbyPanelRender, TheParchmentPanelWithTheListAndTheCrownOfAReadyPlayer) {
  Panel ready(true), waiting(false);
  ASSERT_TRUE(kelvo::testing::keep_picture(ready.grab->picture, "lobby-panel-ready"));
  ASSERT_TRUE(kelvo::testing::keep_picture(waiting.grab->picture, "lobby-panel-waiting"));

  const ui::Rect panel = ready.box_of<PlacementHud>();
  EXPECT_NEAR(panel.min.x, 12.0f, 0.5f);
  EXPECT_NEAR(panel.min.y, 12.0f, 0.5f);
  EXPECT_NEAR(panel.max.x - panel.min.x, 320.0f, 0.5f);
  // The parchment is light where the scene is dark.
  const Rgb scene = ready.at(W - 10, H - 10);
  const Rgb inside = ready.at(panel.min.x + 8, panel.max.y - 6);
  EXPECT_GT(inside.luma(), scene.luma() + 80);

  const ui::Rect list = ready.box_of<LobbyListText>();
  EXPECT_GT(list.min.y, panel.min.y + 15.0f) << "below the title";
  EXPECT_LT(list.max.y, panel.max.y);
  EXPECT_GT(ready.ink(list), 100) << "the list is written in dark ink";
  // The second line (about 16 px below the first at this size) starts with
  // the mark: the crown holds more ink than the dot.
  const ui::Rect mark{{list.min.x, list.min.y + 15.0f}, {list.min.x + 7.0f, list.min.y + 32.0f}};
  EXPECT_GT(ready.ink(mark), waiting.ink(mark) + 8) << ready.ink(mark) << " vs " << waiting.ink(mark);
}

}  // namespace
}  // namespace game::placement
