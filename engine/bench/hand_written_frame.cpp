/*
 * Draws one fixed scene of cubes on a ground plane with direct OpenGL calls and times it against
 * the engine drawing the same picture. The constructor builds what does not depend on the window
 * size: programs, instanced mesh buffers, the layered shadow map and a sampler. draw() then runs
 * three passes in order, each feeding the next: depth from the sun into the cascades, the lit
 * scene into a float target, and the tonemapped result into the window. Depth is reversed
 * throughout, so the clear value, the depth test, the shadow comparison and the sign of the bias
 * have to agree. compare_with_hand_written measures the picture difference once, then alternates
 * the two frames under the clock.
 */
#include "hand_written_frame.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace bench {

using namespace engine::render;

namespace {

// The model matrix takes attribute locations 2 to 5, one per column. Position and matrix sit at
// the same locations as in kMainVs, so one vertex array serves both passes.
constexpr const char* kShadowVs = R"(#version 450 core
layout(location = 0) in vec3 a_position;
layout(location = 2) in mat4 i_model;
layout(location = 0) uniform mat4 u_clip_from_world;
void main() { gl_Position = u_clip_from_world * (i_model * vec4(a_position, 1.0)); }
)";

constexpr const char* kShadowFs = R"(#version 450 core
void main() {}
)";

// v_depth is the distance in front of the camera, positive because view space looks down -Z; the
// fragment shader picks a cascade with it. Using mat3(i_model) on normals is right only for
// instances without uneven scale.
constexpr const char* kMainVs = R"(#version 450 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in mat4 i_model;
layout(location = 0) uniform mat4 u_clip_from_world;
layout(location = 1) uniform mat4 u_view_from_world;
layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out float v_depth;
void main() {
  vec4 w = i_model * vec4(a_position, 1.0);
  v_world = w.xyz;
  v_normal = mat3(i_model) * a_normal;
  v_depth = -(u_view_from_world * w).z;
  gl_Position = u_clip_from_world * w;
}
)";

// shadow() takes the first cascade whose far bound reaches the fragment; past the last bound, or
// outside the map, the fragment counts as lit. The depth bias is divided by the cascade's depth
// range to become a depth value, and it is added because larger means nearer the sun. The
// roughness floor of 0.089 keeps a2 above zero, since with a2 = 0 and NoH = 1 the term d would be
// 0/0. A reflectance of 0.5 gives f0 = 0.16 * 0.25 = 0.04.
constexpr const char* kMainFs = R"(#version 450 core
layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in float v_depth;
layout(location = 0) out vec4 out_color;
layout(location = 2) uniform vec3 u_camera;
layout(location = 3) uniform vec3 u_to_sun;
layout(location = 4) uniform vec3 u_sun_color;
layout(location = 5) uniform vec3 u_ambient;
layout(location = 6) uniform vec3 u_base_color;
layout(location = 7) uniform vec2 u_roughness_reflectance;
layout(location = 8) uniform vec2 u_bias;  // depth bias, normal bias in texels
layout(location = 9) uniform vec3 u_cascade_far;
layout(location = 10) uniform vec3 u_cascade_texel;
layout(location = 11) uniform vec3 u_cascade_depth_range;
layout(location = 12) uniform mat4 u_cascade[3];
layout(binding = 0) uniform sampler2DArrayShadow shadow_map;
const float PI = 3.14159265358979;

float shadow(vec3 N) {
  for (int i = 0; i < 3; ++i) {
    if (v_depth <= u_cascade_far[i]) {
      vec4 c = u_cascade[i] * vec4(v_world + N * u_bias.y * u_cascade_texel[i], 1.0);
      vec3 ndc = c.xyz / c.w;
      vec2 uv = ndc.xy * 0.5 + 0.5;
      if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
      return texture(shadow_map, vec4(uv, float(i), ndc.z + u_bias.x / u_cascade_depth_range[i]));
    }
  }
  return 1.0;
}

