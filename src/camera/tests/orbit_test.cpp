/*
 * Checks the orbit camera's maths without an app or a window: the view basis, the framing of a
 * circle, the parsing of a start position, the focus of a direction and the per-frame step. The
 * step tests fill an OrbitFrame by hand, apply it with orbit_step and compare the camera
 * afterwards. Each test builds its own cameras, so their order does not matter. Where a step test
 * sets distance and target_distance to the same value, the camera starts at rest and only the
 * frame's input can move the zoom.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "camera/orbit.hpp"

namespace camera {
namespace {

constexpr double DEG = std::numbers::pi / 180.0;

void expect_near(const glm::dvec3& a, const glm::dvec3& b, double eps = 1e-9) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(OrbitBasis, StartLooksStraightDownWithNorthUp) {
  const OrbitCam cam;
  const CamBasis b = basis(cam);
  const glm::dvec3 n = direction_of(42.5 * DEG, 11.8 * DEG);
  expect_near(b.focus_dir, n);
  expect_near(b.back, n);
  expect_near(b.forward, -n);
  // Up is local north: perpendicular to n, towards the pole.
  EXPECT_NEAR(glm::dot(b.up, n), 0.0, 1e-12);
  EXPECT_GT(b.up.y, 0.0);
  // Sea-level radius plus start distance: 12742 + 20000 = 32742. The tolerance is wider than for
  // unit vectors because the coordinates are tens of thousands of units.
  expect_near(camera_position(cam), n * 32742.0, 1e-8);
}

TEST(OrbitBasis, HeadingTurnsTheViewEastAndTiltSwingsBack) {
  OrbitCam cam;
  cam.lat = 0.0;
  cam.lon = 0.0;
  cam.distance = 150.0;  // full automatic tilt
  cam.heading = std::numbers::pi / 2;
  const CamBasis b = basis(cam);
  // At latitude and longitude 0 the focus lies on +z with east along +x, so the signs of the x
  // parts below tell east from west directly.
  EXPECT_NEAR(total_tilt(cam), 55.0 * DEG, 1e-12);
  // Looking east and down: forward has a +x part, the camera stands to the west.
  EXPECT_GT(b.forward.x, 0.0);
  EXPECT_LT(b.back.x, 0.0);
  EXPECT_NEAR(glm::dot(b.forward, b.up), 0.0, 1e-12);
  EXPECT_NEAR(glm::length(b.up), 1.0, 1e-12);
}

TEST(OrbitBasis, TotalTiltTable) {
  struct Case {
    double distance, tilt, expected_deg;
  };
  // The sum is clamped after adding: at 150 units, 55° plus 1.2 radians (68.8°) would be 123.8°
  // and stops at 78°; at 6000 units, 0° minus 68.8° stops at 0°.
  const Case cases[] = {
      {20000, 0, 0}, {6000, 0, 0}, {150, 0, 55}, {100, 0, 55}, {150, 1.2, 78}, {6000, -1.2, 0},
  };
  for (const Case& c : cases) {
    OrbitCam cam;
    cam.distance = c.distance;
    cam.tilt = c.tilt;
    EXPECT_NEAR(total_tilt(cam), c.expected_deg * DEG, 1e-12) << c.distance << " " << c.tilt;
  }
}

TEST(OrbitBasis, PoleAndPeriodicHeading) {
  OrbitCam cam;
  cam.lat = std::numbers::pi / 2;  // exactly at the pole: no north, no crash
  const CamBasis b = basis(cam);
  EXPECT_TRUE(std::isfinite(b.back.x) && std::isfinite(b.back.y) && std::isfinite(b.back.z));
  OrbitCam a, c;
  a.heading = 0.3;
  // Two whole turns more. The heading is never wrapped, so the basis itself has to be periodic in
  // it.
  c.heading = 0.3 + 4 * std::numbers::pi;
  // Without tilt the camera looks straight down whatever its heading, and the comparison would
  // prove nothing; 300 is far below the 6000 units at which the automatic tilt is zero.
  a.distance = c.distance = 300;
  expect_near(basis(a).forward, basis(c).forward, 1e-9);
}

// Where a point of a circle of `radius` about `centre`, at `theta`, shows
// in a picture of `aspect` seen by `cam`: x and y from -1 to 1 across it.
glm::dvec2 on_picture(const OrbitCam& cam, const glm::dvec3& centre, double radius, double theta, double aspect) {
  const glm::dvec3 n = glm::normalize(centre);
  // t1 points east and t2 north, so theta 0 is the eastern end of the circle and a quarter turn
  // the northern one. The centre must not lie on the polar axis, where the cross product vanishes
  // and cannot be normalised.
  const glm::dvec3 t1 = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), n)), t2 = glm::cross(n, t1);
  // The radius is measured along the ground, so it becomes an angle at the planet's centre: 140 /
  // 12742 is about 0.011 radians.
  const double arc = radius / PLANET_RADIUS;
  const glm::dvec3 p = PLANET_RADIUS * (std::cos(arc) * n + std::sin(arc) * (std::cos(theta) * t1 + std::sin(theta) * t2));
  const CamBasis b = basis(cam);
  const glm::dvec3 rel = p - camera_position(cam, b);
  // z is the depth along the view; dividing by it gives the perspective. The field of view must
  // equal the one the test hands to framing, and the point must lie in front of the camera, or the
  // signs flip.
  const double z = glm::dot(rel, b.forward), half = std::tan(0.785398 / 2.0);
  return {glm::dot(rel, glm::cross(b.forward, b.up)) / (z * half * aspect), glm::dot(rel, b.up) / (z * half)};
}

TEST(OrbitFraming, TheWholeTerritoryFitsAndANearerViewCutsIt) {
  const glm::dvec3 spawn = direction_of(42.5 * DEG, 12.5 * DEG);
  for (const double aspect : {1280.0 / 720.0, 800.0 / 500.0, 1.0}) {
    SCOPED_TRACE(aspect);
    const OrbitCam cam = framing(spawn, 140.0, aspect, 0.785398, 0.08);
    expect_near(direction_of(cam.lat, cam.lon), spawn, 1e-12);
    EXPECT_EQ(cam.distance, cam.target_distance);
    EXPECT_EQ(cam.heading, 0.0) << "north up";
    double widest = 0.0;
    for (int k = 0; k < 360; ++k) {
      const glm::dvec2 p = on_picture(cam, spawn, 140.0, k * DEG, aspect);
      widest = std::max({widest, std::abs(p.x), std::abs(p.y)});
    }
    // A margin of 0.08 leaves 0.92 of the half-picture; the extra 0.005 is tolerance. The lower
    // bound that follows rejects a camera that fits the circle merely by standing too far away.
    EXPECT_LE(widest, 0.925) << "inside, the margin kept";
    EXPECT_GT(widest, 0.85) << "and no farther than it needs";
    OrbitCam nearer = cam;
    // A tenth nearer has to push the circle into the margin, which shows that the framing distance
    // is close to the smallest one that fits.
    nearer.distance = nearer.target_distance = cam.distance * 0.9;
    double cut = 0.0;
    for (int k = 0; k < 360; ++k) {
      const glm::dvec2 p = on_picture(nearer, spawn, 140.0, k * DEG, aspect);
      cut = std::max({cut, std::abs(p.x), std::abs(p.y)});
    }
    EXPECT_GT(cut, 0.92);
    // The ring of the town hall's walls, 40 units about it, is an eighth of
    // the picture across or more: the ghost is no speck.
    const double ring = on_picture(cam, spawn, 40.0, 0.0, aspect).x - on_picture(cam, spawn, 40.0, M_PI, aspect).x;
    // The picture runs from -1 to 1, a width of 2, so an eighth of it is 0.25.
    EXPECT_GT(ring, 0.25) << cam.distance;
  }
}

TEST(OrbitStart, KelvoStartNeedsExactlyThreeFiniteNumbers) {
  struct Case {
    const char* value;
    bool applied;
    double lat_deg, lon_deg, distance;
  };
  // Pieces that are not finite numbers are dropped and the rest counted: "1,2,x,3" and "inf,1,2,3"
  // still leave three, while "nan,1,2" leaves two and "1,2,3,4" has four. Spaces around a number
  // are accepted, but only one leading sign.
  const Case cases[] = {
      {"40,12,3000", true, 40, 12, 3000},
      {" 40 , 12 , 3000 ", true, 40, 12, 3000},
      {"+40,-12,+3000", true, 40, -12, 3000},
      {"40,12,++3000", false, 0, 0, 0},
      {"40,12", false, 0, 0, 0},
      {"1,2,x,3", true, 1, 2, 3},
      {"nan,1,2", false, 0, 0, 0},
      {"inf,1,2,3", true, 1, 2, 3},
      {"1,2,3,4", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OrbitCam cam;
    EXPECT_EQ(apply_start(cam, c.value), c.applied) << c.value;
    if (c.applied) {
      EXPECT_NEAR(cam.lat, c.lat_deg * DEG, 1e-15) << c.value;
      EXPECT_NEAR(cam.lon, c.lon_deg * DEG, 1e-15) << c.value;
      // The distance is taken as given, not raised to MIN_TARGET_DISTANCE: "1,2,x,3" yields 3.
      // Setting the target as well leaves no zoom to ease.
      EXPECT_EQ(cam.distance, c.distance);
      EXPECT_EQ(cam.target_distance, c.distance);
    } else {
      // Comparing the whole camera also catches a refused value that was applied in part.
      EXPECT_EQ(cam, OrbitCam{}) << c.value;
    }
  }
}

TEST(OrbitFocus, DirectionToFocus) {
  // The pole's latitude of 90° is clamped to 85°, and its undefined longitude comes out as 0.
  auto up = focus_of({0, 1, 0});
  ASSERT_TRUE(up);
  EXPECT_DOUBLE_EQ(up->lat, MAX_LAT);
  EXPECT_DOUBLE_EQ(up->lon, 0.0);
  // A length of 3 shows that the direction need not be normalised.
  auto east = focus_of({3, 0, 0});
  ASSERT_TRUE(east);
  EXPECT_DOUBLE_EQ(east->lat, 0.0);
  EXPECT_DOUBLE_EQ(east->lon, std::numbers::pi / 2);
  EXPECT_FALSE(focus_of({0, 0, 0}));
  EXPECT_FALSE(focus_of({NAN, 0, 1}));
}

// A frame without input, with the world active and no height_at, so the ground clearance stays out
// of the way unless a test sets it.
OrbitFrame frame(double dt = 0.1) {
  OrbitFrame f;
  f.dt = dt;
  return f;
}

TEST(OrbitStep, PanStopsAtTheLatitudeLimitAndWrapsLongitude) {
  OrbitCam cam;
  OrbitFrame f = frame();
  f.drag_pan = {0.0f, 100000.0f};
  orbit_step(cam, f);
  EXPECT_DOUBLE_EQ(cam.lat, MAX_LAT);

  OrbitCam east;
  east.lat = 0.0;
  east.lon = std::numbers::pi - 0.01;
  OrbitFrame g = frame();
  g.drag_pan = {-100.0f, 0.0f};  // dragging left moves the focus east
  orbit_step(east, g);
  // Starting 0.01 short of +π, the eastward step crosses the seam and must come out just above -π.
  EXPECT_LT(east.lon, -std::numbers::pi + 0.5);
  EXPECT_GE(east.lon, -std::numbers::pi);
}

TEST(OrbitStep, EastWestPanIsBoundedNearThePole) {
  OrbitCam equator, polar;
  equator.lat = 0.0;
  polar.lat = MAX_LAT;
  OrbitFrame f = frame();
  f.drag_pan = {-10.0f, 0.0f};
  const double lon0 = equator.lon;
  orbit_step(equator, f);
  orbit_step(polar, f);
  const double eq_step = equator.lon - lon0, polar_step = polar.lon - lon0;
  // The eastward step grows as the parallels shrink, but the divisor has a floor of 0.15. At 85°
  // the cosine is 0.087, which would give a ratio of 11.5; the floor holds it to 6.67.
  EXPECT_NEAR(polar_step / eq_step, 1.0 / 0.15, 1e-9);
}

TEST(OrbitStep, ModalBlocksInputButZoomStillEases) {
  OrbitCam cam;
  cam.target_distance = 1000.0;
  OrbitFrame f = frame();
  f.modal = true;
  f.zoom_steps = 3.0f;
  f.drag_pan = {50.0f, 50.0f};
  const double lat = cam.lat;
  orbit_step(cam, f);
  // The three zoom steps are ignored, yet the distance still moves towards the target set before
  // the modal opened.
  EXPECT_EQ(cam.target_distance, 1000.0);
  EXPECT_EQ(cam.lat, lat);
  EXPECT_LT(cam.distance, 20000.0);
  EXPECT_GT(cam.distance, 1000.0);
}

TEST(OrbitStep, WheelZoomAndImmediateSmoothing) {
  OrbitCam cam;
  OrbitFrame f = frame();
  f.zoom_steps = 1.0f;
  f.zoom_smoothing = 0.0f;
  orbit_step(cam, f);
  // One step scales the target by exp(-0.12): 20000 becomes about 17738. With smoothing 0 the
  // distance arrives in the same frame.
  EXPECT_NEAR(cam.target_distance, 20000.0 * std::exp(-0.12), 1e-9);
  EXPECT_EQ(cam.distance, cam.target_distance);
  EXPECT_FALSE(cam.zoom_anchor);
  EXPECT_FALSE(cam.anchor_cursor);
  // The target stays in [18, 26000].
  f.zoom_steps = -1000.0f;
  orbit_step(cam, f);
  EXPECT_EQ(cam.target_distance, MAX_TARGET_DISTANCE);
}

TEST(OrbitStep, ZoomInMovesTheFocusTowardsTheAnchor) {
  OrbitCam cam;
  cam.lat = 0.0;
  cam.lon = 0.0;
  cam.distance = cam.target_distance = 5000.0;
  OrbitFrame f = frame(0.05);
  f.zoom_steps = 2.0f;
  f.pointer = glm::vec2(700.0f, 300.0f);
  // A ray from the camera towards a point east of the focus.
  const glm::dvec3 pos = camera_position(cam);
  const glm::dvec3 target = direction_of(0.0, 0.05) * PLANET_RADIUS;
  f.pointer_ray = engine::render::Ray{glm::vec3(pos), glm::vec3(glm::normalize(target - pos))};
  orbit_step(cam, f);
  ASSERT_TRUE(cam.zoom_anchor);
  // The ray meets the sphere at longitude 0.05, whose direction has x = sin(0.05). The tolerance
  // allows for the ray's 32-bit floats.
  EXPECT_NEAR(cam.zoom_anchor->x, std::sin(0.05), 1e-4);
  EXPECT_GT(cam.lon, 0.0);
  const glm::dvec3 anchor = *cam.zoom_anchor;
  // A pointer within 2 pixels keeps the anchor; further away takes a new one.
  f.pointer = glm::vec2(701.0f, 301.0f);
  // Without a ray no new anchor can be found, so one that survives the 1.4 pixel move must be the
  // old one.
  f.pointer_ray.reset();
  orbit_step(cam, f);
  ASSERT_TRUE(cam.zoom_anchor);
  EXPECT_EQ(*cam.zoom_anchor, anchor);
  f.pointer = glm::vec2(710.0f, 300.0f);
  orbit_step(cam, f);
  EXPECT_FALSE(cam.zoom_anchor);  // no ray this time: no hit
}

TEST(OrbitStep, GroundClearanceUndoesTheWholeFrame) {
  OrbitCam cam;
  cam.distance = cam.target_distance = 40.0;
  OrbitFrame f = frame();
  // Twenty steps would take 40 to 3.6, which the limit raises to 18. At the full 55° tilt that is
  // only about 10.3 units above sea level, too low over terrain 10 high.
  f.zoom_steps = 20.0f;
  f.zoom_smoothing = 0.0f;
  f.drag_pan = {10.0f, 0.0f};
  f.height_at = [](const glm::dvec3&) { return std::optional<double>(10.0); };
  const OrbitCam before = cam;
  orbit_step(cam, f);
  // Target, distance and pan all have to return, not just the zoom.
  EXPECT_EQ(cam, before);
  // Already below the ground: the frame stands, so the player can move out.
  OrbitCam low;
  low.distance = low.target_distance = 20.0;
  f.zoom_steps = -5.0f;
  orbit_step(low, f);
  EXPECT_GT(low.distance, 20.0);
  // Nothing loaded: the ground is sea level + 6.
  OrbitCam sea;
  // At 10 units and 55° the camera is about 5.7 up, already under the 6 limit, so the frame is not
  // undone. The step's target of 8.9 is raised to 18, which lifts the camera clear.
  sea.distance = sea.target_distance = 10.0;
  OrbitFrame g = frame();
  g.height_at = [](const glm::dvec3&) { return std::optional<double>(); };
  g.zoom_steps = 1.0f;
  g.zoom_smoothing = 0.0f;
  orbit_step(sea, g);
  EXPECT_EQ(sea.distance, 18.0);
}

}  // namespace
}  // namespace camera
