#include "kelvo/engine/render/renderer.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/shader.hpp"
#include "kelvo/engine/render/skinning.hpp"
#include "kelvo/engine/render/std140.hpp"

namespace engine::render {

std::optional<std::uint32_t> gl_binding_point(std::uint32_t id) {
  if (id <= 7) return 8 + id;
  if (id >= 100 && id <= 107) return 16 + (id - 100);
  return std::nullopt;
}

std::vector<std::string> binding_defines() {
  std::vector<std::string> out;
  for (std::uint32_t id = 0; id <= 7; ++id) out.push_back(fmt::format("BINDING_{} {}", id, *gl_binding_point(id)));
  for (std::uint32_t id = 100; id <= 107; ++id) {
    out.push_back(fmt::format("BINDING_{} {}", id, *gl_binding_point(id)));
  }
  return out;
}

namespace {

constexpr GLuint kViewBinding = 0;
constexpr GLuint kLightsBinding = 1;
constexpr GLuint kMaterialBinding = 2;
constexpr GLuint kShadowUnit = 7;
constexpr GLuint kInstanceBinding = 8;
constexpr GLuint kJointsBinding = 0;  // shader storage
constexpr int kCascades = 3;
constexpr int kMaxPointLights = 8;

auto logger() { return kelvo::log::get("engine::render"); }

struct GpuMesh {
  GlVertexArray vao;
  std::vector<GlBuffer> buffers;
  GlBuffer index_buffer;
  GLsizei count = 0;  // indices or vertices
  bool indexed = false;
  GLenum mode = GL_TRIANGLES;
  Aabb aabb;
  bool empty = true;
};

struct GpuImage {
  GlTexture texture;
  GlSampler sampler;
  GLenum target = GL_TEXTURE_2D;
  GLenum internal_format = GL_SRGB8_ALPHA8;
  std::uint32_t width = 0, height = 0, layers = 1;
  GlFramebuffer fbo;  // created when first rendered into
};

struct ProgramKey {
  std::string vertex, fragment;
  std::vector<std::string> defines;
  auto operator<=>(const ProgramKey&) const = default;
};

struct GpuMaterial {
  Material material;
  ProgramKey key;
  GLuint program = 0;         // main pass (owned by the program cache)
  GLuint program_skinned = 0;  // built when a skinned item first uses it
  bool skinned_failed = false;
  GlBuffer standard_block;
  std::vector<std::pair<GLuint, GlBuffer>> blocks;  // binding point, buffer
  std::uint32_t texture_flags = 0;
};

struct ViewTargets {
  int width = 0, height = 0;
  bool hdr = true;
  GlTexture color;  // scene colour
  GlTexture depth;
  GlFramebuffer scene_fbo;
  GlTexture ldr[2];
  GlFramebuffer ldr_fbo[2];
  std::vector<GlTexture> bloom;
  std::vector<GlFramebuffer> bloom_fbo;
  std::vector<glm::ivec2> bloom_size;
  std::uint32_t bloom_max_dim = 0;
};

GLenum gl_internal_format(ImageFormat f) {
  switch (f) {
    case ImageFormat::Rgba8UnormSrgb: return GL_SRGB8_ALPHA8;
    case ImageFormat::Rgba8Unorm: return GL_RGBA8;
    case ImageFormat::R8Unorm: return GL_R8;
    case ImageFormat::Rg8Unorm: return GL_RG8;
    case ImageFormat::R16Float: return GL_R16F;
    case ImageFormat::Rgba16Float: return GL_RGBA16F;
    case ImageFormat::R32Float: return GL_R32F;
    case ImageFormat::Rgba32Float: return GL_RGBA32F;
  }
  return GL_RGBA8;
}

std::pair<GLenum, GLenum> gl_pixel_format(ImageFormat f) {
  switch (f) {
    case ImageFormat::Rgba8UnormSrgb:
    case ImageFormat::Rgba8Unorm: return {GL_RGBA, GL_UNSIGNED_BYTE};
    case ImageFormat::R8Unorm: return {GL_RED, GL_UNSIGNED_BYTE};
    case ImageFormat::Rg8Unorm: return {GL_RG, GL_UNSIGNED_BYTE};
    case ImageFormat::R16Float: return {GL_RED, GL_HALF_FLOAT};
    case ImageFormat::Rgba16Float: return {GL_RGBA, GL_HALF_FLOAT};
    case ImageFormat::R32Float: return {GL_RED, GL_FLOAT};
    case ImageFormat::Rgba32Float: return {GL_RGBA, GL_FLOAT};
  }
  return {GL_RGBA, GL_UNSIGNED_BYTE};
}

GLenum gl_address(AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return GL_REPEAT;
    case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
  }
  return GL_REPEAT;
}

float sensitivity_value(Sensitivity s, bool minimum) {
  static const float edge[] = {0.25f, 0.166f, 0.125f, 0.063f, 0.031f};
  static const float edge_min[] = {0.0833f, 0.0625f, 0.0312f, 0.0156f, 0.0078f};
  const auto i = static_cast<std::size_t>(s);
  return minimum ? edge_min[std::min<std::size_t>(i, 4)] : edge[std::min<std::size_t>(i, 4)];
}

Std140Layout view_layout() {
  Std140Layout l;
  l.field("clip_from_world", Std140Type::Mat4);
  l.field("view_from_world", Std140Type::Mat4);
  l.field("camera_position", Std140Type::Vec4);
  l.field("fog_color", Std140Type::Vec4);
  l.field("fog_params", Std140Type::Vec4);
  l.field("viewport", Std140Type::Vec4);
  return l;
}

Std140Layout lights_layout() {
  Std140Layout l;
  l.field("sun_direction", Std140Type::Vec4);
  l.field("sun_color", Std140Type::Vec4);
  l.field("ambient", Std140Type::Vec4);
  l.field("shadow_params", Std140Type::Vec4);
  l.field("cascade_far", Std140Type::Vec4);
  l.field("cascade_texel", Std140Type::Vec4);
  l.field("cascade_depth_range", Std140Type::Vec4);
  l.array("cascade_clip_from_world", Std140Type::Mat4, kCascades);
  l.array("point_position_range", Std140Type::Vec4, kMaxPointLights);
  l.array("point_color", Std140Type::Vec4, kMaxPointLights);
  l.field("point_count", Std140Type::IVec4);
  return l;
}

Std140Layout standard_layout() {
  Std140Layout l;
  l.field("base_color", Std140Type::Vec4);
  l.field("emissive", Std140Type::Vec4);
  l.field("params", Std140Type::Vec4);
  l.field("flags", Std140Type::UVec4);
  return l;
}

}  // namespace

struct Renderer::Impl {
  ShaderResolver resolve;
  std::map<ProgramKey, GlProgram> programs;
  std::unordered_map<AssetKey, GpuMesh> meshes;
  std::unordered_map<AssetKey, GpuImage> images;
  std::unordered_map<AssetKey, GpuMaterial> materials;
  std::map<std::pair<std::optional<AssetKey>, int>, ViewTargets> targets;

