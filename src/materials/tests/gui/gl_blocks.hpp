#pragma once
// What GL made of a material's program, compared with what its declaration
// derives: every uniform field a block at the field's binding point, of the
// derived size, every member (and the first and last element of every array,
// their members too) at the derived offset; every texture field a sampler of
// its dimension at its binding point.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/core.h>

#include "kelvo/engine/render/gl.hpp"
#include "materials/material.hpp"

namespace materials::fixture {

struct GlBlock {
  std::string name;
  GLint size = 0;
};

// Calls `f(index, values)` with the properties `props` of each active
// resource of an interface.
template <std::size_t N, class F>
void for_each_resource(GLuint prog, GLenum iface, const GLenum (&props)[N], F&& f) {
  GLint n = 0;
  glGetProgramInterfaceiv(prog, iface, GL_ACTIVE_RESOURCES, &n);
  for (GLint i = 0; i < n; ++i) {
    GLint values[N];
    glGetProgramResourceiv(prog, iface, static_cast<GLuint>(i), N, props, N, nullptr, values);
    f(static_cast<GLuint>(i), values);
  }
}

// The program's active blocks by binding point.
inline std::map<GLint, GlBlock> gl_blocks(GLuint prog) {
  std::map<GLint, GlBlock> out;
  const GLenum props[] = {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE};
  for_each_resource(prog, GL_UNIFORM_BLOCK, props, [&](GLuint i, const GLint* values) {
    char name[256] = {};
    glGetProgramResourceName(prog, GL_UNIFORM_BLOCK, i, sizeof name, nullptr, name);
    out[values[0]] = GlBlock{name, values[1]};
  });
  return out;
}

// The program's sampler types by texture unit.
inline std::map<GLint, GLenum> gl_samplers(GLuint prog) {
  std::map<GLint, GLenum> out;
  const GLenum props[] = {GL_TYPE, GL_LOCATION};
  for_each_resource(prog, GL_UNIFORM, props, [&](GLuint, const GLint* values) {
    const GLenum type = static_cast<GLenum>(values[0]);
    if (values[1] < 0 || (type != GL_SAMPLER_2D && type != GL_SAMPLER_2D_ARRAY && type != GL_SAMPLER_3D)) return;
    GLint unit = -1;
    glGetUniformiv(prog, values[1], &unit);
    out[unit] = type;
  });
  return out;
}

inline GLint gl_property(GLuint prog, const std::string& name, GLenum prop) {
  const GLuint idx = glGetProgramResourceIndex(prog, GL_UNIFORM, name.c_str());
  if (idx == GL_INVALID_INDEX) return -1;
  GLint v = -1;
  glGetProgramResourceiv(prog, GL_UNIFORM, idx, 1, &prop, 1, nullptr, &v);
  return v;
}

inline GLint gl_offset(GLuint prog, const std::string& name) { return gl_property(prog, name, GL_OFFSET); }

// Every member of `layout` under `path` (the block's own path of it) against
// GL's offset of `block`.`path`.
inline void expect_members_at_gl_offsets(GLuint prog, const std::string& block, const engine::render::Std140Layout& root,
                                         const engine::render::Std140Layout& layout, const std::string& path,
                                         const std::string& where) {
  for (const engine::render::Std140Member& m : layout.members()) {
    // An array of plain values is one resource to GL: its first element's
    // offset and its stride.
    if (m.array_count && !m.is_struct) {
      const std::string at = path + m.name + "[0]";
      EXPECT_EQ(gl_offset(prog, block + "." + at), root.offset_of(at)) << where << " " << block << "." << at;
      EXPECT_EQ(gl_property(prog, block + "." + at, GL_ARRAY_STRIDE), static_cast<GLint>(m.array_stride))
          << where << " " << block << "." << at;
      continue;
    }
    const std::uint32_t count = m.array_count ? m.array_count : 1;
    for (std::uint32_t i = 0; i < count; i += (count > 1 ? count - 1 : 1)) {
      const std::string at = path + m.name + (m.array_count ? fmt::format("[{}]", i) : "");
      if (m.is_struct) {
        expect_members_at_gl_offsets(prog, block, root, *m.layout, at + ".", where);
        continue;
      }
      EXPECT_EQ(gl_offset(prog, block + "." + at), root.offset_of(at)) << where << " " << block << "." << at;
    }
  }
}

inline GLenum gl_sampler_type(TextureDimension d) {
  switch (d) {
    case TextureDimension::D2: return GL_SAMPLER_2D;
    case TextureDimension::D2Array: return GL_SAMPLER_2D_ARRAY;
    case TextureDimension::D3: return GL_SAMPLER_3D;
    case TextureDimension::None: break;
  }
  return 0;
}

template <OwnMaterial K>
void expect_program_matches_declaration(GLuint prog) {
  const auto blocks = gl_blocks(prog);
  const auto samplers = gl_samplers(prog);
  for_each_field<K>([&](const auto& f) {
    using V = typename std::remove_cvref_t<decltype(f)>::value_type;
    const std::string where = fmt::format("{}.{}", K::type.name, f.name);
    const GLint point = static_cast<GLint>(*engine::render::gl_binding_point(f.binding));
    if constexpr (is_texture<V>) {
      const auto it = samplers.find(point);
      ASSERT_NE(it, samplers.end()) << where << ": no sampler at its binding";
      EXPECT_EQ(it->second, gl_sampler_type(f.dimension)) << where;
    } else {
      const auto it = blocks.find(point);
      ASSERT_NE(it, blocks.end()) << where << ": no block at its binding";
      const engine::render::Std140Layout layout = engine::render::std140_block_layout<V>(f.name);
      EXPECT_EQ(it->second.size, static_cast<GLint>(layout.size())) << where;
      expect_members_at_gl_offsets(prog, it->second.name, layout, layout, "", where);
    }
  });
}

}  // namespace materials::fixture
