#include "net/settings.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "binding/binding.hpp"
#include "binding/bindings.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using net::Settings;

constexpr std::string_view TARGET = "kelvo_game::net::settings";

// The default record as the file holds it.
constexpr std::string_view DEFAULT_JSON = R"({
  "player_name": "Player",
  "music_volume": 0.6,
  "sfx_volume": 0.8,
  "graphics": {
    "preset": "Medium",
    "foliage": 2,
    "terrain": 2,
    "entities": 2,
    "clouds": 2,
    "sky_detail": 2,
    "water": 2,
    "ground_detail": 2,
    "god_rays": 2,
    "shadows": 0,
    "ssao": 2,
    "aa": "Fxaa",
    "bloom": true,
    "rain": true,
    "display_mode": "Windowed",
    "resolution": null,
    "vsync": true,
    "ui_scale": 1.0
  },
  "controls": {
    "scheme": "Auto",
    "glyphs": "Auto",
    "edge_pan": true,
    "pan_speed": 1.0,
    "zoom_speed": 1.0,
    "rotate_speed": 1.0,
    "deadzone": 0.15,
    "zoom_smoothing": 0.5,
    "snap_to_targets": false,
    "bindings": {}
  },
  "chat": {
    "x": 16.0,
    "y": 140.0,
    "collapsed": false,
    "hidden": false
  }
})";

