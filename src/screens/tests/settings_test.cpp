// The settings panel on a stepped app with synthetic device snapshots: what
// each button changes and saves, the four pages' trees, the value labels,
// the drop-down lists, the binding capture, the resolution list, the wheel
// scrolling and the group's gating.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "binding/action.hpp"
#include "binding/binding.hpp"
#include "graphics/presets.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "net/config_dir.hpp"
#include "screens/settings.hpp"
#include "screens/tests/support.hpp"

namespace {

using namespace screens_test;
using namespace game::settings_ui;
using Action = SettingsAction;
using engine::input::InputSnapshot;
using input::InputAction;
using input::InputCode;

// Stepped app with the resources the settings panel works from (bindings, input state, platform,
// pad info, hardware, form state) and the plugin under test. A test writes a resource or calls
// `press`, lets a frame run, then reads the resources, the node tree or the saved file.
struct SettingsApp : ScreensApp {
  explicit SettingsApp(AppState initial = AppState::MainMenu) : ScreensApp(initial) {
    app.insert_resource(input::Bindings::defaults());
    app.init_resource<input::InputState>();
    app.insert_resource(input::Platform::Linux);
    app.init_resource<input::PadInfo>();
    // The "recommended preset" case classifies a literal copy of these values and compares the
    // outcome with the saved preset, so a change here has to be made there as well.
    app.insert_resource(graphics::HwInfo{"Test GPU", "discretegpu", "OpenGL", 8, 16.0f});
    app.init_resource<menu::FormState>();
    app.add_plugins(SettingsUiPlugin{});
  }

  // Spawns the panel and runs one frame, so the page named by `SettingsPage` is already built when
  // the entity is returned. A test that wants another page first writes that resource before
  // calling this.
  engine::Entity open_panel(bool player_name = false) {
    const engine::Entity p = world().spawn(panel_node(), SettingsPanel{player_name});
    step();
    return p;
  }
  InputSnapshot& devices() { return res<InputSnapshot>(); }
  // The next frame's snapshot: this frame's presses and wheel turns gone.
  void next_frame(double secs = 0.016) {
    // Only the edges and the wheel turns are dropped. The time passed on to `step` is what lets
    // the capture tests place an input at an exact moment after the press.
    InputSnapshot& d = devices();
    d.keys.clear_just();
    d.mouse_buttons.clear_just();
    for (auto& [id, pad] : d.gamepads) pad.buttons.clear_just();
    d.wheel.clear();
    step(secs);
  }

  // One press of a button carrying `action`; true when it saved the file.
  bool press(Action action) {
    // Deleting the file first makes its existence after the step proof that this very press wrote
    // it, whatever earlier presses or tests left behind.
    std::filesystem::remove(file());
    // The button is born in the pressed state, so no pointer, layout or hit test is involved: the
    // systems simply find a pressed button carrying the action during the next frame.
    const engine::Entity b = world().spawn(ui::Button{}, ui::Interaction::Pressed, std::move(action),
                                           ui::ImageNode{});
    step();
    // The helper button is removed after its single frame, so that a later step does not find it
    // still pressed and it does not turn up in the queries of a test.
    world().despawn(b);
    return std::filesystem::exists(file());
  }
  static std::filesystem::path file() { return net::user_dir() / "settings.json"; }
  // Reads from disk, not from the resource, so checks made on the result also cover writing the
  // settings out and parsing them back.
  net::Settings saved() { return net::Settings::load(); }

