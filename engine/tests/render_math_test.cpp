// Camera maths, culling, cascades, mesh ray casts, std140 packing and PNG files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>
#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/render/std140.hpp"

namespace engine::render {
namespace {

// Places a camera with a fixed lens: 60 degrees high, 16:9, 1280 by 720 pixels. lookAt yields
// view-from-world, so it is inverted to get the camera's placement. Leaving far at 0 asks for an
// infinite far plane. Up is +Y, so the direction from eye to target must not be vertical.
CameraView camera_at(glm::vec3 eye, glm::vec3 at, float far = 0.0f) {
  CameraView c;
  c.world_from_view = glm::inverse(glm::lookAt(eye, at, glm::vec3(0, 1, 0)));
  PerspectiveProjection p;
  p.fov_y = glm::radians(60.0f);
  p.near = 0.5f;
  p.far = far;
  p.aspect = 16.0f / 9.0f;
  c.clip_from_view = perspective_reversed_z(p);
  c.viewport_size = {1280.0f, 720.0f};
  return c;
}

TEST(ReversedZ, NearMapsToOneAndFarToZero) {
  // A far distance of 0 stands for no far plane; the two branches below check what each kind of
  // projection promises at its far end.
  for (float far : {0.0f, 1000.0f}) {
    PerspectiveProjection p;
    p.near = 0.5f;
    p.far = far;
    const glm::mat4 m = perspective_reversed_z(p);
    auto depth = [&](float d) {
      // The camera looks down -Z in view space, so a point d ahead of it has z = -d. The divide by
      // w turns clip space into the stored depth.
      glm::vec4 c = m * glm::vec4(0, 0, -d, 1);
      return c.z / c.w;
    };
    EXPECT_NEAR(depth(0.5f), 1.0f, 1e-6f);
    EXPECT_GT(depth(10.0f), depth(11.0f));
    if (far > 0.0f) {
      EXPECT_NEAR(depth(far), 0.0f, 1e-6f);
    } else {
      // With no far plane, depth approaches zero but must stay above it, or distant geometry could
      // not be told from a cleared background. At near 0.5 it is about 0.5 / 90000, or 5.6e-6.
      EXPECT_GT(depth(90000.0f), 0.0f);
    }
  }
  const glm::mat4 o = orthographic_reversed_z(-1, 1, -1, 1, 2, 10);
  // An orthographic projection leaves w at 1, so z is the depth without a divide.
  EXPECT_NEAR((o * glm::vec4(0, 0, -2, 1)).z, 1.0f, 1e-6f);
  EXPECT_NEAR((o * glm::vec4(0, 0, -10, 1)).z, 0.0f, 1e-6f);
}

TEST(ViewportMapping, RoundTripsAndCentreRay) {
  const CameraView cam = camera_at({3, 4, 10}, {0, 0, 0});
  // The centre ray points at the look-at point.
  auto centre = viewport_to_world(cam, {640, 360});
  ASSERT_TRUE(centre);
  EXPECT_NEAR(glm::length(centre->direction), 1.0f, 1e-5f);
  // A cosine of 0.99999 allows about a quarter of a degree between the ray and the line from the
  // eye to the origin.
  EXPECT_GT(glm::dot(centre->direction, glm::normalize(glm::vec3(-3, -4, -10))), 0.99999f);
  // Top-left origin: a point above the centre has a smaller y.
  auto above = world_to_viewport(cam, {0, 1, 0});
  ASSERT_TRUE(above);
  EXPECT_LT(above->y, 360.0f);
  for (glm::vec3 p : {glm::vec3(0, 0, 0), glm::vec3(1, -2, 3), glm::vec3(-40, 5, -300)}) {
    auto px = world_to_viewport(cam, p);
    ASSERT_TRUE(px);
    auto ray = viewport_to_world(cam, *px);
    ASSERT_TRUE(ray);
    // The point lies on the ray.
    const glm::vec3 to = p - ray->origin;
    // The direction has unit length, so the dot product is the distance along the ray to the point
    // nearest p. What remains of `to` after subtracting that stretch is the ray's miss distance,
    // whose tolerance grows with the range: about 0.012 for the origin, 11.2 units away.
    const float along = glm::dot(to, ray->direction);
    EXPECT_GT(along, 0.0f);
    EXPECT_LT(glm::length(to - ray->direction * along), 1e-3f * glm::length(to) + 1e-3f);
  }
  // Behind the camera: none.
  EXPECT_FALSE(world_to_viewport(cam, {6, 8, 20}));
  // Degenerate input: none instead of NaN rays.
  EXPECT_FALSE(viewport_to_world(cam, {std::nanf(""), 0}));
  // Only the viewport changes here; the matrices stay valid, so the empty result comes from the
  // zero size alone.
  CameraView zero = cam;
  zero.viewport_size = {0, 0};
  EXPECT_FALSE(viewport_to_world(zero, {1, 1}));
}

TEST(FrustumCulling, BoxesInsideOutsideAndBehind) {
  const CameraView cam = camera_at({0, 0, 0}, {0, 0, -1});
  // The planes come from the combined clip-from-world matrix, so boxes are tested in world space,
  // each through its own placement matrix.
  const Frustum f = Frustum::from_clip_from_world(cam.clip_from_world());
  const Aabb unit{{0, 0, 0}, {0.5f, 0.5f, 0.5f}};
  auto at = [](glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); };
  EXPECT_TRUE(f.intersects_obb(unit, at({0, 0, -10})));
  EXPECT_TRUE(f.intersects_obb(unit, at({0, 0, -80000})));  // infinite far plane
  EXPECT_FALSE(f.intersects_obb(unit, at({0, 0, 10})));     // behind
  EXPECT_FALSE(f.intersects_obb(unit, at({100, 0, -10})));  // far right
  EXPECT_TRUE(f.intersects_obb(unit, at({5.9f, 0, -10})));  // straddles the edge (half-width ≈ 10.26 at 16:9)
  // A large box centred outside still counts when it reaches in.
  EXPECT_TRUE(f.intersects_obb({{0, 0, 0}, {50, 1, 1}}, at({40, 0, -10})));
  // A far distance of 100 adds the limit that the first frustum lacks: the box at 200 is rejected,
  // while the one at 99 ends at 99.5 and is kept.
  const Frustum finite = Frustum::from_clip_from_world(camera_at({0, 0, 0}, {0, 0, -1}, 100.0f).clip_from_world());
  EXPECT_FALSE(finite.intersects_obb(unit, at({0, 0, -200})));
  EXPECT_TRUE(finite.intersects_obb(unit, at({0, 0, -99})));
}

// Bounds are geometric when each is the previous one times a constant ratio. From 114.4 to 520 in
// two steps the ratio is sqrt(520 / 114.4), about 2.13, which puts the middle bound near 243.9.
TEST(ShadowCascades, FarBoundsAreGeometric) {
  CascadeShadowConfig c;
  c.maximum_distance = 520.0f;
  c.first_cascade_far_bound = 114.4f;
  auto b = cascade_far_bounds(c);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_NEAR(b[0], 114.4f, 1e-3f);
  EXPECT_NEAR(b[1], std::sqrt(114.4f * 520.0f), 1e-2f);
  EXPECT_NEAR(b[2], 520.0f, 1e-2f);
  const CameraView cam = camera_at({0, 10, 0}, {0, 0, -50});
  // The light direction is the way the light travels, downwards here, and is passed without being
  // normalised.
  auto cascades = build_cascades(c, cam, glm::radians(60.0f), 16.0f / 9.0f, glm::vec3(0.3f, -1, 0.2f), 1024);
  ASSERT_EQ(cascades.size(), 3u);
  // Each cascade's map covers the frustum points at its far bound.
  for (const auto& k : cascades) {
    // The camera looks from (0, 10, 0) to (0, 0, -50), so this vector is its view axis. The sample
    // sits at 95% of the far bound, about 108.7 units out for the first cascade, just inside its
    // end.
    const glm::vec3 p = cam.position() + glm::normalize(glm::vec3(0, -10, -50)) * (k.far_bound * 0.95f);
    const glm::vec4 clip = k.clip_from_world * glm::vec4(p, 1.0f);
    EXPECT_LE(std::abs(clip.x / clip.w), 1.0f);
    EXPECT_LE(std::abs(clip.y / clip.w), 1.0f);
    EXPECT_GE(clip.z / clip.w, 0.0f);
    EXPECT_LE(clip.z / clip.w, 1.0f);
    EXPECT_GT(k.texel_size, 0.0f);
  }
  // The nearest cascade spreads its map over a smaller slice, so each of its texels covers less
  // ground.
  EXPECT_LT(cascades[0].texel_size, cascades[2].texel_size);
  // The second cascade must begin before the first ends, so that a band of distances is covered by
  // both.
  EXPECT_LT(cascades[1].near_bound, cascades[0].far_bound);  // overlap
}

TEST(ShadowCascades, CasterBoundsReachTheSunButNotPastTheSlice) {
  CascadeShadowConfig c;
  c.maximum_distance = 150.0f;
  c.first_cascade_far_bound = 20.0f;
  const CameraView cam = camera_at({0, 10, 0}, {0, 0, -50});
  // Normalised, so that the multiples of it below are distances in world units. Subtracting it
  // moves towards the sun, adding it moves away.
  const glm::vec3 light = glm::normalize(glm::vec3(0.3f, -1, 0.2f));
  const float fov = glm::radians(60.0f), aspect = 16.0f / 9.0f;
  auto cascades = build_cascades(c, cam, fov, aspect, light, 1024);
  ASSERT_EQ(cascades.size(), 3u);
  const glm::vec3 axis = glm::normalize(glm::vec3(0, -10, -50));
  const Aabb unit = Aabb::from_min_max(glm::vec3(-0.5f), glm::vec3(0.5f));
  for (std::size_t k = 0; k < cascades.size(); ++k) {
    SCOPED_TRACE(k);
    // The slice's bounds are found first, since they limit the caster volume sideways and away
    // from the sun. The result is an ordinary Frustum, tested against boxes just as a camera's is.
    const Frustum f = cascade_caster_bounds(cascades[k], cascade_slice_bounds(cascades[k], k, cam, fov, aspect), 2.0f);
    // A receiver inside the slice, and casters on its way to the sun.
    const float depth = k == 0 ? cascades[0].far_bound * 0.5f
                               : 0.5f * (cascades[k].near_bound + cascades[k].far_bound);
    // The receiver lies on the view axis: 10 units out for the first cascade, whose far bound is
    // 20, and midway between the near and far bounds for the others.
    const glm::vec3 receiver = cam.position() + axis * depth;
    auto at = [](glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); };
    EXPECT_TRUE(f.intersects_obb(unit, at(receiver)));
    // The largest distance is far beyond the 150 units that shadows cover: a tall or high caster
    // still darkens the slice, so distance towards the sun must not cull it.
    for (float up : {10.0f, 1000.0f, 100000.0f}) EXPECT_TRUE(f.intersects_obb(unit, at(receiver - light * up)));
    // Farther from the sun than any point of the slice, or far beside it: no
    // receiver of this cascade lies in its shadow.
    EXPECT_FALSE(f.intersects_obb(unit, at(receiver + light * (cascades[k].far_bound * 3.0f + 10.0f))));
    // The offset scales with the cascade so that it clears slices of different sizes: 70 units for
    // the first, whose far bound is 20.
    EXPECT_FALSE(f.intersects_obb(unit, at(receiver + glm::vec3(cascades[k].far_bound * 3.0f + 10.0f, 0, 0))));
  }
}

