/*
 * Draws a UI draw list with OpenGL as instanced quads, one call per batch, and keeps the glyph
 * pages in a texture array. create sets up the program, samplers and a blank texture; from then on
 * upload_atlas copies changed glyph pages, and draw fills two storage buffers from the list and
 * issues its batches. Glyphs new to the atlas have to pass through upload_atlas before the draw
 * that shows them. Both compare a version or revision with the one last copied, to skip data the
 * GPU already holds.
 */
#include "kelvo/engine/ui/renderer.hpp"

#include <algorithm>
#include <vector>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/renderer.hpp"

namespace engine::ui {

using render::GlBuffer;
using render::GlSampler;
using render::GlTexture;
using render::GlVertexArray;

struct UiRenderer::Impl {
  GLuint program = 0;  // the renderer's
  GlVertexArray vao;
  GlBuffer instances, stops;
  std::size_t instance_capacity = 0, stop_capacity = 0;
  GlSampler sampler;
  GlSampler nearest;  // for images that ask to stay sharp when scaled
  GlTexture glyphs;
  std::uint32_t glyph_layers = 0;
  std::vector<std::uint64_t> glyph_revisions;  // of each page as last copied
  GlTexture blank;  // transparent: bound where a batch's image is missing
  // The list version the buffers hold (0: none known).
  const DrawList* copied_list = nullptr;
  std::uint64_t copied_version = 0;

