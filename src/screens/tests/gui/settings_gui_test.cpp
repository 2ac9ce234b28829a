// The settings panel and the pause menu drawn by the software rasteriser, as
// a player sees them, each kept as a PNG in the build folder: the preset
// list open with its current option tinted, two actions on one key in the
// conflict colour, a page moved by the wheel, the pause overlay dimming the
// game behind it, and the settings panel of the pause menu in a narrow
// window.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>
#include <optional>

#include "binding/action.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_state.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "screens/menu.hpp"
#include "screens/pause.hpp"
#include "screens/settings.hpp"

namespace {

namespace ui = engine::ui;
namespace render = engine::render;
using game::AppState;
using namespace game::settings_ui;
using namespace std::chrono_literals;

// What the screens go over in the game: a light, even picture.
constexpr ui::Color SCENE = ui::Color::srgb(0.55f, 0.62f, 0.7f);

class SettingsWindow {
 public:
  SettingsWindow(AppState initial, glm::uvec2 size = {1280, 720}) : size_(size) {
    auto [cmd_tx, cmd_rx] = rt::channel<net::NetCommand>();
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    commands_ = std::move(cmd_rx);
    events_ = std::move(ev_tx);
    kelvo::testing::add_offscreen_render_plugins(app, {.size = size});
    app.add_plugins(ui::UiPlugin{});
    grab = kelvo::testing::grab_after(app, ui::UiPass::Draw);
    app.init_state(initial);
    app.insert_resource(net::NetBridge(std::move(cmd_tx), std::move(ev_rx)));
    net::Settings settings;
    settings.first_run = false;
    app.insert_resource(std::move(settings));
    app.init_resource<net::Account>();
    app.init_resource<game::Session>();
    app.init_resource<update_check::UpdateStatus>();
    app.init_resource<game::update::Modal>();
    app.insert_resource(input::Bindings::defaults());
    app.init_resource<input::InputState>();
    app.insert_resource(input::Platform::Linux);
    app.init_resource<input::PadInfo>();
    app.insert_resource(graphics::HwInfo{"Test GPU", "discretegpu", "OpenGL", 8, 16.0f});
    app.init_resource<game::ConsoleState>();
    app.add_plugins(menu::MenuPlugin{}, SettingsUiPlugin{}, game::pause::PausePlugin{});
    app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                               .width = ui::percent(100), .height = ui::percent(100)},
                      ui::BackgroundColor{SCENE}, ui::GlobalZIndex{-1000}, ui::Pickable::ignore());
  }

  engine::World& world() { return app.world(); }
  template <class T>
  T& res() {
    return *app.world().resource_mut<T>();
  }
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) app.update(16ms);
  }
  render::Image keep(const char* name, int n = 3) {
    frames(n);
    EXPECT_EQ(grab->picture.width, size_.x);
    auto kept = render::write_png(std::filesystem::path(KELVO_BINARY_DIR) / fmt::format("screen-{}.png", name),
                                  grab->picture);
    EXPECT_TRUE(kept) << kept.error().chain();
    return grab->picture;
  }
  ui::Rect rect_of(engine::Entity e) { return world().get<ui::ComputedNode>(e)->rect(); }
  engine::Entity text(std::string_view value) {
    for (auto [e, t] : world().query<engine::Entity, const ui::Text&>())
      if (t.value == value) return e;
    ADD_FAILURE() << "no text " << value;
    return {};
  }
  template <class C, class Pred>
  engine::Entity with(Pred pred) {
    for (auto [e, c] : world().query<engine::Entity, const C&>())
      if (pred(c)) return e;
    ADD_FAILURE() << "no such entity";
    return {};
  }
  engine::Entity panel() {
    for (engine::Entity e : world().query<engine::Entity, engine::With<SettingsPanel>>()) return e;
    ADD_FAILURE() << "no panel";
    return {};
  }
  static std::array<std::uint8_t, 4> at(const render::Image& img, float x, float y) {
    return img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  }
  // The reddest pixel of a rectangle: red minus green, at most.
  static int reddest(const render::Image& img, const ui::Rect& r) {
    int best = -255;
    for (float y = r.min.y; y < r.max.y; y += 1)
      for (float x = r.min.x; x < r.max.x; x += 1) {
        const auto p = at(img, x, y);
        best = std::max(best, int{p[0]} - int{p[1]});
      }
    return best;
  }

  kelvo::testing::TempDir dir{"kelvo-settings-gui"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  engine::App app;
  std::shared_ptr<kelvo::testing::Grab> grab;

 private:
  glm::uvec2 size_;
  rt::Receiver<net::NetCommand> commands_;
  rt::Sender<net::NetEvent> events_;
};