TEST(MeshRayCast, NearestTriangleAndMisses) {
  // The argument is half the edge length: the face towards the ray is at z = 1, so a ray starting
  // at z = 5 travels 4 units.
  const Mesh cube = Mesh::cube(1.0f);
  auto hit = ray_cast_mesh(cube, Ray{{0, 0, 5}, {0, 0, -1}});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 4.0f, 1e-5f);
  EXPECT_NEAR(hit->normal.z, 1.0f, 1e-5f);
  EXPECT_FALSE(ray_cast_mesh(cube, Ray{{0, 3, 5}, {0, 0, -1}}));
  EXPECT_FALSE(ray_cast_mesh(cube, Ray{{0, 0, 5}, {0, 0, 1}}));  // pointing away
  // From inside, the far wall is hit.
  auto inside = ray_cast_mesh(cube, Ray{{0, 0, 0}, {1, 0, 0}});
  ASSERT_TRUE(inside);
  // The wall at x = 1 is met from its back, so the cast must not discard triangles that face away
  // from the ray.
  EXPECT_NEAR(inside->distance, 1.0f, 1e-5f);
  // Out-of-range indices are skipped, never read.
  Mesh bad = cube;
  // The three appended indices make one more triangle, (9999, 0, 1), whose first corner is past
  // the end of the positions. The cast must pass over it and still find the cube's own face.
  bad.indices->push_back(9999);
  bad.indices->push_back(0);
  bad.indices->push_back(1);
  EXPECT_TRUE(ray_cast_mesh(bad, Ray{{0, 0, 5}, {0, 0, -1}}));
  // Non-indexed triples and line meshes.
  Mesh tri;
  tri.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
  EXPECT_EQ(tri.attribute_count(), 1);
  EXPECT_TRUE(ray_cast_mesh(tri, Ray{{0, 0, 1}, {0, 0, -1}}));
  // The positions are unchanged; as a line list they form no triangles, so the same ray finds
  // nothing.
  tri.topology = PrimitiveTopology::LineList;
  EXPECT_FALSE(ray_cast_mesh(tri, Ray{{0, 0, 1}, {0, 0, -1}}));
}

