// Frames at 1280x720 on whatever GL the machine has (Mesa's llvmpipe in CI)
// with 20 GPU emitters in view, the five effects in turn, against the same
// app and view with none ("empty"). "steady" warms the emitters up to their
// live counts at their own rates; "full rings" emits enough to keep every
// ring of 2048 particles alive, the most an instance can draw.
//
// "floor" is the empty app plus the least drawing of the full rings' fill:
// the same particles (stepped on the processor with the same random numbers)
// as camera-facing quads of the same sizes, one vertex buffer made once, a
// constant-colour shader blending them at full resolution. It is what the
// rasteriser charges for covering those pixels at all; (floor − empty) over
// empty says how far below the full rings' frame the fill alone lies.
// "floor_points" is the same with the primitive the effects draw: one point
// per particle, its window position and size worked out once on the
// processor, covering the square around the quad on screen.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "composite/gpu_effects.hpp"
#include "composite/plugin.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace {

using namespace std::chrono_literals;
using namespace game::composite;
namespace effects = engine::effects;

enum class Load { Empty, Steady, FullRings, Floor, FloorPoints };

constexpr int kEmitters = 20;
const glm::vec3 kEye{0.0f, 2.0f, 9.0f};

glm::vec3 emitter_at(int i) {
  return {static_cast<float>(i % 5) * 1.6f - 3.2f, 0.0f, static_cast<float>(i / 5) * -1.5f};
}

// A ring's worth per shortest life keeps every slot alive.
void fill_rings(effects::EffectAsset& a) { a.rate = static_cast<float>(a.capacity) / a.spawn.lifetime_min; }

// The full rings' particles after the warm-up as quads facing the eye, as
// the effects' vertex shader turns them: four corners each, counter-clockwise.
std::vector<std::array<glm::vec3, 4>> full_ring_quads() {
  std::vector<std::array<glm::vec3, 4>> out;
  for (int i = 0; i < kEmitters; ++i) {
    effects::EffectAsset a = gpu_effect(static_cast<std::size_t>(i % 5));
    fill_rings(a);
    effects::CpuParticleRing ring(a.capacity);
    for (int f = 0; f < 120; ++f) ring.step(a, emitter_at(i), 0.033f);
    for (const effects::ParticleState& p : ring.read()) {
      if (!p.alive()) continue;
      const float size = a.render.size.sample(p.age / p.lifetime);
      const glm::vec3 normal = glm::normalize(kEye - p.position);
      const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), normal));
      const glm::vec3 up = glm::cross(normal, right);
      const glm::vec3 r = 0.5f * size * right, u = 0.5f * size * up;
      out.push_back({p.position - r - u, p.position + r - u, p.position + r + u, p.position - r + u});
    }
  }
  return out;
}

class FloorPass final : public engine::render::RenderPass {
 public:
  explicit FloorPass(bool points) : points_(points) {}