TEST(SettingsGui, TheGraphicsPageWithThePresetListOpen) {
  SettingsWindow w(AppState::Settings);
  w.world().spawn(engine::window::Monitor{"test", {1920, 1080}});
  w.frames(2);
  w.res<SettingsPage>() = SettingsPage::Graphics;
  w.frames(2);
  w.res<OpenChoice>().kind = ChoiceKind::Preset;
  const render::Image img = w.keep("settings-graphics-preset-list");
  const auto option = [&](std::uint8_t i) {
    return w.with<OptionRow>([i](const OptionRow& r) { return r.kind == ChoiceKind::Preset && r.index == i; });
  };
  // The five options under the choice button, the current one (Medium)
  // tinted amber, the others plain; a closed list takes no room.
  const ui::Rect choice = w.rect_of(w.world().get<engine::Parent>(w.with<ChoiceValue>([](const ChoiceValue& v) {
                                                                return v.kind == ChoiceKind::Preset;
                                                              }))->entity);
  EXPECT_NEAR(choice.size().y, 34, 0.5f) << "rows keep their height in a page taller than the panel";
  float below = choice.max.y;
  for (std::uint8_t i = 0; i < 5; ++i) {
    const ui::Rect r = w.rect_of(option(i));
    EXPECT_NEAR(r.size().y, 30, 0.5f) << int{i};
    EXPECT_GE(r.min.y, below - 0.5f);
    EXPECT_NEAR(r.min.x, choice.min.x + 18, 0.5f) << "indented";
    below = r.max.y;
  }
  const auto warmth = [&](std::uint8_t i) {
    const ui::Rect r = w.rect_of(option(i));
    const auto p = SettingsWindow::at(img, r.max.x - 12, (r.min.y + r.max.y) / 2);
    return int{p[0]} - int{p[2]};
  };
  EXPECT_GT(warmth(2), warmth(1) + 25) << "the current option is tinted";
  EXPECT_NEAR(warmth(1), warmth(3), 6);
  const ui::Rect aa = w.rect_of(w.with<OptionRow>([](const OptionRow& r) { return r.kind == ChoiceKind::AntiAliasing; }));
  EXPECT_EQ(aa.size().y, 0) << "a closed list takes no room";
}

TEST(SettingsGui, TwoActionsOnOneKeyShowTheConflictColour) {
  SettingsWindow w(AppState::Settings);
  w.frames(2);
  // Keys no other action has (the defaults share the arrows with the menu's
  // moves).
  const auto key = [](const char* name) { return input::InputCode::key(engine::input::key(name)); };
  w.res<input::Bindings>().set(input::InputAction::pan_forward, {key("F9")});
  w.res<input::Bindings>().set(input::InputAction::pan_back, {key("F10")});
  w.res<SettingsPage>() = SettingsPage::Controls;
  w.frames(3);
  // Scroll the first binding rows into view.
  const engine::Entity area = w.with<ScrollArea>([](const ScrollArea&) { return true; });
  const auto box = [&](input::InputAction a) {
    return w.with<BindingValue>(
        [a](const BindingValue& v) { return v.slot == 0 && v.action == static_cast<std::uint8_t>(a); });
  };
  const float offset = w.rect_of(box(input::InputAction::pan_forward)).min.y - w.rect_of(area).min.y - 40;
  w.world().get_mut<ui::ScrollPosition>(area)->y = offset;
  const auto in_view = [&](input::InputAction a) {
    const ui::Rect r = w.rect_of(box(a)), view = w.rect_of(area);
    EXPECT_GT(r.min.y, view.min.y) << input::action::name(a);
    EXPECT_LT(r.max.y, view.max.y) << input::action::name(a);
    return r;
  };
  const render::Image before = w.keep("settings-controls-defaults");
  for (input::InputAction a : {input::InputAction::pan_forward, input::InputAction::pan_back})
    EXPECT_LT(SettingsWindow::reddest(before, in_view(a)), 45) << input::action::name(a) << ": its own key";
  // "Pan back" takes F9 too: both rows turn to the conflict ink.
  w.res<input::Bindings>().replace_in_class(input::InputAction::pan_back, false, key("F9"));
  const render::Image img = w.keep("settings-controls-conflict");
  for (input::InputAction a : {input::InputAction::pan_forward, input::InputAction::pan_back})
    EXPECT_GT(SettingsWindow::reddest(img, in_view(a)), 70) << input::action::name(a) << ": conflict ink";
  EXPECT_LT(SettingsWindow::reddest(img, in_view(input::InputAction::pan_drag)), 45)
      << "a row of its own inputs in the normal ink";
}

