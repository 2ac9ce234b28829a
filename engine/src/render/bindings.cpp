// The buffers and bindings every pass draws with: the per-frame stream
// buffers, the program and material a draw loop binds, and the images a
// material samples (or their neutral stand-ins).

#include <algorithm>

#include "renderer_impl.hpp"

namespace engine::render {

// Returns true when the buffer object was replaced, so a caller must then renew whatever holds its
// old id. Growth leaves half as much again to spare: 1000 matrices make 64000 bytes and a capacity
// of 96000, so slowly rising counts don't make a new object each time.
bool upload_stream(GlBuffer& buffer, std::size_t& capacity, std::size_t minimum, const void* data,
                   std::size_t bytes) {
  const bool grow = !buffer || bytes > capacity;
  if (grow) {
    capacity = std::max(bytes * 3 / 2, minimum);
    GLuint id = 0;
    glCreateBuffers(1, &id);
    buffer = GlBuffer(id);
  }
  // Giving the buffer fresh storage before each write lets draws still in flight keep the old
  // contents, instead of the write waiting for them.
  glNamedBufferData(buffer.id(), static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
  glNamedBufferSubData(buffer.id(), 0, static_cast<GLsizeiptr>(bytes), data);
  return grow;
}

void Renderer::Impl::upload_instances(const std::vector<glm::mat4>& data) {
  if (data.empty()) return;
  if (upload_stream(instance_buffer, instance_capacity, 64 * 1024, data.data(), data.size() * sizeof(glm::mat4))) {
    // Every mesh's VAO reads instances from this buffer.
    for (auto& [_, m] : meshes) {
      glVertexArrayVertexBuffer(m.vao.id(), kInstanceBinding, instance_buffer.id(), 0, sizeof(glm::mat4));
    }
  }
}

void Renderer::Impl::upload_joints(const std::vector<glm::mat4>& data) {
  if (data.empty()) return;
  upload_stream(joint_buffer, joint_capacity, 16 * 1024, data.data(), data.size() * sizeof(glm::mat4));
}

// Skips the GL calls for what `state` says is already bound. Materials are compared by address,
// and a program switch keeps the material's bindings because buffers and textures belong to the
// context, not the program.
void Renderer::Impl::use(DrawState& state, GLuint program, const GpuMaterial& material) const {
  if (program != state.program) {
    state.program = program;
    glUseProgram(program);
  }
  if (&material != state.material) {
    state.material = &material;
    bind_material(material);
    apply_raster_state(material.material.standard);
  }
}

void Renderer::Impl::bind_joints(const Prepared& p, const DrawItem& item) const {
  // The shader sees this item's joints from index 0. GL demands an offset aligned for storage
  // buffers and a size above zero, so joint_count must not be 0.
  glBindBufferRange(GL_SHADER_STORAGE_BUFFER, kJointsBinding, joint_buffer.id(), static_cast<GLintptr>(p.joint_offset),
                    static_cast<GLsizeiptr>(std::size_t{item.joint_count} * sizeof(glm::mat4)));
}

bool Renderer::Impl::bind_image(AssetKey key, GLuint unit) const {
  auto it = images.find(key);
  if (it == images.end()) return false;
  glBindTextureUnit(unit, it->second.texture.id());
  glBindSampler(unit, it->second.sampler.id());
  return true;
}

bool Renderer::Impl::bind_image(const Handle<Image>& image, GLuint unit) const {
  return image.valid() && bind_image(image.id().value, unit);
}

void Renderer::Impl::bind_image_or_neutral(const Handle<Image>& image, GLuint unit, bool normal_map) const {
  if (bind_image(image, unit)) return;
  glBindTextureUnit(unit, normal_map ? flat_normal.id() : neutral_2d.id());
  glBindTextureUnit(unit, neutral_2d_array.id());
  glBindTextureUnit(unit, neutral_3d.id());
  glBindSampler(unit, 0);
}

void Renderer::Impl::bind_material(const GpuMaterial& m) const {
  glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, m.standard_block.id());
  const StandardMaterial& s = m.material.standard;
  const Handle<Image>* tex[5] = {&s.base_color_texture, &s.emissive_texture, &s.metallic_roughness_texture,
                                 &s.normal_map_texture, &s.occlusion_texture};
  constexpr GLuint kNormalMapUnit = 3;
  for (GLuint unit = 0; unit < 5; ++unit) {
    if (tex[unit]->valid()) bind_image_or_neutral(*tex[unit], unit, unit == kNormalMapUnit);
  }
  for (const auto& [point, buf] : m.blocks) glBindBufferBase(GL_UNIFORM_BUFFER, point, buf.id());
  for (const auto& t : m.material.textures) {
    if (auto point = gl_binding_point(t.binding)) bind_image_or_neutral(t.image, *point);
  }
}

void Renderer::Impl::apply_raster_state(const StandardMaterial& s) {
  if (s.cull_mode == CullMode::None) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(s.cull_mode == CullMode::Back ? GL_BACK : GL_FRONT);
  }
  if (s.depth_bias != 0.0f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Only the constant term is used; a positive bias raises depth, which under reversed-Z is
    // towards the viewer.
    glPolygonOffset(0.0f, s.depth_bias);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
}

void Renderer::Impl::draw_mesh(const GpuMesh& mesh, GLsizei instances, GLuint base_instance) {
  glBindVertexArray(mesh.vao.id());
  if (mesh.indexed) {
    glDrawElementsInstancedBaseInstance(mesh.mode, mesh.count, GL_UNSIGNED_INT, nullptr, instances, base_instance);
  } else {
    glDrawArraysInstancedBaseInstance(mesh.mode, 0, mesh.count, instances, base_instance);
  }
}

// No vertex attributes are fed in, so the bound program must derive its three positions from
// gl_VertexID; the core profile still wants a vertex array bound.
void Renderer::Impl::fullscreen() const {
  glBindVertexArray(empty_vao.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace engine::render
