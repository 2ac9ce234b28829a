#include "camera/plugin.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace camera {

namespace {

engine::Transform camera_transform(const OrbitCam& cam) {
  const CamBasis b = basis(cam);
  engine::Transform t;
  t.translation = glm::vec3(camera_position(cam, b));
  t.rotation = look_to(glm::vec3(b.forward), glm::vec3(b.up));
  return t;
}

constinit kelvo::log::Logger logger("kelvo_game::plugins::camera");

float linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

engine::render::BloomSettings game_bloom() {
  engine::render::BloomSettings bloom;
  bloom.intensity = 0.22f;
  bloom.low_frequency_boost = 0.4f;
  bloom.low_frequency_boost_curvature = 0.9f;
  bloom.high_pass_frequency = 0.85f;
  bloom.prefilter_threshold = 1.8f;
  bloom.prefilter_threshold_softness = 0.7f;
  bloom.additive = true;
  bloom.max_mip_dimension = 512;
  bloom.scale = {1.0f, 1.0f};
  return bloom;
}

glm::vec4 srgb_to_linear(const glm::vec4& c) { return {linear(c.x), linear(c.y), linear(c.z), c.w}; }

std::string rest_line(const OrbitCam& cam) {
  return fmt::format("vista ferma: lat {:.7f}°, lon {:.7f}°, a {:.1f} unità", cam.lat * 180.0 / M_PI,
                     cam.lon * 180.0 / M_PI, cam.distance);
}

void spawn_camera(engine::Res<OrbitCam> cam, std::optional<engine::Res<ClearColor>> clear, engine::Commands commands) {
  using namespace engine::render;
  Camera3d camera;
  if (clear) camera.clear_color = srgb_to_linear((*clear)->srgb);
  PerspectiveProjection projection;
  projection.near = 1.0f;  // the camera comes within 18 units of the ground
  projection.far = 0.0f;   // infinite: the sky reaches far beyond the planet
  commands.spawn(camera_transform(*cam), engine::GlobalTransform{}, camera, projection, Exposure{GAME_EV100}, Hdr{},
                 game_bloom(), AtmosphereFx{}, engine::Name("orbit camera"));
}

void orbit_input(engine::ResMut<OrbitCam> cam, engine::Res<input::InputState> input, engine::Res<net::Settings> settings,
                 engine::Res<engine::Time> time, std::optional<engine::Res<game::UiModal>> modal,
                 std::optional<engine::Res<engine::State<game::AppState>>> state,
                 std::optional<engine::Res<GroundProbe>> ground,
                 std::optional<engine::Res<game::buildings::PlacementMode>> placing,
                 std::optional<engine::Res<game::placement::GhostState>> founding,
                 std::optional<engine::Res<input::pad_nav::PadRadius>> pad_radius, PointerWindows windows,
                 PointerCameras cameras) {
  OrbitFrame f;
  f.dt = time->delta_secs_f64();
  f.modal = modal && (*modal)->open;
  const std::optional<glm::vec2> size = window_size(windows);
  if (size && size->y > 0.0f) f.screen_height = size->y;
  f.world = !state || game::in_world((*state)->current);
  // While the pad's selection circle is open the stick sizes the circle
  // instead of panning. While a building is placed its rotation keys turn
  // the ghost, not the camera, and so do they while the capital's town-hall
  // ghost stands under the pointer.
  f.stick_pan_allowed = f.world && !(pad_radius && (*pad_radius)->active);
  f.key_rotate_allowed = f.world && !placing && !founding;
  f.zoom = input->zoom;
  f.zoom_steps = input->zoom_steps;
  f.pan = input->pan;
  f.drag_pan = input->drag_pan;
  f.drag_orbit = input->drag_orbit;
  f.rotate = input->rotate;
  f.pointer = input->pointer;
  f.zoom_smoothing = settings->controls.zoom_smoothing;
  if (f.pointer && size) f.pointer_ray = first_camera_ray(*f.pointer, *size, cameras);
  if (ground && (*ground)->height_at) f.height_at = (*ground)->height_at;
  const OrbitCam before = cam.read();
  // Written every frame: the transform follows the change mark.
  orbit_step(*cam, f);
  // Where a zoom comes to rest, for whoever follows the view without seeing
  // it; a slow frame can take a zoom from its start to rest at once.
  const OrbitCam& after = cam.read();
  if (after.distance == after.target_distance &&
      (before.distance != before.target_distance || before.target_distance != after.target_distance))
    logger->info("{}", rest_line(after));
}

void apply_camera_transform(engine::Res<OrbitCam> cam,
                            engine::Query<engine::Mut<engine::Transform>, engine::With<engine::render::Camera3d>> cameras) {
  if (!cam.is_changed()) return;
  const engine::Transform t = camera_transform(*cam);
  for (auto transform : cameras) *transform = t;
}

void OrbitCameraPlugin::build(engine::App& app) {
  OrbitCam cam;
  if (auto start = kelvo::env_var("KELVO_START"); start && apply_start(cam, *start)) app.insert_resource(FixedStart{});
  app.insert_resource(cam);
  app.add_systems(engine::Startup, engine::system<spawn_camera>().in_set(CameraSystems::Spawn));
  app.add_systems(engine::Update, engine::chain<orbit_input, apply_camera_transform>().in_set(CameraSystems::Orbit));
}

}  // namespace camera
