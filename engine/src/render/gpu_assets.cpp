// The GPU caches: meshes, images and materials uploaded (or replaced) by key.

#include <algorithm>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

// Must agree with gl_pixel_format and bytes_per_pixel for the same format. The sRGB variant makes
// the GPU convert colour to linear when sampling, while alpha stays as stored. A value outside the
// enum falls back to RGBA8, as in the other two.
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

// Describes the pixels in CPU memory rather than on the GPU: Rg8Unorm, for instance, is two
// channels of one byte, the 2 bytes that bytes_per_pixel reports. sRGB and plain RGBA8 share a
// layout, since the difference lies in the internal format alone.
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

}  // namespace

// Builds a complete new GpuMesh and stores it under the key as the last step, so an existing entry
// is replaced as a whole. Attribute locations 0 to 7 come from the mesh, 8 to 11 from the shared
// instance buffer; the shaders must use the same numbers.
void Renderer::set_mesh(AssetKey key, const Mesh& mesh) {
  GpuMesh g;
  g.vao = make_vertex_array();
  const GLuint vao = g.vao.id();
  auto attr = [&](GLuint loc, const void* data, std::size_t count, std::size_t elem, GLint comps, GLenum type) {
    // An absent attribute leaves its location disabled, and the shader then reads the constant
    // current value instead of a buffer.
    if (count == 0) return;
    // The size is elements times bytes per element: 24 positions of 12 bytes make 288. g.buffers
    // keeps the buffer owned alongside the vertex array that refers to it.
    g.buffers.push_back(make_buffer(data, count * elem, 0));
    glVertexArrayVertexBuffer(vao, loc, g.buffers.back().id(), 0, static_cast<GLsizei>(elem));
    glEnableVertexArrayAttrib(vao, loc);
    // Joint indices arrive as u16 and are read as floats by the shader.
    glVertexArrayAttribFormat(vao, loc, comps, type, GL_FALSE, 0);
    // The binding index equals the location, so each attribute reads from its own tightly packed
    // buffer.
    glVertexArrayAttribBinding(vao, loc, loc);
  };
  attr(0, mesh.positions.data(), mesh.positions.size(), sizeof(glm::vec3), 3, GL_FLOAT);
  attr(1, mesh.normals.data(), mesh.normals.size(), sizeof(glm::vec3), 3, GL_FLOAT);
  attr(2, mesh.uv0.data(), mesh.uv0.size(), sizeof(glm::vec2), 2, GL_FLOAT);
  attr(3, mesh.uv1.data(), mesh.uv1.size(), sizeof(glm::vec2), 2, GL_FLOAT);
  attr(4, mesh.colors.data(), mesh.colors.size(), sizeof(glm::vec4), 4, GL_FLOAT);
  attr(5, mesh.tangents.data(), mesh.tangents.size(), sizeof(glm::vec4), 4, GL_FLOAT);
  attr(6, mesh.joints.data(), mesh.joints.size(), sizeof(glm::u16vec4), 4, GL_UNSIGNED_SHORT);
  attr(7, mesh.weights.data(), mesh.weights.size(), sizeof(glm::vec4), 4, GL_FLOAT);
  // A mat4 attribute takes four consecutive locations, one per column. They share one binding at
  // byte offsets 0, 16, 32 and 48, so a single buffer of matrices feeds all four.
  for (GLuint i = 0; i < 4; ++i) {
    glEnableVertexArrayAttrib(vao, 8 + i);
    glVertexArrayAttribFormat(vao, 8 + i, 4, GL_FLOAT, GL_FALSE, 16 * i);
    glVertexArrayAttribBinding(vao, 8 + i, kInstanceBinding);
  }
  // A divisor of 1 moves on to the next matrix once per instance instead of once per vertex.
  glVertexArrayBindingDivisor(vao, kInstanceBinding, 1);
  // When no instance buffer exists yet, the binding is left without a buffer here.
  if (impl_->instance_buffer) {
    glVertexArrayVertexBuffer(vao, kInstanceBinding, impl_->instance_buffer.id(), 0, sizeof(glm::mat4));
  }
  const std::size_t vc = mesh.positions.size();
  if (mesh.indices) {
    // Indices past the vertex arrays would read outside the buffers on the GPU:
    // such a mesh is kept on the CPU but not drawn.
    bool ok = true;
    // An index equal to the vertex count is already out of range: with 24 vertices the highest
    // valid index is 23.
    for (std::uint32_t i : *mesh.indices) ok &= i < vc;
    // An index list that is present but empty takes neither branch, so it gets no index buffer and
    // logs no error.
    if (ok && !mesh.indices->empty()) {
      g.index_buffer = make_buffer(mesh.indices->data(), mesh.indices->size() * 4, 0);
      glVertexArrayElementBuffer(vao, g.index_buffer.id());
      g.indexed = true;
      g.count = static_cast<GLsizei>(mesh.indices->size());
    } else if (!ok) {
      logger->error("mesh {} has indices beyond its {} vertices; it is not drawn", key, vc);
    }
  } else {
    g.count = static_cast<GLsizei>(vc);
  }
  // Any topology other than LineList is drawn as triangles.
  g.mode = mesh.topology == PrimitiveTopology::LineList ? GL_LINES : GL_TRIANGLES;
  g.vertex_colors = !mesh.colors.empty();
  g.forms = mesh.forms;
  if (auto box = mesh.compute_aabb()) g.aabb = *box;
  // Covers a mesh without vertices as well as one whose indices were refused or missing, as both
  // leave nothing to draw.
  g.empty = g.count == 0 || vc == 0;
  impl_->meshes[key] = std::move(g);
}

