/*
 * Pins the JSON form of composite documents: what the parser accepts, how its refusals are worded,
 * what the writer emits, and what the queries for tints, ground patches, scatter areas and labels
 * derive from a parsed document. Tests of a single part go through one_part or part_err, which
 * wrap it in a minimal document. The helpers record a failure and hand back an empty value, so the
 * calling test runs on. Several tests write a document out and parse it again, so parser and
 * writer have to change together. Error texts are compared literally, so rewording one breaks the
 * tables here.
 */
#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/core/composite.hpp"
#include "kelvo/testing/temp_dir.hpp"

using composite::CompositeDef;
using composite::PartDef;

namespace {

// On a refusal this adds a non-fatal failure and returns a default document. Callers that index
// into slots, palettes or parts can therefore meet empty vectors after a failure that has already
// been reported.
CompositeDef parse_ok(std::string_view text) {
  auto d = composite::parse(text);
  EXPECT_TRUE(d) << text << "\n -> " << (d ? "" : d.error().message());
  return d ? *d : CompositeDef{};
}

// An unexpected success gives an empty string, so a caller's check for a non-empty prefix fails
// too, next to the failure recorded here.
std::string parse_err(std::string_view text) {
  auto d = composite::parse(text);
  EXPECT_FALSE(d) << text;
  return d ? std::string() : d.error().message();
}

// Doubled braces are fmt's escape for one literal brace. The part's own braces need no doubling,
// because it goes in as an argument and not as part of the format string. The fallback to an empty
// PartDef keeps the index in range when parsing failed.
PartDef one_part(std::string_view part) {
  auto d = parse_ok(fmt::format(R"({{"name": "x", "parts": [{}]}})", part));
  EXPECT_EQ(d.parts.size(), 1u);
  return d.parts.empty() ? PartDef{} : d.parts[0];
}

// The position in the message counts from the start of the wrapping document, not of the part, so
// callers check that a column is given but not which one.
std::string part_err(std::string_view part) {
  return parse_err(fmt::format(R"({{"name": "x", "parts": [{}]}})", part));
}

// A failed save turns into an empty string, in which every search for text comes back with npos.
// Checks that a key is absent then pass, and only the failure recorded here shows the trouble.
std::string to_text(const CompositeDef& d) {
  auto t = composite::to_json(d);
  EXPECT_TRUE(t);
  return t ? *t : std::string();
}

TEST(Composite, DocumentDefaultsAndLayout) {
  // The position is that of the closing brace, column 2, since only there is it known that no name
  // will come.
  EXPECT_EQ(parse_err("{}"), "missing field `name` at line 1 column 2");
  auto d = parse_ok(R"({"name": "hut"})");
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(d.origin, (composite::Vec3{0, 0, 0}));
  // The whole text is compared, so this fixes the order of the keys, the two-space indent, the
  // `.0` on whole floats, the empty arrays kept on one line and the lack of a newline at the end.
  EXPECT_EQ(to_text(d),
            "{\n  \"version\": 1,\n  \"name\": \"hut\",\n  \"origin\": [\n    0.0,\n    0.0,\n    0.0\n  ],\n"
            "  \"slots\": [],\n  \"palettes\": [],\n  \"parts\": []\n}");
  // One slot: the layout of nested arrays and objects.
  d.slots.push_back({"roof", {0.75f, 0.55f, 0.35f, 1.0f}});
  EXPECT_EQ(to_text(d),
            "{\n  \"version\": 1,\n  \"name\": \"hut\",\n  \"origin\": [\n    0.0,\n    0.0,\n    0.0\n  ],\n"
            "  \"slots\": [\n    {\n      \"name\": \"roof\",\n      \"color\": [\n        0.75,\n        0.55,\n"
            "        0.35,\n        1.0\n      ]\n    }\n  ],\n  \"palettes\": [],\n  \"parts\": []\n}");
  EXPECT_EQ(CompositeDef::new_document().name, "untitled");
}

TEST(Composite, DocumentRefusals) {
  // Each expected text is only the start of the message. The empty ones, for a byte order mark and
  // for empty input, ask for no more than a refusal that carries a position. An empty array is
  // reported as length 1, not 0: the version at index 0 has a default, so the name at index 1 is
  // the first value that has to be there.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name": "a", "parts": [], "parts": []})", "duplicate field `parts`"},
      {R"({"name": "a", "version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"name": "a", "version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name": "a", "origin": [1, 2]})", "invalid length 2, expected an array of length 3"},
      {R"({"name": "a", "origin": [1, 2, 3, 4]})", "trailing characters"},
      {R"({"name": "a", "slots": [{"name": "s"}]})", "missing field `color`"},
      {R"({"name": "a", "slots": {}})", "invalid type: map, expected a sequence"},
      {R"({"name": "a", "palettes": [{"name": "p", "overrides": []}]})", "invalid type: sequence, expected a map"},
      {"[]", "invalid length 1, expected struct CompositeDef with 6 elements"},
      {R"([1, "a", [0, 0, 0], [], [], [], 5])", "trailing characters"},
      {"\"a\"", "invalid type: string \"a\", expected struct CompositeDef"},
      {R"({"name": "a"} x)", "trailing characters"},
      {"\xEF\xBB\xBF{\"name\": \"a\"}", ""},
      {"", ""},
  };
  for (auto [text, expected] : cases) {
    std::string e = parse_err(text);
    EXPECT_TRUE(e.starts_with(expected)) << text << " -> " << e;
    EXPECT_NE(e.find(" at line "), std::string::npos) << e;
  }
  // Line and column of a fault on a later line.
  EXPECT_EQ(parse_err("{\n  \"name\": \"a\",\n  \"version\": true\n}"),
            "invalid type: boolean `true`, expected u32 at line 3 column 17");
}