TEST(MeshShapes, TheIcosphereIsClosedRoundAndFacesOutward) {
  const Mesh m = Mesh::icosphere(2.5f);
  // These counts are an icosahedron with each of its 20 faces split into four: 80 triangles, 120
  // edges and 42 vertices, which satisfies 42 - 120 + 80 = 2 for a closed surface.
  ASSERT_EQ(m.positions.size(), 42u);
  ASSERT_EQ(m.triangle_count(), 80u);
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    EXPECT_NEAR(glm::length(m.positions[i]), 2.5f, 1e-5f);
    EXPECT_NEAR(glm::length(m.normals[i] - m.positions[i] / 2.5f), 0.0f, 1e-5f);
  }
  // Closed: every edge is shared by exactly two triangles, once each way.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (std::size_t t = 0; t < m.triangle_count(); ++t) {
    const auto [a, b, c] = m.triangle(t);
    // The cross product follows the winding, and the sum of the corners points outward from the
    // centre at the origin. A positive dot product therefore means the triangle is
    // counter-clockwise seen from outside.
    const glm::vec3 n = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
    EXPECT_GT(glm::dot(n, m.positions[a] + m.positions[b] + m.positions[c]), 0.0f) << "triangle " << t;
    // Edges are keyed with their direction, so (a, b) and (b, a) count separately.
    for (const auto& e : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) ++edges[e];
  }
  for (const auto& [e, n] : edges) {
    // A count of 2 would mean two triangles run along the edge the same way, so one is flipped or
    // the surface overlaps. A missing reverse edge would be a hole.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(edges.count({e.second, e.first}), 1u);
  }
}

