// What temporal anti-aliasing and ambient occlusion cost at 1280x720 on
// whatever GL the machine has (Mesa's llvmpipe in CI), counted in full-screen
// copies measured in the same run: a village of a few hundred houses on a
// ground under a shadowing sun, a few dozen of the houses moving (their
// motion vectors are drawn), seen by a still camera (what a player mostly
// looks at, and where the history settles) or by one that circles slowly
// (every pixel's history reprojected). Frames of each setting are drawn in
// turns, so load on the machine falls on all alike:
//
//   fxaa       the frame with FXAA (the baseline of both effects)
//   copy       the same with four more full-screen copies of the scene colour
//   taa        temporal anti-aliasing instead of FXAA (jitter, motion vectors,
//              the resolve)
//   ssao       FXAA with ambient occlusion at the medium level (normal
//              prepass, occlusion at half resolution, blur, the materials'
//              lookup)
//   floor_fxaa the fxaa frame drawn by a second renderer, whose resolve and
//              occlusion are the least ones of their kind (the floors'
//              baseline):
//   taa_floor  the taa frame drawn by it: the resolve does the reads a
//              clamped one cannot do without (the pixel's 3 x 3
//              neighbourhood, which the four pixels of a 2 x 2 quad read
//              as its 4 x 4 texels, four each; the history once, bilinear
//              where it is reprojected; the depth and the motion where they
//              are used) and its one write, with none of its arithmetic
//              (where a still camera's picture has settled the engine's
//              resolve needs no neighbourhood, so it may go below this)
//   ssao_floor the ssao frame drawn by it: the occlusion only reads the pixel
//              and its samples where the real one does
//   sharp_fxaa the fxaa frame drawn by a third renderer, whose resolve is the
//              least one that keeps a moving picture as sharp as the engine's
//              (the baseline of the next):
//   taa_sharp  the taa frame drawn by it: taa_floor's reads, but the history
//              through the same five-tap Catmull-Rom filter as the engine's
//              where it is reprojected (one bilinear read blurs a moving
//              picture a little more every frame), and the history clamped to
//              the box of the nine colours around the pixel (in RGB, without
//              the compression and YCoCg of the engine's), blended with
//              their weighted average by the frame's least share; where a
//              still camera's picture may settle (all but the moved items)
//              it blends the history in place with this frame's colour, as
//              if all of it had settled
//   chain_fxaa the fxaa frame drawn by a fourth renderer, whose whole ambient
//              occlusion chain is the least of its kind (its baseline):
//   ssao_chain_floor the ssao frame drawn by it: the prepass writes the
//              interpolated normal as it comes, the occlusion is ssao_floor's
//              (medium's sample count), the blur only reads the pixel and its
//              four 2 x 2 blocks where the real one does and writes their
//              mean, and the materials' lookup is the engine's own
//
// The floors show how far below the real passes this rasteriser lets a
// resolve, an occlusion or a whole occlusion chain of this kind go;
// taa_sharp, how far a resolve that draws what the engine's does could go.
//
// Each frame is timed by the processor time of the whole process (the
// rasteriser's threads added up: the work a frame costs, which another
// program's load on a shared machine leaves alone) and by the wall clock.
// Counters: the median of each setting's processor milliseconds, `copy_ms`
// ((copy − fxaa) / 4), `taa_copies` ((taa − fxaa) / copy), `ssao_copies`
// ((ssao − fxaa) / copy), the floors' `taa_floor_copies` and
// `ssao_floor_copies` alike (against floor_fxaa), `taa_sharp_floor_copies`
// (against sharp_fxaa) and `ssao_chain_floor_copies` (against chain_fxaa); the
// same ratios by the wall clock with `wall_` before their names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/testing/copy_pass.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/bench.hpp"