  // What a node shows, top to bottom through its rows: texts as themselves,
  // buttons as "[label]" (their texts joined by " | "), hidden option
  // buttons as "(label)".
  std::vector<std::string> tree(engine::Entity parent) {
    // Walks the children depth first and flattens plain containers, which leave no mark of their
    // own. A volume row therefore gives four entries in a row: "Music volume", "[–]", "60%",
    // "[+]". A drop-down head with two texts gives the single entry "[Medium | ▾]".
    std::vector<std::string> out;
    engine::World& w = world();
    for (engine::Entity e : children(parent)) {
      // Text is tested before button and ends the descent: whatever hangs below a text node is not
      // listed.
      if (const auto* t = w.get<ui::Text>(e)) {
        out.push_back(t->value);
      } else if (w.get<ui::Button>(e)) {
        std::string label;
        // The separator is chosen while `label` still holds the earlier texts, so the first text
        // gets none: "Medium" then "▾" becomes "Medium | ▾".
        for (const std::string& l : tree(e)) label += (label.empty() ? "" : " | ") + l;
        // The node is read without a null check, so a button below `parent` has to carry a
        // `ui::Node`. Only the button's own display counts here, not that of a hidden ancestor.
        const bool hidden = w.get<ui::Node>(e)->display == ui::Display::None;
        out.push_back(hidden ? "(" + label + ")" : "[" + label + "]");
      } else {
        for (std::string& l : tree(e)) out.push_back(std::move(l));
      }
    }
    return out;
  }
  template <class C>
  std::vector<std::string> texts_with() {
    // Collects the texts of the entities that carry the marker `C`, in query order and from the
    // whole world, not from one panel.
    std::vector<std::string> out;
    for (auto [c, t] : world().query<const C&, const ui::Text&>()) out.push_back(t.value);
    return out;
  }
  template <class C, class Pred>
  std::string text_where(Pred pred) {
    // Returns the first match in query order, so `pred` should single out one entity.
    for (auto [c, t] : world().query<const C&, const ui::Text&>())
      if (pred(c)) return t.value;
    // A missing text is recorded as a failure without stopping the test; the caller goes on with
    // an empty string and its own comparison will usually fail too.
    ADD_FAILURE() << "no such text";
    return {};
  }
};

// Being a function, it lets a caller write the expected strings as a bare braced list, which the
// gtest macros cannot take as an argument. A mismatch is reported but does not end the test.
bool same(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  EXPECT_EQ(got, want);
  return got == want;
}

// ---- Actions -------------------------------------------------------------

TEST(SettingsActions, EachPressChangesItsSettingWithinItsLimitsAndSavesOnce) {
  // One table row: `before` edits fresh default settings, `presses` are carried out one frame
  // each, and `saves` is the number of presses after which the file exists. Presses that only
  // change what is shown are not counted.
  struct Case {
    const char* name;
    std::function<void(net::Settings&)> before;
    std::vector<Action> presses;
    std::function<void(const net::Settings&)> check;  // on the file read back
    int saves;
  };
  // The index picks the setting. The cases here and the label tests below use 0 for foliage, 3 for
  // clouds, 5 for water, 7 for god rays and 8 for shadows.
  const auto knob = [](std::int8_t step, std::uint8_t k) { return Action{Action::Knob{step, k}}; };
  // Volume 0 is the music. The effects case passes 3 on purpose: an index other than 0 addresses
  // the effects volume.
  const auto music = [](std::int8_t step) { return Action{Action::Volume{step, 0}}; };
  const auto scale = [](std::int8_t step) { return Action{Action::UiScale{step}}; };
  // The values are numbered 0 pan speed, 1 zoom speed, 2 rotate speed, 3 dead zone and 4 zoom
  // smoothing.
  const auto control = [](std::int8_t step, std::uint8_t v) { return Action{Action::ControlValue{step, v}}; };
  // Several cases press once more than the range allows. Music goes 0.7, 0.8, 0.9, 1.0; rotate
  // speed goes 0.75, 0.5, 0.25 and then stays at 0.25. A press that is held at a limit still
  // writes the file, which is why `saves` equals the number of presses in these cases.
  const std::vector<Case> cases = {
      {"knob at 4, +", [](net::Settings& s) { s.graphics.foliage = 4; }, {knob(1, 0)},
       [](const net::Settings& s) {
         // Level 4 is the top, so the press changes no level. The preset still turns from Medium
         // to Custom, because the edit in `before` left the preset field stale and a knob press
         // works it out again from all the levels.
         EXPECT_EQ(s.graphics.foliage, 4);
         EXPECT_EQ(s.graphics.preset, net::GraphicsPreset::Custom);  // identified again
       },
       1},
      // Stepped in a wider integer: 255 + 1 does not wrap to 0.
      {"knob at 255, +", [](net::Settings& s) { s.graphics.water = 255; }, {knob(1, 5)},
       [](const net::Settings& s) { EXPECT_EQ(s.graphics.water, 4); }, 1},
      {"knob back to the preset's level identifies it", [](net::Settings& s) { s.graphics.clouds = 3; },
       {knob(-1, 3)}, [](const net::Settings& s) { EXPECT_EQ(s.graphics.preset, net::GraphicsPreset::Medium); }, 1},
      {"music 0.6, + four times", [](net::Settings& s) { s.music_volume = 0.6f; },
       {music(1), music(1), music(1), music(1)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.music_volume, 1.0f); }, 4},
      {"effects 0.1, – twice", [](net::Settings& s) { s.sfx_volume = 0.1f; },
       {Action{Action::Volume{-1, 3}}, Action{Action::Volume{-1, 3}}},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.sfx_volume, 0.0f); }, 2},
      {"UI scale 1.0, – eight times", [](net::Settings&) {}, std::vector<Action>(8, scale(-1)),
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.graphics.ui_scale, 0.6f); }, 8},
      {"UI scale 2.45, + twice", [](net::Settings& s) { s.graphics.ui_scale = 2.45f; }, {scale(1), scale(1)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.graphics.ui_scale, 2.5f); }, 2},
      {"pan speed 1.0, +", [](net::Settings&) {}, {control(1, 0)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.pan_speed, 1.25f); }, 1},
      {"rotate speed 1.0, – four times", [](net::Settings&) {}, std::vector<Action>(4, control(-1, 2)),
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.rotate_speed, 0.25f); }, 4},
      {"zoom speed 2.9, + (snapped, then held)", [](net::Settings& s) { s.controls.zoom_speed = 2.9f; },
       {control(1, 1)}, [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.zoom_speed, 3.0f); }, 1},
      {"dead zone 0.15, + twice", [](net::Settings&) {}, {control(1, 3), control(1, 3)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.deadzone, 0.25f); }, 2},
      {"dead zone 0.4, +", [](net::Settings& s) { s.controls.deadzone = 0.4f; }, {control(1, 3)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.deadzone, 0.4f); }, 1},
      {"dead zone 0.05, –", [](net::Settings& s) { s.controls.deadzone = 0.05f; }, {control(-1, 3)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.deadzone, 0.05f); }, 1},
      {"zoom smoothing 0, +", [](net::Settings& s) { s.controls.zoom_smoothing = 0.0f; }, {control(1, 4)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.zoom_smoothing, 0.1f); }, 1},
      {"zoom smoothing 0.9, +", [](net::Settings& s) { s.controls.zoom_smoothing = 0.9f; }, {control(1, 4)},
       [](const net::Settings& s) { EXPECT_FLOAT_EQ(s.controls.zoom_smoothing, 0.9f); }, 1},
      {"flags invert", [](net::Settings&) {},
       {Action{Action::Flag{0}}, Action{Action::Flag{7}}, Action{Action::ControlFlag{2}}, Action{Action::ControlFlag{1}}},
       [](const net::Settings& s) {
         // Bloom, vsync and edge panning are on by default and snapping is off, so one inversion
         // each gives these four values.
         EXPECT_FALSE(s.graphics.bloom);
         EXPECT_FALSE(s.graphics.vsync);  // any flag above 1 is vsync
         // Control flag 2 is binary 10, whose lowest bit is 0, and so it means edge panning.
         // Control flag 1 is snapping.
         EXPECT_FALSE(s.controls.edge_pan);  // the lowest bit counts
         EXPECT_TRUE(s.controls.snap_to_targets);
       },
       4},
      {"preset Low sets every knob, aa, bloom and rain",
       [](net::Settings& s) {
         // Each of these starts at something Low does not use, so that the checks below prove the
         // pick wrote it: foliage 4 becomes 1, TAA becomes FXAA, bloom goes off and rain comes on.
         s.graphics.foliage = 4;
         s.graphics.aa = net::AntiAliasing::Taa;
         s.graphics.bloom = true;
         s.graphics.rain = false;
       },
       {Action{Action::ToggleChoice{ChoiceKind::Preset}}, Action{Action::PickChoice{1, ChoiceKind::Preset}}},
       [](const net::Settings& s) {
         // Applying Low to a copy of the saved record must change nothing. This covers every field
         // the preset sets without listing them, while the fields it leaves alone are equal by
         // being copied.
         net::GraphicsConfig want = s.graphics;
         graphics::apply_preset(want, net::GraphicsPreset::Low);
         EXPECT_EQ(s.graphics, want);
         EXPECT_EQ(s.graphics.preset, net::GraphicsPreset::Low);
         EXPECT_EQ(s.graphics.aa, net::AntiAliasing::Fxaa);
         EXPECT_FALSE(s.graphics.bloom);
         EXPECT_TRUE(s.graphics.rain);
         EXPECT_EQ(s.graphics.foliage, 1);
       },
       1},
      {"picks of each kind", [](net::Settings&) {},
       {Action{Action::PickChoice{2, ChoiceKind::AntiAliasing}}, Action{Action::PickChoice{2, ChoiceKind::DisplayMode}},
        Action{Action::PickChoice{1, ChoiceKind::Resolution}}, Action{Action::PickChoice{2, ChoiceKind::InputScheme}},
        Action{Action::PickChoice{3, ChoiceKind::ButtonGlyphs}}},
       [](const net::Settings& s) {
         EXPECT_EQ(s.graphics.aa, net::AntiAliasing::Taa);
         // The anti-aliasing picked just before is not the one Medium uses, so the preset no
         // longer matches. A pick of one graphics setting updates the preset field just as a knob
         // does.
         EXPECT_EQ(s.graphics.preset, net::GraphicsPreset::Custom);
         EXPECT_EQ(s.graphics.display_mode, net::DisplayMode::Fullscreen);
         // Option 1 is 1280 x 720 only because a monitor was spawned before the panel opened:
         // entry 0 is the native size and the list sizes follow it.
         EXPECT_EQ(s.graphics.resolution, (net::Resolution{1280, 720}));
         EXPECT_EQ(s.controls.scheme, input::InputScheme::Gamepad);
         EXPECT_EQ(s.controls.glyphs, input::GlyphSetting::Nintendo);
       },
       5},
      {"an option out of range changes nothing but still saves", [](net::Settings&) {},
       {Action{Action::PickChoice{5, ChoiceKind::Preset}}, Action{Action::PickChoice{9, ChoiceKind::Resolution}}},
       [](const net::Settings& s) { EXPECT_EQ(s.graphics, net::GraphicsConfig{}); }, 2},
      {"recommended preset", [](net::Settings&) {}, {Action{Action::UseRecommended{}}},
       [](const net::Settings& s) {
         // The expected preset is computed by the same classification the button uses, so the test
         // does not depend on how a GPU is ranked.
         EXPECT_EQ(s.graphics.preset, graphics::classify_gpu({"Test GPU", "discretegpu", "OpenGL", 8, 16.0f}));
       },
       1},
      {"toggles, pages, Back and a rebind start save nothing", [](net::Settings&) {},
       {Action{Action::ToggleChoice{ChoiceKind::Preset}}, Action{Action::Page{SettingsPage::Graphics}},
        Action{Action::Back{}}, Action{Action::Back{}}, Action{Action::Rebind{InputAction::stop, 0}}},
       [](const net::Settings&) {}, 0},
  };
  // Each case gets its own app, so neither an open list nor a page or a capture is carried over
  // from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsApp m;
    net::Settings start;
    start.first_run = false;
    c.before(start);
    // Written before the panel opens, so that the page and the first press both start from the
    // case's settings.
    m.res<net::Settings>() = start;
    // Spawned before the first frame so that the resolution list is filled by the time the presses
    // run. Without it the resolution pick would have no option 1.
    m.world().spawn(engine::window::Monitor{"test", {1920, 1080}});
    m.open_panel();
    int saves = 0;
    for (const Action& a : c.presses) saves += m.press(a) ? 1 : 0;
    EXPECT_EQ(saves, c.saves);
    // A case with no saves has no file to read back, so its `check` is not called at all.
    if (c.saves > 0) {
      // Each press deletes the file before it acts, so a case that saves has to end with a press
      // that saves. The preset case keeps to this by opening the list first and picking last.
      const net::Settings back = m.saved();
      c.check(back);
      // The file and the running game must agree: a setting changed in memory but left out of the
      // file, or written in a lossy way, shows up here.
      EXPECT_EQ(back.graphics, m.res<net::Settings>().graphics);
      EXPECT_EQ(back.controls, m.res<net::Settings>().controls);
    }
  }
}

