#include "kelvo/engine/ui/renderer.hpp"

#include <algorithm>

#include "kelvo/engine/render/gl.hpp"

namespace engine::ui {

using render::GlBuffer;
using render::GlProgram;
using render::GlSampler;
using render::GlTexture;
using render::GlVertexArray;

struct UiRenderer::Impl {
  GlProgram program;
  GlVertexArray vao;
  GlBuffer instances, stops;
  std::size_t instance_capacity = 0, stop_capacity = 0;
  GlSampler sampler;
  GlTexture glyphs;
  std::uint32_t glyph_layers = 0;
  std::vector<std::uint64_t> glyph_revisions;  // of each page as last copied
  GlTexture blank;  // transparent: bound where a batch's image is missing
  struct Texture {
    GlTexture texture;
    glm::uvec2 size{0};
  };
  std::unordered_map<std::uint64_t, Texture> images;

  // Grows a storage buffer to hold `bytes`, keeping nothing of its old contents.
  static void ensure(GlBuffer& buffer, std::size_t& capacity, std::size_t bytes) {
    if (buffer && bytes <= capacity) return;
    capacity = std::max<std::size_t>(bytes + bytes / 2, 4096);
    GLuint id = 0;
    glCreateBuffers(1, &id);
    glNamedBufferData(id, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
    buffer = GlBuffer(id);
  }
};

UiRenderer::UiRenderer() : impl_(std::make_unique<Impl>()) {}
UiRenderer::~UiRenderer() = default;

kelvo::Result<std::unique_ptr<UiRenderer>> UiRenderer::create(const render::ShaderResolver& shaders) {
  auto vs = render::compose_shader("ui/ui.vert", shaders, {});
  if (!vs) return std::unexpected(vs.error().context("the UI vertex shader"));
  auto fs = render::compose_shader("ui/ui.frag", shaders, {});
  if (!fs) return std::unexpected(fs.error().context("the UI fragment shader"));
  auto program = render::link_program(*vs, *fs, "ui");
  if (!program) return std::unexpected(program.error().context("the UI program"));
  std::unique_ptr<UiRenderer> r(new UiRenderer());
  Impl& d = *r->impl_;
  d.program = std::move(*program);
  d.vao = render::make_vertex_array();
  d.sampler = render::make_sampler();
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(d.sampler.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  d.blank = render::make_texture(GL_TEXTURE_2D);
  glTextureStorage2D(d.blank.id(), 1, GL_RGBA8, 1, 1);
  const std::uint8_t none[4] = {0, 0, 0, 0};
  glTextureSubImage2D(d.blank.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, none);
  return r;
}

kelvo::Result<void> UiRenderer::set_image(std::uint64_t id, const render::Image& image) {
  // A refused image stays known (drawn as nothing) so it is not offered again each frame.
  auto refuse = [&](const char* why) {
    impl_->images[id] = Impl::Texture{};
    return kelvo::fail(why);
  };
  GLenum format;
  switch (image.format) {
    case render::ImageFormat::Rgba8UnormSrgb: format = GL_SRGB8_ALPHA8; break;
    case render::ImageFormat::Rgba8Unorm: format = GL_RGBA8; break;
    default: return refuse("a UI image must be 8-bit RGBA");
  }
  if (image.dimension != render::ImageDimension::D2 || image.width == 0 || image.height == 0)
    return refuse("a UI image must be a 2D image with pixels");
  if (image.data.size() < image.expected_size()) return refuse("the UI image has fewer bytes than pixels");
  Impl::Texture t;
  t.texture = render::make_texture(GL_TEXTURE_2D);
  t.size = {image.width, image.height};
  glTextureStorage2D(t.texture.id(), 1, format, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTextureSubImage2D(t.texture.id(), 0, 0, 0, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height),
                      GL_RGBA, GL_UNSIGNED_BYTE, image.data.data());
  impl_->images[id] = std::move(t);
  return {};
}

void UiRenderer::remove_image(std::uint64_t id) { impl_->images.erase(id); }
bool UiRenderer::has_image(std::uint64_t id) const { return impl_->images.contains(id); }

std::vector<std::uint64_t> UiRenderer::image_ids() const {
  std::vector<std::uint64_t> out;
  for (const auto& [id, t] : impl_->images) out.push_back(id);
  return out;
}

void UiRenderer::upload_atlas(const GlyphAtlas& atlas) {
  Impl& d = *impl_;
  const std::uint32_t pages = atlas.page_count();
  if (pages == 0) return;
  constexpr auto side = static_cast<GLsizei>(GlyphAtlas::PAGE_SIZE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!d.glyphs || pages > d.glyph_layers) {
    // A new array with room to spare; every page is copied again.
    d.glyph_layers = std::max(pages, d.glyph_layers * 2);
    d.glyphs = render::make_texture(GL_TEXTURE_2D_ARRAY);
    glTextureStorage3D(d.glyphs.id(), 1, GL_R8, side, side, static_cast<GLsizei>(d.glyph_layers));
    d.glyph_revisions.assign(d.glyph_layers, 0);
  }
  for (std::uint32_t p = 0; p < pages; ++p) {
    const GlyphAtlas::Page& page = atlas.pages()[p];
    if (page.revision == d.glyph_revisions[p] || page.rows_begin >= page.rows_end) continue;
    glTextureSubImage3D(d.glyphs.id(), 0, 0, static_cast<GLint>(page.rows_begin), static_cast<GLint>(p), side,
                        static_cast<GLsizei>(page.rows_end - page.rows_begin), 1, GL_RED, GL_UNSIGNED_BYTE,
                        page.pixels.data() + std::size_t{page.rows_begin} * GlyphAtlas::PAGE_SIZE);
    d.glyph_revisions[p] = page.revision;
  }
}

void UiRenderer::draw(const DrawList& list, glm::ivec2 target) {
  if (list.empty() || target.x <= 0 || target.y <= 0) return;
  Impl& d = *impl_;
  const std::size_t ibytes = list.instances().size() * sizeof(Instance);
  Impl::ensure(d.instances, d.instance_capacity, ibytes);
  glNamedBufferSubData(d.instances.id(), 0, static_cast<GLsizeiptr>(ibytes), list.instances().data());
  const std::size_t sbytes = std::max<std::size_t>(list.stops().size() * sizeof(GpuStop), sizeof(GpuStop));
  Impl::ensure(d.stops, d.stop_capacity, sbytes);
  if (!list.stops().empty())
    glNamedBufferSubData(d.stops.id(), 0, static_cast<GLsizeiptr>(list.stops().size() * sizeof(GpuStop)),
                         list.stops().data());

  glViewport(0, 0, target.x, target.y);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(d.program.id());
  glBindVertexArray(d.vao.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, d.instances.id());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, d.stops.id());
  glUniform2f(0, static_cast<float>(target.x), static_cast<float>(target.y));
  if (d.glyphs) glBindTextureUnit(1, d.glyphs.id());
  glBindSampler(0, d.sampler.id());
  glBindSampler(1, d.sampler.id());
  for (const Batch& b : list.batches()) {
    // An image not on the GPU draws nothing; the batch's other quads still do.
    GLuint texture = d.blank.id();
    if (b.image != 0) {
      if (auto it = d.images.find(b.image); it != d.images.end() && it->second.texture) texture = it->second.texture.id();
    }
    glBindTextureUnit(0, texture);
    glUniform1i(1, static_cast<GLint>(b.first));
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(b.count));
  }
  glBindSampler(0, 0);
  glBindSampler(1, 0);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace engine::ui
