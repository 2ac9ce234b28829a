// The import of one tree model file: every primitive merged in document
// order, defaults for what a file leaves out, the height scaling, the sway
// and foliage values from the atlas, and the files it refuses.

#include <gtest/gtest.h>

#include <functional>

#include "kelvo/engine/gltf/document.hpp"
#include "support.hpp"
#include "trees/models.hpp"

namespace tree_models {
namespace {

using standins::glb::Mesh;
using trees_test::edit_json;
using trees_test::glb_of;
using trees_test::line_mesh;

// Feeds small GLB files, built or edited in memory, to the tree import and checks what comes out.
// One table holds files that must import, each with its own check on the merged model; another
// holds files that must be refused whole. The remaining tests take the steps behind foliage and
// sway one by one: texel lookup in the atlas, the colour rule and the height curve, then all of
// them together through model_from_glb. This row and the evergreen one below are the two
// specifications the files are imported under.
const TreeModelSpec& ordinary() { return TREE_MODEL_SPECS[0]; }
// Row 9 is the first evergreen of the table; its foliage is marked 0.5 where an ordinary row gets
// 1.
const TreeModelSpec& evergreen() { return TREE_MODEL_SPECS[9]; }

// The file with the accessor of `attribute` moved into a buffer of its own
// that lies outside the file, at `uri`.
std::vector<std::uint8_t> in_outside_buffer(const std::vector<std::uint8_t>& glb, const char* attribute, const char* uri,
                                            std::uint64_t length) {
  return trees_test::edit_document(glb, [&](json::Value& doc) {
    json::Array& buffers = *doc.find("buffers")->as_array();
    json::Array& views = *doc.find("bufferViews")->as_array();
    // The new buffer goes to the end of the list, so the existing indices stay right and its own
    // index is the size minus one. The new view below is added the same way.
    buffers.push_back(json::Object{{"byteLength", length}, {"uri", uri}});
    views.push_back(json::Object{{"buffer", buffers.size() - 1}, {"byteLength", length}});
    const json::Value* mesh = &doc.find("meshes")->as_array()->at(0);
    const json::Value* prim = &mesh->find("primitives")->as_array()->at(0);
    // Follows the first primitive of the first mesh to the accessor's index; the attribute must
    // exist there, as nothing checks for its absence.
    const std::uint64_t accessor = *prim->find("attributes")->find(attribute)->as_unsigned();
    json::Value& a = doc.find("accessors")->as_array()->at(accessor);
    *a.find("bufferView") = json::Value(views.size() - 1);
    // The accessor's data now starts at the beginning of the new view, so an offset meant for the
    // old view would point to the wrong place or past the end.
    if (json::Value* offset = a.find("byteOffset")) *offset = json::Value(0);
  });
}

TEST(TreeModelImport, FilesAreMergedScaledAndDefaulted) {
  Mesh no_normals = line_mesh(3, 0.0f, 4.0f, {0, 1, 2});
  no_normals.normals.clear();
  no_normals.uvs.clear();
  // Were this transform applied, the triangle from 0 to 2 in y would reach from 5 to 11 and,
  // scaled by 1/6, start at about 0.83. The check for a bottom at 0 rules that out.
  standins::glb::Node moved{.translation = {5.0f, 5.0f, 5.0f}, .scale = {3.0f, 3.0f, 3.0f}, .mesh = 0};
  const std::vector<std::uint8_t> triangle = glb_of({line_mesh(3, 0.0f, 1.0f, {0, 1, 2})});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::function<void(const TreeModel&)> check;
  };
  // In line_mesh vertex i has x = i, and y runs evenly from the first height to the second. The
  // expected numbers below follow from that and from the scale, one over the height of the merged
  // model.
  const Case cases[] = {
      {"two meshes of one primitive each",
       glb_of({line_mesh(3, 0.0f, 1.0f, {0, 1, 2}), line_mesh(4, 0.0f, 1.0f, {0, 1, 2, 1, 2, 3})}),
       [](const TreeModel& m) {
         EXPECT_EQ(m.positions.size(), 7u);
         // The second primitive's indices are shifted by the 3 vertices before it: 0, 1, 2, 1, 2,
         // 3 become 3, 4, 5, 4, 5, 6.
         EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 4, 5, 6}));
       }},
      {"a primitive without indices after ten vertices",
       glb_of({line_mesh(10, 0.0f, 1.0f, {0, 1, 2}), line_mesh(6, 0.0f, 1.0f)}),
       [](const TreeModel& m) {
         ASSERT_EQ(m.indices.size(), 9u);
         // Missing indices are made up by counting the primitive's own vertices, and these get the
         // same shift, here by 10.
         EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin() + 3, m.indices.end()),
                   (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15}));
       }},
      {"no normals and no texture coordinates", glb_of({no_normals}),
       [](const TreeModel& m) {
         for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0.0f, 1.0f, 0.0f));
         for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
       }},
      {"from 0 to 4 in y: a quarter the size", glb_of({line_mesh(3, 0.0f, 4.0f, {0, 1, 2})}),
       [](const TreeModel& m) {
         EXPECT_FLOAT_EQ(m.bounds_min.y, 0.0f);
         EXPECT_FLOAT_EQ(m.bounds_max.y, 1.0f);
         // The scale from the height applies to the other axes too: vertex 2 goes from x = 2 to 2
         // / 4 = 0.5.
         EXPECT_FLOAT_EQ(m.positions[2].x, 0.5f);
       }},
      {"from -1 to 1 in y: the origin kept", glb_of({line_mesh(3, -1.0f, 1.0f, {0, 1, 2})}),
       [](const TreeModel& m) {
         // A height of 2 halves the model around its origin. It is not moved up to stand on y = 0,
         // so parts below the ground stay there.
         EXPECT_FLOAT_EQ(m.bounds_min.y, -0.5f);
         EXPECT_FLOAT_EQ(m.bounds_max.y, 0.5f);
         EXPECT_FLOAT_EQ(m.positions[1].y, 0.0f);
       }},
      {"flatter than a millimetre: scaled by 1000", glb_of({line_mesh(3, 0.0f, 0.0001f, {0, 1, 2})}),
       [](const TreeModel& m) {
         // The height used for scaling is held at 0.001 or more, so a nearly flat model is
         // enlarged by 1000 at the most and no division by zero can happen: 0.0001 becomes 0.1,
         // not 1.
         EXPECT_NEAR(m.bounds_max.y, 0.1f, 1e-6f);
         EXPECT_FLOAT_EQ(m.positions[2].x, 2000.0f);
       }},
      {"node transforms are not applied", glb_of({line_mesh(3, 0.0f, 2.0f, {0, 1, 2})}, {moved}),
       [](const TreeModel& m) {
         EXPECT_FLOAT_EQ(m.bounds_min.y, 0.0f);
         EXPECT_FLOAT_EQ(m.bounds_max.x, 1.0f);
       }},
      // Only the positions must decode: what else is broken takes its default.
      {"normals that do not decode", edit_json(triangle, R"("NORMAL":1)", R"("NORMAL":99)"),
       [](const TreeModel& m) {
         for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0.0f, 1.0f, 0.0f));
       }},
      {"texture coordinates that do not decode", edit_json(triangle, R"("TEXCOORD_0":2)", R"("TEXCOORD_0":99)"),
       [](const TreeModel& m) {
         for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
       }},
      {"indices that do not decode: the vertices in order",
       edit_json(glb_of({line_mesh(3, 0.0f, 1.0f, {2, 1, 0})}), R"("componentType":5125,"count":3,"type":"SCALAR")",
                 R"("componentType":5125,"count":3,"type":"VEC2")"),
       [](const TreeModel& m) { EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2})); }},
      {"a triangle strip is read as a list", edit_json(triangle, R"("mode":4)", R"("mode":5)"),
       [](const TreeModel& m) { EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2})); }},
      {"an attribute the import does not read", edit_json(triangle, R"("NORMAL":1)", R"("TANGENT":99,"NORMAL":1)"),
       [](const TreeModel& m) { EXPECT_EQ(m.positions.size(), 3u); }},
      // Buffers outside the file are never read, whatever they hold: what
      // lies in them is absent.
      {"normals in a side file", in_outside_buffer(triangle, "NORMAL", "normals.bin", 36),
       [](const TreeModel& m) {
         // The positions still lie in the file's own buffer, so the model imports; only the
         // attribute moved outside falls back to its default.
         ASSERT_EQ(m.positions.size(), 3u);
         for (const glm::vec3& n : m.normals) EXPECT_EQ(n, glm::vec3(0.0f, 1.0f, 0.0f));
       }},
      {"texture coordinates in a data URI the parser refuses",
       in_outside_buffer(triangle, "TEXCOORD_0", "data:application/octet-stream;base64,AAAA", 24),
       [](const TreeModel& m) {
         ASSERT_EQ(m.positions.size(), 3u);
         for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
       }},
      {"texture coordinates in a data URI that decodes",
       in_outside_buffer(triangle, "TEXCOORD_0",
                         "data:application/octet-stream;base64,AACAPwAAgD8AAIA/AACAPwAAgD8AAIA/", 24),
       [](const TreeModel& m) {
         // Even a data URI that can be decoded counts as outside the file, so the coordinates stay
         // zero instead of taking its contents.
         for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
       }},
      {"an image that does not decode",
       edit_json(triangle, "{", R"({"images":[{"mimeType":"image/png","uri":"data:image/png;base64,AAAA"}],)"),
       [](const TreeModel& m) { EXPECT_EQ(m.positions.size(), 3u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());  // an edit found what it changes
    auto m = model_from_glb(c.file, ordinary(), nullptr);
    ASSERT_TRUE(m);
    // The per-vertex lists run in parallel, one entry for each position, whatever the file left
    // out. Code that reads them by a vertex index relies on this.
    const std::size_t n = m->positions.size();
    EXPECT_EQ(m->normals.size(), n);
    EXPECT_EQ(m->uvs.size(), n);
    EXPECT_EQ(m->sway.size(), n);
    EXPECT_EQ(m->foliage.size(), n);
    c.check(*m);
  }
}

