// Programs: shader files composed with definitions and linked once per key,
// and each material's variants.

#include <algorithm>

#include "renderer_impl.hpp"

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

// What the material itself fixes in its programs (see `engine/mesh_io.glsl`
// and `engine/pbr.glsl`). Extensions and stand-alone materials have stages of
// their own that may read any varying: they get them all.
std::vector<std::string> material_defines(const Material& m) {
  const StandardMaterial& s = m.standard;
  std::vector<std::string> d = m.shaders.defines;
  if (m.kind != MaterialKind::Standard) d.emplace_back("VARYING_ALL");
  if (s.base_color_texture.valid()) d.emplace_back("MATERIAL_BASE_TEXTURE");
  if (s.emissive_texture.valid()) d.emplace_back("MATERIAL_EMISSIVE_TEXTURE");
  if (s.metallic_roughness_texture.valid()) d.emplace_back("MATERIAL_METALLIC_ROUGHNESS_TEXTURE");
  if (s.normal_map_texture.valid()) d.emplace_back("MATERIAL_NORMAL_MAP");
  if (s.occlusion_texture.valid()) d.emplace_back("MATERIAL_OCCLUSION_TEXTURE");
  switch (s.alpha_mode) {
    case AlphaMode::Opaque: break;
    // Only cut-out programs carry a discard: without one the rasteriser may
    // test depth before shading.
    case AlphaMode::Mask: d.emplace_back("MATERIAL_ALPHA_MASK"); break;
    case AlphaMode::Blend: d.emplace_back("MATERIAL_ALPHA_BLEND"); break;
    case AlphaMode::Add: d.emplace_back("MATERIAL_ALPHA_ADD"); break;
  }
  if (s.unlit) d.emplace_back("MATERIAL_UNLIT");
  if (s.fog_enabled) d.emplace_back("MATERIAL_FOG");
  return d;
}

void add_variant_defines(std::uint32_t bits, std::vector<std::string>& d) {
  static constexpr std::pair<std::uint32_t, const char*> names[] = {
      {kSkinned, "SKINNED"},
      {kVertexColors, "VERTEX_COLORS"},
      {kSun, "SUN"},
      {kSunShadows, "SUN_SHADOWS"},
      {kGaussianShadows, "SHADOW_FILTER_GAUSSIAN"},
      {kPointLights, "POINT_LIGHTS"},
      {kDistanceFog, "DISTANCE_FOG"},
      {kAmbientOcclusion, "AMBIENT_OCCLUSION"},
  };
  for (const auto& [bit, name] : names) {
    if (bits & bit) d.emplace_back(name);
  }
}

// ---- programs ----------------------------------------------------------------

namespace {

// Definitions in strictly increasing order: the one spelling of a set.
bool canonical(const std::vector<std::string>& defines) {
  return std::adjacent_find(defines.begin(), defines.end(),
                            [](const std::string& a, const std::string& b) { return !(a < b); }) == defines.end();
}

}  // namespace

kelvo::Result<GLuint> Renderer::Impl::program(const ProgramKey& key) {
  // The shader reads its definitions as a set (their order and a repeat
  // change nothing it compiles), so the key does: callers that gather them
  // in another order, as a preset switch does, find the program built
  // already instead of compiling it again.
  if (!canonical(key.defines)) {
    ProgramKey set = key;
    std::sort(set.defines.begin(), set.defines.end());
    set.defines.erase(std::unique(set.defines.begin(), set.defines.end()), set.defines.end());
    return program(set);
  }
  if (auto it = programs.find(key); it != programs.end()) return it->second.id();
  std::vector<std::string> defines = key.defines;
  auto bd = binding_defines();
  defines.insert(defines.end(), bd.begin(), bd.end());
  auto vs = compose_shader(key.vertex, resolve, defines);
  if (!vs) return std::unexpected(vs.error());
  if (key.compute) {
    auto c = link_compute_program(*vs, key.vertex);
    if (!c) return std::unexpected(c.error());
    const GLuint id = c->id();
    programs.emplace(key, std::move(*c));
    return id;
  }
  auto fs = compose_shader(key.fragment, resolve, defines);
  if (!fs) return std::unexpected(fs.error());
  auto p = link_program(*vs, *fs, key.vertex + " + " + key.fragment);
  if (!p) return std::unexpected(p.error());
  const GLuint id = p->id();
  programs.emplace(key, std::move(*p));
  return id;
}

GLuint Renderer::Impl::variant(GpuMaterial& m, std::uint32_t bits) {
  for (const auto& [b, id] : m.variants) {
    if (b == bits) return id;
  }
  ProgramKey k = m.key;
  if (bits & kShadowCaster) {
    k.vertex = "engine/shadow.vert";
    k.fragment = "engine/shadow.frag";
  } else if (bits & kPrepass) {
    k.vertex = "engine/prepass.vert";
    k.fragment = "engine/prepass.frag";
  }
  add_variant_defines(bits, k.defines);
  if (!(bits & (kShadowCaster | kPrepass))) {
    const std::uint32_t forms = (bits >> kFormShift) & m.form_mask;
    for (std::size_t i = 0; i < m.material.forms.size() && i < kMaxMaterialForms; ++i) {
      if (forms & (1u << i)) k.defines.push_back(m.material.forms[i]);
    }
    if ((bits & kNearForm) && m.material.near_form) k.defines.push_back(m.material.near_form->define);
  }
  auto p = program(k);
  if (!p) logger->error("program {} + {} ({}): {}", k.vertex, k.fragment, fmt::join(k.defines, " "),
                                 p.error().chain());
  m.variants.emplace_back(bits, p ? *p : 0);
  return p ? *p : 0;
}

}  // namespace engine::render