TEST(SettingsActions, VolumeStepsAreUnroundedSums) {
  SettingsApp m;
  m.open_panel();
  // The default music volume, from which the app starts because this test leaves the settings
  // untouched.
  float want = 0.6f;
  for (int i = 0; i < 3; ++i) {
    m.press(Action{Action::Volume{1, 0}});
    // Repeats the expected float operations in the same order, so the comparison can be exact. Had
    // the step been rounded to a tenth, the third value would be exactly 0.9 and both this loop
    // and the last check would notice.
    want = std::clamp(want + 0.1f, 0.0f, 1.0f);
    EXPECT_EQ(m.res<net::Settings>().music_volume, want);
  }
  EXPECT_NE(m.res<net::Settings>().music_volume, 0.9f) << "0.6 + 0.1 + 0.1 + 0.1 in floats is not exactly 0.9";
}

TEST(SettingsActions, ListsPagesAndBack) {
  SettingsApp m;
  m.open_panel();
  m.press(Action{Action::ToggleChoice{ChoiceKind::Preset}});
  // One optional kind holds the open list, so two lists cannot be open together; opening another
  // one replaces it.
  EXPECT_EQ(m.res<OpenChoice>().kind, ChoiceKind::Preset);
  m.press(Action{Action::ToggleChoice{ChoiceKind::AntiAliasing}});
  EXPECT_EQ(m.res<OpenChoice>().kind, ChoiceKind::AntiAliasing) << "another list switches";
  m.press(Action{Action::ToggleChoice{ChoiceKind::AntiAliasing}});
  EXPECT_FALSE(m.res<OpenChoice>().kind) << "the open one closes";
  // The list is opened first so that the pick has something to close; a pick on an already closed
  // list would pass without proving anything.
  m.press(Action{Action::ToggleChoice{ChoiceKind::DisplayMode}});
  m.press(Action{Action::PickChoice{1, ChoiceKind::DisplayMode}});
  EXPECT_FALSE(m.res<OpenChoice>().kind) << "a pick closes the list";

  auto& closed = m.res<engine::Messages<SettingsClosed>>();
  m.press(Action{Action::Page{SettingsPage::Graphics}});
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Graphics);
  // Emptied so that the two counts below include only messages sent by the Back presses.
  closed.clear();
  m.press(Action{Action::Back{}});
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Main);
  EXPECT_EQ(m.res<engine::Messages<SettingsClosed>>().size(), 0u) << "Back on a page sends nothing";
  // The second Back is pressed on the main page. There it sends the one message that tells the
  // panel's owner to close it, and the page stays where it is.
  m.press(Action{Action::Back{}});
  EXPECT_EQ(m.res<SettingsPage>(), SettingsPage::Main);
  EXPECT_EQ(m.res<engine::Messages<SettingsClosed>>().size(), 1u);
}

TEST(SettingsActions, ResettingBindings) {
  SettingsApp m;
  m.open_panel();
  input::Bindings& b = m.res<input::Bindings>();
  // Two actions are changed so that resetting one can be shown to leave the other alone.
  b.replace_in_class(InputAction::stop, false, InputCode::key(engine::input::key("KeyJ")));
  b.replace_in_class(InputAction::hold, false, InputCode::key(engine::input::key("KeyK")));
  // The bindings were changed directly, not through a capture, so the config is brought into line
  // by hand. The size check shows that it lists just the two actions that differ from their
  // defaults.
  m.res<net::Settings>().controls.bindings = b.to_config();
  ASSERT_EQ(m.res<net::Settings>().controls.bindings.size(), 2u);

  EXPECT_TRUE(m.press(Action{Action::ResetBinding{InputAction::stop}}));
  EXPECT_EQ(m.res<input::Bindings>().get(InputAction::stop), input::default_inputs(InputAction::stop));
  const auto one = m.saved().controls.bindings;
  // A reset action vanishes from the file and is not written with its default inputs; the entry
  // for `hold` must survive.
  EXPECT_EQ(one.size(), 1u);
  EXPECT_FALSE(one.contains(std::string(input::action::name(InputAction::stop))));
  EXPECT_TRUE(one.contains(std::string(input::action::name(InputAction::hold))));

  EXPECT_TRUE(m.press(Action{Action::ResetAllBindings{}}));
  // After a full reset the live bindings equal the defaults and the saved table is empty, which is
  // how "all default" is stored.
  EXPECT_EQ(m.res<input::Bindings>(), input::Bindings::defaults());
  EXPECT_TRUE(m.saved().controls.bindings.empty());
}

TEST(SettingsActions, TheRecommendedPresetIsLogged) {
  SettingsApp m;
  m.open_panel();
  // Opened after the panel, so that only lines logged by the press are counted.
  kelvo::testing::LogCapture log("kelvo_game::game::settings_ui");
  m.press(Action{Action::UseRecommended{}});
  const std::string name(graphics::preset_name(graphics::classify_gpu(m.res<graphics::HwInfo>())));
  EXPECT_EQ(log.count("[gfx] preset consigliato applicato: " + name), 1u) << log.text();
}

// ---- Pages ---------------------------------------------------------------

const std::vector<std::string> GRAPHICS_HEAD = {
    "Graphics",
    "PRESET",
    "Graphics preset",
    "[Medium | ▾]",
    "(Potato)", "(Low)", "(Medium)", "(High)", "(Ultra)",
};