void main() {
  vec3 N = normalize(v_normal);
  vec3 V = normalize(u_camera - v_world);
  vec3 L = u_to_sun;
  float roughness = clamp(u_roughness_reflectance.x, 0.089, 1.0);
  float a = roughness * roughness;
  float a2 = a * a;
  vec3 f0 = vec3(0.16 * u_roughness_reflectance.y * u_roughness_reflectance.y);
  vec3 H = normalize(L + V);
  float NoL = clamp(dot(N, L), 0.0, 1.0);
  float NoV = max(dot(N, V), 1e-4);
  float NoH = clamp(dot(N, H), 0.0, 1.0);
  float VoH = clamp(dot(V, H), 0.0, 1.0);
  float f = (NoH * a2 - NoH) * NoH + 1.0;
  float d = a2 / (PI * f * f);
  float vis = 0.5 / max(NoL * sqrt((NoV - NoV * a2) * NoV + a2) + NoV * sqrt((NoL - NoL * a2) * NoL + a2), 1e-5);
  vec3 fresnel = f0 + (vec3(1.0) - f0) * pow(1.0 - VoH, 5.0);
  vec3 color = (u_base_color / PI + d * vis * fresnel) * NoL * u_sun_color * shadow(N);
  color += (u_base_color + f0 * (1.0 - roughness) * 0.5) * u_ambient;
  out_color = vec4(color, 1.0);
}
)";

// Makes one triangle from the vertex number alone: p is (0,0), (2,0), (0,2), so the corners land
// at (-1,-1), (3,-1), (-1,3) and the triangle covers the whole screen. v_uv runs from 0 to 1 over
// the visible part.
constexpr const char* kFullscreenVs = R"(#version 450 core
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Applies the tone curve, then the sRGB transfer function, so the write to the window must not
// encode a second time. An input of 1.0 gives 2.54 / 3.16 = 0.804, which is encoded to about
// 0.908.
constexpr const char* kTonemapFs = R"(#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;
void main() {
  vec3 x = texture(source, v_uv).rgb;
  vec3 c = clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  out_color = vec4(mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c)), 1.0);
}
)";

GlProgram program(const char* vs, const char* fs) {
  auto p = link_program(vs, fs, "hand-written frame");
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().chain().c_str());
    std::abort();
  }
  return std::move(*p);
}

// One mesh with all its copies, ready for a single draw call. The vertex array reads from the
// three buffers beside it, so they are held and moved together.
struct MeshBuffers {
  GlVertexArray vao;
  GlBuffer vertices, indices, instances;
  GLsizei index_count = 0;
  GLsizei instance_count = 0;
};

// Binding 0 holds 24 bytes per vertex (position, then normal) and binding 1 holds one 64-byte
// matrix per instance. The mesh must have indices and a normal for each position, as both are read
// unchecked.
MeshBuffers mesh_buffers(const Mesh& mesh, const std::vector<glm::mat4>& instances) {
  MeshBuffers b;
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const glm::vec3 p = mesh.positions[i], n = mesh.normals[i];
    interleaved.insert(interleaved.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
  }
  b.vertices = make_buffer(interleaved.data(), interleaved.size() * sizeof(float), 0);
  b.indices = make_buffer(mesh.indices->data(), mesh.indices->size() * sizeof(std::uint32_t), 0);
  b.instances = make_buffer(instances.data(), instances.size() * sizeof(glm::mat4), 0);
  b.index_count = static_cast<GLsizei>(mesh.indices->size());
  b.instance_count = static_cast<GLsizei>(instances.size());
  b.vao = make_vertex_array();
  const GLuint vao = b.vao.id();
  glVertexArrayVertexBuffer(vao, 0, b.vertices.id(), 0, 6 * sizeof(float));
  glVertexArrayVertexBuffer(vao, 1, b.instances.id(), 0, sizeof(glm::mat4));
  // Steps to the next matrix once per instance; with a divisor of 0 it would step with each
  // vertex.
  glVertexArrayBindingDivisor(vao, 1, 1);
  glVertexArrayElementBuffer(vao, b.indices.id());
  for (GLuint a = 0; a < 2; ++a) {
    glEnableVertexArrayAttrib(vao, a);
    glVertexArrayAttribFormat(vao, a, 3, GL_FLOAT, GL_FALSE, a * 3 * sizeof(float));
    glVertexArrayAttribBinding(vao, a, 0);
  }
  // A mat4 attribute is four vec4 columns in consecutive locations. For c = 3 that is location 5
  // at byte 48, the translation column.
  for (GLuint c = 0; c < 4; ++c) {
    glEnableVertexArrayAttrib(vao, 2 + c);
    glVertexArrayAttribFormat(vao, 2 + c, 4, GL_FLOAT, GL_FALSE, c * 4 * sizeof(float));
    glVertexArrayAttribBinding(vao, 2 + c, 1);
  }
  return b;
}