// Bindings from their stored texts.
input::SavedBindings bindings(const std::map<std::string, std::vector<std::string>>& texts) {
  input::SavedBindings out;
  for (const auto& [action, names] : texts)
    for (const std::string& name : names) out[action].push_back(input::binding::parse_input(name).value());
  for (const auto& [action, names] : texts) out.try_emplace(action);
  return out;
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read(const fs::path& p) { return kelvo::read_text_file(p).value(); }

std::string legacy_bytes(std::string_view name, float music, float sfx, bool spare = true) {
  std::string out;
  out.push_back(static_cast<char>(name.size()));
  out += name;
  out.append(reinterpret_cast<const char*>(&music), 4);
  out.append(reinterpret_cast<const char*>(&sfx), 4);
  if (spare) out.push_back('\x07');
  return out;
}

TEST(Settings, DefaultRecordIsWrittenExactly) {
  Settings defaults;
  EXPECT_TRUE(defaults.first_run);
  EXPECT_EQ(net::settings::to_json(defaults).value(), DEFAULT_JSON);

  auto back = net::settings::from_json(DEFAULT_JSON).value();
  EXPECT_FALSE(back.first_run);
  back.first_run = true;
  EXPECT_EQ(back, defaults);
}

// Every member changed, bindings in several forms: the writer's text reads
// back to the same record, and the binding actions come out in byte order.
TEST(Settings, EverythingWrittenReadsBack) {
  Settings s;
  s.player_name = "Ånne \"the\" \\ Builder\n";
  s.music_volume = 0.1f;
  s.sfx_volume = 3.0e-7f;
  s.graphics = {net::GraphicsPreset::Custom, 0, 1, 3, 4, 255, 0, 1, 2, 4, 0, net::AntiAliasing::Taa, false, false,
                net::DisplayMode::Fullscreen, net::Resolution{1920, 4294967295u}, false, 1.25f};
  s.controls.scheme = input::InputScheme::Gamepad;
  s.controls.glyphs = input::GlyphSetting::SteamDeck;
  s.controls.edge_pan = false;
  s.controls.pan_speed = 123456.7f;
  s.controls.deadzone = -0.0f;
  s.controls.snap_to_targets = true;
  s.controls.bindings = bindings({{"zoom_in", {"Equal", "WheelUp", "PadRightTrigger2"}},
                                  {"pan_forward", {"PadLeftStickY+"}},
                                  {"hold", {}},
                                  {"no_such_action", {"KeyW"}},
                                  {"stop", {"MouseBack", "MouseForward", "PadOther3", "PadOther200-", "MouseOther9"}}});
  s.chat = {-5.5f, 1e12f, true, true};
  s.first_run = false;

  auto text = net::settings::to_json(s).value();
  EXPECT_LT(text.find("\"hold\""), text.find("\"pan_forward\""));
  EXPECT_LT(text.find("\"pan_forward\""), text.find("\"zoom_in\""));
  EXPECT_NE(text.find("\"hold\": [],"), std::string::npos) << text;
  EXPECT_EQ(net::settings::from_json(text).value(), s);
}

// The outcome of each kind of file: taken whole, taken member by member
// (every member that reads is kept, each one that does not takes its default
// and is told), unreadable (nothing of it can be used: the warning with the
// reader's description), or treated as missing without a word.
TEST(Settings, FilesAndTheirOutcomes) {
  enum Outcome { Taken, MembersKept, Unreadable, Missing };
  struct Case {
    std::string name;
    std::string text;
    Outcome outcome;
    // MembersKept: what each warning line holds after "settings.json"; Unreadable:
    // the start of the description.
    std::vector<std::string> detail;
    std::function<void(Settings&)> expect = [](Settings&) {};
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", Taken, {}},
      {"white space around", " \n\t{}\r\n ", Taken, {}},
      {"partial", R"({"player_name": "Zoe", "graphics": {"preset": "High"}})", Taken, {},
       [](Settings& s) {
         s.player_name = "Zoe";
         s.graphics.preset = net::GraphicsPreset::High;
       }},
      {"unknown members", R"({"volume": 3, "controls": {"invert": [1, {"a": null}], "edge_pan": false}})", Taken, {},
       [](Settings& s) { s.controls.edge_pan = false; }},
      {"integer float", R"({"music_volume": 1, "chat": {"y": -3}})", Taken, {},
       [](Settings& s) {
         s.music_volume = 1.0f;
         s.chat.y = -3.0f;
       }},
      {"resolution", R"({"graphics": {"resolution": [0, 4294967295]}})", Taken, {},
       [](Settings& s) { s.graphics.resolution = net::Resolution{0, 4294967295u}; }},
      {"bindings canonical, later wins, any action",
       R"({"controls": {"bindings": {"stop": ["keyw"], "jump": ["MOUSELEFT", "wheelup"], "stop": ["keys"]}}})",
       Taken, {},
       [](Settings& s) { s.controls.bindings = bindings({{"jump", {"MouseLeft", "WheelUp"}}, {"stop", {"KeyS"}}}); }},
      {"bad enum case", R"({"graphics": {"preset": "high"}})", MembersKept, {": graphics.preset illeggibile (unknown variant `high`"}},
      {"level 256", R"({"graphics": {"foliage": 256}})", MembersKept, {": graphics.foliage illeggibile (invalid value: integer `256`"}},
      {"fractional level", R"({"graphics": {"water": 2.5}})", MembersKept,
       {": graphics.water illeggibile (invalid type: floating point `2.5`"}},
      {"negative level", R"({"graphics": {"water": -1}})", MembersKept, {": graphics.water illeggibile (invalid value: integer `-1`"}},
      {"number for a boolean", R"({"graphics": {"bloom": 1}})", MembersKept, {": graphics.bloom illeggibile (invalid type: integer `1`"}},
      {"resolution of one number", R"({"graphics": {"resolution": [1920]}})", MembersKept,
       {": graphics.resolution illeggibile (invalid length 1"}},
      {"null volume", R"({"music_volume": null})", MembersKept, {": music_volume illeggibile (invalid type: null"}},
      {"name not a string", R"({"player_name": 7})", MembersKept, {": player_name illeggibile (invalid type: integer `7`"}},
      {"float beyond f32", R"({"sfx_volume": 1e39})", MembersKept, {": sfx_volume illeggibile (invalid value"}},
      {"section not an object", R"({"chat": [1, 2, false, false]})", MembersKept, {": chat illeggibile (invalid type: sequence"}},
      {"same member twice: neither is taken", R"({"sfx_volume": 0.5, "music_volume": 0.25, "sfx_volume": 0.5})",
       MembersKept, {": sfx_volume illeggibile (duplicate field `sfx_volume`)"},
       [](Settings& s) { s.music_volume = 0.25f; }},
      {"unknown binding: that action keeps its built-in inputs",
       R"({"controls": {"bindings": {"stop": ["KeyS", "Mouse9"], "jump": ["KeyJ"]}}})", MembersKept,
       {": controls.bindings.stop illeggibile (binding ignoto: Mouse9)"},
       [](Settings& s) { s.controls.bindings = bindings({{"jump", {"KeyJ"}}}); }},
      {"binding not a string", R"({"controls": {"bindings": {"stop": [3]}}})", MembersKept,
       {": controls.bindings.stop illeggibile (invalid type: integer"}},
      {"one bad member among good ones",
       R"({"player_name": "Zoe", "graphics": {"preset": "high", "foliage": 3, "bloom": "yes"}, "chat": {"x": 40}})",
       MembersKept, {": graphics.preset illeggibile (unknown variant `high`", ": graphics.bloom illeggibile (invalid type: string \"yes\""},
       [](Settings& s) {
         s.player_name = "Zoe";
         s.graphics.foliage = 3;
         s.chat.x = 40.0f;
       }},
      {"cut off after two members", R"({"player_name": "Zoe", "graphics": {"foliage": 3, "wat)", MembersKept,
       {" illeggibile da qui (EOF while parsing"},
       [](Settings& s) {
         s.player_name = "Zoe";
         s.graphics.foliage = 3;
       }},
      {"trailing text", "{} x", MembersKept, {" illeggibile da qui (trailing characters"}},
      {"two documents", R"({"player_name": "Zoe"}{})", MembersKept, {" illeggibile da qui (trailing characters"},
       [](Settings& s) { s.player_name = "Zoe"; }},
      {"cut off before its first member", R"({"player_name": )", Unreadable, {"EOF while parsing"}},
      {"top level array", "[]", Unreadable, {"invalid type: sequence"}},
      {"empty file", "", Unreadable, {"EOF while parsing"}},
      {"invalid UTF-8", "{\"player_name\": \"\xff\"}", Missing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::TempDir dir("net-settings");
    write(dir / "settings.json", c.text);
    net_test::LogCapture log(TARGET);
    Settings got = net::settings::load_from(dir.path());
    Settings want;
    switch (c.outcome) {
      case Taken:
        want.first_run = false;
        c.expect(want);
        EXPECT_EQ(log.text(), "");
        break;
      case MembersKept: {
        want.first_run = false;
        c.expect(want);
        // One warning per member that keeps its default, and one where the text broke off.
        EXPECT_EQ(log.count("warning settings.json"), c.detail.size()) << log.text();
        EXPECT_EQ(log.count(", vale il default") + log.count(": il resto vale il default"), c.detail.size())
            << log.text();
        for (const std::string& d : c.detail) EXPECT_TRUE(log.text().contains("warning settings.json" + d)) << log.text();
        break;
      }
      case Unreadable:
        EXPECT_TRUE(log.text().starts_with("warning settings.json illeggibile (" + c.detail.at(0))) << log.text();
        EXPECT_TRUE(log.text().ends_with("): riparto dai default\n")) << log.text();
        break;
      case Missing:
        EXPECT_EQ(log.text(), "");
        break;
    }
    EXPECT_EQ(got, want);
    // Reading never writes: a file that was not read whole stays as it is until
    // a save keeps it aside.
    EXPECT_EQ(read(dir / "settings.json"), c.text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(Settings, NoFileGivesDefaultsQuietly) {
  kelvo::testing::TempDir dir("net-settings");
  net_test::LogCapture log(TARGET);
  auto s = net::settings::load_from(dir / "not-yet");
  EXPECT_EQ(s, Settings{});
  EXPECT_TRUE(s.first_run);
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(fs::exists(dir / "not-yet"));
}

TEST(Settings, LegacyRecords) {
  struct Case {
    std::string name;
    std::string bytes;
    bool migrated;
  };
  std::string long_name(200, 'n');  // a two-byte length
  const std::vector<Case> cases = {
      {"name, two floats and the spare byte", legacy_bytes("Old Ned", 0.25f, 1.5f), true},
      {"bytes after the record", legacy_bytes("Old Ned", 0.25f, 1.5f) + "extra", true},
      {"two-byte length", "\xC8\x01" + long_name + legacy_bytes("", 0.25f, 1.5f).substr(1), true},
      {"no spare byte", legacy_bytes("Old Ned", 0.25f, 1.5f, false), false},
      {"empty", "", false},
      {"length past the end", "\x7F" "abc", false},
      {"unterminated length", std::string(11, '\x80'), false},
      {"name not UTF-8", legacy_bytes("Ol\xC3", 0.25f, 1.5f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = net::settings::from_legacy(
        std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    ASSERT_EQ(got.has_value(), c.migrated);
    if (!got) continue;
    EXPECT_EQ(got->player_name, c.name == "two-byte length" ? long_name : "Old Ned");
    EXPECT_EQ(got->music_volume, 0.25f);
    EXPECT_EQ(got->sfx_volume, 1.5f);
  }
}

// A legacy file beside a missing or unreadable settings.json is migrated each
// time: settings.json is (re)written, the legacy file stays as it was, and an
// unreadable settings.json is kept beside it first.
TEST(Settings, LegacyFileIsMigratedAndKept) {
  const std::string unreadable = "{\"music_volume\": ";
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "unreadable settings.json" : "no settings.json");
    kelvo::testing::TempDir dir("net-settings");
    const std::string legacy = legacy_bytes("Old Ned", 0.25f, 1.5f);
    write(dir / "settings.postcard", legacy);
    if (corrupt) write(dir / "settings.json", unreadable);
    net_test::LogCapture log(TARGET);

    Settings s = net::settings::load_from(dir.path());
    Settings want;
    want.player_name = "Old Ned";
    want.music_volume = 0.25f;
    want.sfx_volume = 1.5f;
    EXPECT_EQ(s, want);
    EXPECT_TRUE(s.first_run);
    EXPECT_NE(log.text().find("info impostazioni migrate da settings.postcard a settings.json\n"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("illeggibile") != std::string::npos, corrupt);
    EXPECT_EQ(read(dir / "settings.postcard"), legacy);
    EXPECT_EQ(read(dir / "settings.json"), net::settings::to_json(want).value());
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("settings.json.bad-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), corrupt ? 1u : 0u);
    if (corrupt) {
      EXPECT_EQ(read(kept[0]), unreadable);
    }

    // The next start reads the migrated file.
    Settings again = net::settings::load_from(dir.path());
    EXPECT_FALSE(again.first_run);
    again.first_run = true;
    EXPECT_EQ(again, want);
  }
  // A settings.json with members that read is the player's newer record: the
  // legacy file beside it is not taken.
  kelvo::testing::TempDir dir("net-settings");
  write(dir / "settings.postcard", legacy_bytes("Old Ned", 0.25f, 1.5f));
  const std::string partly = R"({"player_name": "Zoe", "music_volume": "loud"})";
  write(dir / "settings.json", partly);
  Settings s = net::settings::load_from(dir.path());
  EXPECT_EQ(s.player_name, "Zoe");
  EXPECT_EQ(s.music_volume, Settings{}.music_volume);
  EXPECT_FALSE(s.first_run);
  EXPECT_EQ(read(dir / "settings.json"), partly);
}

// Whatever settings.json held that could not be read whole is kept beside it
// by the first save that replaces it, once; a later save writes as usual.
TEST(Settings, AFileThatWasNotReadWholeIsKeptByTheSaveThatReplacesIt) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a member that does not read", R"({"player_name": "Zoe", "graphics": {"preset": "high"}})"},
      {"nothing that reads", "[1, 2]"},
      {"not UTF-8", "{\"player_name\": \"\xff\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::TempDir dir("net-settings");
    write(dir / "settings.json", c.text);
    Settings s = net::settings::load_from(dir.path());
    s.sfx_volume = 0.5f;
    net_test::LogCapture log(TARGET);
    net::settings::save_to(dir.path(), s);
    net::settings::save_to(dir.path(), s);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != dir / "settings.json") kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("settings.json.bad-")) << kept[0];
    EXPECT_EQ(kelvo::read_file(kept[0]).value(), kelvo::Bytes(c.text.begin(), c.text.end()));
    EXPECT_EQ(log.text(), "info settings.json illeggibile conservato come " + kept[0].string() + "\n");
    EXPECT_EQ(read(dir / "settings.json"), net::settings::to_json(s).value());
    EXPECT_EQ(net::settings::load_from(dir.path()).sfx_volume, 0.5f);
  }
}

// A damaged settings.json kept aside by the save that replaces it, and then
// a write that fails (here: a file-size limit the new file runs into): the
// player's file is still there, and the next start reads what it can of it.
TEST(Settings, AFailedWriteAfterKeepingAsideLeavesTheFileInPlace) {
  kelvo::testing::TempDir dir("net-settings");
  const std::string damaged = R"({"player_name": "Zoe", "graphics": {"preset": "high"}})";
  write(dir / "settings.json", damaged);
  Settings s = net::settings::load_from(dir.path());
  ASSERT_EQ(s.player_name, "Zoe");
  s.sfx_volume = 0.5f;
  {
    net_test::LogCapture log(TARGET);
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = damaged.size() + 16;  // room for a copy of the damaged file, not for the record
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    net::settings::save_to(dir.path(), s);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(log.contains("info settings.json illeggibile conservato come ")) << log.text();
    EXPECT_TRUE(log.contains("warning salvataggio impostazioni fallito: ")) << log.text();
  }
  EXPECT_EQ(read(dir / "settings.json"), damaged);
  EXPECT_EQ(net::settings::load_from(dir.path()).player_name, "Zoe");
  // The next save writes over it: it was kept already.
  net::settings::save_to(dir.path(), s);
  EXPECT_EQ(net::settings::load_from(dir.path()).sfx_volume, 0.5f);
}

// A settings file the system refuses (a failing device, a refused right) is
// neither damaged nor missing: this run plays on the defaults and says so,
// the legacy file beside a refused settings.json is not migrated over it, a
// refused legacy file is not passed over for good by a settings.json written
// from the defaults, and no save of this run writes over settings.json or
// keeps it aside, so the player's settings are all there at the next start.
TEST(Settings, AFileTheSystemRefusesIsLeftAloneForTheRun) {
  enum class Json { Mine, None, Damaged };
  struct Case {
    const char* what;
    std::string_view refused;  // the file the system refuses
    int open_err;
    int read_err;
    Json json;
    bool legacy;
    std::string reason;
  };
  const Case cases[] = {
      {"a read that fails on the device", "settings.json", 0, EIO, Json::Mine, false, "Input/output error"},
      {"an open refused", "settings.json", EACCES, 0, Json::Mine, false, "Permission denied"},
      {"a refused open beside a legacy file", "settings.json", EPERM, 0, Json::Mine, true, "Operation not permitted"},
      {"a legacy file refused, and no settings.json", "settings.postcard", EACCES, 0, Json::None, true,
       "Permission denied"},
      {"a legacy file failing on the device beside a damaged settings.json", "settings.postcard", 0, EIO,
       Json::Damaged, true, "Input/output error"},
  };
  const std::string mine = R"({"player_name": "Zoe", "music_volume": 0.1})";
  const std::string damaged = "{\"music_volume\": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("net-settings");
    if (c.json != Json::None) write(dir / "settings.json", c.json == Json::Mine ? mine : damaged);
    if (c.legacy) write(dir / "settings.postcard", legacy_bytes("Old Ned", 0.25f, 1.5f));
    Settings s;
    {
      net_test::LogCapture log(TARGET);
      net_test::RefusedFile refused(dir / c.refused, c.open_err, c.read_err);
      s = net::settings::load_from(dir.path());
      EXPECT_EQ(log.count(fmt::format("warning {} non si può leggere ({}): per questa partita valgono i default e il "
                                      "file resta com'è",
                                      c.refused, c.reason)),
                1u)
          << log.text();
      EXPECT_EQ(log.lines().size(), c.json == Json::Damaged ? 2u : 1u) << log.text();
    }
    EXPECT_EQ(s, Settings{});
    EXPECT_TRUE(s.first_run);
    const auto notice = net::settings::notice_for(dir.path());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->file, c.refused);
    EXPECT_EQ(notice->reason, c.reason);

    // The player changes a setting, twice: it holds in memory, the files are
    // left as they are, and the log says so once.
    s.sfx_volume = 0.5f;
    {
      net_test::LogCapture log(TARGET);
      net::settings::save_to(dir.path(), s);
      net::settings::save_to(dir.path(), s);
      EXPECT_EQ(log.text(), fmt::format("warning impostazioni non salvate: {} non si è potuto leggere all'avvio e "
                                        "resta com'è; le modifiche valgono fino all'uscita\n",
                                        c.refused));
    }
    if (c.json == Json::None) {
      EXPECT_FALSE(fs::exists(dir / "settings.json"));
    } else {
      EXPECT_EQ(read(dir / "settings.json"), c.json == Json::Mine ? mine : damaged);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, (c.json != Json::None ? 1u : 0u) + (c.legacy ? 1u : 0u))
        << "nothing kept aside, nothing left beside them";

    // The next start reads the player's file (or migrates the legacy one)
    // and saves as usual.
    Settings next = net::settings::load_from(dir.path());
    const bool migrated = c.json != Json::Mine;
    EXPECT_EQ(next.player_name, migrated ? "Old Ned" : "Zoe");
    EXPECT_EQ(next.music_volume, migrated ? 0.25f : 0.1f);
    EXPECT_FALSE(net::settings::notice_for(dir.path()));
    next.sfx_volume = 0.5f;
    net::settings::save_to(dir.path(), next);
    EXPECT_EQ(net::settings::load_from(dir.path()).sfx_volume, 0.5f);
  }
  // A folder in the legacy file's place holds no record to pass over: the
  // run saves as usual.
  kelvo::testing::TempDir dir("net-settings");
  fs::create_directory(dir / "settings.postcard");
  Settings s = net::settings::load_from(dir.path());
  EXPECT_FALSE(net::settings::notice_for(dir.path()));
  s.sfx_volume = 0.5f;
  net::settings::save_to(dir.path(), s);
  EXPECT_EQ(net::settings::load_from(dir.path()).sfx_volume, 0.5f);
}

// A NaN or an infinity was written as null, which the reader refuses: the
// next start lost every setting, and with a legacy file beside it migrated
// (and overwrote settings.json) again at every start.
TEST(Settings, FloatsThatAreNotNumbersBecomeTheirDefaults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  {
    SCOPED_TRACE("legacy file with NaN bits");
    kelvo::testing::TempDir dir("net-settings");
    write(dir / "settings.postcard", legacy_bytes("Old Ned", nan, 0.25f));
    net_test::LogCapture log(TARGET);
    Settings s = net::settings::load_from(dir.path());
    EXPECT_EQ(s.music_volume, 0.6f);  // in memory too, not only in the file
    EXPECT_EQ(s.sfx_volume, 0.25f);
    EXPECT_EQ(log.count("music_volume non è un numero finito (nan), vale il default 0.6"), 1u) << log.text();
    EXPECT_NE(read(dir / "settings.json").find("\"music_volume\": 0.6,"), std::string::npos) << read(dir / "settings.json");

    log.clear();
    Settings again = net::settings::load_from(dir.path());
    EXPECT_FALSE(again.first_run);  // read back, not migrated again
    EXPECT_EQ(again.player_name, "Old Ned");
    EXPECT_EQ(again.music_volume, 0.6f);
    EXPECT_EQ(log.text(), "");
  }
  {
    SCOPED_TRACE("non-finite values in memory");
    kelvo::testing::TempDir dir("net-settings");
    Settings s;
    s.player_name = "Mia";
    s.chat.x = nan;
    s.controls.deadzone = -inf;
    s.graphics.ui_scale = inf;
    s.sfx_volume = 0.5f;
    net_test::LogCapture log(TARGET);
    net::settings::save_to(dir.path(), s);
    EXPECT_TRUE(std::isnan(s.chat.x));  // saving leaves the record alone
    for (std::string_view member : {"chat.x", "controls.deadzone", "graphics.ui_scale"})
      EXPECT_EQ(log.count(fmt::format("{} non è un numero finito", member)), 1u) << member << "\n" << log.text();
    Settings back = net::settings::load_from(dir.path());
    EXPECT_FALSE(back.first_run);
    EXPECT_EQ(back.player_name, "Mia");
    EXPECT_EQ(back.sfx_volume, 0.5f);
    EXPECT_EQ(back.chat.x, 16.0f);
    EXPECT_EQ(back.controls.deadzone, 0.15f);
    EXPECT_EQ(back.graphics.ui_scale, 1.0f);

    // Told once a run: the next save writes the defaults again silently.
    log.clear();
    net::settings::save_to(dir.path(), s);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(net::settings::load_from(dir.path()).chat.x, 16.0f);
  }
}

// Every save writes the bindings in their normal form, not only a rebinding:
// an action under another spelling takes its own name and an entry equal to
// its defaults goes. An action this version does not know ("jump", from a
// newer one) is carried through every save, the volume's and a rebinding's
// alike; it used to be dropped at the first save, and its warning, which was
// the reason, now comes once a run rather than at every change.
TEST(Settings, EverySaveWritesTheBindingsInTheirNormalFormAndCarriesUnknownActions) {
  kelvo::testing::TempDir dir("net-settings");
  write(dir / "settings.json",
        R"({"controls": {"bindings": {"Stop": ["KeyS"], "jump": ["Space"], "zoom_in": ["WheelUp", "Equal", "PadRightTrigger2"], "hold": []}}})");
  Settings s = net::settings::load_from(dir.path());
  ASSERT_FALSE(s.first_run);
  net_test::LogCapture input_log("kelvo_game::input");
  // Read as the input plugin reads it at start and after every change.
  input::Bindings in_use = input::Bindings::from_config(s.controls.bindings);
  for (int change = 0; change < 3; ++change) in_use = input::Bindings::from_config(s.controls.bindings);
  EXPECT_EQ(input_log.count("azione ignota in settings.json: jump"), 1u) << input_log.text();
  // A volume change, say, and its save.
  s.music_volume = 0.3f;
  net::settings::save_to(dir.path(), s);
  EXPECT_EQ(s.controls.bindings.size(), 4u);  // the record in memory is not changed by saving

  Settings next = net::settings::load_from(dir.path());
  EXPECT_EQ(next.music_volume, 0.3f);
  EXPECT_EQ(next.controls.bindings, bindings({{"hold", {}}, {"jump", {"Space"}}, {"stop", {"KeyS"}}}));
  const input::Bindings b = input::Bindings::from_config(next.controls.bindings);
  EXPECT_EQ(b, in_use);  // the same bindings in use
  EXPECT_NE(read(dir / "settings.json").find(R"("stop": [
        "KeyS"
      ])"), std::string::npos) << read(dir / "settings.json");

  // A rebinding puts the bindings' own saved form into the record: the
  // unknown action is still there after its save.
  input::Bindings rebound = b;
  rebound.replace_in_class(input::InputAction::hold, false, input::binding::parse_input("KeyJ").value());
  next.controls.bindings = rebound.to_config();
  net::settings::save_to(dir.path(), next);
  EXPECT_EQ(net::settings::load_from(dir.path()).controls.bindings,
            bindings({{"hold", {"KeyJ"}}, {"jump", {"Space"}}, {"stop", {"KeyS"}}}));
  EXPECT_EQ(input_log.count("azione ignota"), 1u) << input_log.text();
}

TEST(Settings, SaveCreatesTheDirectoryAndReportsFailures) {
  kelvo::testing::TempDir dir("net-settings");
  Settings s;
  s.player_name = "Mia";
  net::settings::save_to(dir / "a" / "b", s);
  EXPECT_EQ(read(dir / "a" / "b" / "settings.json"), net::settings::to_json(s).value());
  EXPECT_EQ(s.player_name, "Mia");

  // Where a file stands in for the directory the write fails; the warning
  // says so and nothing else happens.
  write(dir / "blocker", "x");
  {
    net_test::LogCapture log(TARGET);
    net::settings::save_to(dir / "blocker", s);
    EXPECT_TRUE(log.text().starts_with("warning salvataggio impostazioni fallito: ")) << log.text();
  }
  // A name that is not UTF-8 would make the file unreadable at the next
  // start: it is not written, and the file on disk keeps the last good record.
  Settings bad = s;
  bad.player_name = "M\xffia";
  {
    net_test::LogCapture log(TARGET);
    net::settings::save_to(dir / "a" / "b", bad);
    EXPECT_TRUE(log.text().starts_with("warning serializzazione impostazioni fallita: ")) << log.text();
  }
  EXPECT_EQ(read(dir / "a" / "b" / "settings.json"), net::settings::to_json(s).value());
}

// Settings::load and Settings::save go to the per-user directory.
TEST(Settings, LoadAndSaveUseTheUserDirectory) {
  kelvo::testing::TempDir dir("net-settings");
  kelvo::testing::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  Settings s;
  s.sfx_volume = 0.5f;
  Settings::save(s);
  EXPECT_TRUE(fs::exists(dir / "kelvo" / "kelvo-game" / "settings.json"));
  Settings back = Settings::load();
  EXPECT_FALSE(back.first_run);
  EXPECT_EQ(back.sfx_volume, 0.5f);
}

}  // namespace