// One fault anywhere refuses the whole file, with no partial model. A missing or undecodable
// attribute has a default, but one that decodes to a different count than the positions is an
// error, and so is an index outside its primitive's vertices.
TEST(TreeModelImport, FilesBreakingTheFormatFailWhole) {
  // A sound document, but its one triangle lies in a data URI, not in the file's own buffer.
  const std::string_view in_data_uri =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,)"
      R"("uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAD8AAAAAAAAAQAAAgD8AAAAA"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[2,1,0]}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
  auto bytes_of = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Two meshes, so a fault can be put into the second while the first stays good. The first one
  // uses accessors 0 to 3, which makes 4 the second one's positions.
  const std::vector<std::uint8_t> sound = glb_of({line_mesh(3, 0.0f, 1.0f, {0, 1, 2}), line_mesh(3, 0.0f, 1.0f, {0, 1, 2})});
  Mesh short_normals = line_mesh(3, 0.0f, 1.0f, {0, 1, 2});
  short_normals.normals.pop_back();
  Mesh long_uvs = line_mesh(3, 0.0f, 1.0f, {0, 1, 2});
  long_uvs.uvs.emplace_back(0.5f, 0.5f);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      // The second primitive's positions gone: the sound first one does not save it.
      {"a primitive without positions", edit_json(sound, R"("POSITION":4,)", "")},
      {"fewer normals than positions", glb_of({short_normals})},
      {"more texture coordinates than positions", glb_of({long_uvs})},
      {"an index at the vertex count", glb_of({line_mesh(3, 0.0f, 1.0f, {0, 1, 3})})},
      {"an index past the next primitive", glb_of({line_mesh(3, 0.0f, 1.0f, {0, 1, 6}), line_mesh(3, 0.0f, 1.0f)})},
      {"a buffer in a side file", edit_json(sound, R"("buffers":[{)", R"("buffers":[{"uri":"tree.bin",)")},
      {"positions in a data URI", bytes_of(in_data_uri)},
      {"no mesh at all", glb_of({})},
      {"not a model", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(model_from_glb(c.file, ordinary(), nullptr).has_value());
  }
  // The edits above change what they mean to change.
  ASSERT_FALSE(edit_json(sound, R"("POSITION":4,)", "").empty());
  // An edit that finds nothing gives an empty file, which the import refuses as well, so the cases
  // above could pass for the wrong reason without these checks. The unedited file must import for
  // the same reason.
  ASSERT_FALSE(edit_json(sound, R"("buffers":[{)", "").empty());
  ASSERT_TRUE(model_from_glb(sound, ordinary(), nullptr).has_value());
  // The general parser reads this document and finds its three vertices, so the refusal above
  // comes from the tree import's own rule on buffers and not from a malformed text.
  const auto whole = engine::gltf::parse_gltf(bytes_of(in_data_uri), std::filesystem::path("."));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->meshes.at(0).primitives.at(0).mesh.positions.size(), 3u);
}