TEST(Composite, DocumentForms) {
  // Keys are case sensitive, so "Name" counts as unknown and does not clash with "name". Unknown
  // keys are skipped with whatever is nested in them and are lost on the next save, while a
  // version other than 1 is kept and written back.
  auto v7 = parse_ok(R"({"name": "a", "version": 7, "Name": "ignored", "extra": {"deep": [1, {"x": null}]}})");
  EXPECT_EQ(v7.version, 7u);
  EXPECT_NE(to_text(v7).find("\"version\": 7,"), std::string::npos);
  EXPECT_EQ(to_text(v7).find("extra"), std::string::npos);
  // The array form goes by position, version first and then name, and may stop there: the later
  // fields take their defaults.
  auto arr = parse_ok(R"([1, "house"])");
  EXPECT_EQ(arr.name, "house");
  EXPECT_EQ(arr.version, 1u);
  // Overrides are a map, not a record, so a repeated key is no error: the last "b" wins and gives
  // 0.5. A palette without overrides reads as an empty map and is written as one.
  auto pal = parse_ok(R"({"name": "a", "palettes": [{"name": "w", "overrides": {"b": [1,1,1,1], "a": [0,0,0,1], "b": [0.5,0.5,0.5,1]}}, {"name": "v"}]})");
  ASSERT_EQ(pal.palettes.size(), 2u);
  EXPECT_TRUE(pal.palettes[1].overrides.empty());
  const std::string t = to_text(pal);
  EXPECT_LT(t.find("\"a\""), t.find("\"b\""));
  EXPECT_EQ(pal.palettes[0].overrides.at("b")[0], 0.5f);
  EXPECT_NE(t.find("\"overrides\": {}"), std::string::npos);
  // Array forms of slots and tints.
  auto s = parse_ok(R"({"name": "a", "slots": [["roof", [1, 0, 0, 1]]]})");
  EXPECT_EQ(s.slots[0].name, "roof");
  // Here the reported length is 0, unlike for an empty document array, because a slot's first
  // element, the name, has no default.
  EXPECT_TRUE(parse_err(R"({"name": "a", "slots": [[]]})").starts_with("invalid length 0, expected struct SlotDef with 2 elements"));
}