TEST(SettingsPages, TheFourPagesTrees) {
  SettingsApp m;
  const engine::Entity panel = m.open_panel(true);
  const auto main_page = m.tree(panel);
  // Guards the iterator arithmetic below: with five entries or more, the title and the last four
  // are different entries.
  ASSERT_GE(main_page.size(), 5u);
  EXPECT_EQ(main_page.front(), "Settings");
  EXPECT_NE(std::find(main_page.begin(), main_page.end(), "Player name"), main_page.end());
  EXPECT_EQ(std::vector<std::string>(main_page.end() - 4, main_page.end()),
            (std::vector<std::string>{"[Graphics]", "[Audio]", "[Controls]", "[Back]"}));

  // Writing the resource is enough to change page: the next frame sees the difference and rebuilds
  // the panel's children.
  m.res<SettingsPage>() = SettingsPage::Audio;
  m.step();
  same(m.tree(panel), {"Audio", "Music volume", "[–]", "60%", "[+]", "SFX volume", "[–]", "80%", "[+]", "[Back]"});

  m.res<SettingsPage>() = SettingsPage::Graphics;
  m.step();
  const auto g = m.tree(panel);
  // Only the beginning is compared as a whole. The preset options appear in round brackets because
  // the list is closed, and the button reads Medium because that is the default preset.
  EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + GRAPHICS_HEAD.size()), GRAPHICS_HEAD);
  // The quality rows: clouds to ambient occlusion, then the processor's.
  std::vector<std::string> quality;
  // A quality row's label has the form "name — hint", and the part before the dash is its name.
  // The resolution and UI scale labels contain the same dash without being quality rows, so they
  // are filtered out.
  for (const std::string& l : g)
    if (l.find(" — ") != std::string::npos && l.find("Resolution") == std::string::npos &&
        l.find("UI scale") == std::string::npos)
      quality.push_back(l.substr(0, l.find(" — ")));
  same(quality, {"Volumetric clouds", "Sky detail", "Water", "Ground detail", "God rays & lens flare", "Sun shadows",
                 "Ambient occlusion", "Foliage", "Terrain detail", "Unit & building distance"});
  std::vector<int> knob_order;
  for (const KnobValue& k : m.world().query<const KnobValue&>()) knob_order.push_back(k.knob);
  // One value text for each of the ten rows listed above.
  EXPECT_EQ(knob_order.size(), 10u);
  // No monitor known: the resolution list is one "Native".
  const auto res_at = std::find(g.begin(), g.end(), "Resolution — windowed & fullscreen only");
  // Must stop the test on failure, since the following lines read the entries after this one.
  ASSERT_NE(res_at, g.end());
  // The stored list is empty while no monitor is known, yet the page still offers one option. The
  // entry after "(Native)" has to be something else, which shows that the list has ended.
  EXPECT_EQ(*(res_at + 1), "[Native | ▾]");
  EXPECT_EQ(*(res_at + 2), "(Native)");
  EXPECT_NE(*(res_at + 3), "(Native)");
  EXPECT_EQ(g.back(), "[Back]");
  // Counted from the end: "[Back]" is last, the rain toggle's button is before it and its label is
  // third.
  EXPECT_EQ(*(g.end() - 3), "Rain");

  m.res<SettingsPage>() = SettingsPage::Controls;
  m.step();
  const auto c = m.tree(panel);
  // Entry 0 is the page title, so the first section heading is entry 1.
  EXPECT_EQ(c.at(1), "INPUT");
  EXPECT_NE(std::find(c.begin(), c.end(), "Detected: Linux  ·  controller: none"), c.end());
  // The binding rows in the landed action order, under their groups.
  std::vector<std::string> rows;
  for (const std::string& l : c)
    if (l == "CAMERA" || l == "SELECTION" || l == "ORDERS" || l == "BUILD" || l == "INTERFACE") rows.push_back(l);
  // "CAMERA" is expected twice: once above the camera's speeds and flags, and once as the first
  // group of the bindings.
  same(rows, {"CAMERA", "CAMERA", "SELECTION", "ORDERS", "BUILD", "INTERFACE"});
  std::vector<std::string> want;
  for (InputAction a : input::action::ALL) want.push_back(std::string(input::action::label(a)));
  std::vector<std::string> labels;
  // The search starts at "BINDINGS", because a plain search for "CAMERA" would stop at the earlier
  // section with that name and take in rows that are not bindings.
  const auto first_group = std::find(std::find(c.begin(), c.end(), "BINDINGS"), c.end(), "CAMERA");
  // A binding row is recognised by what follows its label: the next entry is the keyboard box,
  // whose text starts with "KB" and two spaces. Group headings are followed by a label instead and
  // so drop out.
  for (auto it = first_group; it != c.end(); ++it)
    if (it + 1 != c.end() && (it + 1)->starts_with("[KB  ")) labels.push_back(*it);
  EXPECT_EQ(labels, want);
  EXPECT_EQ(*(c.end() - 2), "[Reset all bindings]");
  // Each action has two boxes, one for keyboard and mouse and one for the pad.
  EXPECT_EQ(m.texts_with<BindingValue>().size(), 2 * input::action::ALL.size());
}

TEST(SettingsPages, ThePlayerNameOnlyWhenTheFlagIsSet) {
  for (bool flag : {true, false}) {
    SettingsApp m;
    // A name is set in both runs, so the flag alone decides whether the row appears.
    m.res<menu::FormState>().player_name = "Ada";
    const auto page = m.tree(m.open_panel(flag));
    const bool shown = std::find(page.begin(), page.end(), "Player name") != page.end();
    EXPECT_EQ(shown, flag);
    same(std::vector<std::string>(page.begin(), page.begin() + 1), {"Settings"});
  }
}

TEST(SettingsPages, RebuiltOnlyForAnotherPageOrANewPanel) {
  SettingsApp m;
  const engine::Entity panel = m.open_panel();
  m.res<SettingsPage>() = SettingsPage::Graphics;
  m.step();
  // Entity ids are compared, not texts: a page that was torn down and rebuilt with the same
  // content would have other children.
  const auto before = m.children(panel);
  m.press(Action{Action::ToggleChoice{ChoiceKind::Preset}});
  m.res<SettingsPage>() = SettingsPage::Graphics;  // written, equal
  m.step();
  EXPECT_EQ(m.children(panel), before);
  EXPECT_EQ(m.res<OpenChoice>().kind, ChoiceKind::Preset) << "an equal page keeps the list open";

  // A new panel is built even on the same page; the old page is gone with its
  // panel.
  m.world().despawn(panel);
  // One frame runs without any panel, so the next one is met as a new panel and not as a quick
  // replacement.
  m.step();
  // The page resource outlives the panel, which is why the new one opens on Graphics and not on
  // the main page.
  const engine::Entity again = m.open_panel();
  EXPECT_EQ(m.tree(again).front(), "Graphics");
  EXPECT_FALSE(m.res<OpenChoice>().kind) << "a rebuild closes the list";
}

// ---- Labels --------------------------------------------------------------

TEST(SettingsLabels, KnobsFlagsChoicesVolumesAndScale) {
  net::Settings s;
  net::GraphicsConfig& g = s.graphics;
  // Levels run from 0, Potato, to 4, Ultra; 255 lies outside that range and tests how a damaged
  // record is shown.
  g.foliage = 0;
  g.shadows = 0;
  g.clouds = 4;
  g.water = 255;
  g.god_rays = 3;
  struct Knob {
    std::uint8_t knob;
    const char* want;
  };
  // Both foliage and shadows are at level 0, but shadows have their own word for it, "Off". Water
  // at 255 reads like level 4, and knob 1 was left at its default.
  for (const Knob& k : {Knob{0, "Potato"}, Knob{8, "Off"}, Knob{3, "Ultra"}, Knob{5, "Ultra"}, Knob{7, "High"},
                        Knob{1, "Medium"}})
    EXPECT_EQ(knob_text(k.knob, g), k.want) << int{k.knob};
  g.rain = false;
  EXPECT_EQ(flag_text(0, g), "On");
  EXPECT_EQ(flag_text(1, g), "Off");
  // Graphics flag 0 is bloom and 1 is rain; a higher number such as 9 reads vsync, which is on by
  // default.
  EXPECT_EQ(flag_text(9, g), "On");

  ResolutionChoices list{{std::nullopt, net::Resolution{1280, 720}, net::Resolution{1920, 1080}}};
  // A list without the native entry, which separates "falls back to the first entry" from "falls
  // back to Native".
  ResolutionChoices sized_first{{net::Resolution{1280, 720}}};
  struct Res {
    std::optional<net::Resolution> setting;
    const ResolutionChoices* choices;
    const char* want;
  };
  const ResolutionChoices none;
  // A size found in the list is shown as it is. One that is missing shows the first entry, so 800
  // x 600 reads "Native" with `list` but "1280 × 720" with `sized_first`. With an empty list the
  // text is "Native", even if a size is set.
  for (const Res& r : {Res{std::nullopt, &none, "Native"}, Res{net::Resolution{1920, 1080}, &none, "Native"},
                       Res{net::Resolution{1920, 1080}, &list, "1920 × 1080"},
                       Res{net::Resolution{800, 600}, &list, "Native"},
                       Res{net::Resolution{800, 600}, &sized_first, "1280 × 720"},
                       Res{std::nullopt, &sized_first, "1280 × 720"}}) {
    s.graphics.resolution = r.setting;
    EXPECT_EQ(choice_text(ChoiceKind::Resolution, s, *r.choices), r.want);
  }
  s.graphics.preset = net::GraphicsPreset::Custom;
  s.graphics.aa = net::AntiAliasing::Taa;
  s.controls.glyphs = input::GlyphSetting::PlayStation;
  s.controls.scheme = input::InputScheme::KeyboardMouse;
  // The resolution list is passed for every kind but matters only for resolutions, so an empty one
  // does here.
  EXPECT_EQ(choice_text(ChoiceKind::Preset, s, none), "Custom");
  EXPECT_EQ(choice_text(ChoiceKind::AntiAliasing, s, none), "TAA (best)");
  EXPECT_EQ(choice_text(ChoiceKind::DisplayMode, s, none), "Windowed");
  EXPECT_EQ(choice_text(ChoiceKind::InputScheme, s, none), "Keyboard & mouse");
  EXPECT_EQ(choice_text(ChoiceKind::ButtonGlyphs, s, none), "PlayStation (✕ / ○ / □ / △)");

  s.music_volume = 0.0f;
  s.sfx_volume = 1.0f;
  EXPECT_EQ(volume_text(0, s), "0%");
  EXPECT_EQ(volume_text(1, s), "100%");
  s.music_volume = 0.6f;
  EXPECT_EQ(volume_text(0, s), "60%");
  s.graphics.ui_scale = 1.25f;
  EXPECT_EQ(ui_scale_text(s.graphics), "125%");
}