namespace {

using namespace engine::render;
using Clock = std::chrono::steady_clock;

constexpr glm::ivec2 kSize{1280, 720};

// A copy costs a few milliseconds in frames of a few hundred, which the
// machine's load moves by more than that: the copy setting draws several, and
// one copy is their difference to the baseline shared out.
constexpr int kCopies = 4;

// The least resolves and the least occlusion (see the top), in place of the
// engine's own shaders in the floor renderers. Each takes the uniforms the
// passes set, so that none of them is left unused. The resolves share their
// inputs and where the pixel's surface was in the last frame.
constexpr const char* kTaaFloorInputs = R"(#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D history;
layout(binding = 2) uniform sampler2D scene_depth;
layout(binding = 3) uniform sampler2D motion;
layout(location = 0) uniform mat4 u_previous_from_clip;
layout(location = 1) uniform vec4 u_params;
layout(location = 2) uniform float u_weights[9];
vec2 reprojected(ivec2 p) {
  vec2 uv = v_uv;
#ifdef CAMERA_MOVED
  vec4 before = u_previous_from_clip * vec4(uv * 2.0 - 1.0, texelFetch(scene_depth, p, 0).r, 1.0);
  uv = before.xy / before.w * 0.5 + 0.5;
#endif
#ifdef MOTION_VECTORS
  vec2 moved = texelFetch(motion, p, 0).xy;
  uv -= moved * step(moved.x, 16.0);
#endif
  return uv;
}
)";

constexpr const char* kTaaFloorMain = R"(void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef RESET
  out_color = texelFetch(current, p, 0);
#else
  ivec2 outward = (p & 1) * 2 - 1;
  vec4 sum = texelFetch(current, p, 0) * u_weights[4] + texelFetch(current, p + ivec2(outward.x, 0), 0) * u_weights[3] +
             texelFetch(current, p + ivec2(0, outward.y), 0) * u_weights[1] + texelFetch(current, p + outward, 0) * u_weights[0];
  vec2 uv = reprojected(p);
#if defined(CAMERA_MOVED) || defined(MOTION_VECTORS)
  vec4 old = texture(history, uv);
#else
  vec4 old = texelFetch(history, p, 0);
#endif
  out_color = mix(old, sum, u_params.w);
#endif
}
)";

constexpr const char* kTaaSharpFloorMain = R"(vec4 catmull_rom(vec2 uv) {
  vec2 size = vec2(textureSize(history, 0));
  vec2 pos = uv * size;
  vec2 center = floor(pos - 0.5) + 0.5;
  vec2 f = pos - center;
  vec2 f2 = f * f, f3 = f2 * f;
  vec2 w0 = -0.5 * f3 + f2 - 0.5 * f;
  vec2 w12 = -f3 + 2.0 * f2 + 1.0;
  vec2 w2 = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
  vec2 w3 = 0.5 * f3 - 0.5 * f2;
  vec2 t0 = (center - 1.0) / size, t3 = (center + 2.0) / size, t12 = (center + w2 / w12) / size;
  float w = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
  return (texture(history, vec2(t12.x, t0.y)) * (w12.x * w0.y) + texture(history, vec2(t0.x, t12.y)) * (w0.x * w12.y) +
          texture(history, t12) * (w12.x * w12.y) + texture(history, vec2(t3.x, t12.y)) * (w3.x * w12.y) +
          texture(history, vec2(t12.x, t3.y)) * (w12.x * w3.y)) / w;
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef RESET
  out_color = texelFetch(current, p, 0);
#elif defined(SETTLE)
  out_color = mix(texelFetch(history, p, 0), texelFetch(current, p, 0), u_params.w);
