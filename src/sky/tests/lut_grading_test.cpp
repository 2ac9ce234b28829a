// Colour grading headless: the .cube reader against its grammar, the two
// weights, the plugin's start with and without its tables, "/lut" and what
// every camera carries; and the stand-in tables the sample world ships.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "sky/cube_file.hpp"
#include "sky/lut_grading.hpp"
#include "standins/luts.hpp"

namespace sky::lut_grading {
namespace {

namespace fs = std::filesystem;

// Handed to each LogCapture in the plugin tests. Those tests also count lines in total, so
// anything else logged under this target makes them fail.
constexpr std::string_view TARGET = "kelvo_game::plugins::lut_grading";
constexpr std::string_view OFF_LINE = "[lut] assets/luts/*.cube assenti: grading spento";

// A 2 × 2 × 2 table: the size line, then eight rows, row `swap` (when set)
// replaced by `row`.
std::string table2(std::string_view size_line = "LUT_3D_SIZE 2", int swap = -1, std::string_view row = "",
                   int rows = 8) {
  // With the default `swap` of -1 no k matches and no row is replaced. `size_line` is written as
  // given, so a test can pass a malformed size line, or a comment in its place.
  std::string t = std::string(size_line) + "\n";
  for (int k = 0; k < rows; ++k) {
    if (k == swap) {
      t += std::string(row) + "\n";
    } else {
      // The bits of k give the corner, red changing fastest: k = 6 writes "0 1 1". With nine rows
      // the extra k = 8 has its three low bits clear and repeats "0 0 0", a valid row, so only the
      // count is wrong.
      t += fmt::format("{} {} {}\n", k & 1, (k >> 1) & 1, (k >> 2) & 1);
    }
  }
  return t;
}

// Four bytes per texel, in RGBA order. The index is not checked: k must stay below edge × edge ×
// edge.
std::array<std::uint8_t, 4> texel(const CubeTable& t, std::size_t k) {
  return {t.texels[4 * k], t.texels[4 * k + 1], t.texels[4 * k + 2], t.texels[4 * k + 3]};
}

TEST(CubeFile, ReadsTheGrammarAndRefusesEverythingElse) {
  struct Case {
    const char* what;
    std::string text;
    bool taken;
    std::array<std::uint8_t, 4> first{};  // the first texel, when taken
  };
  using T = std::array<std::uint8_t, 4>;
  // Expected bytes are the number clamped to 0..1, times 255, rounded: 0.5 gives 127.5 and so 128,
  // while +.5e-1 is 0.05, gives 12.75 and so 13. NaN ends up as 0 and the infinities clamp to 0 or
  // 255. In the lower-case keyword case, substr(1) drops the newline left by the empty size line,
  // so that the eight rows follow the unrecognised keyword directly.
  const Case cases[] = {
      {"eight rows", table2(), true, T{0, 0, 0, 255}},
      {"seven rows", table2("LUT_3D_SIZE 2", -1, "", 7), false},
      {"nine rows", table2("LUT_3D_SIZE 2", -1, "", 9), false},
      {"an edge of 1", "LUT_3D_SIZE 1\n0 0 0\n", false},
      {"no size line", table2("# none", -1, "", 8), false},
      {"clamped, rounded halves up, a fourth piece ignored", table2("LUT_3D_SIZE 2", 0, "0.5 1.5 -0.2 9"), true,
       T{128, 255, 0, 255}},
      {"commas", table2("LUT_3D_SIZE 2", 0, "0,0,0"), false},
      {"two numbers", table2("LUT_3D_SIZE 2", 0, "0 0"), false},
      {"a comment after three numbers", table2("LUT_3D_SIZE 2", 0, "0 0 0 # black"), true, T{0, 0, 0, 255}},
      {"titles and domains skipped", "TITLE whatever 1 2\nDOMAIN_MIN x\nDOMAIN_MAX 1 1 1\nLUT_1D_SIZE 9\n" + table2(),
       true, T{0, 0, 0, 255}},
      {"an input-range line", "LUT_3D_INPUT_RANGE 0 1\n" + table2(), false},
      {"a keyword in lower case", "lut_3d_size 2\n" + table2("", -1, "", 8).substr(1), false},
      {"the edge glued to the keyword", table2("LUT_3D_SIZE2"), true, T{0, 0, 0, 255}},
      {"a plus before the edge", table2("LUT_3D_SIZE +2"), true, T{0, 0, 0, 255}},
      {"a minus before the edge", table2("LUT_3D_SIZE -2"), false},
      {"a letter after the edge", table2("LUT_3D_SIZE 2x"), false},
      {"a sign alone", table2("LUT_3D_SIZE +"), false},
      {"an empty edge", table2("LUT_3D_SIZE"), false},
      {"a byte-order mark", "\xEF\xBB\xBFTITLE \"t\"\n" + table2(), false},
      {"nan and inf", table2("LUT_3D_SIZE 2", 0, "nan 0 inf"), true, T{0, 0, 255, 255}},
      {"words in any case, with signs", table2("LUT_3D_SIZE 2", 0, "-INFINITY +Inf NaN"), true, T{0, 255, 0, 255}},
      {"points on either side, exponents", table2("LUT_3D_SIZE 2", 0, "1. .5 +.5e-1"), true, T{255, 128, 13, 255}},
      {"beyond the float range", table2("LUT_3D_SIZE 2", 0, "1e999 1e-999 -1e999"), true, T{255, 0, 0, 255}},
      {"a point alone", table2("LUT_3D_SIZE 2", 0, ". 0 0"), false},
      {"an exponent without digits", table2("LUT_3D_SIZE 2", 0, "1e 0 0"), false},
      {"a hex float", table2("LUT_3D_SIZE 2", 0, "0x1p0 0 0"), false},
      {"nan with a payload", table2("LUT_3D_SIZE 2", 0, "nan(1) 0 0"), false},
      {"Unicode white space between pieces", table2("LUT_3D_SIZE 2", 0, "1\u00a00\u30000"), true, T{255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    const auto t = read_cube(c.text);
    EXPECT_EQ(t.has_value(), c.taken) << c.what;
    // EXPECT_EQ does not end the test, so a wrongly refused table still reaches this line and must
    // not be dereferenced. `first` has no meaning for a case that expects refusal.
    if (t && c.taken) {
      EXPECT_EQ(t->edge, 2u) << c.what;
      EXPECT_EQ(texel(*t, 0), c.first) << c.what;
    }
  }
}

TEST(CubeFile, LinesSizesAndTheirOrder) {
  // Data rows fill x first, then y, then z; alpha is always opaque.
  const auto t = read_cube(table2());
  ASSERT_TRUE(t);
  // 2 × 2 × 2 texels of 4 bytes. An assertion rather than an expectation, because the loop below
  // indexes up to byte 31.
  ASSERT_EQ(t->texels.size(), 32u);
  for (std::size_t k = 0; k < 8; ++k) {
    // Bit 0 of k is red, bit 1 green, bit 2 blue: k = 5 expects {255, 0, 255, 255}.
    const std::uint8_t r = (k & 1) ? 255 : 0, g = (k & 2) ? 255 : 0, b = (k & 4) ? 255 : 0;
    EXPECT_EQ(texel(*t, k), (std::array<std::uint8_t, 4>{r, g, b, 255})) << k;
  }
  // Carriage returns before line feeds are dropped; alone they end no line.
  std::string crlf = table2();
  // The insertion pushes the line feed to at + 1, so the search resumes at at + 2. Resuming one
  // earlier would find the same line feed again and never finish.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(read_cube(crlf));
  std::string cr = table2();
  // The whole text becomes a single line, which leaves no separate size line or data rows to read.
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  EXPECT_FALSE(read_cube(cr));
  // The last size line decides, rows before it count.
  std::string two_sizes = "LUT_3D_SIZE 3\n" + table2().substr(std::string("LUT_3D_SIZE 2\n").size(), 24) +
                          "LUT_3D_SIZE 2\n" + table2().substr(14 + 24);
  // The size line takes 14 characters and each row 6, so 24 characters are four rows. The text is
  // size 3, four rows, size 2, four rows: eight rows in all, right for an edge of 2 only if the
  // first four count as well.
  EXPECT_TRUE(read_cube(two_sizes)) << two_sizes;
  // Eight complete rows, then a size line that raises the need to 27.
  EXPECT_FALSE(read_cube(table2("LUT_3D_SIZE 2") + "LUT_3D_SIZE 3\n"));
  // Edges above 256 are refused before anything is reserved; so is one
  // past 64 bits.
  EXPECT_FALSE(read_cube("LUT_3D_SIZE 257\n0 0 0\n"));
  // 2^64 − 1 still fits in 64 unsigned bits, so it is the edge limit that has to refuse it; the
  // next value, 2^64, no longer fits.
  EXPECT_FALSE(read_cube("LUT_3D_SIZE 18446744073709551615\n"));
  EXPECT_FALSE(read_cube("LUT_3D_SIZE 18446744073709551616\n"));
  // 256 is the largest edge allowed and would need 16,777,216 rows.
  EXPECT_FALSE(read_cube("LUT_3D_SIZE 256\n0 0 0\n"));  // far too few rows, but readable
}

TEST(CubeFile, AnImageOfTheTable) {
  const auto img = parse_cube(table2());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(img->depth_or_layers, 2u);
  EXPECT_EQ(img->dimension, engine::render::ImageDimension::D3);
  EXPECT_EQ(img->format, engine::render::ImageFormat::Rgba8Unorm);
  EXPECT_EQ(img->data.size(), img->expected_size());
  // The third axis is blue. With linear filtering, a repeating address mode would mix full blue
  // with no blue at the table's border.
  EXPECT_EQ(img->sampler.address_w, engine::render::AddressMode::ClampToEdge);
  EXPECT_EQ(img->sampler.mag_filter, engine::render::FilterMode::Linear);
  EXPECT_FALSE(parse_cube("LUT_3D_SIZE 2\n"));
}

TEST(LutWeights, AltitudeAndDaylightRampSmoothly) {
  // The ramp runs from 900 to 3800, and 2350 is its midpoint. The outer rows check that the weight
  // stays at 0 and 1 beyond the ends.
  const std::pair<double, float> altitudes[] = {{0, 0}, {900, 0}, {2350, 0.5f}, {3800, 1}, {20000, 1}};
  for (auto [h, w] : altitudes) EXPECT_NEAR(altitude_weight(h), w, 1e-6f) << h;
  // The same shape between -0.06 and 0.14, with the midpoint at 0.04.
  const std::pair<float, float> suns[] = {{-1, 0}, {-0.06f, 0}, {0.04f, 0.5f}, {0.14f, 1}, {1, 1}};
  for (auto [s, w] : suns) EXPECT_NEAR(daylight_weight(s), w, 1e-6f) << s;
}

// Only the tables a blend needs are sampled, in the order the full blend
// mixes them, so that each program gives the full blend's picture.
TEST(LutWeights, TheBlendNamesOnlyTheTablesThatContribute) {
  // The images stay empty: the blend picks among handles and needs no pixels, only three handles
  // that differ.
  engine::Assets<engine::render::Image> images;
  const LutImages three{images.add({}), images.add({}), images.add({})};
  // The day handle sits in the night slot too, just as the plugin leaves it when the night table
  // cannot be used.
  const LutImages no_night{three.day, three.day, three.space};
  const auto d = three.day, n = three.night, s = three.space;
  struct Case {
    const char* what;
    LutImages images;
    float daylight, altitude;
    LutBlend blend;
  };
  // Each blend lists its tables, their weights and how many are used. The first table is the base
  // with weight 1, and each later one is mixed over the result so far. Climbing at dusk, night
  // keeps 0.7 × 0.6 = 0.42, day 0.3 × 0.6 = 0.18 and space 0.4. A table at weight 0 drops out, and
  // one at weight 1 hides those before it, so high up only space remains.
  const Case cases[] = {
      {"by day on the ground", three, 1.0f, 0.0f, {{d}, {1}, 1}},
      {"by night on the ground", three, 0.0f, 0.0f, {{n}, {1}, 1}},
      {"at dusk on the ground", three, 0.3f, 0.0f, {{n, d}, {1, 0.3f}, 2}},
      {"high up by day", three, 1.0f, 1.0f, {{s}, {1}, 1}},
      {"high up at dusk", three, 0.3f, 1.0f, {{s}, {1}, 1}},
      {"climbing by night", three, 0.0f, 0.4f, {{n, s}, {1, 0.4f}, 2}},
      {"climbing by day", three, 1.0f, 0.4f, {{d, s}, {1, 0.4f}, 2}},
      {"climbing at dusk", three, 0.3f, 0.4f, {{n, d, s}, {1, 0.3f, 0.4f}, 3}},
      {"no night table, by night", no_night, 0.0f, 0.0f, {{d}, {1}, 1}},
      {"no night table, climbing at dusk", no_night, 0.3f, 0.4f, {{d, s}, {1, 0.4f}, 2}},
  };
  for (const Case& c : cases) {
    // Positional: altitude comes before daylight here, the reverse of their order in Case.
    const LutGrading g{c.altitude, 1.0f, c.daylight, 0.0f};
    EXPECT_EQ(blend_of(g, c.images), c.blend) << c.what;
  }
}

// The stand-in tables of the sample world read back as the game reads them.
TEST(LutTables, TheStandInsAreFullTablesOfTheirLooks) {
  ASSERT_EQ(standins::luts::all().size(), 3u);
  for (const auto& table : standins::luts::all()) {
    const auto t = read_cube(standins::luts::cube_text(table));
    ASSERT_TRUE(t) << table.path;
    // 33 points make 32 steps, so index 16 is exactly one half and index 32 is full intensity.
    EXPECT_EQ(t->edge, 33u);
  }
  // Looks a table up by path and reads it back from its text. Dereferencing the result relies on
  // the loop above, whose assertion ends the test if a table cannot be read.
  auto at = [](std::string_view path, int r, int g, int b) {
    for (const auto& table : standins::luts::all()) {
      if (table.path != path) continue;
      const auto t = read_cube(standins::luts::cube_text(table));
      // Red runs fastest, then green, then blue: (16, 16, 16) is 16 + 33 × (16 + 33 × 16) = 17968.
      return texel(*t, static_cast<std::size_t>(r + 33 * (g + 33 * b)));
    }
    return std::array<std::uint8_t, 4>{};
  };
  // Day: nearly neutral, a little warm. Night: a cool blue. Space: greyer.
  const auto day = at("luts/village.cube", 16, 16, 16);
  // Half intensity is 127.5, so 128 with a tolerance of 4 allows a slight tint.
  EXPECT_NEAR(day[1], 128, 4);
  EXPECT_GE(day[0], day[2]);
  const auto night = at("luts/village_night.cube", 16, 16, 16);
  // The bytes are promoted to int before the sum, so adding 10 cannot wrap.
  EXPECT_GT(night[2], night[0] + 10);
  const auto red_in_space = at("luts/space.cube", 32, 0, 0);
  const auto red_by_day = at("luts/village.cube", 32, 0, 0);
  // For pure red input, red minus green measures how much colour is left; a smaller difference
  // means a greyer result.
  EXPECT_LT(red_in_space[0] - red_in_space[1], red_by_day[0] - red_by_day[1]);
}

// The plugin in an app started in a folder holding `tables` below assets/luts.
struct Graded {
  // Members are destroyed in reverse order: the app first, then the working-directory guard, then
  // the folder. The guard is also constructed before the constructor's body changes the directory.
  kelvo::testing::TempDir dir{"kelvo-lut"};
  kelvo::testing::CwdGuard cwd;
  engine::App app;

  // Leaves the plugin out, so that a test can still add files or start capturing the log before
  // build().
  explicit Graded(std::initializer_list<std::pair<std::string_view, std::string>> tables) {
    fs::create_directories(dir / "assets/luts");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // plugin reads it. Binary mode keeps the bytes exactly as given.
    for (const auto& [name, text] : tables) std::ofstream(dir / "assets/luts" / name, std::ios::binary) << text;
    fs::current_path(dir.path());
    app.insert_resource(camera::OrbitCam{});
    app.insert_resource(game::GameClock{});
    app.add_plugins(engine::TransformPlugin{});
    app.add_message<game::ConsoleCommand>();  // the console's, there with or without the grading
  }
  void build() { app.add_plugins(LutGradingPlugin{}); }
  // Spawned without a LutGrading, so that finding one later shows the plugin added it.
  engine::Entity camera() {
    return app.world().spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Camera3d{});
  }
  void step() { app.update(std::chrono::milliseconds(16)); }
  // Only queues the message; it takes effect in the next step(). The message type must be
  // registered already, as the constructor does, since the resource is dereferenced unchecked.
  void lut() { app.world().resource_mut<engine::Messages<game::ConsoleCommand>>()->write({game::ConsoleCommand::Lut{}}); }
};

TEST(LutPlugin, WithoutARequiredTableSaysSoOnceAndSetsUpNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, std::string>> tables;
  } cases[] = {
      {"no tables", {}},
      {"no space table", {{"village.cube", table2()}, {"village_night.cube", table2()}}},
      {"a malformed day table", {{"village.cube", "LUT_3D_SIZE 2\n"}, {"space.cube", table2()}}},
      {"a day table that is not UTF-8", {{"village.cube", table2() + "\xff\n"}, {"space.cube", table2()}}},
  };
  // The cases show day and space to be required: a night table does not make up for a missing
  // space table, and an unreadable file counts like an absent one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graded g({});
    // The tables are in a vector, which cannot be passed as the constructor's initializer_list, so
    // they are written here, before build().
    for (const auto& [name, text] : c.tables) std::ofstream(g.dir / "assets/luts" / name, std::ios::binary) << text;
    kelvo::testing::LogCapture log(TARGET);
    g.build();
    EXPECT_EQ(log.count(OFF_LINE), 1u) << log.text();
    // Together with the count above: the notice is the only line, with no separate message for the
    // malformed file.
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_FALSE(g.app.world().contains_resource<LutImages>());
    EXPECT_FALSE(g.app.world().contains_resource<LutState>());
    const engine::Entity cam = g.camera();
    g.lut();
    g.step();
    EXPECT_FALSE(g.app.world().has<LutGrading>(cam));
    // Still the one line from build(): the queued "/lut" went through a whole frame without an
    // answer.
    EXPECT_EQ(log.lines().size(), 1u) << "no handler for /lut: " << log.text();
  }
}

TEST(LutPlugin, TheNightSlotTakesTheDayTableWhenItsOwnIsMissingOrBad) {
  // One pass without a night file, one with a file whose single row has only two numbers.
  for (const char* night : {"", "LUT_3D_SIZE 2\n0 0\n"}) {
    Graded g({{"village.cube", table2()}, {"space.cube", table2()}});
    if (*night) std::ofstream(g.dir / "assets/luts/village_night.cube") << night;
    kelvo::testing::LogCapture log(TARGET);
    g.build();
    // Falling back to the day table is silent, unlike a missing required table.
    EXPECT_EQ(log.text(), "");
    const LutImages* images = g.app.world().resource<LutImages>();
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->night, images->day);
    // Both files hold the same text, so this compares handles, not contents: each file has an
    // image of its own.
    EXPECT_NE(images->space, images->day);
  }
  Graded g({{"village.cube", table2()}, {"space.cube", table2()}, {"village_night.cube", table2()}});
  g.build();
  const LutImages* images = g.app.world().resource<LutImages>();
  ASSERT_NE(images, nullptr);
  EXPECT_NE(images->night, images->day);
}