// Notches of the wheel turned towards the user: down the page.
void wheel_towards_the_user(int notches) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -1;
  e.wheel.preciseY = -1.0f;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  for (int i = 0; i < notches; ++i) SDL_PushEvent(&e);
}

TEST(SettingsGui, TheWheelMovesThePage) {
  SettingsWindow w(AppState::Settings);
  w.frames(2);
  w.res<SettingsPage>() = SettingsPage::Controls;
  w.frames(3);
  const engine::Entity header = w.text("INPUT");
  const float before = w.rect_of(header).min.y;
  wheel_towards_the_user(3);
  w.keep("settings-controls-scrolled");
  EXPECT_NEAR(w.rect_of(header).min.y, before - 72, 0.5f) << "three lines of 24 px";
  const ui::Rect view = w.rect_of(w.with<ScrollArea>([](const ScrollArea&) { return true; }));
  EXPECT_LT(w.rect_of(header).max.y, view.min.y + 1) << "scrolled out of the top";
}

// Every row of the scroll area is shown whole or not at all.
void expect_whole_rows(SettingsWindow& w, const char* where) {
  const engine::Entity area = w.with<ScrollArea>([](const ScrollArea&) { return true; });
  const ui::Rect view = w.rect_of(area);
  int cut = 0, shown = 0;
  for (engine::Entity row : *w.world().get<engine::Children>(area)) {
    const ui::Rect r = w.rect_of(row);
    if (r.size().y <= 0) continue;  // a closed list's option
    const engine::Visibility* v = w.world().get<engine::Visibility>(row);
    const bool hidden = v && *v == engine::Visibility::Hidden;
    const bool inside = r.min.y >= view.min.y - 0.5f && r.max.y <= view.max.y + 0.5f;
    const bool outside = r.max.y <= view.min.y + 0.5f || r.min.y >= view.max.y - 0.5f;
    if (!inside && !outside) {
      ++cut;
      EXPECT_TRUE(hidden) << where << ": a row cut by the edge at " << r.min.y << ".." << r.max.y << " of "
                          << view.min.y << ".." << view.max.y;
    }
    if (inside) {
      ++shown;
      EXPECT_FALSE(hidden) << where << ": a whole row hidden at " << r.min.y;
    }
  }
  EXPECT_GT(shown, 5) << where;
  EXPECT_GT(cut, 0) << where << ": the case to show";
}

TEST(SettingsGui, HeadingsAreNeverCutByTheScrollAreasEdges) {
  SettingsWindow w(AppState::Settings);
  w.world().spawn(engine::window::Monitor{"test", {1920, 1080}});
  w.frames(2);
  // The Graphics page as it opens: QUALITY would stand on the bottom edge.
  w.res<SettingsPage>() = SettingsPage::Graphics;
  w.keep("settings-graphics-opened", 4);
  expect_whole_rows(w, "graphics");
  const engine::Entity quality = w.text("QUALITY");
  const engine::Visibility* v = w.world().get<engine::Visibility>(quality);
  const ui::Rect view = w.rect_of(w.with<ScrollArea>([](const ScrollArea&) { return true; }));
  if (w.rect_of(quality).max.y > view.max.y + 0.5f) {
    EXPECT_TRUE(v && *v == engine::Visibility::Hidden) << "QUALITY cut at the bottom edge";
  }

  // The Controls page moved two lines down by the wheel: the rows moved
  // half under the title are not drawn.
  w.res<SettingsPage>() = SettingsPage::Controls;
  w.frames(3);
  wheel_towards_the_user(2);
  w.keep("settings-controls-two-lines-down", 4);
  expect_whole_rows(w, "controls");
}