TEST(SettingsLabels, TheHardwareLine) {
  struct Case {
    graphics::HwInfo hw;
    std::string want_hw;
  };
  // Empty strings become question marks. Memory is rounded to whole gigabytes: 31.6 reads 32.
  for (const Case& c : {Case{{"", "", "", 1, 0.0f}, "? (?, ?) · 1 core · 0 GB RAM"},
                        Case{{"Radeon", "discretegpu", "OpenGL", 12, 31.6f}, "Radeon (discretegpu, OpenGL) · 12 core · 32 GB RAM"}}) {
    const std::string line = recommended_text(c.hw);
    const std::string preset(graphics::preset_name(graphics::classify_gpu(c.hw)));
    EXPECT_EQ(line, "Detected: " + c.want_hw + "  ·  recommended: " + preset);
    // Custom is a state the player's own changes lead to and is not something that can be
    // recommended.
    EXPECT_EQ(line.find("Custom"), std::string::npos);
  }
}

TEST(ControlsLabels, NumbersFlagsAndBindingRows) {
  net::ControlsConfig c;
  struct Num {
    std::uint8_t value;
    float v;
    const char* want;
  };
  // Speeds are shown as a factor with two decimals, dead zone and smoothing as whole percents. The
  // smoothing cases sit on both sides of the limit: 0.001 still counts as off, while 0.002 is on
  // although it rounds to "0%".
  for (const Num& n : {Num{0, 1.0f, "1.00×"}, Num{0, 1.234f, "1.23×"}, Num{2, 0.25f, "0.25×"}, Num{3, 0.15f, "15%"},
                       Num{4, 0.001f, "Off"}, Num{4, 0.002f, "0%"}, Num{4, 0.5f, "50%"}, Num{4, 0.0f, "Off"}}) {
    // A fresh record per case, so that a value set for one case cannot leak into another.
    net::ControlsConfig x;
    (n.value == 0 ? x.pan_speed : n.value == 2 ? x.rotate_speed : n.value == 3 ? x.deadzone : x.zoom_smoothing) = n.v;
    EXPECT_EQ(control_value_text(n.value, x), n.want) << n.v;
  }
  EXPECT_EQ(control_flag_text(0, c), "On");
  EXPECT_EQ(control_flag_text(1, c), "Off");

  using engine::input::key;
  // Only the actions set here have inputs, so no default shares them.
  input::Bindings b;
  for (InputAction a : input::action::ALL) b.set(a, {});
  const auto stop = static_cast<std::uint8_t>(InputAction::stop);
  const auto hold = static_cast<std::uint8_t>(InputAction::hold);
  // Two keys with a pad button between them: the keyboard box must pick out both keys and join
  // them with a slash, and the pad box must show only the button.
  b.set(InputAction::stop, {InputCode::key(key("KeyS")), InputCode::pad(input::PadButton::Kind::South),
                            InputCode::key(key("KeyX"))});
  b.set(InputAction::hold, {InputCode::pad(input::PadButton::Kind::North)});
  const Rebinding idle;
  EXPECT_EQ(binding_text({0, stop}, b, input::GlyphStyle::Xbox, idle),
            "KB  " + input::binding::pad_glyph(InputCode::key(key("KeyS")), input::GlyphStyle::Xbox) + " / " +
                input::binding::pad_glyph(InputCode::key(key("KeyX")), input::GlyphStyle::Xbox));
  EXPECT_EQ(binding_text({1, stop}, b, input::GlyphStyle::Xbox, idle), "PAD  A");
  EXPECT_EQ(binding_text({1, stop}, b, input::GlyphStyle::PlayStation, idle), "PAD  ✕");
  // `hold` has only a pad input, so its keyboard box shows a dash and not an empty string.
  EXPECT_EQ(binding_text({0, hold}, b, input::GlyphStyle::Xbox, idle), "KB  —");
  EXPECT_EQ(binding_colour({0, hold}, b, idle), INK);

  // A capture under way for the keyboard box of `stop`. Both action and slot have to match for a
  // box to show the waiting text and colour.
  const Rebinding waiting{1.0f, InputAction::stop, 0};
  EXPECT_EQ(binding_text({0, stop}, b, input::GlyphStyle::Xbox, waiting), "press…");
  EXPECT_EQ(binding_colour({0, stop}, b, waiting), WAITING_INK);
  EXPECT_EQ(binding_text({1, stop}, b, input::GlyphStyle::Xbox, waiting), "PAD  A") << "the other class waits not";

  // A key shared by two actions: both keyboard rows in the conflict colour,
  // their pad rows not.
  b.set(InputAction::patrol, {InputCode::key(key("KeyX")), InputCode::pad(input::PadButton::Kind::West)});
  const auto patrol = static_cast<std::uint8_t>(InputAction::patrol);
  EXPECT_EQ(binding_colour({0, stop}, b, idle), CONFLICT_INK);
  EXPECT_EQ(binding_colour({0, patrol}, b, idle), CONFLICT_INK);
  EXPECT_EQ(binding_colour({1, stop}, b, idle), INK);
  EXPECT_EQ(binding_colour({1, patrol}, b, idle), INK);
}

TEST(ControlsLabels, KeysTheDefaultsShareAreNoConflictOneThePlayerAddsIs) {
  // The arrows pan the world and move through menus, Q and E turn the
  // camera and a ghost being placed, Escape cancels and pauses: shared on
  // purpose, so no row of the defaults is drawn as a conflict.
  input::Bindings b = input::Bindings::defaults();
  const Rebinding idle;
  // Goes through both boxes of each action, so a default added later that clashes in a new way is
  // caught here by name.
  for (InputAction a : input::action::ALL)
    for (std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{1}})
      EXPECT_EQ(binding_colour({slot, static_cast<std::uint8_t>(a)}, b, idle), INK)
          << input::action::name(a) << (slot == 0 ? " KB" : " PAD");
  // "Stop" given Q: it and both actions that have Q by default now share it
  // with a choice of the player's.
  const auto key = [](const char* name) { return InputCode::key(engine::input::key(name)); };
  // Replaces all inputs of `stop` with Q alone, so Q is the only thing that can cause a conflict.
  b.set(InputAction::stop, {key("KeyQ")});
  for (InputAction a : {InputAction::stop, InputAction::rotate_right, InputAction::rotate_ghost_left})
    EXPECT_EQ(binding_colour({0, static_cast<std::uint8_t>(a)}, b, idle), CONFLICT_INK) << input::action::name(a);
  // The rule is applied per input: a clash on Q must not colour the rows of other keys that the
  // defaults share.
  EXPECT_EQ(binding_colour({0, static_cast<std::uint8_t>(InputAction::rotate_left)}, b, idle), INK)
      << "E is still shared only as the defaults share it";
}

