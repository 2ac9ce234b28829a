// The plot rectangle of a ground part from its world transform, and the
// surface row its text selects.

#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "editor/field_rect.hpp"

namespace composite_editor {
namespace {

// Checks how a part's world matrix becomes a ground rectangle and how a surface name picks the row
// that fills in its soil values. The first test feeds matrices built from one shared translation
// through field_rect_from_affine and compares centre, half sizes, axes and fade, with this helper
// reporting each component apart. The second takes rows from surface_row and looks for their
// values in the rectangle. The last pins what a scale of zero on one axis gives.
void expect_near(glm::vec3 got, glm::vec3 want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

TEST(EditorFieldRect, HalfSizesAndAxesFollowTheTransform) {
  struct Case {
    const char* what;
    glm::mat4 affine;
    float half_x, half_z;
    glm::vec3 tangent, bitangent;
  };
  const glm::vec3 t(3.0f, 0.5f, -2.0f);
  const glm::mat4 at = glm::translate(glm::mat4(1.0f), t);
  const glm::mat4 turned = glm::rotate(at, glm::half_pi<float>(), glm::vec3(0, 1, 0));
  // The patch is a unit square before scaling, so a scale of 10 by 8 gives half sizes 5 and 4. A
  // turn of 90 degrees about Y sends +X to -Z and +Z to +X, hence the swapped axes of that case.
  const Case cases[] = {
      {"scaled", glm::scale(at, {10, 1, 8}), 5, 4, {1, 0, 0}, {0, 0, 1}},
      // The mirror is taken out of the rotation: same half size, same tangent.
      {"mirrored on x", glm::scale(at, {-10, 1, 8}), 5, 4, {1, 0, 0}, {0, 0, 1}},
      {"turned 90 degrees about y", glm::scale(turned, {10, 1, 8}), 5, 4, {0, 0, -1}, {1, 0, 0}},
      {"flattened on y", glm::scale(at, {2, 0.01f, 6}), 1, 3, {1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    const materials::FieldRect r = field_rect_from_affine(c.affine, farm::SURFACES[0], 0.4f);
    expect_near(r.center, t, c.what);
    EXPECT_NEAR(r.half_x, c.half_x, 1e-5f) << c.what;
    EXPECT_NEAR(r.half_z, c.half_z, 1e-5f) << c.what;
    expect_near(r.tangent, c.tangent, c.what);
    expect_near(r.bitangent, c.bitangent, c.what);
    EXPECT_EQ(r.edge_fade, 0.4f) << c.what;
  }
}

TEST(EditorFieldRect, TheSurfaceRowIsCopiedWhole) {
  struct Case {
    const char* surface;
    const char* row;
  };
  // The match is exact and case-sensitive: an empty name and "Dirt" both fall back to the plowed
  // row.
  for (const Case c : {Case{"plowed", "plowed"}, Case{"dirt", "dirt"}, Case{"garden", "garden"},
                       Case{"trampled", "trampled"}, Case{"", "plowed"}, Case{"Dirt", "plowed"}}) {
    const farm::FarmSurface& row = farm::surface_row(c.surface);
    EXPECT_EQ(row.name, c.row) << c.surface;
    const materials::FieldRect r = field_rect_from_affine(glm::mat4(1.0f), row, 1.0f);
    EXPECT_EQ(r.soil_lo, row.soil_lo);
    EXPECT_EQ(r.soil_hi, row.soil_hi);
    EXPECT_EQ(r.furrow_pitch, row.furrow_pitch);
    EXPECT_EQ(r.furrow_depth, row.furrow_depth);
    EXPECT_EQ(r.grain, row.grain);
    EXPECT_EQ(r.roughness, row.roughness);
  }
  EXPECT_EQ(farm::surface_row("dirt").soil_hi, glm::vec3(0.44f, 0.38f, 0.29f));
  EXPECT_EQ(farm::surface_row("trampled").roughness, 0.98f);
}

TEST(EditorFieldRect, AZeroAxisGivesARectangleThatIsNotFinite) {
  // With x scaled by 0 the first column has no length and so no direction. A caller must test the
  // result itself, since nothing is clamped to a default axis.
  const materials::FieldRect r =
      field_rect_from_affine(glm::scale(glm::mat4(1.0f), {0, 1, 4}), farm::SURFACES[0], 0.4f);
  EXPECT_FALSE(std::isfinite(r.tangent.x) && std::isfinite(r.tangent.y) && std::isfinite(r.tangent.z));
}

}  // namespace
}  // namespace composite_editor