TEST(Composite, FloatsRoundTripShortest) {
  CompositeDef d = CompositeDef::new_document();
  // These values cover both ways of writing a number: 0.1f has to appear as 0.1 and not as the
  // longer decimal expansion of the float, while very small and very large values take an
  // exponent.
  d.origin = {0.1f, 1e-7f, 1e13f};
  PartDef p;
  p.kind = composite::LightPart{};
  p.translation = {-0.0f, 123456.7f, 3.4028235e38f};
  d.parts.push_back(p);
  const std::string t = to_text(d);
  EXPECT_NE(t.find("\n    0.1,\n"), std::string::npos) << t;
  EXPECT_NE(t.find("1e-7"), std::string::npos);
  EXPECT_NE(t.find("1e+13"), std::string::npos);
  // The sign needs a check on the text, because -0.0f == 0.0f and the comparison of whole
  // documents below would not notice its loss.
  EXPECT_NE(t.find("-0.0"), std::string::npos);
  auto back = composite::parse(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  EXPECT_EQ(back->origin[0], 0.1f);
  // A float that has no JSON form refuses the save instead of writing an unreadable file.
  d.parts[0].scale[1] = std::numeric_limits<float>::quiet_NaN();
  auto bad = composite::to_json(d);
  ASSERT_FALSE(bad);
  // The message names the part's index and the field, so that the bad number can be found in a
  // large document.
  EXPECT_NE(bad.error().message().find("part 0 scale"), std::string::npos);
}

TEST(Composite, PartDefaultsAndKinds) {
  // The type alone makes a valid part. The missing transform becomes the identity: no turn,
  // written with w last, and a scale of 1 on each axis.
  auto sock = one_part(R"({"type": "socket"})");
  EXPECT_TRUE(std::holds_alternative<composite::SocketPart>(sock.kind));
  EXPECT_EQ(sock.name, "");
  EXPECT_FALSE(sock.parent);
  EXPECT_EQ(sock.rotation, (composite::Quat{0, 0, 0, 1}));
  EXPECT_EQ(sock.scale, (composite::Vec3{1, 1, 1}));
  CompositeDef d = CompositeDef::new_document();
  d.parts.push_back(sock);
  const std::string t = to_text(d);
  const auto tr = t.find("\"translation\""), ro = t.find("\"rotation\""), sc = t.find("\"scale\""), ty = t.find("\"type\"");
  EXPECT_TRUE(tr < ro && ro < sc && sc < ty);
  // An empty name is left out on writing rather than stored as an empty string.
  EXPECT_EQ(t.find("\"name\": \"\""), std::string::npos);

  auto light = one_part(R"({"type": "light"})");
  EXPECT_EQ(std::get<composite::LightPart>(light.kind), composite::LightPart{});
  d.parts = {light};
  // A light's defaults are written out in full, so a saved file keeps its values even if the
  // defaults change later.
  for (const char* k : {"\"color\"", "\"intensity\": 200000.0", "\"range\": 12.0", "\"shadows\": false"}) {
    EXPECT_NE(to_text(d).find(k), std::string::npos) << k;
  }
  // A kind may also be given by its index, counted from 0 in the order model, light, emitter,
  // socket, collider, ground, scatter, so 1 is a light. Reordering the kinds would change what
  // such files mean.
  EXPECT_TRUE(std::holds_alternative<composite::LightPart>(one_part(R"({"type": 1})").kind));
  EXPECT_EQ(std::get<composite::LightPart>(one_part(R"({"type": "light", "intensity": 5})").kind).intensity, 5.0f);
  // The edge of the f32 range still reads: the largest float, and a number that rounds to it.
  for (const char* big : {"3.4028235e38", "3.40282356e38"}) {
    // 3.40282356e38 lies slightly above the largest float, but less than half a step above it, so
    // it rounds down and is accepted. 1e39 is refused in the table of part refusals.
    EXPECT_EQ(std::get<composite::LightPart>(
                  one_part(fmt::format(R"({{"type": "light", "intensity": {}}})", big)).kind).intensity,
              std::numeric_limits<float>::max())
        << big;
  }
  // "type" after the kind's keys reads the same.
  EXPECT_EQ(one_part(R"({"intensity": 3, "type": "light"})"), one_part(R"({"type": "light", "intensity": 3})"));

  // "intensity" belongs to lights, so on a model it is skipped like the unknown "zz". Empty tints
  // and a null texture equal absent ones, and neither is written back.
  auto model = one_part(R"({"type": "model", "model": "m.glb", "tints": [], "texture": null, "intensity": 4, "zz": [1]})");
  EXPECT_EQ(std::get<composite::ModelPart>(model.kind), (composite::ModelPart{"m.glb", {}, std::nullopt}));
  d.parts = {model};
  EXPECT_EQ(to_text(d).find("tints"), std::string::npos);
  EXPECT_EQ(to_text(d).find("texture"), std::string::npos);
  EXPECT_EQ(to_text(d).find("intensity"), std::string::npos);

  // A shape can be a bare string or a map with one key, whose value must be empty: null and {}
  // both pass, while 1 is refused.
  auto coll = one_part(R"({"type": "collider", "shape": {"box": null}})");
  EXPECT_EQ(std::get<composite::ColliderPart>(coll.kind).shape, composite::ColliderShape::Box);
  EXPECT_EQ(std::get<composite::ColliderPart>(one_part(R"({"type": "collider", "shape": {"sphere": {}}})").kind).shape,
            composite::ColliderShape::Sphere);
  EXPECT_EQ(one_part(R"({"type": "socket", "parent": null})").parent, std::nullopt);
  // The parent is not checked against the list of parts: this document has a single part, yet 9 is
  // read as it stands. Code that follows parents has to check the index itself.
  EXPECT_EQ(one_part(R"({"type": "socket", "parent": 9})").parent, 9u);
  // The quaternion is stored as given and is not normalised, so its length here stays 2.
  EXPECT_EQ(one_part(R"({"type": "socket", "rotation": [0, 0, 0, 2]})").rotation, (composite::Quat{0, 0, 0, 2}));
  auto g = one_part(R"({"type": "ground", "surface": "plowed"})");
  EXPECT_EQ(std::get<composite::GroundPart>(g.kind).edge_fade, 0.4f);
  auto s = one_part(R"({"type": "scatter", "prop": "wheat"})");
  EXPECT_EQ(std::get<composite::ScatterPart>(s.kind), (composite::ScatterPart{"wheat"}));
}

TEST(Composite, PartRefusals) {
  // One fault is worded in two ways, depending on where it sits. An array that is too long gives
  // "trailing characters" in a field that all kinds share, such as translation, but "invalid
  // length 4, expected 3 elements in sequence" in a field of one kind, such as a light's color. An
  // index of 7 is out of range, while -1 is not taken as an identifier at all.
  const std::pair<const char*, const char*> cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct PartDef"},
      {R"({"type": "socket", "name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"type": "socket", "name": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"type": "socket", "parent": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type": "socket", "parent": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type": "socket", "parent": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"type": "socket", "translation": 1})", "invalid type: integer `1`, expected an array of length 3"},
      {R"({"type": "socket", "rotation": [0, 0, 1]})", "invalid length 3, expected an array of length 4"},
      {R"({"type": "socket", "translation": [0, 0, 1, 4]})", "trailing characters"},
      {R"({"type": "socket", "scale": [0, "a", 1]})", "invalid type: string \"a\", expected f32"},
      {R"({"name": "a"})", "missing field `type`"},
      {R"({"type": "socket", "type": "socket"})", "duplicate field `type`"},
      {R"({"type": "Light"})",
       "unknown variant `Light`, expected one of `model`, `light`, `emitter`, `socket`, `collider`, `ground`, `scatter`"},
      {R"({"type": 7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"type": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type": "model"})", "missing field `model`"},
      {R"({"type": "light", "range": 1, "range": 1})", "duplicate field `range`"},
      {R"({"type": "light", "shadows": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type": "light", "range": null})", "invalid type: null, expected f32"},
      {R"({"type": "light", "color": [1, 2]})", "invalid length 2, expected an array of length 3"},
      {R"({"type": "light", "color": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type": "light", "color": "red"})", "invalid type: string \"red\", expected an array of length 3"},
      {R"({"type": "emitter", "effect": "smoke", "color": {}})", "invalid type: map, expected an array of length 4"},
      {R"({"type": "model", "model": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "model", "model": "m", "texture": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "model", "model": "m", "tints": null})", "invalid type: null, expected a sequence"},
      {R"({"type": "model", "model": "m", "tints": [3]})", "invalid type: integer `3`, expected struct TintDef"},
      {R"({"type": "model", "model": "m", "tints": [{"slot": "a"}]})", "missing field `material`"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "slot": 1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "color": "x"}]})", "invalid type: string \"x\", expected an array of length 4"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "color": [1, 1, 1, 1, 1]}]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type": "model", "model": "m", "tints": [["a", null, null, 1]]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type": "model", "model": "m", "tints": [[]]})", "invalid length 0, expected struct TintDef with 3 elements"},
      // A tint is a record like every other: a key it gives twice is refused.
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "material": "b"}]})", "duplicate field `material`"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a"}, {"slot": "x", "material": "b", "slot": "y"}]})", "duplicate field `slot`"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "color": null, "color": [1, 1, 1, 1]}]})", "duplicate field `color`"},
      {R"({"type": "model", "model": "m", "tints": [], "tints": [{"material": "a", "material": "b"}]})", "duplicate field `tints`"},
      {R"({"type": "collider"})", "missing field `shape`"},
      {R"({"type": "collider", "shape": "cube"})", "unknown variant `cube`, expected one of `box`, `cylinder`, `sphere`"},
      {R"({"type": "collider", "shape": {}})", "invalid value: map, expected map with a single key"},
      {R"({"type": "collider", "shape": {"box": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type": "collider", "shape": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"type": "ground"})", "missing field `surface`"},
      {R"({"type": "scatter", "prop": "wheat", "density": "x"})", "invalid type: string \"x\", expected f32"},
      // Beyond the f32 range: refused where it is read, whichever key holds it.
      {R"({"type": "socket", "translation": [1e39, 0, 0]})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"type": "light", "intensity": 1e39})", "invalid value: floating point `1e+39`, expected f32"},
      {R"({"type": "emitter", "effect": "smoke", "color": [1, 1, 1, -1e39]})",
       "invalid value: floating point `-1e+39`, expected f32"},
      {R"({"type": "scatter", "prop": "wheat", "row_pitch": 1e300})",
       "invalid value: floating point `1e+300`, expected f32"},
      {R"({"type": "model", "model": "m", "tints": [{"material": "a", "color": [1e39, 1, 1, 1]}]})",
       "invalid value: floating point `1e+39`, expected f32"},
  };
  for (auto [part, expected] : cases) {
    std::string e = part_err(part);
    EXPECT_TRUE(e.starts_with(expected)) << part << " -> " << e;
    EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << e;
  }
}