TEST(ControlsLabels, ANewGlyphStyleRenamesThePadRowsOnly) {
  SettingsApp m;
  m.res<SettingsPage>() = SettingsPage::Controls;
  m.open_panel();
  // Finds the box by its marker component, so the lookup still works after its text has changed.
  const auto row = [&](std::uint8_t slot) {
    return m.text_where<BindingValue>([&](const BindingValue& v) {
      return v.slot == slot && v.action == static_cast<std::uint8_t>(InputAction::select);
    });
  };
  const std::string kb = row(0), pad = row(1);
  // Only the glyph style is written, with no device input, so a changed text can come from nothing
  // else.
  m.res<input::InputState>().glyphs = input::GlyphStyle::PlayStation;
  m.step();
  EXPECT_EQ(row(0), kb);
  EXPECT_NE(row(1), pad);
  EXPECT_TRUE(row(1).starts_with("PAD  ")) << row(1);
}

TEST(SettingsLabels, AClickShowsInItsFrame) {
  SettingsApp m;
  m.res<SettingsPage>() = SettingsPage::Audio;
  m.open_panel();
  m.press(Action{Action::Volume{1, 0}});
  // `press` runs a single frame, so the text read here was refreshed in the same frame that
  // changed the volume from 60% to 70%. A label system running before the action would still show
  // the old value.
  EXPECT_EQ(m.text_where<VolumeValue>([](const VolumeValue& v) { return v.volume == 0; }), "70%");
}

// ---- Option rows ---------------------------------------------------------

TEST(OptionRows, OpenListCurrentTintAndHover) {
  SettingsApp m;
  m.res<SettingsPage>() = SettingsPage::Graphics;
  m.open_panel();
  const auto rows_of = [&](ChoiceKind k) {
    std::vector<engine::Entity> out;
    for (auto [e, r] : m.world().query<engine::Entity, const OptionRow&>())
      if (r.kind == k) out.push_back(e);
    return out;
  };
  const auto shown = [&](engine::Entity e) { return m.world().get<ui::Node>(e)->display == ui::Display::Flex; };
  const auto tint = [&](engine::Entity e) { return m.world().get<ui::ImageNode>(e)->color; };
  m.press(Action{Action::ToggleChoice{ChoiceKind::Preset}});
  const auto preset = rows_of(ChoiceKind::Preset);
  // The loops and `preset[2]` below rely on this size. They also rely on the query giving the rows
  // in option order, with Medium as the third.
  ASSERT_EQ(preset.size(), 5u);
  for (engine::Entity e : preset) EXPECT_TRUE(shown(e));
  for (engine::Entity e : rows_of(ChoiceKind::AntiAliasing)) EXPECT_FALSE(shown(e));
  // Medium is the current one.
  for (std::size_t i = 0; i < preset.size(); ++i)
    EXPECT_EQ(tint(preset[i]), i == 2 ? CURRENT_OPTION_TINT : ui::WHITE) << i;
  // Hovering the current option shows the hover look, leaving it the tint.
  m.set_interaction(preset[2], ui::Interaction::Hovered);
  m.step();
  // Hover takes precedence over the tint of the current option, and leaving must bring that tint
  // back and not plain white.
  EXPECT_EQ(tint(preset[2]), menu::HOVER_TINT);
  m.set_interaction(preset[2], ui::Interaction::None);
  m.step();
  EXPECT_EQ(tint(preset[2]), CURRENT_OPTION_TINT);
  // A custom record highlights nothing.
  m.res<net::Settings>().graphics.preset = net::GraphicsPreset::Custom;
  // No button is pressed here: the tint follows the settings resource even when something else
  // changes it.
  m.step();
  for (engine::Entity e : preset) EXPECT_EQ(tint(e), ui::WHITE);
  // The display is written only when it changes.
  std::size_t relaid = 0;
  // Counts the option rows whose node was marked as changed. A system that assigned the display
  // each frame would mark them each time and cause needless layout work.
  m.app.add_systems(engine::PostUpdate,
                    engine::system([&relaid](engine::Query<engine::Entity, engine::With<OptionRow>,
                                                           engine::Changed<ui::Node>> rows) {
                      for ([[maybe_unused]] engine::Entity e : rows.entities()) ++relaid;
                    }));
  m.step();
  // The counter's first run may still see earlier writes, such as the spawns, so counting starts
  // from zero after it. The next frame has no reason to write and must add nothing.
  relaid = 0;
  m.step();
  EXPECT_EQ(relaid, 0u);
  // Opening a second list hides the first list's rows and shows its own in the same frame.
  m.press(Action{Action::ToggleChoice{ChoiceKind::AntiAliasing}});
  for (engine::Entity e : preset) EXPECT_FALSE(shown(e));
  for (engine::Entity e : rows_of(ChoiceKind::AntiAliasing)) EXPECT_TRUE(shown(e));
}

TEST(OptionRows, ResolutionCurrentOption) {
  const ResolutionChoices list{{std::nullopt, net::Resolution{1280, 720}, net::Resolution{1920, 1080}}};
  net::Settings s;
  struct Case {
    std::optional<net::Resolution> setting;
    std::size_t want;
  };
  // The result is an index into the list: unset gives 0, 1920 x 1080 gives 2, and a size not in
  // the list falls back to 0, in agreement with the label shown on the button.
  for (const Case& c : {Case{std::nullopt, 0}, Case{net::Resolution{1920, 1080}, 2}, Case{net::Resolution{1, 1}, 0}}) {
    s.graphics.resolution = c.setting;
    EXPECT_EQ(current_option(ChoiceKind::Resolution, s, list), c.want);
  }
  s.graphics.preset = net::GraphicsPreset::Custom;
  // No option stands for Custom, so there is no index to return; the rows then all stay white.
  EXPECT_FALSE(current_option(ChoiceKind::Preset, s, list));
}

// ---- Rebinding -----------------------------------------------------------