// Removing a key that is not there does nothing.
void Renderer::remove_mesh(AssetKey key) { impl_->meshes.erase(key); }
bool Renderer::has_mesh(AssetKey key) const { return impl_->meshes.contains(key); }

// Checks the image, allocates immutable storage for its levels, uploads the pixels and sets up a
// sampler. The cache is written in the last step, so an error on the way leaves an earlier image
// under the same key untouched.
kelvo::Result<void> Renderer::set_image(AssetKey key, const Image& image) {
  if (image.width == 0 || image.height == 0 || image.depth_or_layers == 0) {
    return kelvo::failf("image {} has no pixels ({}x{}x{})", key, image.width, image.height, image.depth_or_layers);
  }
  // Empty data is allowed and yields a texture with storage but undefined contents. More bytes
  // than needed are accepted too.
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
  // A plain 2-D image counts as one layer whatever depth_or_layers says.
  g.layers = image.dimension == ImageDimension::D2 ? 1 : image.depth_or_layers;
  g.texture = make_texture(g.target);
  // More than one level means the data itself carries the smaller levels, and generate_mips is
  // then ignored.
  const bool given_mips = image.mip_levels > 1;
  if (given_mips && image.dimension == ImageDimension::D3) {
    return kelvo::failf("image {}: mip levels are given for 2-D images and arrays only", key);
  }
  if (given_mips) {
    std::uint32_t full = 1;
    // A full chain halves the longer side down to 1: for 256x64 that is eight halvings plus the
    // base level, so 9 levels at most.
    for (std::uint32_t m = std::max(image.width, image.height); m > 1; m >>= 1) ++full;
    if (image.mip_levels > full) {
      return kelvo::failf("image {} of {}x{} cannot have {} mip levels", key, image.width, image.height,
                          image.mip_levels);
    }
  }
  int levels = given_mips ? static_cast<int>(image.mip_levels) : 1;
  if (image.generate_mips && !given_mips) {
    std::uint32_t m = std::max(image.width, image.height);
    // The depth of a 3-D texture shrinks from level to level, so it counts towards the chain; the
    // layers of an array do not shrink and are left out.
    if (g.target == GL_TEXTURE_3D) m = std::max(m, image.depth_or_layers);
    // Halving rounds down: 300 goes to 150, 75, 37, 18, 9, 4, 2 and 1, which gives 9 levels with
    // the base.
    while (m > 1) {
      m >>= 1;
      ++levels;
    }
  }
  const auto w = static_cast<GLsizei>(image.width), h = static_cast<GLsizei>(image.height),
             d = static_cast<GLsizei>(g.layers);
  // Immutable storage fixes size, format and level count, so the number of levels has to be
  // settled before this.
  if (g.target == GL_TEXTURE_2D) {
    glTextureStorage2D(g.texture.id(), levels, g.internal_format, w, h);
  } else {
    glTextureStorage3D(g.texture.id(), levels, g.internal_format, w, h, d);
  }
  if (!image.data.empty() && given_mips) {
    // Layer after layer, each with its own chain of levels.
    auto [fmt_, type] = gl_pixel_format(image.format);
    // GL by default expects rows to start on multiples of 4 bytes. These rows are packed: a 3
    // pixel wide R8 row takes 3 bytes, and the default would skew each row after the first.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::size_t bpp = bytes_per_pixel(image.format);
    std::size_t at = 0;
    for (GLsizei layer = 0; layer < d; ++layer) {
      GLsizei lw = w, lh = h;
      for (int level = 0; level < levels; ++level) {
        const std::uint8_t* px = image.data.data() + at;
        if (g.target == GL_TEXTURE_2D) {
          glTextureSubImage2D(g.texture.id(), level, 0, 0, lw, lh, fmt_, type, px);
        } else {
          glTextureSubImage3D(g.texture.id(), level, 0, 0, layer, lw, lh, 1, fmt_, type, px);
        }
        // The offset runs on across levels and layers. A 4x2 RGBA8 layer with three levels takes
        // 32, 8 and 4 bytes, so the next layer starts at 44.
        at += static_cast<std::size_t>(lw) * static_cast<std::size_t>(lh) * bpp;
        // The shorter side reaches 1 first and has to stay there while the longer one goes on
        // halving.
        lw = std::max(lw / 2, 1);
        lh = std::max(lh / 2, 1);
      }
    }
  } else if (!image.data.empty()) {
    auto [fmt_, type] = gl_pixel_format(image.format);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (g.target == GL_TEXTURE_2D) {
      glTextureSubImage2D(g.texture.id(), 0, 0, 0, w, h, fmt_, type, image.data.data());
    } else {
      glTextureSubImage3D(g.texture.id(), 0, 0, 0, 0, w, h, d, fmt_, type, image.data.data());
    }
    // More than one level in this branch means generation was asked for. It has to follow the
    // upload, as it derives the smaller levels from level 0.
    if (levels > 1) glGenerateTextureMipmap(g.texture.id());
  }
  g.sampler = make_sampler();
  const ImageSampler& s = image.sampler;
  const bool lin_min = s.min_filter == FilterMode::Linear, lin_mip = s.mipmap_filter == FilterMode::Linear;
  GLenum min = lin_min ? GL_LINEAR : GL_NEAREST;
  // A mipmap filter is chosen only if there are levels to pick from; with a single level
  // mipmap_filter has no effect.
  if (levels > 1) {
    min = lin_min ? (lin_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                  : (lin_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  }
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_MAG_FILTER, s.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_address(s.address_u)));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_address(s.address_v)));
  glSamplerParameteri(g.sampler.id(), GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_address(s.address_w)));
  // 1 is already the sampler's default and the smallest value GL accepts, so anything up to it is
  // left alone.
  if (s.anisotropy > 1.0f) glSamplerParameterf(g.sampler.id(), GL_TEXTURE_MAX_ANISOTROPY, s.anisotropy);
  g.mag_filter = s.mag_filter;
  impl_->images[key] = std::move(g);
  return {};
}