TEST(Composite, TintsReadAndWriteBack) {
  // The three tints cover a null slot, the array form in the order material, slot, color, and a
  // record without a slot. Null and absent both read as no slot, which is why the writer can drop
  // the key and still get an equal document back.
  auto m = one_part(R"({"type": "model", "model": "m", "tints": [{"material": "a", "slot": null}, ["b", "roof", [1, 0, 0, 1]], {"material": "c", "color": [0.1, 0.2, 0.3, 1]}]})");
  const auto& tints = std::get<composite::ModelPart>(m.kind).tints;
  ASSERT_EQ(tints.size(), 3u);
  EXPECT_FALSE(tints[0].slot);
  EXPECT_EQ(tints[1].slot, "roof");
  CompositeDef d = CompositeDef::new_document();
  d.parts = {m};
  const std::string t = to_text(d);
  EXPECT_EQ(t.find("\"slot\": null"), std::string::npos);
  auto back = composite::parse(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);

  // Keys a tint does not have are skipped however often they come, and so is
  // the value of "tints" on a part of another kind.
  auto skipped = one_part(R"({"type": "model", "model": "m", "tints": [{"note": 1, "material": "a", "note": 2}]})");
  EXPECT_EQ(std::get<composite::ModelPart>(skipped.kind).tints, (std::vector<composite::TintDef>{{"a", {}, {}}}));
  EXPECT_EQ(one_part(R"({"type": "socket", "tints": [{"material": "a", "material": "b"}]})").kind,
            composite::PartKind{composite::SocketPart{}});
}