TEST(LutPlugin, EveryCameraCarriesTheWeightsAndLutSwitchesThem) {
  Graded g({{"village.cube", table2()}, {"space.cube", table2()}});
  g.build();
  kelvo::testing::LogCapture log(TARGET);
  // The midpoint of the altitude ramp, hence the weight of 0.5 expected below.
  g.app.world().resource_mut<camera::OrbitCam>()->distance = 2350.0;
  const engine::Entity first = g.camera();
  g.step();
  const LutGrading* v = g.app.world().get<LutGrading>(first);
  ASSERT_NE(v, nullptr) << "given in the first frame that sees the camera";
  EXPECT_NEAR(v->altitude_weight, 0.5f, 1e-6f);
  EXPECT_EQ(v->enabled, 1.0f);
  EXPECT_EQ(v->spare, 0.0f);
  // The first "/lut" turns it off in the same frame's value.
  g.lut();
  // The message was queued before this update, so the switch must be handled before the cameras'
  // values are written, or `enabled` would lag a frame behind.
  g.step();
  EXPECT_EQ(g.app.world().get<LutGrading>(first)->enabled, 0.0f);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info [lut] grading OFF"});
  // Two in one frame: as it was, said twice.
  log.clear();
  g.lut();
  g.lut();
  // Spawned while grading is off: its first value must take the current switch state, not start
  // enabled.
  const engine::Entity later = g.camera();
  g.step();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info [lut] grading ON", "info [lut] grading OFF"}));
  // Compares the whole value, weights included: cameras do not differ by when they were spawned.
  EXPECT_EQ(*g.app.world().get<LutGrading>(later), *g.app.world().get<LutGrading>(first));
  EXPECT_EQ(g.app.world().get<LutGrading>(later)->enabled, 0.0f);
  g.lut();
  g.step();
  // The fourth "/lut" in all, and the even count brings grading back on, for the later camera as
  // well.
  EXPECT_EQ(g.app.world().get<LutGrading>(later)->enabled, 1.0f);
}

}  // namespace
}  // namespace sky::lut_grading
