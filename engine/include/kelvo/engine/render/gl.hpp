#pragma once
// Thin owners of OpenGL objects (through libepoxy) and the GL context.
// Every call needs the context current on the calling thread: the renderer is
// single-threaded and runs on the frame thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <epoxy/gl.h>

#include "kelvo/base/error.hpp"

struct SDL_Window;

namespace engine::render {

// Move-only owner of one GL name, deleted with `Deleter`.
template <void (*Deleter)(GLuint)>
class GlName {
 public:
  GlName() = default;
  explicit GlName(GLuint id) : id_(id) {}
  GlName(GlName&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  GlName& operator=(GlName&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  GlName(const GlName&) = delete;
  GlName& operator=(const GlName&) = delete;
  ~GlName() { reset(); }

  GLuint id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Deleter(id_);
    id_ = 0;
  }

 private:
  GLuint id_ = 0;
};

namespace gl_detail {
void delete_buffer(GLuint id);
void delete_texture(GLuint id);
void delete_framebuffer(GLuint id);
void delete_vertex_array(GLuint id);
void delete_program(GLuint id);
void delete_sampler(GLuint id);
void delete_shader(GLuint id);
void delete_query(GLuint id);
}  // namespace gl_detail

using GlBuffer = GlName<gl_detail::delete_buffer>;
using GlTexture = GlName<gl_detail::delete_texture>;
using GlFramebuffer = GlName<gl_detail::delete_framebuffer>;
using GlVertexArray = GlName<gl_detail::delete_vertex_array>;
using GlProgram = GlName<gl_detail::delete_program>;
using GlSampler = GlName<gl_detail::delete_sampler>;
using GlShader = GlName<gl_detail::delete_shader>;
using GlQuery = GlName<gl_detail::delete_query>;

GlBuffer make_buffer(const void* data, std::size_t size, GLbitfield flags = GL_DYNAMIC_STORAGE_BIT);
GlTexture make_texture(GLenum target);
GlFramebuffer make_framebuffer();
GlVertexArray make_vertex_array();
GlSampler make_sampler();
GlQuery make_query(GLenum target);

// Compiles and links a program; the error carries the driver's log.
kelvo::Result<GlProgram> link_program(const std::string& vertex_source, const std::string& fragment_source,
                                      std::string_view label = {});
// Compiles and links a compute program (GL 4.3 and later).
kelvo::Result<GlProgram> link_compute_program(const std::string& compute_source, std::string_view label = {});

// Options of the window (and its GL context) the renderer draws into.
struct GlWindowOptions {
  std::string title = "Kelvo Dawn";
  int width = 1280;
  int height = 720;
  // The window's top-left corner on the desktop; none: centred on the first display.
  std::optional<std::pair<int, int>> position;
  bool visible = true;
  bool resizable = true;
  bool vsync = true;
};

// An SDL window with an OpenGL 4.5 core context, current on the creating
// thread. With no display, set SDL_VIDEODRIVER=offscreen before creating it.
class GlContext {
 public:
  static kelvo::Result<GlContext> create(const GlWindowOptions& options);
  // A small hidden window for tests, forcing SDL's offscreen video driver when no
  // other driver was chosen, so no display server is needed.
  static kelvo::Result<GlContext> create_headless(int width = 128, int height = 128);

  GlContext(GlContext&& o) noexcept;
  GlContext& operator=(GlContext&& o) noexcept;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  ~GlContext();

  SDL_Window* window() const { return window_; }
  // Size of the default framebuffer in pixels.
  std::pair<int, int> drawable_size() const;
  void swap();
  void make_current();
  // "renderer | version"
  std::string describe() const;

 private:
  GlContext() = default;
  void release();
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  bool owns_sdl_video_ = false;
};

}  // namespace engine::render
