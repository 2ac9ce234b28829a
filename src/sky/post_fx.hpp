#pragma once
// The atmosphere pass: shafts of light from the sun and the warm glow of a
// low sun drawn over the camera's HDR picture, one full-screen pass after
// the transparent objects and before bloom, driven by the graphics
// settings' `god_rays` level.
//
// Every decision that hides the effect (the setting off, the sun behind the
// planet, behind the camera or off the screen) is taken here on the
// processor, so in those frames the pass does not run at all; the camera's
// `camera::AtmosphereFx` carries the rest to the pass, which reads it from
// the camera it draws.

#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "camera/atmosphere_fx.hpp"
#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/settings.hpp"
#include "sky/weather.hpp"

namespace sky::post_fx {

using camera::AtmosphereFx;

// The square of the radius of the sphere that hides the sun (12,703.77,
// inside the planet, so the sun sets behind the terrain's silhouette rather
// than a little above it).
inline constexpr float SHADOW_RADIUS2 = 161385856.0f;
// Below this intensity nothing is drawn.
inline constexpr float MIN_INTENSITY = 0.0001f;

// The shafts' strength k of a `god_rays` level: 0, 0, 0.5, 0.75, 1 (above 4
// as 4).
float god_ray_strength(std::uint8_t level);

// What one frame's value is made of.
struct AtmosphereInputs {
  glm::mat4 world_from_view{1.0f};  // the camera's world transform
  glm::mat4 clip_from_view{1.0f};   // its projection at the picture's aspect
  double seconds = 0.0;             // the game clock
  double lat = 0.0, lon = 0.0;      // the orbited point (radians)
  float intensity = 0.0f;           // the weather at the camera
  glm::vec3 sun_color{1.0f};        // the weather look's
  std::uint8_t god_rays = 0;
};

// The value for this frame from the last one: with the shafts off, or the
// sun hidden, behind or off screen, `sun` is zero and the rest kept (with the
// setting off), or all written anew otherwise.
AtmosphereFx atmosphere_fx(const AtmosphereInputs& in, const AtmosphereFx& last);

// Every frame after the clock: the single camera's value, from its
// transform and projection at the primary window's (or its viewport's)
// aspect; nothing with no camera or several.
void update_atmosphere_fx(
    engine::Query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                  const engine::render::PerspectiveProjection*>
        cameras,
    engine::Query<engine::Mut<AtmosphereFx>> values,
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    engine::Res<game::GameClock> clock, engine::Res<camera::OrbitCam> cam, engine::Res<weather::Weather> weather,
    engine::Res<net::Settings> settings);

// The pass over a view whose camera has an `AtmosphereFx` with some
// intensity and an HDR picture; every other view passes unchanged.
std::shared_ptr<engine::render::RenderPass> atmosphere_pass();

// The update system and the pass, between the transparent objects and bloom.
struct PostFxPlugin {
  void build(engine::App& app);
};

}  // namespace sky::post_fx