TEST(Std140, PackingRulesAndWriter) {
  Std140Layout disc;
  disc.field("center", Std140Type::Vec3);
  disc.field("cos_outer", Std140Type::Float);
  disc.field("cos_inner", Std140Type::Float);
  // The vec3 takes bytes 0 to 12, cos_outer fills the gap at 12, and cos_inner goes to 16. The end
  // at 20 is rounded up to a multiple of 16, giving 32.
  EXPECT_EQ(disc.size(), 32u);
  Std140Layout fog;
  fog.field("count", Std140Type::UInt);
  fog.field("enabled", Std140Type::UInt);
  fog.field("noise_octaves", Std140Type::UInt);
  fog.field("_pad", Std140Type::UInt);
  fog.array("discs", disc, 32);
  // The game's fog-of-war block: 16 + 32 × 32 bytes.
  EXPECT_EQ(fog.size(), 1040u);
  // The four uints fill 16 bytes, two whole discs take 64, and cos_inner is 16 into the third:
  // offset 96. Unknown paths, indices past the end and members of a scalar give -1.
  EXPECT_EQ(fog.offset_of("discs[2].cos_inner"), 16 + 64 + 16);
  EXPECT_EQ(fog.offset_of("discs[32].center"), -1);
  EXPECT_EQ(fog.offset_of("nothing"), -1);
  EXPECT_EQ(fog.offset_of("count.x"), -1);
  Std140Writer w(fog);
  EXPECT_TRUE(w.set("count", 3u));
  EXPECT_TRUE(w.set("discs[1].center", glm::vec3(1, 2, 3)));
  // A path that the layout cannot resolve makes set return false, so a misspelt name can be
  // noticed by the caller.
  EXPECT_FALSE(w.set("discs[40].center", glm::vec3(1)));
  float y = 0;
  // Reads the y of discs[1].center from the raw bytes: 16 for the header, 32 for the first disc, 4
  // for x.
  std::memcpy(&y, w.bytes().data() + 16 + 32 + 4, 4);
  EXPECT_EQ(y, 2.0f);
  // Alignment leaves gaps here: the vec2 moves from 4 to 8, b follows at 16, and the array starts
  // at 32. Its floats are 16 bytes apart, so arr[1] is at 48 and the block ends at 64.
  Std140Layout scalars;
  scalars.field("a", Std140Type::Float);
  scalars.field("v", Std140Type::Vec2);
  scalars.field("b", Std140Type::Float);
  scalars.array("arr", Std140Type::Float, 2);
  EXPECT_EQ(scalars.offset_of("v"), 8);
  EXPECT_EQ(scalars.offset_of("b"), 16);
  EXPECT_EQ(scalars.offset_of("arr[1]"), 48);
  EXPECT_EQ(scalars.size(), 64u);
}