TEST(Rebinding, WhatACaptureTakes) {
  using engine::input::GamepadAxis;
  using engine::input::GamepadButton;
  using engine::input::key;
  using engine::input::MouseButton;
  // An input reaches a capture started for one box. Nothing bound can mean two things, told apart
  // by `still_waiting`: the input was ignored and the capture goes on, or Escape ended it.
  struct Case {
    const char* name;
    std::uint8_t slot;
    double wait;  // seconds from the box's press to the input's frame
    std::function<void(InputSnapshot&)> input;
    std::optional<InputCode> bound;  // none: nothing bound
    bool still_waiting;
  };
  const auto pad = [](InputSnapshot& d, std::int32_t id) -> engine::input::GamepadState& {
    // Creates the pad if it is new and keeps the id inside the state equal to its key in the map.
    auto& p = d.gamepads[id];
    p.id = id;
    return p;
  };
  // The limits are strict and tested on both sides. A click counts only after more than 0.35 s, so
  // the click that started the capture is not taken; an axis counts only beyond 0.8 in size, and
  // its sign picks the direction. A wheel turn counts by its vertical sign, whatever its unit.
  const std::vector<Case> cases = {
      {"Escape", 0, 0.1, [](InputSnapshot& d) { d.keys.press(key("Escape")); }, std::nullopt, false},
      {"Escape on a pad box", 1, 0.1, [](InputSnapshot& d) { d.keys.press(key("Escape")); }, std::nullopt, false},
      {"a table key", 0, 0.1, [](InputSnapshot& d) { d.keys.press(key("KeyE")); }, InputCode::key(key("KeyE")), false},
      {"a key outside the table", 0, 0.1, [](InputSnapshot& d) { d.keys.press(key("PrintScreen")); }, std::nullopt,
       true},
      {"wheel up", 0, 0.1, [](InputSnapshot& d) { d.wheel.push_back({engine::input::WheelUnit::Line, 0, 1}); },
       InputCode::wheel(input::Wheel::Up), false},
      {"wheel down", 0, 0.1, [](InputSnapshot& d) { d.wheel.push_back({engine::input::WheelUnit::Pixel, 0, -3}); },
       InputCode::wheel(input::Wheel::Down), false},
      {"horizontal wheel", 0, 0.1, [](InputSnapshot& d) { d.wheel.push_back({engine::input::WheelUnit::Line, 2, 0}); },
       std::nullopt, true},
      {"a click at 0.35 s", 0, 0.35, [](InputSnapshot& d) { d.mouse_buttons.press(MouseButton::right()); },
       std::nullopt, true},
      {"a click just after", 0, 0.36, [](InputSnapshot& d) { d.mouse_buttons.press(MouseButton::right()); },
       InputCode::mouse(MouseButton::right()), false},
      {"a pad button on a keyboard box", 0, 0.1,
       [&](InputSnapshot& d) { pad(d, 3).buttons.press(GamepadButton::South); }, std::nullopt, true},
      {"a pad button", 1, 0.1, [&](InputSnapshot& d) { pad(d, 3).buttons.press(GamepadButton::North); },
       InputCode::pad(input::PadButton::Kind::North), false},
      {"a stick at -0.8", 1, 0.1,
       [&](InputSnapshot& d) { pad(d, 3).axes[static_cast<int>(GamepadAxis::RightStickX)] = -0.8f; }, std::nullopt,
       true},
      {"a stick just beyond -0.8", 1, 0.1,
       [&](InputSnapshot& d) { pad(d, 3).axes[static_cast<int>(GamepadAxis::RightStickX)] = -0.81f; },
       InputCode::axis(input::PadAxis::Kind::RightStickX, false), false},
      {"a trigger just beyond 0.8", 1, 0.1,
       [&](InputSnapshot& d) { pad(d, 3).axes[static_cast<int>(GamepadAxis::LeftTrigger)] = 0.81f; },
       InputCode::axis(input::PadAxis::Kind::LeftZ, true), false},
      {"two pads: the first yielded wins", 1, 0.1,
       [&](InputSnapshot& d) {
         // Pad 9 is filled in first, yet pad 2's West is expected: the outcome follows the order
         // in which the map yields its pads, not the order of the presses.
         pad(d, 9).buttons.press(GamepadButton::East);
         pad(d, 2).buttons.press(GamepadButton::West);
       },
       InputCode::pad(input::PadButton::Kind::West), false},
      {"a key or a click on a pad box", 1, 0.5,
       [](InputSnapshot& d) {
         // The wait of 0.5 s is past the click delay, so the click is refused because the box
         // takes pad inputs and not because it came too early.
         d.keys.press(key("KeyE"));
         d.mouse_buttons.press(MouseButton::left());
       },
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsApp m;
    m.res<SettingsPage>() = SettingsPage::Controls;
    m.open_panel();
    // `pan_forward` starts with W and the left stick up.
    const std::vector<InputCode> before = m.res<input::Bindings>().get(InputAction::pan_forward);
    m.press(Action{Action::Rebind{InputAction::pan_forward, c.slot}});
    ASSERT_TRUE(m.res<Rebinding>().action);
    // From here on the file can exist only if the capture itself saved.
    std::filesystem::remove(SettingsApp::file());
    kelvo::testing::LogCapture log("kelvo_game::game::settings_ui");
    // The two steps add up to the wait: for 0.1 s this one lasts 0.084 s and the one with the
    // input 0.016 s. It also clears old edges, so the input below is the only new one.
    m.next_frame(c.wait - 0.016);
    c.input(m.devices());
    m.step(0.016);
    EXPECT_EQ(m.res<Rebinding>().action.has_value(), c.still_waiting);
    const std::vector<InputCode>& now = m.res<input::Bindings>().get(InputAction::pan_forward);
    // Without a binding there must be no side effects either: inputs as before, no file and no log
    // line, both for an ignored input and for a cancelled capture.
    if (!c.bound) {
      EXPECT_EQ(now, before);
      EXPECT_FALSE(std::filesystem::exists(SettingsApp::file()));
      EXPECT_EQ(log.count("[input]"), 0u);
      continue;
    }
    // The captured input replaces its class's inputs; the other class stays.
    std::vector<InputCode> want;
    for (const InputCode& i : before)
      if (i.is_pad() != (c.slot != 0)) want.push_back(i);
    want.push_back(*c.bound);
    EXPECT_EQ(now, want);
    // The saved config is laid over the defaults and must reproduce the live bindings in full,
    // including the actions that were not touched.
    EXPECT_EQ(input::Bindings::from_config(m.saved().controls.bindings), m.res<input::Bindings>());
    EXPECT_EQ(log.count(fmt::format("[input] pan_forward → {}", input::binding::input_name(*c.bound))), 1u)
        << log.text();
  }
}

TEST(Rebinding, NothingInTheStartFrameAndCancelledWhenThePanelGoes) {
  using engine::input::key;
  SettingsApp m;
  m.res<SettingsPage>() = SettingsPage::Controls;
  const engine::Entity panel = m.open_panel();
  const input::Bindings before = m.res<input::Bindings>();
  // The press that started the capture comes with a pad button and a key:
  // neither is taken.
  m.devices().keys.press(key("KeyQ"));
  // The box being bound is a pad box, so this button would be accepted if the capture already
  // listened in the frame it starts in.
  m.devices().gamepads[1].buttons.press(engine::input::GamepadButton::South);
  m.press(Action{Action::Rebind{InputAction::select, 1}});
  EXPECT_TRUE(m.res<Rebinding>().action);
  EXPECT_EQ(m.res<input::Bindings>(), before);
  // Back from the Controls page: a pad capture goes on.
  m.next_frame();
  m.press(Action{Action::Back{}});
  // The capture is tied to there being a panel, not to the page that shows the box.
  EXPECT_TRUE(m.res<Rebinding>().action);
  // The first frame without a panel ends it, with nothing bound.
  m.world().despawn(panel);
  // The panel is already gone when this frame starts, so the capture is ended by the missing panel
  // and not by an input.
  m.next_frame();
  EXPECT_FALSE(m.res<Rebinding>().action);
  EXPECT_EQ(m.res<input::Bindings>(), before);
}

// ---- Resolutions ---------------------------------------------------------

// A monitor of `size` whose usable area and video modes the window system
// did not tell (as the tests' monitors are made).
engine::window::Monitor monitor(glm::uvec2 size) { return engine::window::Monitor{"m", size}; }

// A monitor as a desktop reports it: its usable area and its video modes.
engine::window::Monitor monitor(glm::uvec2 size, glm::uvec2 usable, std::vector<glm::uvec2> modes) {
  // The usable area starts at the origin and has the given size, so it can be smaller than the
  // screen, as with a desktop panel.
  engine::window::Monitor m{"m", size, {{0, 0}, usable}, {}};
  // The modes differ only in their size; the other two values are the same for all of them.
  for (glm::uvec2 v : modes) m.video_modes.push_back({v, 60000, 24});
  return m;
}

TEST(Resolutions, TheListForTheLargestMonitor) {
  using R = net::Resolution;
  using List = std::vector<std::optional<R>>;
  // The expected list for a plain 1920 x 1080 screen, with the empty entry that stands for the
  // native size in front.
  const List up_to_1080 = {std::nullopt, R{1280, 720}, R{1366, 768}, R{1600, 900}, R{1920, 1080}};
  struct Case {
    const char* name;
    std::vector<engine::window::Monitor> monitors;
    List want;
  };
  // A built-in size is listed if it fits in both directions: 3440 x 1440 leaves out 2880 x 1620
  // for its height. The screen's modes are merged in without duplicates, ordered by width and then
  // height. The very small ones, 320 x 240 and 640 x 350, are dropped. With no monitor the list is
  // empty and lacks even the native entry.
  for (const Case& c : {
           Case{"no monitor yet", {}, {}},
           Case{"1920 x 1080", {monitor({1920, 1080})}, up_to_1080},
           Case{"3440 x 1440",
                {monitor({3440, 1440})},
                {std::nullopt, R{1280, 720}, R{1366, 768}, R{1600, 900}, R{1920, 1080}, R{2048, 1152}, R{2560, 1440},
                 R{3440, 1440}}},
           Case{"3840 x 2160",
                {monitor({3840, 2160})},
                {std::nullopt, R{1280, 720}, R{1366, 768}, R{1600, 900}, R{1920, 1080}, R{2048, 1152}, R{2560, 1440},
                 R{2880, 1620}, R{3200, 1800}, R{3440, 1440}, R{3840, 2160}}},
           Case{"portrait", {monitor({1080, 1920})}, {std::nullopt}},
           Case{"a pixel too narrow", {monitor({1279, 720})}, {std::nullopt}},
           Case{"the larger of two",
                {monitor({2560, 1440}), monitor({1920, 1080})},
                {std::nullopt, R{1280, 720}, R{1366, 768}, R{1600, 900}, R{1920, 1080}, R{2048, 1152}, R{2560, 1440}}},
           // The screen of the player who found only "Native".
           Case{"an 800 x 500 screen", {monitor({800, 500}, {800, 500}, {{800, 500}})}, {std::nullopt, R{800, 500}}},
           // A desktop panel takes 40 px: a 1920 x 1080 window no longer
           // fits as a window, but the screen still shows it full.
           Case{"a desktop with a panel and its modes",
                {monitor({1920, 1080}, {1920, 1040},
                         {{1920, 1080}, {1680, 1050}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}, {320, 240}})},
                {std::nullopt, R{640, 480}, R{800, 600}, R{1024, 768}, R{1280, 720}, R{1280, 1024}, R{1366, 768},
                 R{1600, 900}, R{1680, 1050}, R{1920, 1080}}},
           Case{"a laptop that lists the table's own sizes",
                {monitor({1366, 768}, {1366, 740}, {{1366, 768}, {1280, 720}, {1024, 576}, {640, 350}})},
                {std::nullopt, R{1024, 576}, R{1280, 720}, R{1366, 768}}},
       }) {
    EXPECT_EQ(resolutions_for(c.monitors).entries, c.want) << c.name;
  }
}