// Uses whatever program, uniforms and framebuffer are bound, which lets the shadow and lit passes
// share it. The null pointer is offset 0 into the vertex array's index buffer.
void draw(const MeshBuffers& b) {
  glBindVertexArray(b.vao.id());
  glDrawElementsInstanced(GL_TRIANGLES, b.index_count, GL_UNSIGNED_INT, nullptr, b.instance_count);
}

}  // namespace

// color, depth and scene_fbo belong to the size in width and height; the initial 0 x 0 makes the
// first draw() create them.
struct HandWrittenFrame::Gl {
  GlProgram shadow, main, tonemap;
  MeshBuffers cubes, ground;
  GlVertexArray empty;
  GlTexture shadow_map;
  GlFramebuffer shadow_fbo[3];
  GlTexture color, depth;
  GlFramebuffer scene_fbo;
  GlSampler linear;
  int width = 0, height = 0;
};

// The cube matrices are uploaded here once, while draw() reads camera, sun and material values
// from the stored copy of the scene.
HandWrittenFrame::HandWrittenFrame(const HandWrittenScene& scene) : gl_(std::make_unique<Gl>()), scene_(scene) {
  Gl& g = *gl_;
  g.shadow = program(kShadowVs, kShadowFs);
  g.main = program(kMainVs, kMainFs);
  g.tonemap = program(kFullscreenVs, kTonemapFs);
  g.cubes = mesh_buffers(Mesh::cube(scene.cube_half_size), scene.cubes);
  // The ground is an instanced mesh with a single identity matrix, so it needs no shader or draw
  // path of its own.
  g.ground = mesh_buffers(Mesh::plane(scene.ground_half_size), {glm::mat4(1.0f)});
  g.empty = make_vertex_array();
  const int size = scene.shadow_map_size;
  g.shadow_map = make_texture(GL_TEXTURE_2D_ARRAY);
  glTextureStorage3D(g.shadow_map.id(), 1, GL_DEPTH_COMPONENT32F, size, size, 3);
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // sampler2DArrayShadow needs the compare mode. GL_GEQUAL yields 1, lit, when the fragment's
  // depth is at least the stored one, meaning no caster is nearer the sun.
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTextureParameteri(g.shadow_map.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
  // One framebuffer per layer lets each cascade be cleared and drawn separately. There is no
  // colour attachment, hence no draw buffer.
  for (int i = 0; i < 3; ++i) {
    g.shadow_fbo[i] = make_framebuffer();
    glNamedFramebufferTextureLayer(g.shadow_fbo[i].id(), GL_DEPTH_ATTACHMENT, g.shadow_map.id(), 0, i);
    glNamedFramebufferDrawBuffer(g.shadow_fbo[i].id(), GL_NONE);
  }
  g.linear = make_sampler();
  glSamplerParameteri(g.linear.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(g.linear.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(g.linear.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(g.linear.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Defined here because unique_ptr can delete Gl only where its type is complete.
HandWrittenFrame::~HandWrittenFrame() = default;

void HandWrittenFrame::draw(int width, int height) {
  Gl& g = *gl_;
  const HandWrittenScene& s = scene_;
  // Texture storage made by glTextureStorage2D cannot be resized, so a new window size needs new
  // textures and a new framebuffer.
  if (g.width != width || g.height != height) {
    g.color = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(g.color.id(), 1, GL_RGBA16F, width, height);
    g.depth = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(g.depth.id(), 1, GL_DEPTH_COMPONENT32F, width, height);
    g.scene_fbo = make_framebuffer();
    glNamedFramebufferTexture(g.scene_fbo.id(), GL_COLOR_ATTACHMENT0, g.color.id(), 0);
    glNamedFramebufferTexture(g.scene_fbo.id(), GL_DEPTH_ATTACHMENT, g.depth.id(), 0);
    g.width = width;
    g.height = height;
  }
  // The aspect ratio comes from the window, not from the scene's projection: 1280 x 720 gives
  // 1.778. The height must not be 0.
  PerspectiveProjection proj = s.projection;
  proj.aspect = static_cast<float>(width) / static_cast<float>(height);
  CameraView cam{s.world_from_view, perspective_reversed_z(proj), {float(width), float(height)}};
  const glm::mat4 clip_from_world = cam.clip_from_world();
  const glm::mat4 view_from_world = cam.view_from_world();
  // Rebuilt on each call, so this CPU work counts towards the hand-written time.
  const std::vector<Cascade> cascades =
      build_cascades(s.cascades, cam, proj.fov_y, proj.aspect, s.sun_direction, s.shadow_map_size);

  // The engine draws on the same context between two calls, so this state is set again each frame.
  // The 0..1 clip range lets shadow() compare ndc.z directly with the stored depth. Far is 0, so
  // depth clears to 0 and the greater value wins.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glClearDepth(0.0);

  // Shadow cascades: every caster into every cascade, both faces.
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, s.shadow_map_size, s.shadow_map_size);
  glUseProgram(g.shadow.id());
  // There are three layers and three shader slots; further cascades would be ignored.
  for (std::size_t c = 0; c < cascades.size() && c < 3; ++c) {
    glBindFramebuffer(GL_FRAMEBUFFER, g.shadow_fbo[c].id());
    glClear(GL_DEPTH_BUFFER_BIT);
    glUniformMatrix4fv(0, 1, GL_FALSE, &cascades[c].clip_from_world[0][0]);
    // Qualified because the member function draw hides the free one.
    bench::draw(g.ground);
    bench::draw(g.cubes);
  }

  // The lit scene into the HDR target.
  glBindFramebuffer(GL_FRAMEBUFFER, g.scene_fbo.id());
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glUseProgram(g.main.id());
  // The numbers here are the layout locations in kMainVs and kMainFs; the two stages share one
  // numbering, so a change there must be repeated here.
  glUniformMatrix4fv(0, 1, GL_FALSE, &clip_from_world[0][0]);
  glUniformMatrix4fv(1, 1, GL_FALSE, &view_from_world[0][0]);
  const glm::vec3 eye = cam.position();
  // sun_direction is the way light travels, while the shader wants the way towards the sun:
  // (0,-1,0) becomes (0,1,0).
  const glm::vec3 to_sun = -glm::normalize(s.sun_direction);
  glUniform3f(2, eye.x, eye.y, eye.z);
  glUniform3f(3, to_sun.x, to_sun.y, to_sun.z);
  glUniform3f(4, s.sun_illuminance, s.sun_illuminance, s.sun_illuminance);
  glUniform3f(5, s.ambient, s.ambient, s.ambient);
  glUniform3f(6, s.base_color.x, s.base_color.y, s.base_color.z);
  glUniform2f(7, s.perceptual_roughness, s.reflectance);
  glUniform2f(8, s.depth_bias, s.normal_bias);
  // Defaults for cascades that do not exist: a far bound of 0 is never chosen for a point in front
  // of the camera, and a range of 1 avoids dividing by 0.
  glm::vec3 fars(0.0f), texels(0.0f), ranges(1.0f);
  for (std::size_t c = 0; c < cascades.size() && c < 3; ++c) {
    fars[static_cast<int>(c)] = cascades[c].far_bound;
    texels[static_cast<int>(c)] = cascades[c].texel_size;
    ranges[static_cast<int>(c)] = cascades[c].depth_range;
    // Each matrix of the array takes one location, so the cascades are at 12, 13 and 14.
    glUniformMatrix4fv(12 + static_cast<GLint>(c), 1, GL_FALSE, &cascades[c].clip_from_world[0][0]);
  }
  glUniform3f(9, fars.x, fars.y, fars.z);
  glUniform3f(10, texels.x, texels.y, texels.z);
  glUniform3f(11, ranges.x, ranges.y, ranges.z);
  glBindTextureUnit(0, g.shadow_map.id());
  // The previous frame's tonemap pass left the linear sampler on unit 0. It would override the
  // shadow map's own compare mode, so it is unbound first.
  glBindSampler(0, 0);
  bench::draw(g.ground);
  bench::draw(g.cubes);
  glDisable(GL_CULL_FACE);

  // ACES into the window.
  glDisable(GL_DEPTH_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(g.tonemap.id());
  glBindTextureUnit(0, g.color.id());
  glBindSampler(0, g.linear.id());
  // The core profile requires a bound vertex array even when the shader reads no attributes.
  glBindVertexArray(g.empty.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The window's back buffer, top row first.
std::vector<std::uint8_t> window_pixels() {
  // Must run before the swap, after which the back buffer's content is undefined.
  std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  const std::size_t row = std::size_t{kWidth} * 4;
  // GL returns the bottom row first, so row y trades places with row 719 - y, ending with 359 and
  // 360.
  for (std::size_t y = 0; y < kHeight / 2; ++y) {
    std::swap_ranges(px.begin() + static_cast<std::ptrdiff_t>(y * row),
                     px.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     px.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - y) * row));
  }
  return px;
}

}  // namespace

void compare_with_hand_written(benchmark::State& state, const std::function<void()>& engine_frame,
                               const std::function<std::vector<std::uint8_t>()>& engine_picture,
                               HandWrittenFrame& hand, const std::function<void()>& present) {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::uint8_t> engine_px = engine_picture();
  // This untimed draw also creates the size-dependent targets, keeping their allocation out of the
  // measurements.
  hand.draw(kWidth, kHeight);
  const std::vector<std::uint8_t> hand_px = window_pixels();
  // Pictures of different sizes, including an empty one from a failed capture, report an infinite
  // difference. Alpha, each fourth byte, is left out.
  double diff = engine_px.size() == hand_px.size() ? 0.0 : INFINITY;
  for (std::size_t i = 0; i < engine_px.size() && i < hand_px.size(); ++i) {
    if (i % 4 != 3) diff += std::abs(int(engine_px[i]) - int(hand_px[i]));
  }
  present();
  double engine_s = 0.0, hand_s = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    engine_frame();
    glFinish();  // offscreen swaps do not force rendering
    const auto t1 = Clock::now();
    hand.draw(kWidth, kHeight);
    // Waits for this frame's GL work, so none of it is charged to the next engine frame.
    glFinish();
    const auto t2 = Clock::now();
    // Outside both timed spans.
    present();
    engine_s += std::chrono::duration<double>(t1 - t0).count();
    hand_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine_s * 1e3 / n;
  state.counters["hand_written_ms"] = hand_s * 1e3 / n;
  state.counters["ratio"] = engine_s / hand_s;
  // Divides by 2,764,800 colour values; if each is off by one step the result is 1.0.
  state.counters["mean_abs_diff"] = diff / (double(kWidth) * kHeight * 3.0);
}

}  // namespace bench