#else
  ivec2 outward = (p & 1) * 2 - 1;
  vec4 own = texelFetch(current, p, 0), x = texelFetch(current, p + ivec2(outward.x, 0), 0);
  vec4 y = texelFetch(current, p + ivec2(0, outward.y), 0), xy = texelFetch(current, p + outward, 0);
  vec2 to_other = vec2(-outward);
  vec4 own_dx = dFdxFine(own), own_dy = dFdyFine(own);
  vec4 in_x = own + to_other.x * own_dx, in_y = own + to_other.y * own_dy;
  vec4 in_xy = in_x + to_other.y * (own_dy + to_other.x * dFdyFine(own_dx));
  vec4 in_x_out_y = y + to_other.x * dFdxFine(y), out_x_in_y = x + to_other.y * dFdyFine(x);
  vec4 sum = own * u_weights[4] + x * u_weights[5] + in_x * u_weights[3] + y * u_weights[7] + in_y * u_weights[1] +
             xy * u_weights[8] + in_x_out_y * u_weights[6] + out_x_in_y * u_weights[2] + in_xy * u_weights[0];
  vec4 lo = min(min(min(own, x), min(in_x, y)), min(min(in_y, xy), min(min(in_x_out_y, out_x_in_y), in_xy)));
  vec4 hi = max(max(max(own, x), max(in_x, y)), max(max(in_y, xy), max(max(in_x_out_y, out_x_in_y), in_xy)));
  vec2 uv = reprojected(p);
#if defined(CAMERA_MOVED) || defined(MOTION_VECTORS)
  vec4 old = catmull_rom(uv);
#else
  vec4 old = texelFetch(history, p, 0);
#endif
  out_color = mix(clamp(old, lo, hi), sum, u_params.w);
#endif
}
)";

constexpr const char* kSsaoFloorShader = R"(#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D prepass_depth;
layout(binding = 1) uniform sampler2D prepass_normal;
layout(location = 0) uniform vec4 u_unproject_scale;
layout(location = 1) uniform vec4 u_unproject_offset;
layout(location = 2) uniform vec4 u_params;
layout(location = 4) uniform vec2 u_texels;
layout(location = 5) uniform vec4 u_kernel[SAMPLES];
layout(location = 5 + SAMPLES) uniform vec4 u_turns[16];
ivec2 size, texel;
vec4 turn;
mat2 rotate;
float reach_px;
float depth_at(vec4 k) {
  ivec2 at = texel + ivec2(round(rotate * k.xy * (reach_px * mix(0.15, 1.0, fract(k.z + turn.z)))));
  return texelFetch(prepass_depth, clamp(at, ivec2(0), size - 1), 0).r;
}
void main() {
  size = textureSize(prepass_depth, 0);
  texel = ivec2(gl_FragCoord.xy);
  float depth = texelFetch(prepass_depth, texel, 0).r;
  vec2 zw = vec2(max(depth, 1e-9)) * u_unproject_scale.zw + u_unproject_offset.zw;
  float far = max(-zw.x / zw.y, 0.0);
  reach_px = (u_params.x + u_params.y * far) / (u_texels.x + u_texels.y * far);
  turn = u_turns[(texel.x & 3) + 4 * (texel.y & 3)];
  rotate = mat2(turn.x, turn.y, -turn.y, turn.x);
  float sum = texelFetch(prepass_normal, texel, 0).z;
  // Spelled out as the engine's own are.
#define SAMPLE(i) sum += depth_at(u_kernel[i]);
  SAMPLE(0) SAMPLE(1) SAMPLE(2) SAMPLE(3)
#if SAMPLES > 4
  SAMPLE(4) SAMPLE(5) SAMPLE(6) SAMPLE(7)
#endif
#if SAMPLES > 8
  SAMPLE(8) SAMPLE(9) SAMPLE(10) SAMPLE(11)
#endif
#if SAMPLES > 12
  SAMPLE(12) SAMPLE(13) SAMPLE(14) SAMPLE(15)
#endif
  out_occlusion = vec2(clamp(1.0 - u_params.w * u_params.z * sum, 0.0, 1.0), depth);
}
)";

// The least blur (see the top) for the whole-chain floor.
constexpr const char* kSsaoBlurFloorShader = R"(#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec2 out_occlusion;
layout(binding = 0) uniform sampler2D raw;
void main() {
  vec2 size = vec2(textureSize(raw, 0));
  vec2 here = texelFetch(raw, ivec2(gl_FragCoord.xy), 0).rg;
  vec2 base = floor(gl_FragCoord.xy);
  float sum = texture(raw, (base - 1.0) / size).r + texture(raw, (base + vec2(1.0, -1.0)) / size).r +
              texture(raw, (base + vec2(-1.0, 1.0)) / size).r + texture(raw, (base + 1.0) / size).r;
  out_occlusion = vec2(sum * 0.25, here.g);
}
)";