// The probe block of the GL test, declared once as a record.
struct ProbeDisc {
  glm::vec3 center{0.0f};
  float cos_outer = 0.0f;
  float cos_inner = 0.0f;
  // Lists the fields for the layout and the packer. The order here sets the offsets and the names
  // are what offset_of looks up, so both must match the shader's block.
  static constexpr auto members() {
    return std::tuple{std140_field("center", &ProbeDisc::center), std140_field("cos_outer", &ProbeDisc::cos_outer),
                      std140_field("cos_inner", &ProbeDisc::cos_inner)};
  }
};
// Traced through the std140 rules: b is aligned to 16 and c fits behind it at 28; d ends at 40, so
// e starts at 48; f takes three 16-byte steps from 112, discs four of 32 from 160, and g lands on
// 288. h then starts at 304 with three 16-byte columns, and i ends the block at 368.
struct Probe {
  float a = 0.0f;
  glm::vec3 b{0.0f};
  float c = 0.0f;
  glm::vec2 d{0.0f};
  glm::mat4 e{0.0f};
  std::array<float, 3> f{};
  std::array<ProbeDisc, 4> discs{};
  std::uint32_t g = 0;
  glm::mat3 h{0.0f};
  glm::vec4 i{0.0f};
  static constexpr auto members() {
    return std::tuple{std140_field("a", &Probe::a), std140_field("b", &Probe::b), std140_field("c", &Probe::c),
                      std140_field("d", &Probe::d), std140_field("e", &Probe::e), std140_field("f", &Probe::f),
                      std140_field("discs", &Probe::discs), std140_field("g", &Probe::g), std140_field("h", &Probe::h),
                      std140_field("i", &Probe::i)};
  }
};