  // Grows a storage buffer to hold `bytes`, keeping nothing of its old
  // contents; returns whether it did.
  static bool ensure(GlBuffer& buffer, std::size_t& capacity, std::size_t bytes) {
    // The added half spares a reallocation at each small growth: 8000 bytes reserve 12000, while
    // 1000 would give 1500 and is raised to 4096.
    if (buffer && bytes <= capacity) return false;
    capacity = std::max<std::size_t>(bytes + bytes / 2, 4096);
    GLuint id = 0;
    glCreateBuffers(1, &id);
    glNamedBufferData(id, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    buffer = GlBuffer(id);
    return true;
  }

  // Copies what the buffers lack of the list.
  void upload(const DrawList& list, std::uint64_t version, const std::optional<DrawListChange>& change) {
    const std::size_t ibytes = list.instances().size() * sizeof(Instance);
    // Room for one stop is kept even when the list has none, so that draw has a buffer to bind.
    const std::size_t sbytes = std::max<std::size_t>(list.stops().size() * sizeof(GpuStop), sizeof(GpuStop));
    bool whole = ensure(instances, instance_capacity, ibytes);
    // ensure stands first so that it runs even when the instance buffer has just grown; the other
    // way round, || would skip it. If either buffer is new, both are written in full.
    whole = ensure(stops, stop_capacity, sbytes) || whole;
    const bool known = version != 0 && copied_list == &list;
    if (!whole && known && copied_version == version) return;
    // A change covers one step, from the previous version to this one. With version 6 copied,
    // version 7 can be patched, but version 8 takes the full copy below.
    if (!whole && known && change && copied_version + 1 == version) {
      if (change->instance_count > 0)
        glNamedBufferSubData(instances.id(), static_cast<GLintptr>(change->first_instance * sizeof(Instance)),
                             static_cast<GLsizeiptr>(change->instance_count * sizeof(Instance)),
                             list.instances().data() + change->first_instance);
      if (change->stop_count > 0)
        glNamedBufferSubData(stops.id(), static_cast<GLintptr>(change->first_stop * sizeof(GpuStop)),
                             static_cast<GLsizeiptr>(change->stop_count * sizeof(GpuStop)),
                             list.stops().data() + change->first_stop);
    } else {
      glNamedBufferSubData(instances.id(), 0, static_cast<GLsizeiptr>(ibytes), list.instances().data());
      if (!list.stops().empty())
        glNamedBufferSubData(stops.id(), 0, static_cast<GLsizeiptr>(list.stops().size() * sizeof(GpuStop)),
                             list.stops().data());
    }
    // Version 0 means untracked: with the address forgotten, the next upload copies everything.
    copied_list = version != 0 ? &list : nullptr;
    copied_version = version;
  }
};

UiRenderer::UiRenderer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
UiRenderer::~UiRenderer() = default;

kelvo::Result<std::unique_ptr<UiRenderer>> UiRenderer::create(render::Renderer& renderer) {
  auto program = renderer.program("ui/ui.vert", "ui/ui.frag");
  if (!program) return std::unexpected(program.error().context("the UI program"));
  std::unique_ptr<UiRenderer> r(new UiRenderer());
  Impl& d = *r->impl_;
  d.program = *program;
  d.vao = render::make_vertex_array();
  d.sampler = render::make_sampler();
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  d.nearest = render::make_sampler();
  glSamplerParameteri(d.nearest.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(d.nearest.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(d.nearest.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(d.nearest.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  d.blank = render::make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(d.blank.id(), 1, GL_RGBA8, 1, 1);
  const std::uint8_t none[4] = {0, 0, 0, 0};
  glTextureSubImage2D(d.blank.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, none);
  return r;
}

void UiRenderer::upload_atlas(const GlyphAtlas& atlas) {
  Impl& d = *impl_;
  const std::uint32_t pages = atlas.page_count();
  if (pages == 0) return;
  constexpr auto side = static_cast<GLsizei>(GlyphAtlas::PAGE_SIZE);
  // Page rows are tightly packed single bytes; GL's default alignment of 4 would expect padding
  // after widths that 4 does not divide.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Texture storage cannot be resized, so growth means a new array. Doubling keeps that rare: a
  // fifth page in an array of 4 layers gives 8.
  if (!d.glyphs || pages > d.glyph_layers) {
    // A new array with room to spare; every page is copied again.
    d.glyph_layers = std::max(pages, d.glyph_layers * 2);
    d.glyphs = render::make_texture(GL_TEXTURE_2D_ARRAY);
    glTextureStorage3D(d.glyphs.id(), 1, GL_R8, side, side, static_cast<GLsizei>(d.glyph_layers));
    d.glyph_revisions.assign(d.glyph_layers, 0);
  }
  for (std::uint32_t p = 0; p < pages; ++p) {
    const GlyphAtlas::Page& page = atlas.pages()[p];
    // GlyphAtlas::allocate only ever widens a page's row range, so this copy takes in all rows
    // used so far, not just the newest glyphs. A newly made array depends on that.
    if (page.revision == d.glyph_revisions[p] || page.rows_begin >= page.rows_end) continue;
    glTextureSubImage3D(d.glyphs.id(), 0, 0, static_cast<GLint>(page.rows_begin), static_cast<GLint>(p), side,
                        static_cast<GLsizei>(page.rows_end - page.rows_begin), 1, GL_RED, GL_UNSIGNED_BYTE,
                        page.pixels.data() + std::size_t{page.rows_begin} * GlyphAtlas::PAGE_SIZE);
    d.glyph_revisions[p] = page.revision;
  }
}

void UiRenderer::draw(const DrawList& list, glm::ivec2 target, const render::Renderer& images, std::uint64_t version,
                      const std::optional<DrawListChange>& change) {
  if (list.empty() || target.x <= 0 || target.y <= 0) return;
  Impl& d = *impl_;
  d.upload(list, version, change);

  glViewport(0, 0, target.x, target.y);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  // This blend expects premultiplied colour from the shader: half-transparent white has to arrive
  // as 0.5 in all four channels.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(d.program);
  glBindVertexArray(d.vao.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, d.instances.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, d.stops.id());
  glUniform2f(0, static_cast<float>(target.x), static_cast<float>(target.y));
  if (d.glyphs) glBindTextureUnit(1, d.glyphs.id());
  glBindSampler(1, d.sampler.id());
  for (const Batch& b : list.batches()) {
    // An image not on the GPU draws nothing; the batch's other quads still do.
    const bool bound = b.image != 0 && images.bind_image(b.image, 0);
    if (!bound) glBindTextureUnit(0, d.blank.id());
    // In place of the image's own, so pieces never wrap; filtered as it asked.
    const bool sharp = bound && images.image_mag_filter(b.image) == render::FilterMode::Nearest;
    glBindSampler(0, sharp ? d.nearest.id() : d.sampler.id());
    // gl_InstanceID restarts at 0 with each draw, so the batch's offset into the instance buffer
    // travels in a uniform.
    glUniform1i(1, static_cast<GLint>(b.first));
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b.count));
  }
  // A bound sampler overrides the parameters of any texture on its unit, so leaving these bound
  // would change later drawing.
  glBindSampler(0, 0);
  glBindSampler(1, 0);
  // Depth testing comes back on for the caller; culling, scissor, sRGB writes and the viewport
  // stay as set above.
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace engine::ui
