#include "sky/post_fx.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "sky/clock.hpp"

namespace sky::post_fx {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::post_fx");

namespace render = engine::render;

float smoothstep01(float r) { return r * r * (3.0f - 2.0f * r); }

// The GL point the pass binds its 48-byte block at.
constexpr GLuint FX_BLOCK = 2;

class AtmospherePass final : public render::RenderPass {
 public:
  kelvo::Result<void> init(render::Renderer& r) override {
    auto p = r.program("engine/fullscreen.vert", "atmosphere_fx.frag");
    if (!p) return std::unexpected(p.error());
    program_ = *p;
    renderer_ = &r;
    // Linear, clamped at the edges (the scene colour has one level).
    sampler_ = render::make_sampler();
    glSamplerParameteri(sampler_.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
      glSamplerParameteri(sampler_.id(), axis, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(sampler_.id(), GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler_.id(), GL_TEXTURE_MAX_LOD, 32.0f);
    block_ = render::make_buffer(nullptr, sizeof(AtmosphereFx));
    return {};
  }

  void run(render::ViewContext& view) override {
    const engine::World* world = view.frame.world;
    if (!world || !view.desc.camera_entity) return;
    const AtmosphereFx* fx = world->get<AtmosphereFx>(*view.desc.camera_entity);
    // The processor has already decided: no intensity, no pass. The shafts
    // need the scene's HDR colour (the sun's disc far above 1).
    if (!fx || !(fx->sun.z >= MIN_INTENSITY) || !view.desc.hdr) return;
    glNamedBufferSubData(block_.id(), 0, sizeof(AtmosphereFx), fx);
    const render::ViewContext::PostProcess pp = view.post_process();
    glUseProgram(program_);
    glBindTextureUnit(0, pp.source);
    glBindSampler(0, sampler_.id());
    glBindBufferBase(GL_UNIFORM_BUFFER, FX_BLOCK, block_.id());
    renderer_->draw_fullscreen_triangle();
    glBindSampler(0, 0);
  }

 private:
  GLuint program_ = 0;
  render::Renderer* renderer_ = nullptr;
  render::GlSampler sampler_;
  render::GlBuffer block_;
};

}  // namespace

float god_ray_strength(std::uint8_t level) {
  return std::array{0.0f, 0.0f, 0.5f, 0.75f, 1.0f}[std::min<std::uint8_t>(level, 4)];
}

AtmosphereFx atmosphere_fx(const AtmosphereInputs& in, const AtmosphereFx& last) {
  AtmosphereFx out = last;
  const float k = god_ray_strength(in.god_rays);
  out.sun = glm::vec4(0.0f);
  if (!(k > 0.0f)) return out;

  const glm::vec3 s = sun::sun_direction(in.seconds);
  const glm::vec3 c(in.world_from_view[3]);
  // The planet in the way: the ray towards the sun meets the shadow sphere
  // more than half a unit ahead.
  const float b = glm::dot(c, s);
  const float cc = glm::dot(c, c) - SHADOW_RADIUS2;
  const float d = b * b - cc;
  if (d >= 0.0f && -b - std::sqrt(d) > 0.5f) return out;

  const glm::vec3 forward = -glm::normalize(glm::vec3(in.world_from_view[2]));
  const float cv = glm::dot(forward, s);
  if (!(cv >= 0.08f)) return out;

  // A point far along the sun's direction, on the screen.
  const glm::vec4 p(c + 1'000'000.0f * s, 1.0f);
  const glm::vec4 clip = in.clip_from_view * (glm::inverse(in.world_from_view) * p);
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  if (std::isnan(ndc.x) || std::isnan(ndc.y) || std::isnan(ndc.z)) return out;
  const float u = 0.5f * ndc.x + 0.5f;
  const float v = 0.5f - 0.5f * ndc.y;
  if (!(u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f)) return out;

  const glm::vec3 ground(static_cast<float>(std::sin(in.lon) * std::cos(in.lat)), static_cast<float>(std::sin(in.lat)),
                         static_cast<float>(std::cos(in.lon) * std::cos(in.lat)));
  const float e = sun::sun_elevation(in.seconds, ground);
  const float r1 = std::clamp((e + 0.12f) / 0.14f, 0.0f, 1.0f);
  const float r2 = std::clamp((e + 0.06f) / 0.20f, 0.0f, 1.0f);
  const float s1 = smoothstep01(r1), s2 = smoothstep01(r2);
  const float glow = std::exp(-(e / 0.22f) * (e / 0.22f)) * s1;
  const float wa = std::min(1.0f, std::max(0.05f, 1.0f - 0.92f * in.intensity));
  const float fe = std::min(std::clamp(std::min(u, 1.0f - u) / 0.08f, 0.0f, 1.0f),
                            std::clamp(std::min(v, 1.0f - v) / 0.08f, 0.0f, 1.0f));
  const float intensity = std::clamp(wa * std::max(s2, 0.08f) * std::pow(std::min(cv, 1.0f), 0.55f) * fe, 0.0f, 1.0f);

  const float a = 1.0f - 0.75f * glow;
  const float m = std::max(s2, 0.12f);
  out.sun = glm::vec4(u, v, intensity, 0.0f);
  out.tint = glm::vec4(m * (a * in.sun_color.x + 0.75f * glow), m * (a * in.sun_color.y + 0.4125f * glow),
                       m * (a * in.sun_color.z + 0.1875f * glow), 0.5f * (1.0f + 0.85f * glow));
  out.shape = glm::vec4(0.52f * (1.0f + 1.1f * glow), 2.2f, 0.95f, k);
  return out;
}

void update_atmosphere_fx(
    engine::Query<const engine::render::Camera3d&, const engine::GlobalTransform&,
                  const engine::render::PerspectiveProjection*>
        cameras,
    engine::Query<engine::Mut<AtmosphereFx>> values,
    engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows,
    engine::Res<game::GameClock> clock, engine::Res<camera::OrbitCam> cam, engine::Res<weather::Weather> weather,
    engine::Res<net::Settings> settings) {
  const auto one = cameras.single();
  const auto value = values.single();
  if (!one || !value) return;
  const auto& [camera, transform, projection] = *one;
  render::PerspectiveProjection p = projection ? *projection : render::PerspectiveProjection{};
  if (camera.viewport && camera.viewport->size.y > 0) {
    p.aspect = static_cast<float>(camera.viewport->size.x) / static_cast<float>(camera.viewport->size.y);
  } else if (const auto* w = windows.single(); w && w->resolution.y > 0) {
    p.aspect = static_cast<float>(w->resolution.x) / static_cast<float>(w->resolution.y);
  }
  AtmosphereInputs in;
  in.world_from_view = transform.matrix;
  in.clip_from_view = render::perspective_reversed_z(p);
  in.seconds = clock->time;
  in.lat = cam->lat;
  in.lon = cam->lon;
  in.intensity = weather->intensity;
  in.sun_color = weather->look.sun_color;
  in.god_rays = settings->graphics.god_rays;
  auto fx = *value;
  fx.set_if_neq(atmosphere_fx(in, fx.read()));
}

std::shared_ptr<render::RenderPass> atmosphere_pass() { return std::make_shared<AtmospherePass>(); }

void PostFxPlugin::build(engine::App& app) {
  app.init_resource<weather::Weather>();
  app.init_resource<game::GameClock>();
  app.add_systems(engine::Update, engine::system<update_atmosphere_fx>().after(ClockSystems::Advance));
  render::add_render_pass(app, "atmosphere_fx", atmosphere_pass())
      .after(render::CorePass::Transparent)
      .before(render::CorePass::Bloom);
}

}  // namespace sky::post_fx