TEST(Std140, RecordsDeclaredOnceLayAndPackAsTheirBlocks) {
  // The driver's offsets of the GL test's probe block.
  const std::pair<const char*, std::int64_t> offsets[] = {
      {"a", 0},      {"b", 16},       {"c", 28},
      {"d", 32},     {"e", 48},       {"f[0]", 112},
      {"f[2]", 144}, {"g", 288},      {"h", 304},
      {"i", 352},    {"discs[0].center", 160},
      {"discs[1].cos_outer", 204},    {"discs[3].cos_inner", 272}};
  const Std140Layout& declared = std140_layout<Probe>();
  EXPECT_EQ(declared.size(), 368u);
  for (const auto& [path, offset] : offsets) EXPECT_EQ(declared.offset_of(path), offset) << path;

  Probe p;
  p.a = 1.0f;
  p.b = {2.0f, 3.0f, 4.0f};
  p.c = 5.0f;
  p.f = {6.0f, 7.0f, 8.0f};
  p.discs[3] = ProbeDisc{{9.0f, 10.0f, 11.0f}, 12.0f, 13.0f};
  p.g = 14;
  // glm fills matrices by column, so 15, 16, 17 is the first column and 18 begins the second.
  p.h = glm::mat3(15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 21.0f, 22.0f, 23.0f);
  p.i = {24.0f, 25.0f, 26.0f, 27.0f};
  const std::vector<std::uint8_t> bytes = std140_pack(p);
  ASSERT_EQ(bytes.size(), declared.size());
  // Copies the four bytes out instead of casting the pointer, which keeps the read valid whatever
  // the alignment of the byte buffer.
  auto f32 = [&](std::int64_t off) {
    float v = 0.0f;
    std::memcpy(&v, bytes.data() + off, 4);
    return v;
  };
  // Each value where the layout puts it, scalar arrays and mat3 columns on
  // 16-byte strides, zeros in the padding.
  const std::pair<const char*, float> expected[] = {
      {"a", 1.0f},    {"b", 2.0f},    {"c", 5.0f},
      {"f[0]", 6.0f}, {"f[1]", 7.0f}, {"f[2]", 8.0f},
      {"h", 15.0f},   {"i", 24.0f},   {"discs[3].center", 9.0f},
      {"discs[3].cos_outer", 12.0f},  {"discs[3].cos_inner", 13.0f}};
  for (const auto& [path, value] : expected) EXPECT_EQ(f32(declared.offset_of(path)), value) << path;
  const std::int64_t h = declared.offset_of("h");
  EXPECT_EQ(f32(h + 16), 18.0f);
  // The third column starts 32 bytes into h, and its third value is 8 further on. The next check
  // reads the unused fourth float of the first column.
  EXPECT_EQ(f32(h + 32 + 8), 23.0f);
  EXPECT_EQ(f32(h + 12), 0.0f);
  // g is stored as an integer, so its bits must be read as one; f32 would give a different number.
  std::uint32_t g = 0;
  std::memcpy(&g, bytes.data() + declared.offset_of("g"), 4);
  EXPECT_EQ(g, 14u);
  EXPECT_EQ(f32(declared.offset_of("f[0]") + 4), 0.0f);

  // A block of one value that is no record: that value, as the only member.
  const Std140Layout knob = std140_block_layout<glm::vec4>("quality");
  EXPECT_EQ(knob.size(), 16u);
  EXPECT_EQ(knob.offset_of("quality"), 0);
  EXPECT_EQ(std140_block(glm::vec4(1, 2, 3, 4)).size(), 16u);
  // For a record, std140_block must give the same bytes as std140_pack; only a bare value is
  // wrapped as a single member.
  EXPECT_EQ(std140_block(p), bytes);
}

TEST(PngFiles, WriteAndReadBack) {
  Image img = Image::blank(5, 3);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      // Pixels are stored row by row with four bytes each: x = 4, y = 2 starts at byte 56. Red
      // follows x and green follows y, both at most 200, so swapped axes or channels would show in
      // the comparison.
      const std::size_t i = (y * 5 + x) * 4;
      img.data[i] = static_cast<std::uint8_t>(x * 50);
      img.data[i + 1] = static_cast<std::uint8_t>(y * 100);
      img.data[i + 2] = 7;
      img.data[i + 3] = 255;
    }
  }
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("kelvo-png-{}", getpid());
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(write_png(dir / "a.png", img));
  auto back = read_png(dir / "a.png");
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->width, 5u);
  EXPECT_EQ(back->height, 3u);
  // PNG is lossless, so the pixels must come back byte for byte.
  EXPECT_EQ(back->data, img.data);
  // Errors are reported, not crashed on.
  EXPECT_FALSE(write_png(dir / "missing-folder/x.png", img));
  EXPECT_FALSE(read_png(dir / "nope.png"));
  // Begins like a PNG but has only seven bytes, fewer than the format's eight-byte signature.
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_image(junk));
  Image hdr = Image::blank(2, 2, ImageFormat::Rgba16Float);
  // Half-float pixels are refused with an error rather than converted to 8 bits without notice.
  EXPECT_FALSE(encode_png(hdr));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::render