  kelvo::Result<void> init(engine::render::Renderer&) override {
    auto program = engine::render::link_program(points_ ? R"(#version 450 core
layout(location = 0) in vec4 a_clip;
layout(location = 1) in float a_size;
void main() { gl_Position = a_clip; gl_PointSize = a_size; }
)"
                                                        : R"(#version 450 core
layout(location = 0) in vec3 a_position;
layout(location = 0) uniform mat4 u_clip_from_world;
void main() { gl_Position = u_clip_from_world * vec4(a_position, 1.0); }
)",
                                                R"(#version 450 core
out vec4 o_color;
void main() { o_color = vec4(0.06, 0.06, 0.07, 0.1); }
)",
                                                "fill floor");
    if (!program) return std::unexpected(program.error());
    program_ = std::move(*program);
    quads_ = full_ring_quads();
    vao_ = engine::render::make_vertex_array();
    return {};
  }

  void run(engine::render::ViewContext& view) override {
    const glm::mat4 clip = view.camera.clip_from_world();
    if (vertices_ == 0) build(clip, view.size);
    view.bind_scene();
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program_.id());
    glUniformMatrix4fv(0, 1, GL_FALSE, &clip[0][0]);
    glBindVertexArray(vao_.id());
    if (points_) {
      glEnable(GL_PROGRAM_POINT_SIZE);
      glDrawArrays(GL_POINTS, 0, vertices_);
      glDisable(GL_PROGRAM_POINT_SIZE);
    } else {
      glDrawArrays(GL_TRIANGLES, 0, vertices_);
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }

 private:
  // Once, for the view's fixed camera: two triangles per quad, or one point
  // at the centre of the quad's bounding square on screen with that side.
  void build(const glm::mat4& clip, glm::ivec2 size) {
    struct Point {
      glm::vec4 clip;
      float size;
    };
    std::vector<glm::vec3> triangles;
    std::vector<Point> points;
    for (const auto& c : quads_) {
      if (!points_) {
        triangles.insert(triangles.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
        continue;
      }
      glm::vec2 lo(1e30f), hi(-1e30f);
      for (const glm::vec3& corner : c) {
        const glm::vec4 k = clip * glm::vec4(corner, 1.0f);
        const glm::vec2 px = (glm::vec2(k) / k.w * 0.5f + 0.5f) * glm::vec2(size);
        lo = glm::min(lo, px);
        hi = glm::max(hi, px);
      }
      const glm::vec4 k = clip * glm::vec4(0.25f * (c[0] + c[1] + c[2] + c[3]), 1.0f);
      const glm::vec2 ndc = (lo + hi) / glm::vec2(size) - 1.0f;
      points.push_back({{ndc * k.w, k.z, k.w}, std::max(hi.x - lo.x, hi.y - lo.y)});
    }
    if (points_) {
      vertices_ = static_cast<GLsizei>(points.size());
      buffer_ = engine::render::make_buffer(points.data(), points.size() * sizeof(Point), 0);
      glVertexArrayVertexBuffer(vao_.id(), 0, buffer_.id(), 0, sizeof(Point));
      glEnableVertexArrayAttrib(vao_.id(), 0);
      glVertexArrayAttribFormat(vao_.id(), 0, 4, GL_FLOAT, GL_FALSE, offsetof(Point, clip));
      glVertexArrayAttribBinding(vao_.id(), 0, 0);
      glEnableVertexArrayAttrib(vao_.id(), 1);
      glVertexArrayAttribFormat(vao_.id(), 1, 1, GL_FLOAT, GL_FALSE, offsetof(Point, size));
      glVertexArrayAttribBinding(vao_.id(), 1, 0);
    } else {
      vertices_ = static_cast<GLsizei>(triangles.size());
      buffer_ = engine::render::make_buffer(triangles.data(), triangles.size() * sizeof(glm::vec3), 0);
      glVertexArrayVertexBuffer(vao_.id(), 0, buffer_.id(), 0, sizeof(glm::vec3));
      glEnableVertexArrayAttrib(vao_.id(), 0);
      glVertexArrayAttribFormat(vao_.id(), 0, 3, GL_FLOAT, GL_FALSE, 0);
      glVertexArrayAttribBinding(vao_.id(), 0, 0);
    }
  }

  bool points_;
  std::vector<std::array<glm::vec3, 4>> quads_;
  engine::render::GlProgram program_;
  engine::render::GlBuffer buffer_;
  engine::render::GlVertexArray vao_;
  GLsizei vertices_ = 0;
};

void frames(benchmark::State& state, Load load) {
  engine::App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {1280, 720}});
  app.add_plugins(CompositePlugin{});
  if (load == Load::Floor || load == Load::FloorPoints) {
    engine::render::add_render_pass(app, "fill-floor", std::make_shared<FloorPass>(load == Load::FloorPoints))
        .after(engine::render::CorePass::Transparent)
        .before(engine::render::CorePass::Bloom);
  }
  engine::World& w = app.world();
  w.spawn(engine::Transform::from_translation(kEye).looking_at({0, 1.0f, 0}, {0, 1, 0}), engine::GlobalTransform{},
          engine::render::Camera3d{});
  app.update(16ms);  // start-up: the effect assets
  if (load == Load::FullRings) {
    auto& store = *w.resource_mut<engine::Assets<effects::EffectAsset>>();
    for (const auto& [key, handle] : w.resource<GpuEffects>()->effects) fill_rings(*store.get_mut(handle));
  }
  if (load == Load::Steady || load == Load::FullRings) {
    for (int i = 0; i < kEmitters; ++i) {
      const auto t = engine::Transform::from_translation(emitter_at(i));
      w.spawn(t, engine::GlobalTransform(t), CompositeEmitter{std::string(GPU_EFFECT_KEYS[i % 5]), {1, 1, 1, 1}, 1});
    }
  }
  for (int i = 0; i < 120; ++i) app.update(33ms);  // live counts settle
  for (auto _ : state) {
    app.update(16ms);
    glFinish();  // offscreen swaps do not force rendering
  }
  const auto* counts = w.resource<effects::EffectsDiagnostics>()->last.get();
  state.counters["drawn"] = counts->drawn;
  state.counters["simulated"] = counts->simulated;
  state.counters["quads"] = counts->quads;
}

BENCHMARK_CAPTURE(frames, empty, Load::Empty)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(frames, steady, Load::Steady)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(frames, full_rings, Load::FullRings)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(frames, floor, Load::Floor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(frames, floor_points, Load::FloorPoints)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