  // Depth-only casters: opaque ones have no fragment work at all, so the
  // rasteriser can test and write depth without running a shader; cut-out
  // ones sample their alpha.
  GLuint shadow_program = 0, shadow_mask_program = 0, shadow_skinned_program = 0, shadow_mask_skinned_program = 0;
  GLuint tonemap_program = 0, fxaa_program = 0, copy_program = 0;
  GLuint bloom_down_program = 0, bloom_up_program = 0, gizmo_program = 0;
  GlVertexArray empty_vao;
  GlVertexArray gizmo_vao;
  GlBuffer gizmo_buffer;
  std::size_t gizmo_capacity = 0;
  GlBuffer instance_buffer;
  std::size_t instance_capacity = 0;  // bytes
  GlBuffer joint_buffer;
  std::size_t joint_capacity = 0;  // bytes
  std::size_t storage_alignment = 256;
  GlBuffer view_ubo, lights_ubo;
  GlTexture shadow_map;
  GlFramebuffer shadow_fbo[kCascades];
  int shadow_size = 0;
  GlTexture dummy_shadow;
  GlSampler post_sampler;
  Std140Layout view_l = view_layout();
  Std140Layout lights_l = lights_layout();
  Std140Layout standard_l = standard_layout();

  kelvo::Result<GLuint> program(const ProgramKey& key) {
    if (auto it = programs.find(key); it != programs.end()) return it->second.id();
    std::vector<std::string> defines = key.defines;
    auto bd = binding_defines();
    defines.insert(defines.end(), bd.begin(), bd.end());
    auto vs = compose_shader(key.vertex, resolve, defines);
    if (!vs) return std::unexpected(vs.error());
    auto fs = compose_shader(key.fragment, resolve, defines);
    if (!fs) return std::unexpected(fs.error());
    auto p = link_program(*vs, *fs, key.vertex + " + " + key.fragment);
    if (!p) return std::unexpected(p.error());
    const GLuint id = p->id();
    programs.emplace(key, std::move(*p));
    return id;
  }