TEST(Resolutions, FilledOnceWhenAMonitorIsKnown) {
  SettingsApp m;
  // A frame without a monitor must leave the list empty; were it filled with a lone native entry
  // now, it would count as filled and the monitor found later would be ignored.
  m.step();
  EXPECT_TRUE(m.res<ResolutionChoices>().entries.empty());
  m.world().spawn(engine::window::Monitor{"a", {1920, 1080}});
  m.step();
  // The native entry and the four sizes up to 1920 x 1080.
  EXPECT_EQ(m.res<ResolutionChoices>().entries.size(), 5u);
  m.world().spawn(engine::window::Monitor{"b", {3840, 2160}});
  m.step();
  EXPECT_EQ(m.res<ResolutionChoices>().entries.size(), 5u) << "a larger monitor later changes nothing";
}

// ---- Scrolling -----------------------------------------------------------

TEST(Scrolling, TheWheelMovesEveryScrollArea) {
  using engine::input::MouseWheelMessage;
  using engine::input::WheelUnit;
  // `content` and `view` are in physical pixels, while `start` and `want` are in the logical
  // pixels of the scroll offset; `inverse_scale` converts the first into the second.
  struct Case {
    const char* name;
    std::vector<MouseWheelMessage> wheel;
    float start, content, view, inverse_scale;
    float want;
  };
  // A line is worth 24 pixels and turns in one frame are summed, so three lines give 72. The
  // offset is held between 0 and the part that does not fit: with scale 1.5 that is (3000 - 1500)
  // / 1.5 = 1000. Content shorter than the view leaves no range, so the offset stays 0.
  for (const Case& c : {
           Case{"one line towards the user", {{WheelUnit::Line, 0, -1}}, 0, 2000, 500, 1, 24},
           Case{"three lines", {{WheelUnit::Line, 0, -1}, {WheelUnit::Line, 0, -1}, {WheelUnit::Line, 0, -1}},
                0, 2000, 500, 1, 72},
           Case{"touchpad pixels", {{WheelUnit::Pixel, 0, -10.5f}}, 0, 2000, 500, 1, 10.5f},
           Case{"back up to the top", {{WheelUnit::Line, 0, 2}}, 30, 2000, 500, 1, 0},
           Case{"short content", {{WheelUnit::Line, 0, -3}}, 0, 300, 500, 1, 0},
           Case{"stops at the end, scale 1.5", {{WheelUnit::Pixel, 0, -5000}}, 0, 3000, 1500, 1 / 1.5f, 1000},
       }) {
    SCOPED_TRACE(c.name);
    // A bare app with just the scroll system. No layout runs, so the computed sizes below are set
    // by hand and stay as given.
    engine::App app;
    app.insert_resource(InputSnapshot{});
    app.add_systems(engine::Update, engine::system<scroll_panel>());
    ui::ComputedNode node;
    node.size = {400, c.view};
    node.content_size = {400, c.content};
    node.inverse_scale_factor = c.inverse_scale;
    const engine::Entity area = app.world().spawn(ScrollArea{}, ui::ScrollPosition{7, c.start}, node);
    app.world().resource_mut<InputSnapshot>()->wheel = c.wheel;
    app.update(std::chrono::duration<double>(0.016));
    EXPECT_FLOAT_EQ(app.world().get<ui::ScrollPosition>(area)->y, c.want);
    EXPECT_EQ(app.world().get<ui::ScrollPosition>(area)->x, 7) << "the horizontal offset stays";
  }
}

TEST(Scrolling, WheelTurnsThatCancelOrGoSidewaysTouchNothing) {
  using engine::input::WheelUnit;
  // The first list adds up to zero and the second has no vertical part, so in both the frame's
  // movement is zero and the system should leave the offset alone.
  for (const std::vector<engine::input::MouseWheelMessage>& wheel :
       {std::vector<engine::input::MouseWheelMessage>{{WheelUnit::Line, 0, 1}, {WheelUnit::Line, 0, -1}},
        std::vector<engine::input::MouseWheelMessage>{{WheelUnit::Line, 3, 0}}}) {
    engine::App app;
    app.insert_resource(InputSnapshot{});
    app.add_systems(engine::Update, engine::system<scroll_panel>());
    ui::ComputedNode node;
    node.size = {400, 100};
    node.content_size = {400, 50};  // a write would pull the offset to 0
    node.inverse_scale_factor = 1;
    // An offset of 40 lies outside the valid range on purpose; if it is still 40 afterwards,
    // nothing was written, not even a clamped value.
    const engine::Entity area = app.world().spawn(ScrollArea{}, ui::ScrollPosition{0, 40}, node);
    app.world().resource_mut<InputSnapshot>()->wheel = wheel;
    app.update(std::chrono::duration<double>(0.016));
    EXPECT_EQ(app.world().get<ui::ScrollPosition>(area)->y, 40);
  }
}

// ---- The group -----------------------------------------------------------

TEST(SettingsGroup, RunsOncePerFrameForTwoPanelsAndSeesTheNodesBuiltInIt) {
  SettingsApp m;
  // Every press is carried out once a frame: a group run per panel would
  // build a page into each and save twice.
  m.res<SettingsPage>() = SettingsPage::Audio;
  // Both panels exist before the first frame, so one run of the group meets two new panels at
  // once.
  const engine::Entity first = m.world().spawn(panel_node(), SettingsPanel{false});
  const engine::Entity second = m.world().spawn(panel_node(), SettingsPanel{false});
  m.step();
  // Compares two booleans, so it holds when exactly one panel has children. Which of the two gets
  // the page is left open.
  EXPECT_NE(m.children(first).empty(), m.children(second).empty()) << "one page, in one panel";
  // The value texts spawned by the rebuild are filled in the same frame.
  EXPECT_EQ(m.texts_with<VolumeValue>(), (std::vector<std::string>{"60%", "80%"}));
}

}  // namespace