TEST(Composite, LoadAndSaveFiles) {
  kelvo::testing::TempDir tmp;
  CompositeDef d = CompositeDef::new_document();
  // The name holds what JSON has to escape, a quote, a newline and a control character, and also a
  // non-ASCII letter that must be written as plain UTF-8.
  d.name = "Ça \"tient\"\n\x01";
  d.parts.push_back(PartDef{"door", 0, {1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}, composite::ColliderPart{}});
  const auto path = tmp.path() / "a" / "b" / "c.json";
  // Neither "a" nor "b" exists yet, so save has to create the missing folders.
  ASSERT_TRUE(composite::save(path, d));
  auto text = kelvo::read_text_file(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("Ça \"tient\"\n\u0001")"), std::string::npos) << *text;
  EXPECT_FALSE(text->ends_with("\n"));
  auto back = composite::load(path);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, d);
  // A failed save leaves the old file whole.
  CompositeDef bad = d;
  bad.origin[0] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(composite::save(path, bad));
  EXPECT_EQ(*kelvo::read_text_file(path), *text);
  // Not UTF-8: refused with the index of the first bad byte; missing: the read error.
  ASSERT_TRUE(kelvo::write_file_atomic(tmp.path() / "bad.json", std::string_view("{\"name\": \"a\xff\"}")));
  auto nu = composite::load(tmp.path() / "bad.json");
  ASSERT_FALSE(nu);
  // The index counts bytes from 0: the opening brace, the quoted key, the colon, the space, the
  // opening quote and the letter a fill 0 to 10, so the bad byte is at 11.
  EXPECT_NE(nu.error().message().find("index 11"), std::string::npos) << nu.error().message();
  auto missing = composite::load(tmp.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(Composite, Queries) {
  auto d = parse_ok(R"({"name": "farm", "origin": [1, 0, 2],
    "slots": [{"name": "roof", "color": [1, 0, 0, 1]}, {"name": "roof", "color": [0, 1, 0, 1]}, {"name": "wall", "color": [0, 0, 1, 1]}],
    "palettes": [{"name": "winter", "overrides": {"roof": [1, 1, 1, 1], "snow": [0.9, 0.9, 0.9, 1]}},
                 {"name": "winter", "overrides": {"roof": [0, 0, 0, 1]}}],
    "parts": [
      {"type": "model", "model": "models/buildings/house/SM_Bld_House_Floor_Wood_01.glb", "tints": [
        {"material": "R", "slot": "roof", "color": [0.5, 0.5, 0.5, 1]},
        {"material": "S", "slot": "snow"},
        {"material": "X", "slot": "missing", "color": [1, 1, 0, 1]},
        {"material": "C", "color": [0.2, 0.2, 0.2, 1]},
        {"material": "N"}]},
      {"type": "light"},
      {"type": "ground", "surface": "plowed", "translation": [5, 3, 7], "scale": [-6, 1, 2], "rotation": [0, 0.7071068, 0, 0.7071068], "parent": 1},
      {"name": "crop", "type": "scatter", "prop": "wheat", "rotation": [0.7071068, 0, 0, 0.7071068]}
    ]})");
  using C = composite::Color;
  auto plain = d.part_tints(0, std::nullopt);
  // Two of the five tints have a colour. "snow" is no declared slot, "N" has neither slot nor
  // colour, and "X" is dropped although it has a colour of its own: a tint that names a slot does
  // not fall back on it.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], std::make_pair(std::string("R"), C{0, 1, 0, 1}));  // the later "roof" slot, not the tint's colour
  EXPECT_EQ(plain[1], std::make_pair(std::string("C"), C{0.2f, 0.2f, 0.2f, 1}));
  auto winter = d.part_tints(0, "winter");
  // The palette gives a colour to "snow" even though no slot of that name is declared, so "S"
  // joins "R" and "C".
  ASSERT_EQ(winter.size(), 3u);
  EXPECT_EQ(winter[0].second, (C{1, 1, 1, 1}));  // the first "winter" only
  EXPECT_EQ(winter[1].first, "S");
  // An unknown palette name acts like no palette, and an index past the last part gives an empty
  // list, as does a part that is not a model.
  EXPECT_EQ(d.part_tints(0, "summer").size(), 2u);
  EXPECT_TRUE(d.part_tints(1, std::nullopt).empty());
  EXPECT_TRUE(d.part_tints(4, std::nullopt).empty());

  auto patches = d.ground_patches();
  ASSERT_EQ(patches.size(), 1u);
  // The centre is the translation less the document's origin, on x and z only: 5 - 1 = 4 and 7 - 2
  // = 5. The half extent is half the absolute scale, so -6 gives 3 and 2 gives 1.
  EXPECT_EQ(patches[0].center, (std::array<float, 2>{4, 5}));
  EXPECT_EQ(patches[0].half_extent, (std::array<float, 2>{3, 1}));
  // The quaternion is a quarter turn about the y axis, hence a yaw of half pi. The scatter part
  // below is turned about x instead, which leaves its yaw at 0.
  EXPECT_NEAR(patches[0].yaw, 1.5707964f, 1e-6);
  EXPECT_EQ(patches[0].edge_fade, 0.4f);
  auto areas = d.scatter_areas();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].yaw, 0.0f);
  EXPECT_EQ(areas[0].density, 12.0f);
  EXPECT_TRUE(CompositeDef::new_document().ground_patches().empty());

  EXPECT_EQ(d.parts[0].label(), "SM_Bld_House_Floor_Wood_01");
  EXPECT_EQ(d.parts[1].label(), "Light");
  EXPECT_EQ(d.parts[2].label(), "Ground:plowed");
  EXPECT_EQ(d.parts[3].label(), "crop (Scatter:wheat)");
  // The labels show that ".glb" is stripped repeatedly but only in lower case, that a backslash
  // does not separate folders, and that a path ending in a slash leaves nothing. An emitter's
  // label omits its effect, unlike the surface and prop shown for ground and scatter.
  const std::pair<const char*, const char*> labels[] = {
      {R"({"type": "model", "model": "x.glb.glb"})", "x"},
      {R"({"type": "model", "model": "dir/"})", ""},
      {R"({"type": "model", "model": "a\\b.GLB"})", "a\\b.GLB"},
      {R"({"name": "door", "type": "collider", "shape": "box"})", "door (Col:Box)"},
      {R"({"type": "collider", "shape": "cylinder"})", "Col:Cyl"},
      {R"({"type": "emitter", "effect": "h:smoke"})", "Emitter"},
      {R"({"name": "w", "type": "socket"})", "w (Socket)"},
  };
  for (auto [part, label] : labels) EXPECT_EQ(one_part(part).label(), label) << part;
}

}  // namespace