  kelvo::Result<void> init() {
    struct Want {
      GLuint* out;
      const char* vs;
      const char* fs;
      std::vector<std::string> defines = {};
    };
    const Want wants[] = {
        {&shadow_program, "engine/shadow.vert", "engine/shadow.frag"},
        {&shadow_mask_program, "engine/shadow.vert", "engine/shadow.frag", {"MATERIAL_ALPHA_MASK"}},
        {&shadow_skinned_program, "engine/shadow.vert", "engine/shadow.frag", {"SKINNED"}},
        {&shadow_mask_skinned_program, "engine/shadow.vert", "engine/shadow.frag", {"MATERIAL_ALPHA_MASK", "SKINNED"}},
        {&tonemap_program, "engine/fullscreen.vert", "engine/tonemap.frag"},
        {&fxaa_program, "engine/fullscreen.vert", "engine/fxaa.frag"},
        {&copy_program, "engine/fullscreen.vert", "engine/copy.frag"},
        {&bloom_down_program, "engine/fullscreen.vert", "engine/bloom_downsample.frag"},
        {&bloom_up_program, "engine/fullscreen.vert", "engine/bloom_upsample.frag"},
        {&gizmo_program, "engine/gizmo.vert", "engine/gizmo.frag"},
    };
    for (const auto& w : wants) {
      auto p = program(ProgramKey{w.vs, w.fs, w.defines});
      if (!p) return std::unexpected(p.error());
      *w.out = *p;
    }
    // The standard material's program is built up front so a broken engine
    // shader fails the start, not the first frame.
    if (auto p = program(ProgramKey{"engine/pbr.vert", "engine/pbr.frag", {}}); !p) return std::unexpected(p.error());
    GLint align = 0;
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
    if (align > 0) storage_alignment = static_cast<std::size_t>(align);
    empty_vao = make_vertex_array();
    gizmo_vao = make_vertex_array();
    glEnableVertexArrayAttrib(gizmo_vao.id(), 0);
    glVertexArrayAttribFormat(gizmo_vao.id(), 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(gizmo_vao.id(), 0, 0);
    glEnableVertexArrayAttrib(gizmo_vao.id(), 1);
    glVertexArrayAttribFormat(gizmo_vao.id(), 1, 4, GL_FLOAT, GL_FALSE, 12);
    glVertexArrayAttribBinding(gizmo_vao.id(), 1, 0);
    view_ubo = make_buffer(nullptr, view_l.size());
    lights_ubo = make_buffer(nullptr, lights_l.size());
    // A 1x1 depth array for frames without shadows: the shadow sampler always
    // has a complete texture of its type.
    dummy_shadow = make_texture(GL_TEXTURE_2D_ARRAY);
    glTextureStorage3D(dummy_shadow.id(), 1, GL_DEPTH_COMPONENT32F, 1, 1, kCascades);
    glTextureParameteri(dummy_shadow.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTextureParameteri(dummy_shadow.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    post_sampler = make_sampler();
    glSamplerParameteri(post_sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(post_sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(post_sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(post_sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return {};
  }

  void ensure_shadow_map(int size) {
    if (shadow_map && shadow_size == size) return;
    shadow_map = make_texture(GL_TEXTURE_2D_ARRAY);
    glTextureStorage3D(shadow_map.id(), 1, GL_DEPTH_COMPONENT32F, size, size, kCascades);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTextureParameteri(shadow_map.id(), GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    for (int i = 0; i < kCascades; ++i) {
      shadow_fbo[i] = make_framebuffer();
      glNamedFramebufferTextureLayer(shadow_fbo[i].id(), GL_DEPTH_ATTACHMENT, shadow_map.id(), 0, i);
      glNamedFramebufferDrawBuffer(shadow_fbo[i].id(), GL_NONE);
      glNamedFramebufferReadBuffer(shadow_fbo[i].id(), GL_NONE);
    }
    shadow_size = size;
  }

  ViewTargets& targets_for(const std::optional<AssetKey>& image, std::size_t view_index, int w, int h, bool hdr) {
    ViewTargets& t = targets[{image, static_cast<int>(view_index)}];
    if (t.width == w && t.height == h && t.hdr == hdr && t.color) return t;
    t = ViewTargets{};
    t.width = w;
    t.height = h;
    t.hdr = hdr;
    t.color = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(t.color.id(), 1, hdr ? GL_RGBA16F : GL_SRGB8_ALPHA8, w, h);
    t.depth = make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(t.depth.id(), 1, GL_DEPTH_COMPONENT32F, w, h);
    t.scene_fbo = make_framebuffer();
    glNamedFramebufferTexture(t.scene_fbo.id(), GL_COLOR_ATTACHMENT0, t.color.id(), 0);
    glNamedFramebufferTexture(t.scene_fbo.id(), GL_DEPTH_ATTACHMENT, t.depth.id(), 0);
    for (int i = 0; i < 2; ++i) {
      t.ldr[i] = make_texture(GL_TEXTURE_2D);
      glTextureStorage2D(t.ldr[i].id(), 1, GL_RGBA8, w, h);
      t.ldr_fbo[i] = make_framebuffer();
      glNamedFramebufferTexture(t.ldr_fbo[i].id(), GL_COLOR_ATTACHMENT0, t.ldr[i].id(), 0);
    }
    return t;
  }

  void ensure_bloom(ViewTargets& t, std::uint32_t max_dim) {
    if (!t.bloom.empty() && t.bloom_max_dim == max_dim) return;
    t.bloom.clear();
    t.bloom_fbo.clear();
    t.bloom_size.clear();
    t.bloom_max_dim = max_dim;
    const float scale = std::min(1.0f, static_cast<float>(std::max<std::uint32_t>(max_dim, 8)) /
                                           static_cast<float>(std::max(t.width, t.height)));
    int w = std::max(1, static_cast<int>(static_cast<float>(t.width) * scale * 0.5f + 0.5f));
    int h = std::max(1, static_cast<int>(static_cast<float>(t.height) * scale * 0.5f + 0.5f));
    for (int i = 0; i < 6 && w >= 2 && h >= 2; ++i) {
      GlTexture tex = make_texture(GL_TEXTURE_2D);
      glTextureStorage2D(tex.id(), 1, GL_RGBA16F, w, h);
      GlFramebuffer fbo = make_framebuffer();
      glNamedFramebufferTexture(fbo.id(), GL_COLOR_ATTACHMENT0, tex.id(), 0);
      t.bloom.push_back(std::move(tex));
      t.bloom_fbo.push_back(std::move(fbo));
      t.bloom_size.push_back({w, h});
      w /= 2;
      h /= 2;
    }
  }

  void upload_instances(const std::vector<glm::mat4>& data) {
    const std::size_t bytes = data.size() * sizeof(glm::mat4);
    if (bytes == 0) return;
    if (!instance_buffer || bytes > instance_capacity) {
      instance_capacity = std::max<std::size_t>(bytes * 3 / 2, 64 * 1024);
      GLuint id = 0;
      glCreateBuffers(1, &id);
      glNamedBufferData(id, static_cast<GLsizeiptr>(instance_capacity), nullptr, GL_STREAM_DRAW);
      instance_buffer = GlBuffer(id);
      // Every mesh's VAO reads instances from this buffer.
      for (auto& [_, m] : meshes) {
        glVertexArrayVertexBuffer(m.vao.id(), kInstanceBinding, instance_buffer.id(), 0, sizeof(glm::mat4));
      }
    } else {
      // Orphan the old storage so the driver need not wait for last frame's draws.
      glNamedBufferData(instance_buffer.id(), static_cast<GLsizeiptr>(instance_capacity), nullptr, GL_STREAM_DRAW);
    }
    glNamedBufferSubData(instance_buffer.id(), 0, static_cast<GLsizeiptr>(bytes), data.data());
  }

  void bind_material(const GpuMaterial& m) {
    glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, m.standard_block.id());
    const StandardMaterial& s = m.material.standard;
    const std::optional<AssetKey> tex[5] = {s.base_color_texture, s.emissive_texture, s.metallic_roughness_texture,
                                            s.normal_map_texture, s.occlusion_texture};
    for (GLuint unit = 0; unit < 5; ++unit) {
      if (!tex[unit]) continue;
      auto it = images.find(*tex[unit]);
      if (it == images.end()) continue;
      glBindTextureUnit(unit, it->second.texture.id());
      glBindSampler(unit, it->second.sampler.id());
    }
    for (const auto& [point, buf] : m.blocks) glBindBufferBase(GL_UNIFORM_BUFFER, point, buf.id());
    for (const auto& t : m.material.textures) {
      auto point = gl_binding_point(t.binding);
      auto it = images.find(t.image);
      if (!point || it == images.end()) continue;
      glBindTextureUnit(*point, it->second.texture.id());
      glBindSampler(*point, it->second.sampler.id());
    }
  }

  void apply_raster_state(const StandardMaterial& s) {
    if (s.cull_mode == CullMode::None) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(s.cull_mode == CullMode::Back ? GL_BACK : GL_FRONT);
    }
    if (s.depth_bias != 0.0f) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(0.0f, s.depth_bias);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
  }

  struct Prepared {
    const GpuMesh* mesh = nullptr;  // none: not drawable
    GpuMaterial* material = nullptr;
    Aabb box;
    std::size_t joint_offset = 0;  // bytes into joint_buffer
  };

  // The material's program, or its skinned variant (built on first use; a
  // variant that does not build is logged once and its items are skipped).
  GLuint program_for(GpuMaterial& m, bool skinned) {
    if (!skinned) return m.program;
    if (m.program_skinned == 0 && !m.skinned_failed) {
      ProgramKey k = m.key;
      k.defines.push_back("SKINNED");
      auto p = program(k);
      if (p) {
        m.program_skinned = *p;
      } else {
        m.skinned_failed = true;
        logger()->error("skinned variant of {} + {}: {}", k.vertex, k.fragment, p.error().chain());
      }
    }
    return m.program_skinned;
  }

  void upload_joints(const std::vector<glm::mat4>& palette) {
    const std::size_t bytes = palette.size() * sizeof(glm::mat4);
    if (bytes == 0) return;
    if (!joint_buffer || bytes > joint_capacity) {
      joint_capacity = std::max<std::size_t>(bytes * 3 / 2, 16 * 1024);
      GLuint id = 0;
      glCreateBuffers(1, &id);
      glNamedBufferData(id, static_cast<GLsizeiptr>(joint_capacity), nullptr, GL_STREAM_DRAW);
      joint_buffer = GlBuffer(id);
    } else {
      glNamedBufferData(joint_buffer.id(), static_cast<GLsizeiptr>(joint_capacity), nullptr, GL_STREAM_DRAW);
    }
    glNamedBufferSubData(joint_buffer.id(), 0, static_cast<GLsizeiptr>(bytes), palette.data());
  }

  void bind_joints(const Prepared& p, const DrawItem& item) {
    glBindBufferRange(GL_SHADER_STORAGE_BUFFER, kJointsBinding, joint_buffer.id(),
                      static_cast<GLintptr>(p.joint_offset),
                      static_cast<GLsizeiptr>(item.joint_matrices.size() * sizeof(glm::mat4)));
  }

  static void draw_mesh(const GpuMesh& mesh, GLsizei instances, GLuint base_instance) {
    glBindVertexArray(mesh.vao.id());
    if (mesh.indexed) {
      glDrawElementsInstancedBaseInstance(mesh.mode, mesh.count, GL_UNSIGNED_INT, nullptr, instances, base_instance);
    } else {
      glDrawArraysInstancedBaseInstance(mesh.mode, 0, mesh.count, instances, base_instance);
    }
  }

  void fullscreen(GLuint program_id) {
    glUseProgram(program_id);
    glBindVertexArray(empty_vao.id());
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }

  FrameStats render(const Frame& frame, glm::ivec2 window_size);
};

kelvo::Result<std::unique_ptr<Renderer>> Renderer::create(const RendererOptions& options) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->impl_ = std::make_unique<Impl>();
  r->impl_->resolve =
      directory_resolver(options.shader_root.empty() ? default_shader_root() : options.shader_root);
  if (auto ok = r->impl_->init(); !ok) return std::unexpected(ok.error().context("starting the renderer"));
  return r;
}

Renderer::~Renderer() = default;

void Renderer::set_mesh(AssetKey key, const Mesh& mesh) {
  GpuMesh g;
  g.vao = make_vertex_array();
  const GLuint vao = g.vao.id();
  auto attr = [&](GLuint loc, const void* data, std::size_t count, std::size_t elem, GLint comps, GLenum type,
                  bool integer) {
    if (count == 0) return;
    g.buffers.push_back(make_buffer(data, count * elem, 0));
    glVertexArrayVertexBuffer(vao, loc, g.buffers.back().id(), 0, static_cast<GLsizei>(elem));
    glEnableVertexArrayAttrib(vao, loc);
    if (integer) {
      // Joint indices arrive as u16 and are read as floats by the shader.
      glVertexArrayAttribFormat(vao, loc, comps, type, GL_FALSE, 0);
    } else {
      glVertexArrayAttribFormat(vao, loc, comps, type, GL_FALSE, 0);
    }
    glVertexArrayAttribBinding(vao, loc, loc);
  };
  attr(0, mesh.positions.data(), mesh.positions.size(), sizeof(glm::vec3), 3, GL_FLOAT, false);
  attr(1, mesh.normals.data(), mesh.normals.size(), sizeof(glm::vec3), 3, GL_FLOAT, false);
  attr(2, mesh.uv0.data(), mesh.uv0.size(), sizeof(glm::vec2), 2, GL_FLOAT, false);
  attr(3, mesh.uv1.data(), mesh.uv1.size(), sizeof(glm::vec2), 2, GL_FLOAT, false);
  attr(4, mesh.colors.data(), mesh.colors.size(), sizeof(glm::vec4), 4, GL_FLOAT, false);
  attr(5, mesh.tangents.data(), mesh.tangents.size(), sizeof(glm::vec4), 4, GL_FLOAT, false);
  attr(6, mesh.joints.data(), mesh.joints.size(), sizeof(glm::u16vec4), 4, GL_UNSIGNED_SHORT, true);
  attr(7, mesh.weights.data(), mesh.weights.size(), sizeof(glm::vec4), 4, GL_FLOAT, false);
  for (GLuint i = 0; i < 4; ++i) {
    glEnableVertexArrayAttrib(vao, 8 + i);
    glVertexArrayAttribFormat(vao, 8 + i, 4, GL_FLOAT, GL_FALSE, 16 * i);
    glVertexArrayAttribBinding(vao, 8 + i, kInstanceBinding);
  }
  glVertexArrayBindingDivisor(vao, kInstanceBinding, 1);
  if (impl_->instance_buffer) {
    glVertexArrayVertexBuffer(vao, kInstanceBinding, impl_->instance_buffer.id(), 0, sizeof(glm::mat4));
  }
  const std::size_t vc = mesh.positions.size();
  if (mesh.indices) {
    // Indices past the vertex arrays would read outside the buffers on the GPU:
    // such a mesh is kept on the CPU but not drawn.
    bool ok = true;
    for (std::uint32_t i : *mesh.indices) ok &= i < vc;
    if (ok && !mesh.indices->empty()) {
      g.index_buffer = make_buffer(mesh.indices->data(), mesh.indices->size() * 4, 0);
      glVertexArrayElementBuffer(vao, g.index_buffer.id());
      g.indexed = true;
      g.count = static_cast<GLsizei>(mesh.indices->size());
    } else if (!ok) {
      logger()->error("mesh {} has indices beyond its {} vertices; it is not drawn", key, vc);
    }
  } else {
    g.count = static_cast<GLsizei>(vc);
  }
  g.mode = mesh.topology == PrimitiveTopology::LineList ? GL_LINES : GL_TRIANGLES;
  if (auto box = mesh.compute_aabb()) g.aabb = *box;
  g.empty = g.count == 0 || vc == 0;
  impl_->meshes[key] = std::move(g);
}

void Renderer::remove_mesh(AssetKey key) { impl_->meshes.erase(key); }
bool Renderer::has_mesh(AssetKey key) const { return impl_->meshes.contains(key); }

kelvo::Result<void> Renderer::set_image(AssetKey key, const Image& image) {
  if (image.width == 0 || image.height == 0 || image.depth_or_layers == 0) {
    return kelvo::failf("image {} has no pixels ({}x{}x{})", key, image.width, image.height, image.depth_or_layers);
  }
  if (!image.data.empty() && image.data.size() < image.expected_size()) {
    return kelvo::failf("image {} holds {} bytes, its size needs {}", key, image.data.size(), image.expected_size());
  }
  GpuImage g;
  g.target = image.dimension == ImageDimension::D2        ? GL_TEXTURE_2D
             : image.dimension == ImageDimension::D2Array ? GL_TEXTURE_2D_ARRAY
                                                          : GL_TEXTURE_3D;
  g.internal_format = gl_internal_format(image.format);
  g.width = image.width;
  g.height = image.height;
  g.layers = image.dimension == ImageDimension::D2 ? 1 : image.depth_or_layers;
  g.texture = make_texture(g.target);
  int levels = 1;
  if (image.generate_mips) {
    std::uint32_t m = std::max(image.width, image.height);
    if (g.target == GL_TEXTURE_3D) m = std::max(m, image.depth_or_layers);
    while (m > 1) {
      m >>= 1;
      ++levels;
    }
  }
  const auto w = static_cast<GLsizei>(image.width), h = static_cast<GLsizei>(image.height),
             d = static_cast<GLsizei>(g.layers);
  if (g.target == GL_TEXTURE_2D) {
    glTextureStorage2D(g.texture.id(), levels, g.internal_format, w, h);
  } else {
    glTextureStorage3D(g.texture.id(), levels, g.internal_format, w, h, d);
  }
  if (!image.data.empty()) {
    auto [fmt_, type] = gl_pixel_format(image.format);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (g.target == GL_TEXTURE_2D) {
      glTextureSubImage2D(g.texture.id(), 0, 0, 0, w, h, fmt_, type, image.data.data());
    } else {
      glTextureSubImage3D(g.texture.id(), 0, 0, 0, 0, w, h, d, fmt_, type, image.data.data());
    }
    if (levels > 1) glGenerateTextureMipmap(g.texture.id());
  }
  g.sampler = make_sampler();
  const ImageSampler& s = image.sampler;
  const bool lin_min = s.min_filter == FilterMode::Linear, lin_mip = s.mipmap_filter == FilterMode::Linear;
  GLenum min = lin_min ? GL_LINEAR : GL_NEAREST;
  if (levels > 1) {
    min = lin_min ? (lin_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                  : (lin_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  }
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_MAG_FILTER,
                      s.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_address(s.address_u)));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_address(s.address_v)));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_address(s.address_w)));
  if (s.anisotropy > 1.0f) glSamplerParameterf(g.sampler.id(), GL_TEXTURE_MAX_ANISOTROPY, s.anisotropy);
  impl_->images[key] = std::move(g);
  // Materials whose texture set changed keep their flags: refresh them.
  return {};
}

void Renderer::remove_image(AssetKey key) { impl_->images.erase(key); }

kelvo::Result<void> Renderer::set_material(AssetKey key, const Material& material) {
  ProgramKey pk{material.shaders.vertex, material.shaders.fragment, material.shaders.defines};
  // Only cut-out materials carry a discard: without one the rasteriser may
  // test depth before shading.
  if (material.standard.alpha_mode == AlphaMode::Mask) pk.defines.push_back("MATERIAL_ALPHA_MASK");
  auto prog = impl_->program(pk);
  if (!prog) return std::unexpected(prog.error().context(fmt::format("material {}", key)));
  GpuMaterial g;
  g.material = material;
  g.key = pk;
  g.program = *prog;
  const StandardMaterial& s = material.standard;
  std::uint32_t tex = 0;
  if (s.base_color_texture) tex |= 1;
  if (s.emissive_texture) tex |= 2;
  if (s.metallic_roughness_texture) tex |= 4;
  if (s.normal_map_texture) tex |= 8;
  if (s.occlusion_texture) tex |= 16;
  g.texture_flags = tex;
  Std140Writer w(impl_->standard_l);
  w.set("base_color", s.base_color);
  w.set("emissive", s.emissive);
  w.set("params", glm::vec4(s.perceptual_roughness, s.metallic, s.reflectance, s.alpha_cutoff));
  w.set("flags", glm::uvec4(tex, static_cast<std::uint32_t>(s.alpha_mode), s.unlit ? 1u : 0u,
                            s.fog_enabled ? 1u : 0u));
  g.standard_block = make_buffer(w.bytes().data(), w.bytes().size(), 0);
  for (const auto& u : material.uniforms) {
    auto point = gl_binding_point(u.binding);
    if (!point) return kelvo::failf("material {}: binding {} is outside 0-7 and 100-107", key, u.binding);
    g.blocks.emplace_back(*point, make_buffer(u.bytes.data(), u.bytes.size(), 0));
  }
  for (const auto& t : material.textures) {
    if (!gl_binding_point(t.binding)) {
      return kelvo::failf("material {}: binding {} is outside 0-7 and 100-107", key, t.binding);
    }
  }
  impl_->materials[key] = std::move(g);
  return {};
}

void Renderer::remove_material(AssetKey key) { impl_->materials.erase(key); }

std::vector<bool> Renderer::cull(const CameraView& camera, const std::vector<DrawItem>& items) const {
  const Frustum f = Frustum::from_clip_from_world(camera.clip_from_world());
  std::vector<bool> out(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    auto m = impl_->meshes.find(it.mesh);
    if (m == impl_->meshes.end()) continue;
    const Aabb box = it.aabb                      ? *it.aabb
                     : it.joint_matrices.empty() ? m->second.aabb
                                                 : skinned_bounds(m->second.aabb, it.joint_matrices);
    out[i] = f.intersects_obb(box, it.world_from_local);
  }
  return out;
}

FrameStats Renderer::render(const Frame& frame, glm::ivec2 window_size) { return impl_->render(frame, window_size); }

FrameStats Renderer::Impl::render(const Frame& frame, glm::ivec2 window_size) {
  FrameStats stats;
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  // Defaults of attributes a mesh lacks (read when the array is disabled).
  glVertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
  glVertexAttrib2f(2, 0.0f, 0.0f);
  glVertexAttrib2f(3, 0.0f, 0.0f);
  glVertexAttrib4f(4, 1.0f, 1.0f, 1.0f, 1.0f);
  glVertexAttrib4f(5, 0.0f, 0.0f, 0.0f, 0.0f);
  glVertexAttrib4f(6, 0.0f, 0.0f, 0.0f, 0.0f);
  glVertexAttrib4f(7, 0.0f, 0.0f, 0.0f, 0.0f);

  // Per item, once for every view and cascade: GPU mesh and material, culling
  // box, and the skinned items' joint palettes in one storage buffer.
  std::vector<Prepared> prepared(frame.items.size());
  {
    std::vector<glm::mat4> palette;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      const DrawItem& it = frame.items[i];
      auto m = meshes.find(it.mesh);
      auto mat = materials.find(it.material);
      if (m == meshes.end() || mat == materials.end() || m->second.empty) continue;
      Prepared& p = prepared[i];
      p.mesh = &m->second;
      p.material = &mat->second;
      if (it.aabb) {
        p.box = *it.aabb;
      } else if (!it.joint_matrices.empty()) {
        p.box = skinned_bounds(m->second.aabb, it.joint_matrices);
      } else {
        p.box = m->second.aabb;
      }
      if (!it.joint_matrices.empty()) {
        // Each palette starts at an offset the driver can bind.
        while ((palette.size() * sizeof(glm::mat4)) % storage_alignment != 0) palette.emplace_back(1.0f);
        p.joint_offset = palette.size() * sizeof(glm::mat4);
        palette.insert(palette.end(), it.joint_matrices.begin(), it.joint_matrices.end());
      }
    }
    upload_joints(palette);
  }