TEST(TreeModelImport, TexelsWrapWithTheTopRowFirst) {
  std::vector<std::array<std::uint8_t, 3>> px;
  // Each texel stores its own column and row as colour, so the result of a lookup tells directly
  // which texel was taken.
  for (std::uint8_t row = 0; row < 4; ++row)
    for (std::uint8_t col = 0; col < 4; ++col) px.push_back({col, row, 0});
  const TreeAtlas atlas = trees_test::atlas_of(4, 4, px);
  struct Case {
    float u, v;
    std::uint8_t col, row;
  };
  // The fraction of the coordinate times 4, rounded down, picks the texel: -0.25 wraps to 0.75 and
  // gives column 3, 0.6 gives 2.4 and row 2. 1e30 is a whole number as a float, so its fraction is
  // 0; a NaN must also end at 0 and not at an index outside the atlas.
  for (const Case& c : {Case{1.0f, 0.0f, 0, 0}, Case{-0.25f, 0.0f, 3, 0}, Case{0.999f, 0.0f, 3, 0},
                        Case{0.0f, 0.1f, 0, 0}, Case{0.3f, 0.6f, 1, 2}, Case{0.0f, -0.01f, 0, 3},
                        Case{std::nanf(""), 0.0f, 0, 0}, Case{1e30f, 0.0f, 0, 0}}) {
    const auto t = atlas.texel_at(c.u, c.v);
    EXPECT_EQ(t[0], c.col) << c.u << ", " << c.v;
    EXPECT_EQ(t[1], c.row) << c.u << ", " << c.v;
  }
  // An atlas without texels has nothing to index, so the lookup has to answer black before it
  // wraps or reads.
  EXPECT_EQ(TreeAtlas{}.texel_at(0.5f, 0.5f), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(TreeModelImport, FoliageColoursAndSwayByHeight) {
  struct Colour {
    std::array<std::uint8_t, 3> rgb;
    bool foliage;
  };
  // Green as the largest channel is neither enough nor needed: (20, 30, 10) is refused, while (30,
  // 31, 34) passes with blue on top.
  for (const Colour& c : {Colour{{0, 255, 0}, true}, Colour{{20, 30, 10}, false}, Colour{{128, 128, 128}, false},
                          Colour{{100, 120, 200}, false}, Colour{{110, 80, 50}, false}, Colour{{30, 31, 34}, true}}) {
    EXPECT_EQ(is_foliage(c.rgb), c.foliage) << int(c.rgb[0]) << " " << int(c.rgb[1]) << " " << int(c.rgb[2]);
  }
  EXPECT_FLOAT_EQ(sway_at(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(sway_at(0.3f), 0.0f);
  // The lowest 0.3 of the height stands still; above it the curve is ((h - 0.3) / 0.7) squared,
  // here (0.35 / 0.7) squared = 0.25.
  EXPECT_FLOAT_EQ(sway_at(0.65f), 0.25f);
  EXPECT_FLOAT_EQ(sway_at(1.0f), 1.0f);

  // Five vertices from the bottom to the top; the top one on bark.
  Mesh m = line_mesh(5, 0.0f, 1.0f, {0, 1, 2, 2, 3, 4});
  m.uvs = {{0.25f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.5f}, {0.75f, 0.5f}};
  const auto file = glb_of({m});
  // Two texels, leaf green then bark brown: u = 0.25 falls in the first and 0.75 in the second, so
  // only the top vertex is wood.
  const TreeAtlas atlas = trees_test::atlas_of(2, 1, {{40, 140, 30}, {110, 80, 50}});
  auto with = model_from_glb(file, ordinary(), &atlas);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->foliage, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(with->sway[1], 0.0f);                                 // h 0.25
  EXPECT_FLOAT_EQ(with->sway[2], sway_at(0.5f));                        // h 0.5
  EXPECT_FLOAT_EQ(with->sway[3], sway_at(0.75f));
  EXPECT_FLOAT_EQ(with->sway[4], 0.0f);                                 // the top, but bark
  auto green = model_from_glb(file, evergreen(), &atlas);
  ASSERT_TRUE(green);
  // The evergreen row halves the foliage value and leaves bark at 0, so the two can still be told
  // apart by a test against zero.
  EXPECT_EQ(green->foliage, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
  EXPECT_TRUE(green->evergreen);
  // Without an atlas every vertex is foliage.
  EXPECT_EQ(model_from_glb(file, ordinary(), nullptr)->foliage, std::vector<float>(5, 1.0f));
  EXPECT_EQ(model_from_glb(file, evergreen(), nullptr)->foliage, std::vector<float>(5, 0.5f));
  // The same top vertex that bark held still above now sways fully, since without an atlas it
  // counts as foliage.
  EXPECT_FLOAT_EQ(model_from_glb(file, ordinary(), nullptr)->sway[4], 1.0f);
}

}  // namespace
}  // namespace tree_models