void Renderer::remove_image(AssetKey key) { impl_->images.erase(key); }

// The bias lives in the sampler objects, and lod_bias mirrors it to spare GL calls when nothing
// changed. set_image creates a new sampler, so a replaced image needs this call again to pick up
// the bias.
void Renderer::Impl::set_mip_bias(float bias) {
  for (auto& [_, g] : images) {
    if (g.lod_bias == bias) continue;
    glSamplerParameterf(g.sampler.id(), GL_TEXTURE_LOD_BIAS, bias);
    g.lod_bias = bias;
  }
}

namespace {

// The standard material's block, as `standard_material.glsl` declares it.
struct StandardBlock {
  // Four fields of 16 bytes each need no std140 padding, so the block is 64 bytes.
  glm::vec4 base_color;
  glm::vec4 emissive;  // rgb linear
  glm::vec4 params;    // perceptual roughness, metallic, reflectance, alpha cut-off
  glm::uvec4 flags;    // texture bits, alpha mode, unlit, fog enabled
  static constexpr auto members() {
    return std::tuple{std140_field("base_color", &StandardBlock::base_color),
                      std140_field("emissive", &StandardBlock::emissive),
                      std140_field("params", &StandardBlock::params), std140_field("flags", &StandardBlock::flags)};
  }
};

}  // namespace