  for (std::size_t vi = 0; vi < frame.views.size(); ++vi) {
    const ViewDesc& vd = frame.views[vi];
    ViewStats vs;
    int w = window_size.x, h = window_size.y;
    GpuImage* target_image = nullptr;
    if (vd.target_image) {
      auto it = images.find(*vd.target_image);
      if (it == images.end()) {
        stats.views.push_back(vs);
        continue;
      }
      target_image = &it->second;
      w = static_cast<int>(target_image->width);
      h = static_cast<int>(target_image->height);
    }
    if (w <= 0 || h <= 0) {
      stats.views.push_back(vs);
      continue;
    }
    PerspectiveProjection proj = vd.projection;
    proj.aspect = static_cast<float>(w) / static_cast<float>(h);
    CameraView cam = vd.camera;
    cam.clip_from_view = perspective_reversed_z(proj);
    cam.viewport_size = {static_cast<float>(w), static_cast<float>(h)};
    const glm::mat4 clip_from_world = cam.clip_from_world();
    const glm::mat4 view_from_world = cam.view_from_world();
    const Frustum frustum = Frustum::from_clip_from_world(clip_from_world);

    // ---- visible items, batched by program, material and mesh ----
    struct Visible {
      std::size_t index;
      const GpuMesh* mesh;
      const GpuMaterial* material;
      GLuint program;
      float distance;
    };
    std::vector<Visible> opaque, transparent;
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      const DrawItem& it = frame.items[i];
      const Prepared& p = prepared[i];
      if (!p.mesh) continue;
      if (!frustum.intersects_obb(p.box, it.world_from_local)) continue;
      const GLuint prog = program_for(*p.material, !it.joint_matrices.empty());
      if (prog == 0) continue;
      const glm::vec3 pos = glm::vec3(it.world_from_local[3]);
      const float dist = -(view_from_world * glm::vec4(pos, 1.0f)).z;
      const AlphaMode am = p.material->material.standard.alpha_mode;
      (am == AlphaMode::Blend || am == AlphaMode::Add ? transparent : opaque)
          .push_back({i, p.mesh, p.material, prog, dist});
    }
    vs.visible_items = static_cast<std::uint32_t>(opaque.size() + transparent.size());
    // Within a batch nearest first: hidden fragments then fail the early
    // depth test instead of being shaded.
    std::stable_sort(opaque.begin(), opaque.end(), [](const Visible& a, const Visible& b) {
      if (a.program != b.program) return a.program < b.program;
      if (a.material != b.material) return a.material < b.material;
      if (a.mesh != b.mesh) return a.mesh < b.mesh;
      return a.distance < b.distance;
    });
    std::stable_sort(transparent.begin(), transparent.end(), [&](const Visible& a, const Visible& b) {
      if (a.distance != b.distance) return a.distance > b.distance;
      return frame.items[a.index].order < frame.items[b.index].order;
    });