// The least normal prepass: the engine's prepass fragment stage (its motion
// and cut-out forms are used alike) with the normal written as interpolated,
// neither normalised nor turned to face the viewer.
std::string prepass_floor_shader() {
  const std::filesystem::path path = kelvo::testing::source_shaders() / "engine/prepass.frag";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string normal = "  vec3 n = normalize(v_view_normal);\n  if (!gl_FrontFacing) n = -n;\n"
                             "  out_normal = vec4(n * 0.5 + 0.5, 1.0);\n";
  const std::size_t at = text.find(normal);
  if (at == std::string::npos) {
    // Else the floor would quietly time the engine's own prepass.
    fprintf(stderr, "the normal's lines are not in %s: update the bench's least prepass\n", path.c_str());
    std::abort();
  }
  return text.replace(at, normal.size(), "  out_normal = vec4(v_view_normal * 0.5 + 0.5, 1.0);\n");
}

enum Setting {
  kFxaa, kCopy, kTaa, kSsao, kFloorFxaa, kTaaFloor, kSsaoFloor, kSharpFloorFxaa, kTaaSharpFloor, kChainFxaa,
  kSsaoChainFloor, kSettings
};

struct Village {
  std::unique_ptr<kelvo::testing::OffscreenRenderer> gl;
  kelvo::testing::TempDir floor_shaders{"kelvo-bench-floor"};
  std::unique_ptr<Renderer> floor;  // the floors' shaders, on gl's context
  kelvo::testing::TempDir sharp_floor_shaders{"kelvo-bench-sharp-floor"};
  std::unique_ptr<Renderer> sharp_floor;  // the sharp resolve's floor, likewise
  kelvo::testing::TempDir chain_floor_shaders{"kelvo-bench-chain-floor"};
  std::unique_ptr<Renderer> chain_floor;  // the whole occlusion chain's floor, likewise
  std::shared_ptr<bool> copy = std::make_shared<bool>(false);
  Frame frame;
  std::vector<glm::mat4> houses;
  std::uint32_t n = 0;
  bool circling = false;

  Village() {
    auto made = kelvo::testing::OffscreenRenderer::create(kSize);
    if (!made) {
      fprintf(stderr, "%s\n", made.error().chain().c_str());
      std::abort();
    }
    gl = std::move(*made);
    auto floor_made = gl->renderer_with_shaders(
        floor_shaders.path(),
        {{"engine/taa.frag", std::string(kTaaFloorInputs) + kTaaFloorMain}, {"engine/ssao.frag", kSsaoFloorShader}});
    if (!floor_made) {
      fprintf(stderr, "%s\n", floor_made.error().chain().c_str());
      std::abort();
    }
    floor = std::move(*floor_made);
    const std::string sharp_resolve = std::string(kTaaFloorInputs) + kTaaSharpFloorMain;
    auto sharp_made = gl->renderer_with_shaders(sharp_floor_shaders.path(), {{"engine/taa.frag", sharp_resolve}});
    if (!sharp_made) {
      fprintf(stderr, "%s\n", sharp_made.error().chain().c_str());
      std::abort();
    }
    sharp_floor = std::move(*sharp_made);
    auto chain_made = gl->renderer_with_shaders(chain_floor_shaders.path(), {{"engine/prepass.frag", prepass_floor_shader()},
                                                                             {"engine/ssao.frag", kSsaoFloorShader},
                                                                             {"engine/ssao_blur.frag", kSsaoBlurFloorShader}});
    if (!chain_made) {
      fprintf(stderr, "%s\n", chain_made.error().chain().c_str());
      std::abort();
    }
    chain_floor = std::move(*chain_made);
    gl->renderer().passes().add("bench_copy", std::make_shared<kelvo::testing::CopyPass>(copy, kCopies))
        .after(CorePass::Transparent)
        .before(CorePass::Bloom);
    for (Renderer* r : {&gl->renderer(), floor.get(), sharp_floor.get(), chain_floor.get()}) furnish(*r);
    DrawItem g;
    g.mesh = 2;
    g.material = 2;
    frame.items.push_back(g);
    for (int i = 0; i < 400; ++i) {
      const float x = static_cast<float>(i % 20) * 3.0f - 30.0f, z = static_cast<float>(i / 20) * 3.0f - 30.0f;
      const float h = 1.0f + static_cast<float>((i * 7) % 5) * 0.4f;
      DrawItem d;
      d.mesh = 1;
      d.material = 1;
      d.world_from_local = glm::translate(glm::mat4(1.0f), {x, h * 0.5f, z}) *
                           glm::scale(glm::mat4(1.0f), {1.6f + static_cast<float>(i % 3) * 0.3f, h, 1.4f});
      d.order = static_cast<std::uint64_t>(i + 1);
      houses.push_back(d.world_from_local);
      frame.items.push_back(d);
    }
    SunLight sun;
    sun.direction = glm::normalize(glm::vec3(0.4f, -1.0f, 0.3f));
    sun.illuminance = 3.0f;
    sun.shadows = true;
    sun.cascades.maximum_distance = 120.0f;
    sun.cascades.first_cascade_far_bound = 30.0f;
    frame.lights.sun = sun;
    frame.lights.shadow_map_size = 2048;
    frame.lights.ambient_brightness = 0.3f;
  }