// Checks the bindings, builds one program, then uploads the uniform data. The cache is written
// last, so a refused material leaves the one already stored under the key in place.
kelvo::Result<void> Renderer::set_material(AssetKey key, const Material& material) {
  for (const auto& u : material.uniforms) {
    // The upload further down dereferences gl_binding_point without asking again, so this check
    // must come first.
    if (!gl_binding_point(u.binding)) {
      return kelvo::failf("material {}: binding {} is outside 0-7 and 100-107", key, u.binding);
    }
  }
  for (const auto& t : material.textures) {
    if (!gl_binding_point(t.binding)) {
      return kelvo::failf("material {}: binding {} is outside 0-7 and 100-107", key, t.binding);
    }
  }
  GpuMaterial g;
  g.material = material;
  g.key = ProgramKey{material.shaders.vertex, material.shaders.fragment, material_defines(material)};
  g.takes_fog = std::find(g.key.defines.begin(), g.key.defines.end(), "MATERIAL_FOG") != g.key.defines.end();
  g.own_vertex_stage = material.shaders.vertex != MaterialShaders{}.vertex;
  // One low bit per form: three forms give (1 << 3) - 1 = 7, none gives 0. The cap must stay below
  // 32 for the shift to be defined.
  g.form_mask = static_cast<std::uint32_t>((1u << std::min(material.forms.size(), kMaxMaterialForms)) - 1u);
  // Its likeliest variant (under a shadowing sun) now, so a material whose
  // shaders do not build is refused here rather than skipped at draw time.
  ProgramKey likely = g.key;
  // The defines go into the copy, so g.key stays free of variant defines and can serve as the base
  // for other variants.
  add_variant_defines(kSun | kSunShadows, likely.defines);
  auto program = impl_->program(likely);
  if (!program) return std::unexpected(program.error().context(fmt::format("material {}", key)));
  // Stored next to the bits it was built for, so this variant is on hand without building it
  // again.
  g.variants.emplace_back(kSun | kSunShadows, *program);
  const StandardMaterial& s = material.standard;
  // Texture bits and modes stay in the block for extension shaders that read
  // them; the engine's shaders are specialised instead.
  std::uint32_t tex = 0;
  // The bits add up: a material with a base colour and a normal map gets 1 | 8 = 9.
  if (s.base_color_texture.valid()) tex |= 1;
  if (s.emissive_texture.valid()) tex |= 2;
  if (s.metallic_roughness_texture.valid()) tex |= 4;
  if (s.normal_map_texture.valid()) tex |= 8;
  if (s.occlusion_texture.valid()) tex |= 16;
  const StandardBlock block{
      s.base_color, s.emissive, glm::vec4(s.perceptual_roughness, s.metallic, s.reflectance, s.alpha_cutoff),
      glm::uvec4(tex, static_cast<std::uint32_t>(s.alpha_mode), s.unlit ? 1u : 0u, s.fog_enabled ? 1u : 0u)};
  const std::vector<std::uint8_t> bytes = std140_pack(block);
  // The buffer is created without update flags, so a changed material has to come through
  // set_material again.
  g.standard_block = make_buffer(bytes.data(), bytes.size(), 0);
  for (const auto& u : material.uniforms) {
    // A uniform without bytes still gets a buffer, as make_buffer raises its size to 4.
    g.blocks.emplace_back(*gl_binding_point(u.binding), make_buffer(u.bytes.data(), u.bytes.size(), 0));
  }
  impl_->materials[key] = std::move(g);
  return {};
}

void Renderer::remove_material(AssetKey key) { impl_->materials.erase(key); }

}  // namespace engine::render