    // ---- shadows ----
    std::vector<Cascade> cascades;
    const bool shadows = frame.lights.sun && frame.lights.sun->shadows;
    std::uint32_t filled_cascades = 0;  // receivers skip the lookup into an empty map
    std::vector<glm::mat4> instances;
    struct Batch {
      const GpuMesh* mesh;
      const GpuMaterial* material;
      GLuint program;
      GLuint first;
      GLsizei count;
      std::size_t skinned_item;  // npos: not skinned
    };
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    if (shadows) {
      const SunLight& sun = *frame.lights.sun;
      const int size = std::clamp(frame.lights.shadow_map_size, 64, 8192);
      ensure_shadow_map(size);
      cascades = build_cascades(sun.cascades, cam, proj.fov_y, proj.aspect, sun.direction, size);
      cascades.resize(std::min<std::size_t>(cascades.size(), kCascades));
      glViewport(0, 0, size, size);
      glDepthMask(GL_TRUE);
      glDepthFunc(GL_GREATER);
      glDisable(GL_BLEND);
      glDisable(GL_CULL_FACE);  // both faces cast: thin and open meshes too
      // Casters nearer the sun than the map's depth range are flattened onto
      // its near plane instead of clipped, so the box is unbounded towards
      // the sun and only its sides and far end cull.
      glEnable(GL_DEPTH_CLAMP);
      struct Caster {
        std::size_t index;
        const GpuMesh* mesh;
        const GpuMaterial* mask;  // cut-out casters need their material; others share one program
        bool skinned;
        float depth;  // along the light
      };
      const glm::vec3 light_dir = glm::normalize(sun.direction);
      std::vector<Caster> casters;
      for (std::size_t c = 0; c < cascades.size(); ++c) {
        // Only what this cascade is looked up for needs casters: the visible
        // items within its slice of the view. A camera looking down at the
        // ground often leaves the nearest slice with none.
        const glm::mat4& light_clip = cascades[c].clip_from_world;
        const Frustum slice = cascade_slice_frustum(frustum, cascades[c], c, cam);
        glm::vec3 slice_lo(INFINITY), slice_hi(-INFINITY);
        for (const glm::vec3& p : cascade_slice_corners(cascades[c], c, cam, proj.fov_y, proj.aspect)) {
          slice_lo = glm::min(slice_lo, p);
          slice_hi = glm::max(slice_hi, p);
        }
        ClipBox receivers;
        for (const auto* list : {&opaque, &transparent}) {
          for (const Visible& v : *list) {
            const DrawItem& it = frame.items[v.index];
            const Aabb& box = prepared[v.index].box;
            if (!slice.intersects_obb(box, it.world_from_local)) continue;
            // Only the part of a large receiver (the ground) inside the slice's
            // world box counts.
            const glm::mat4& m = it.world_from_local;
            const glm::vec3 c = glm::vec3(m * glm::vec4(box.center, 1.0f));
            const glm::vec3 e = glm::abs(glm::vec3(m[0])) * box.half_extents.x +
                                glm::abs(glm::vec3(m[1])) * box.half_extents.y +
                                glm::abs(glm::vec3(m[2])) * box.half_extents.z;
            const glm::vec3 lo = glm::max(c - e, slice_lo), hi = glm::min(c + e, slice_hi);
            if (glm::any(glm::greaterThan(lo, hi))) continue;
            receivers.add_obb(light_clip, Aabb::from_min_max(lo, hi), glm::mat4(1.0f));
          }
        }
        receivers = receivers.intersect(cascade_slice_bounds(cascades[c], c, cam, proj.fov_y, proj.aspect));
        instances.clear();
        casters.clear();
        std::vector<Batch> batches;
        // Normal offset, depth bias and the widest filter reach a few texels
        // beyond the receivers.
        const Frustum cf = cascade_caster_bounds(cascades[c], receivers, sun.normal_bias + 4.0f);
        for (std::size_t i = 0; i < frame.items.size() && !receivers.empty(); ++i) {
          const DrawItem& it = frame.items[i];
          const Prepared& p = prepared[i];
          if (!it.casts_shadows || !p.mesh) continue;
          const auto& mm = p.material->material;
          const AlphaMode am = mm.standard.alpha_mode;
          if (!mm.casts_shadows || am == AlphaMode::Blend || am == AlphaMode::Add) continue;
          if (!cf.intersects_obb(p.box, it.world_from_local)) continue;
          casters.push_back({i, p.mesh, am == AlphaMode::Mask ? p.material : nullptr, !it.joint_matrices.empty(),
                             glm::dot(glm::vec3(it.world_from_local[3]), light_dir)});
        }
        std::stable_sort(casters.begin(), casters.end(), [](const Caster& a, const Caster& b) {
          if (a.mask != b.mask) return a.mask < b.mask;
          if (a.skinned != b.skinned) return a.skinned < b.skinned;
          if (a.mesh != b.mesh) return a.mesh < b.mesh;
          return a.depth < b.depth;  // nearest the sun first
        });
        for (const auto& v : casters) {
          const bool join = frame.instancing && !v.skinned && !batches.empty() && batches.back().mesh == v.mesh &&
                            batches.back().material == v.mask && batches.back().skinned_item == npos;
          if (join) {
            ++batches.back().count;
          } else {
            const GLuint prog = v.mask ? (v.skinned ? shadow_mask_skinned_program : shadow_mask_program)
                                       : (v.skinned ? shadow_skinned_program : shadow_program);
            batches.push_back({v.mesh, v.mask, prog, static_cast<GLuint>(instances.size()), 1,
                               v.skinned ? v.index : npos});
          }
          instances.push_back(frame.items[v.index].world_from_local);
        }
        // An empty cascade is neither cleared nor looked up.
        if (batches.empty()) continue;
        filled_cascades |= 1u << c;
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo[c].id());
        glClearDepth(0.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        upload_instances(instances);
        GLuint current = 0;
        for (const auto& b : batches) {
          if (b.program != current) {
            current = b.program;
            glUseProgram(current);
            glUniformMatrix4fv(0, 1, GL_FALSE, &cascades[c].clip_from_world[0][0]);
          }
          if (b.material) {
            glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, b.material->standard_block.id());
            if (b.material->material.standard.base_color_texture) {
              auto img = images.find(*b.material->material.standard.base_color_texture);
              if (img != images.end()) {
                glBindTextureUnit(0, img->second.texture.id());
                glBindSampler(0, img->second.sampler.id());
              }
            }
          }
          if (b.skinned_item != npos) bind_joints(prepared[b.skinned_item], frame.items[b.skinned_item]);
          draw_mesh(*b.mesh, b.count, b.first);
          ++vs.shadow_draw_calls;
        }
      }
      glDisable(GL_DEPTH_CLAMP);
    }

    // ---- per-view blocks ----
    {
      Std140Writer vw(view_l);
      vw.set("clip_from_world", clip_from_world);
      vw.set("view_from_world", view_from_world);
      vw.set("camera_position", glm::vec4(cam.position(), 1.0f));
      if (vd.fog) {
        vw.set("fog_color", vd.fog->color);
        vw.set("fog_params",
              glm::vec4(vd.fog->start, vd.fog->end, vd.fog->density,
                        vd.fog->falloff == DistanceFog::Falloff::Linear ? 1.0f : 2.0f));
      }
      vw.set("viewport", glm::vec4(0.0f, 0.0f, static_cast<float>(cam.viewport_size.x), cam.viewport_size.y));
      glNamedBufferSubData(view_ubo.id(), 0, static_cast<GLsizeiptr>(vw.bytes().size()), vw.bytes().data());
    }
    {
      Std140Writer vw(lights_l);
      if (frame.lights.sun) {
        const SunLight& sun = *frame.lights.sun;
        vw.set("sun_direction", glm::vec4(-glm::normalize(sun.direction), 1.0f));
        vw.set("sun_color", glm::vec4(sun.color * sun.illuminance, shadows ? 1.0f : 0.0f));
        vw.set("shadow_params", glm::vec4(sun.depth_bias, sun.normal_bias,
                                         vd.shadow_filter == ShadowFilter::Gaussian ? 1.0f : 0.0f,
                                         static_cast<float>(filled_cascades)));
        glm::vec4 fars(0.0f), texels(0.0f), ranges(1.0f);
        for (std::size_t c = 0; c < cascades.size(); ++c) {
          fars[static_cast<int>(c)] = cascades[c].far_bound;
          texels[static_cast<int>(c)] = cascades[c].texel_size;
          ranges[static_cast<int>(c)] = cascades[c].depth_range;
          vw.set(fmt::format("cascade_clip_from_world[{}]", c), cascades[c].clip_from_world);
        }
        vw.set("cascade_far", fars);
        vw.set("cascade_texel", texels);
        vw.set("cascade_depth_range", ranges);
      }
      vw.set("ambient", glm::vec4(frame.lights.ambient_color * frame.lights.ambient_brightness, 0.0f));
      const int np = static_cast<int>(std::min<std::size_t>(frame.lights.points.size(), kMaxPointLights));
      for (int i = 0; i < np; ++i) {
        const auto& p = frame.lights.points[static_cast<std::size_t>(i)];
        vw.set(fmt::format("point_position_range[{}]", i), glm::vec4(p.position, p.range));
        vw.set(fmt::format("point_color[{}]", i), glm::vec4(p.color * p.intensity, 0.0f));
      }
      vw.set("point_count", glm::ivec4(np, 0, 0, 0));
      glNamedBufferSubData(lights_ubo.id(), 0, static_cast<GLsizeiptr>(vw.bytes().size()), vw.bytes().data());
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, kViewBinding, view_ubo.id());
    glBindBufferBase(GL_UNIFORM_BUFFER, kLightsBinding, lights_ubo.id());
    glBindTextureUnit(kShadowUnit, shadows ? shadow_map.id() : dummy_shadow.id());
    glBindSampler(kShadowUnit, 0);

    // ---- main passes into the scene target ----
    ViewTargets& t = targets_for(vd.target_image, vi, w, h, vd.hdr);
    glBindFramebuffer(GL_FRAMEBUFFER, t.scene_fbo.id());
    glViewport(0, 0, w, h);
    if (!vd.hdr) glEnable(GL_FRAMEBUFFER_SRGB);
    glDepthMask(GL_TRUE);
    if (vd.clear) {
      glClearColor(vd.clear_color.x, vd.clear_color.y, vd.clear_color.z, vd.clear_color.w);
      glClearDepth(0.0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glDepthFunc(GL_GREATER);

    instances.clear();
    std::vector<Batch> batches;
    for (const auto& v : opaque) {
      const bool skinned = !frame.items[v.index].joint_matrices.empty();
      const bool join = frame.instancing && !skinned && !batches.empty() && batches.back().mesh == v.mesh &&
                        batches.back().material == v.material && batches.back().program == v.program &&
                        batches.back().skinned_item == npos;
      if (join) {
        ++batches.back().count;
      } else {
        batches.push_back(
            {v.mesh, v.material, v.program, static_cast<GLuint>(instances.size()), 1, skinned ? v.index : npos});
      }
      instances.push_back(frame.items[v.index].world_from_local);
    }
    const std::size_t transparent_first = instances.size();
    for (const auto& v : transparent) instances.push_back(frame.items[v.index].world_from_local);
    upload_instances(instances);

    glDisable(GL_BLEND);
    GLuint current_program = 0;
    const GpuMaterial* current_material = nullptr;
    for (const auto& b : batches) {
      if (b.program != current_program) {
        current_program = b.program;
        glUseProgram(current_program);
      }
      if (b.material != current_material) {
        current_material = b.material;
        bind_material(*b.material);
        apply_raster_state(b.material->material.standard);
      }
      if (b.skinned_item != npos) bind_joints(prepared[b.skinned_item], frame.items[b.skinned_item]);
      draw_mesh(*b.mesh, b.count, b.first);
      ++vs.draw_calls;
    }
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    for (std::size_t i = 0; i < transparent.size(); ++i) {
      const auto& v = transparent[i];
      if (v.program != current_program) {
        current_program = v.program;
        glUseProgram(current_program);
      }
      if (v.material != current_material) {
        current_material = v.material;
        bind_material(*v.material);
        apply_raster_state(v.material->material.standard);
      }
      if (v.material->material.standard.alpha_mode == AlphaMode::Add) {
        glBlendFunc(GL_ONE, GL_ONE);
      } else {
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);  // premultiplied
      }
      if (!frame.items[v.index].joint_matrices.empty()) bind_joints(prepared[v.index], frame.items[v.index]);
      draw_mesh(*v.mesh, 1, static_cast<GLuint>(transparent_first + i));
      ++vs.draw_calls;
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CULL_FACE);

    // ---- gizmos ----
    if (vd.gizmos && !frame.lines.empty()) {
      std::vector<float> verts;
      verts.reserve(frame.lines.size() * 14);
      for (const auto& l : frame.lines) {
        for (const glm::vec3& p : {l.a, l.b}) {
          verts.insert(verts.end(), {p.x, p.y, p.z, l.color.x, l.color.y, l.color.z, l.color.w});
        }
      }
      const std::size_t bytes = verts.size() * sizeof(float);
      if (!gizmo_buffer || bytes > gizmo_capacity) {
        gizmo_capacity = std::max<std::size_t>(bytes * 3 / 2, 4096);
        GLuint id = 0;
        glCreateBuffers(1, &id);
        glNamedBufferData(id, static_cast<GLsizeiptr>(gizmo_capacity), nullptr, GL_STREAM_DRAW);
        gizmo_buffer = GlBuffer(id);
        glVertexArrayVertexBuffer(gizmo_vao.id(), 0, gizmo_buffer.id(), 0, 7 * sizeof(float));
      }
      glNamedBufferSubData(gizmo_buffer.id(), 0, static_cast<GLsizeiptr>(bytes), verts.data());
      glUseProgram(gizmo_program);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBindVertexArray(gizmo_vao.id());
      glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(frame.lines.size() * 2));
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_FRAMEBUFFER_SRGB);

    // ---- post chain ----
    glDisable(GL_DEPTH_TEST);
    GLuint dest_fbo = 0;
    if (target_image) {
      if (!target_image->fbo) {
        target_image->fbo = make_framebuffer();
        glNamedFramebufferTexture(target_image->fbo.id(), GL_COLOR_ATTACHMENT0, target_image->texture.id(), 0);
      }
      dest_fbo = target_image->fbo.id();
    }
    const bool bloom = vd.bloom && vd.hdr && vd.bloom->intensity > 0.0f;
    if (bloom) {
      ensure_bloom(t, vd.bloom->max_mip_dimension);
      glUseProgram(bloom_down_program);
      for (std::size_t i = 0; i < t.bloom.size(); ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.bloom_fbo[i].id());
        glViewport(0, 0, t.bloom_size[i].x, t.bloom_size[i].y);
        glBindTextureUnit(0, i == 0 ? t.color.id() : t.bloom[i - 1].id());
        glBindSampler(0, post_sampler.id());
        glUniform4f(0, vd.bloom->prefilter_threshold, vd.bloom->prefilter_threshold_softness, i == 0 ? 1.0f : 0.0f,
                    0.0f);
        fullscreen(bloom_down_program);
      }
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glUseProgram(bloom_up_program);
      for (std::size_t i = t.bloom.size(); i-- > 1;) {
        glBindFramebuffer(GL_FRAMEBUFFER, t.bloom_fbo[i - 1].id());
        glViewport(0, 0, t.bloom_size[i - 1].x, t.bloom_size[i - 1].y);
        glBindTextureUnit(0, t.bloom[i].id());
        glBindSampler(0, post_sampler.id());
        // Lower levels carry the wide, low-frequency glow.
        const float boost = 1.0f + vd.bloom->low_frequency_boost *
                                       std::pow(static_cast<float>(i) / static_cast<float>(t.bloom.size()),
                                                1.0f - vd.bloom->low_frequency_boost_curvature);
        if (vd.bloom->additive) {
          glUniform1f(0, boost);
        } else {
          // Each level blends the wider glow in instead of adding it, so the
          // chain keeps the brightness it started with.
          const float w = std::clamp(vd.bloom->intensity * boost, 0.0f, 1.0f);
          glUniform1f(0, 1.0f);
          glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
          glBlendColor(w, w, w, w);
        }
        fullscreen(bloom_up_program);
      }
      glDisable(GL_BLEND);
    }
    const bool fxaa = vd.fxaa.has_value();
    // Tonemap into the destination, or into an LDR buffer that FXAA reads.
    glBindFramebuffer(GL_FRAMEBUFFER, fxaa ? t.ldr_fbo[0].id() : dest_fbo);
    glViewport(0, 0, w, h);
    glUseProgram(tonemap_program);
    glBindTextureUnit(0, t.color.id());
    glBindSampler(0, post_sampler.id());
    if (bloom && !t.bloom.empty()) {
      glBindTextureUnit(1, t.bloom[0].id());
      glBindSampler(1, post_sampler.id());
    }
    glUniform1i(0, vd.hdr ? static_cast<int>(vd.tonemapping) : 0);
    glUniform1f(1, vd.exposure);
    glUniform1f(2, bloom && !t.bloom.empty() ? vd.bloom->intensity : 0.0f);
    glUniform1i(3, bloom && !vd.bloom->additive ? 1 : 0);
    fullscreen(tonemap_program);
    if (fxaa) {
      glBindFramebuffer(GL_FRAMEBUFFER, dest_fbo);
      glUseProgram(fxaa_program);
      glBindTextureUnit(0, t.ldr[0].id());
      glBindSampler(0, post_sampler.id());
      glUniform2f(0, sensitivity_value(vd.fxaa->edge_threshold, false),
                  sensitivity_value(vd.fxaa->edge_threshold_min, true));
      fullscreen(fxaa_program);
    }
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    stats.views.push_back(vs);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  return stats;
}

