/*
 * Scatters the streaks once into a mesh, from a generator with a fixed seed, so each build gives
 * the same rain. After that, each frame only moves and shows or hides the entity and packs two
 * small vectors for its material.
 */
#include "sky/rain.hpp"

#include <cmath>

#include "kelvo/base/mix.hpp"

namespace sky::rain {

std::uint64_t Drops::next() {
  state_ = kelvo::splitmix(state_);
  return state_;
}

float Drops::unit() { return static_cast<float>(kelvo::unit_f64(next())); }

engine::render::Mesh rain_mesh() {
  engine::render::Mesh m;
  m.positions.reserve(4 * STREAKS);
  m.uv0.reserve(4 * STREAKS);
  std::vector<std::uint32_t> indices;
  indices.reserve(6 * STREAKS);
  Drops drops;
  for (std::uint32_t i = 0; i < STREAKS; ++i) {
    // Three statements fix the order of the draws; as constructor arguments their order would be
    // unspecified.
    glm::vec3 c;
    c.x = (drops.unit() - 0.5f) * CUBE_SIDE;
    c.y = (drops.unit() - 0.5f) * CUBE_SIDE;
    c.z = (drops.unit() - 0.5f) * CUBE_SIDE;
    for (const glm::vec2 corner : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(1, 1), glm::vec2(0, 1)}) {
      m.positions.push_back(c);
      m.uv0.push_back(corner);
    }
    // Quad 2 owns vertices 8 to 11: triangles 8, 9, 10 and 8, 10, 11.
    const std::uint32_t b = 4 * i;
    indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  m.indices = std::move(indices);
  return m;
}

glm::vec4 rain_block(const weather::WeatherLook& look) { return {look.rain, look.wind, FALL_SPEED, STREAK_LENGTH}; }

glm::vec4 wind_block(const glm::vec3& d) {
  const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A zero vector gives infinity, an overflowing length 0, a NaN stays NaN: all end as no wind.
  if (!(std::isfinite(inv) && inv > 0.0f)) return glm::vec4(0.0f);
  return {d.x * inv, d.y * inv, d.z * inv, 0.0f};
}

bool rain_visible(bool setting, float look_rain, double altitude) {
  return setting && look_rain > MIN_RAIN && altitude < MAX_ALTITUDE;
}

void follow_rain(engine::Res<camera::OrbitCam> cam, engine::Res<net::Settings> settings,
                 engine::Res<weather::Weather> weather,
                 engine::Query<engine::Mut<engine::Transform>, engine::Mut<engine::Visibility>, engine::With<RainRig>>
                     rigs) {
  const glm::vec3 eye(camera::camera_position(*cam));
  const bool show = rain_visible(settings->graphics.rain, weather->look.rain, cam->distance);
  const engine::Visibility want = show ? engine::Visibility::Visible : engine::Visibility::Hidden;
  for (auto [transform, visibility] : rigs) {
    // Moved even while hidden, so the rain is already around the eye when it appears.
    transform->translation = eye;
    visibility.set_if_neq(want);
  }
}

}  // namespace sky::rain