  // The village's meshes, materials and each setting's target.
  static void furnish(Renderer& r) {
    r.set_mesh(1, Mesh::cube(0.5f));
    r.set_mesh(2, Mesh::plane(80.0f));
    StandardMaterial walls, ground;
    walls.base_color = {0.75f, 0.68f, 0.55f, 1.0f};
    walls.perceptual_roughness = 0.9f;
    ground.base_color = {0.35f, 0.5f, 0.25f, 1.0f};
    ground.perceptual_roughness = 1.0f;
    (void)r.set_material(1, Material::from_standard(walls));
    (void)r.set_material(2, Material::from_standard(ground));
    // One image per setting: each view keeps its own history and targets.
    for (int s = 0; s < kSettings; ++s) (void)r.set_image(target(s), Image::blank(kSize.x, kSize.y));
  }

  static AssetKey target(int s) { return (AssetKey{1} << 40) + 100 + static_cast<AssetKey>(s); }

  // The frame of setting `s` at step `n` of the camera's circle.
  void set_up(int s) {
    const float a = circling ? 0.002f * static_cast<float>(n) : 0.0f;
    ViewDesc v;
    v.camera.world_from_view = glm::inverse(glm::lookAt(glm::vec3(45.0f * std::sin(a), 28.0f, 45.0f * std::cos(a)),
                                                        glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    v.projection.fov_y = glm::radians(45.0f);
    v.projection.near = 0.5f;
    v.target_image = target(s);
    v.clear_color = {0.4f, 0.55f, 0.8f, 1.0f};
    v.tonemapping = Tonemapping::AcesFitted;
    v.fxaa = FxaaSettings{};
    frame.moved.clear();
    if (s == kTaa || s == kTaaFloor || s == kTaaSharpFloor) {
      v.taa = TemporalAntiAliasing{n == 0};
      v.jitter = temporal_jitter_offset(n);
      v.mip_bias = -1.0f;
      v.motion_vector_prepass = true;
    }
    if (s == kSsao || s == kSsaoFloor || s == kSsaoChainFloor) {
      v.ssao = ScreenSpaceAmbientOcclusion{AmbientOcclusionQuality::Medium, 0.6f};
      v.normal_prepass = true;
    }
    // Every tenth house sways: the moved items of the motion vectors.
    for (std::size_t i = 0; i < houses.size(); i += 10) {
      const auto sway = [&](std::uint32_t k) {
        return glm::translate(glm::mat4(1.0f), {0.05f * std::sin(0.1f * static_cast<float>(k)), 0.0f, 0.0f}) *
               houses[i];
      };
      frame.items[i + 1].world_from_local = sway(n);
      frame.moved.push_back({i + 1, sway(n - 1), 0, 0});
    }
    frame.views.assign(1, v);
    *copy = s == kCopy;
  }

  struct Time {
    double cpu_ms, wall_ms;
  };
  Renderer& drawer(int s) {
    if (s >= kChainFxaa) return *chain_floor;
    if (s >= kSharpFloorFxaa) return *sharp_floor;
    return s >= kFloorFxaa ? *floor : gl->renderer();
  }

  Time draw(int s) {
    set_up(s);
    Renderer& r = drawer(s);
    const double c0 = process_ms();
    const auto t0 = Clock::now();
    r.render(frame, kSize);
    glFinish();  // offscreen swaps do not force rendering
    return {process_ms() - c0, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
  }

  static double process_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void screen_effects(benchmark::State& state, bool circling) {
  static Village* village = new Village();
  Village& v = *village;
  v.gl->context().make_current();
  v.circling = circling;
  for (int s = 0; s < kSettings; ++s) v.draw(s);  // programs and targets
  std::vector<double> cpu[kSettings], wall[kSettings];
  for (auto _ : state) {
    for (int s = 0; s < kSettings; ++s) {
      const Village::Time t = v.draw(s);
      cpu[s].push_back(t.cpu_ms);
      wall[s].push_back(t.wall_ms);
    }
    ++v.n;
  }
  auto ratios = [](std::vector<double>* times, const char* prefix, benchmark::State& st, bool all) {
    const double fxaa = median(times[kFxaa]), copy = (median(times[kCopy]) - fxaa) / kCopies;
    const double taa = median(times[kTaa]), ssao = median(times[kSsao]);
    // The floors against the fxaa frame of their own renderer: the same frame
    // drawn by the second renderer was measured several copies cheaper than
    // by the first.
    const double floor_fxaa = median(times[kFloorFxaa]);
    const double taa_floor = median(times[kTaaFloor]), ssao_floor = median(times[kSsaoFloor]);
    const double sharp_fxaa = median(times[kSharpFloorFxaa]), taa_sharp = median(times[kTaaSharpFloor]);
    const double chain_fxaa = median(times[kChainFxaa]), ssao_chain_floor = median(times[kSsaoChainFloor]);
    const std::string p(prefix);
    if (all) {
      st.counters[p + "fxaa_ms"] = fxaa;
      st.counters[p + "copy_ms"] = copy;
      st.counters[p + "taa_ms"] = taa;
      st.counters[p + "ssao_ms"] = ssao;
    }
    st.counters[p + "taa_copies"] = copy > 0.0 ? (taa - fxaa) / copy : 0.0;
    st.counters[p + "ssao_copies"] = copy > 0.0 ? (ssao - fxaa) / copy : 0.0;
    st.counters[p + "taa_floor_copies"] = copy > 0.0 ? (taa_floor - floor_fxaa) / copy : 0.0;
    st.counters[p + "ssao_floor_copies"] = copy > 0.0 ? (ssao_floor - floor_fxaa) / copy : 0.0;
    st.counters[p + "taa_sharp_floor_copies"] = copy > 0.0 ? (taa_sharp - sharp_fxaa) / copy : 0.0;
    st.counters[p + "ssao_chain_floor_copies"] = copy > 0.0 ? (ssao_chain_floor - chain_fxaa) / copy : 0.0;
  };
  ratios(cpu, "", state, true);
  ratios(wall, "wall_", state, false);
}

// Eleven settings a turn: 60 s gives each about as many frames as four had in 20.
void BM_ScreenEffectsStillCameraInFullScreenCopies(benchmark::State& state) { screen_effects(state, false); }
void BM_ScreenEffectsCirclingCameraInFullScreenCopies(benchmark::State& state) { screen_effects(state, true); }

BENCHMARK(BM_ScreenEffectsStillCameraInFullScreenCopies)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(60.0))->UseRealTime();
BENCHMARK(BM_ScreenEffectsCirclingCameraInFullScreenCopies)->Unit(benchmark::kMillisecond)->MinTime(kelvo::testing::bench_min_time(60.0))->UseRealTime();

}  // namespace