kelvo::Result<Image> Renderer::read_image(AssetKey key) {
  auto it = impl_->images.find(key);
  if (it == impl_->images.end()) return kelvo::failf("no image {} on the GPU", key);
  const GpuImage& g = it->second;
  if (g.target != GL_TEXTURE_2D) return kelvo::fail("only 2D images can be read back");
  Image img = Image::blank(g.width, g.height, ImageFormat::Rgba8UnormSrgb);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTextureImage(g.texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(img.data.size()),
                    img.data.data());
  // GL rows start at the bottom.
  const std::size_t row = std::size_t{g.width} * 4;
  for (std::uint32_t y = 0; y < g.height / 2; ++y) {
    std::swap_ranges(img.data.begin() + static_cast<std::ptrdiff_t>(y * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>((g.height - 1 - y) * row));
  }
  return img;
}

kelvo::Result<Image> Renderer::read_window(glm::ivec2 size) {
  if (size.x <= 0 || size.y <= 0) return kelvo::fail("the window has no pixels");
  Image img = Image::blank(static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y),
                           ImageFormat::Rgba8UnormSrgb);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, img.data.data());
  const std::size_t row = std::size_t(size.x) * 4;
  for (int y = 0; y < size.y / 2; ++y) {
    std::swap_ranges(img.data.begin() + static_cast<std::ptrdiff_t>(std::size_t(y) * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>(std::size_t(y + 1) * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>(std::size_t(size.y - 1 - y) * row));
  }
  // The default framebuffer may lack alpha: the picture is opaque.
  for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
  return img;
}

}  // namespace engine::render