// A label at the bottom (or top) edge never shows without the control it
// names: the page moved pixel by pixel past the rows a player met that way
// ("Water", "Anti-aliasing", "Pan right"), at every offset the label is drawn
// only with its control drawn whole.
TEST(SettingsGui, ALabelShowsOnlyWithItsControl) {
  struct Row {
    const char* label;
    SettingsPage page;
    std::function<engine::Entity(SettingsWindow&)> control;
  };
  const Row rows[] = {
      {"Water — waves & foam (GPU)", SettingsPage::Graphics,
       [](SettingsWindow& w) { return w.with<KnobValue>([](const KnobValue& v) { return v.knob == 5; }); }},
      {"Anti-aliasing", SettingsPage::Graphics,
       [](SettingsWindow& w) {
         const engine::Entity value =
             w.with<ChoiceValue>([](const ChoiceValue& v) { return v.kind == ChoiceKind::AntiAliasing; });
         return w.world().get<engine::Parent>(value)->entity;
       }},
      {"Pan right", SettingsPage::Controls,
       [](SettingsWindow& w) {
         return w.with<BindingValue>([](const BindingValue& v) {
           return v.slot == 1 && v.action == static_cast<std::uint8_t>(input::InputAction::pan_right);
         });
       }},
  };
  int kept = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SettingsWindow w(AppState::Settings, {800, 500});
    w.world().spawn(engine::window::Monitor{"test", {800, 500}});
    w.frames(2);
    w.res<SettingsPage>() = row.page;
    w.frames(3);
    const engine::Entity area = w.with<ScrollArea>([](const ScrollArea&) { return true; });
    // Drawn: nothing between it and the scroll area hidden, and inside the view.
    const auto drawn = [&](engine::Entity e) {
      for (std::optional<engine::Entity> a = e; a && *a != area;) {
        const engine::Visibility* v = w.world().get<engine::Visibility>(*a);
        if (v && *v == engine::Visibility::Hidden) return false;
        const engine::Parent* up = w.world().get<engine::Parent>(*a);
        a = up ? std::optional(up->entity) : std::nullopt;
      }
      const ui::Rect r = w.rect_of(e), view = w.rect_of(area);
      return r.max.y > view.min.y && r.min.y < view.max.y;
    };
    const auto whole = [&](engine::Entity e) {
      const ui::Rect r = w.rect_of(e), view = w.rect_of(area);
      return r.min.y >= view.min.y - 0.5f && r.max.y <= view.max.y + 0.5f;
    };
    const engine::Entity label = w.text(row.label);
    const engine::Entity control = row.control(w);
    // The label rising past the bottom edge, 2 px at a time: from just
    // under it until it and a control's height more are inside.
    const float start = std::max(0.0f, w.rect_of(label).min.y - w.rect_of(area).max.y - 4.0f);
    int met = 0;
    for (float offset = start; offset <= start + 60.0f; offset += 2.0f) {
      w.world().get_mut<ui::ScrollPosition>(area)->y = offset;
      w.frames(2);
      if (!drawn(label)) continue;
      EXPECT_TRUE(drawn(control) && whole(control)) << "at offset " << offset << " the label shows, its control not";
      // The first frame it shows, at the bottom edge, kept for a look.
      if (met++ == 0) w.keep(fmt::format("settings-label-with-control-{}", kept++).c_str(), 1);
    }
    EXPECT_GT(met, 0) << "the label was never drawn";
  }
}

TEST(PauseGui, TheOverlayDimsTheGame) {
  SettingsWindow w(AppState::InGame);
  w.frames(1);
  w.res<input::InputState>().just_pressed = {input::InputAction::pause_menu};
  w.frames(1);
  w.res<input::InputState>().just_pressed.clear();
  const render::Image img = w.keep("pause-menu");
  // The scene's colour under 55 % of the overlay's, blended as the UI blends
  // (on the stored sRGB values).
  const auto predict = [](float scene, float overlay) { return (scene * 0.45f + overlay * 0.55f) * 255.0f; };
  const auto p = SettingsWindow::at(img, 5, 5);
  EXPECT_NEAR(p[0], predict(0.55f, 0.05f), 3);
  EXPECT_NEAR(p[1], predict(0.62f, 0.03f), 3);
  EXPECT_NEAR(p[2], predict(0.7f, 0.02f), 3);
  // The panel with its title and four buttons.
  const ui::Rect title = w.rect_of(w.text("PAUSED"));
  const ui::Rect quit = w.rect_of(w.world().get<engine::Parent>(w.text("Quit game"))->entity);
  EXPECT_NEAR(quit.size().y, 42, 0.5f);
  EXPECT_GT(quit.min.y, title.max.y);
  EXPECT_NEAR((quit.min.x + quit.max.x) / 2, 640, 1) << "centred";
}

TEST(PauseGui, TheSettingsPanelInANarrowWindow) {
  SettingsWindow w(AppState::InGame, {500, 720});
  w.frames(1);
  w.res<game::pause::PauseMenu>() = {true, true};
  w.keep("pause-settings-narrow", 4);
  const ui::Rect p = w.rect_of(w.panel());
  EXPECT_NEAR(p.size().x, 470, 0.5f) << "94 % of the window";
  EXPECT_NEAR(p.min.x, 15, 0.5f);
  EXPECT_GT(w.rect_of(w.world().get<engine::Parent>(w.text("Controls"))->entity).size().x, 400);
}

}  // namespace
