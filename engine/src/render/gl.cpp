/*
 * Brings up SDL video, a window and an OpenGL 4.5 core context, and wraps the raw GL calls that
 * create objects, delete them and build programs. The make_ and link_ functions act on the current
 * context, such as the one GlContext::create leaves current, so they must run after it. Programs
 * are built by compiling each stage and then linking, and a failure comes back as an error holding
 * the driver's log. One movable GlContext owns the window, the context and a hold on SDL video,
 * and gives them up in reverse order of creation.
 */
#include "kelvo/engine/render/gl.hpp"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <SDL.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace engine::render {

namespace gl_detail {
// These give the deletions one shape, a single id and no result, though GL takes a count and a
// pointer for some kinds and a bare id for programs and shaders.
void delete_buffer(GLuint id) { glDeleteBuffers(1, &id); }
void delete_texture(GLuint id) { glDeleteTextures(1, &id); }
void delete_framebuffer(GLuint id) { glDeleteFramebuffers(1, &id); }
void delete_vertex_array(GLuint id) { glDeleteVertexArrays(1, &id); }
void delete_program(GLuint id) { glDeleteProgram(id); }
void delete_sampler(GLuint id) { glDeleteSamplers(1, &id); }
void delete_shader(GLuint id) { glDeleteShader(id); }
void delete_query(GLuint id) { glDeleteQueries(1, &id); }
}  // namespace gl_detail

// GL refuses immutable storage of size 0, so an empty input gets 4 bytes with undefined contents
// and its data pointer is ignored. The size is fixed from here on; with flags of 0 the CPU can
// neither map the buffer nor rewrite it through glNamedBufferSubData.
GlBuffer make_buffer(const void* data, std::size_t size, GLbitfield flags) {
  GLuint id = 0;
  glCreateBuffers(1, &id);
  glNamedBufferStorage(id, static_cast<GLsizeiptr>(size == 0 ? 4 : size), size == 0 ? nullptr : data, flags);
  return GlBuffer(id);
}

// The target is bound to the texture for life; storage has to be allocated separately before any
// pixels go in.
GlTexture make_texture(GLenum target) {
  GLuint id = 0;
  glCreateTextures(target, 1, &id);
  return GlTexture(id);
}

GlFramebuffer make_framebuffer() {
  GLuint id = 0;
  glCreateFramebuffers(1, &id);
  return GlFramebuffer(id);
}

GlVertexArray make_vertex_array() {
  GLuint id = 0;
  glCreateVertexArrays(1, &id);
  return GlVertexArray(id);
}

GlSampler make_sampler() {
  GLuint id = 0;
  glCreateSamplers(1, &id);
  return GlSampler(id);
}

GlQuery make_query(GLenum target) {
  GLuint id = 0;
  glCreateQueries(target, 1, &id);
  return GlQuery(id);
}

namespace {

constinit kelvo::log::Logger logger("engine::render");

kelvo::Result<GlShader> compile(GLenum stage, const std::string& source, std::string_view label) {
  GlShader sh(glCreateShader(stage));
  const char* src = source.c_str();
  // A null length array makes GL read up to the terminating zero, so a zero byte inside the source
  // would cut it short.
  glShaderSource(sh.id(), 1, &src, nullptr);
  glCompileShader(sh.id());
  GLint ok = 0;
  glGetShaderiv(sh.id(), GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(sh.id(), GL_INFO_LOG_LENGTH, &len);
    // A driver may report a log length of 0; one byte keeps the buffer valid and reads as an empty
    // message. The reported length counts the terminator, which is why the message is taken
    // through c_str().
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(sh.id(), len, nullptr, log.data());
    return kelvo::failf("{} shader {} does not compile: {}", stage == GL_VERTEX_SHADER ? "vertex" : "fragment",
                        label, log.c_str());
  }
  return sh;
}

}  // namespace

namespace {

// Links the compiled stages into one program; the error carries the driver's log.
kelvo::Result<GlProgram> link_stages(std::initializer_list<GLuint> stages, std::string_view label) {
  GlProgram p(glCreateProgram());
  for (GLuint s : stages) glAttachShader(p.id(), s);
  glLinkProgram(p.id());
  // The linked program keeps its own code. A shader that stayed attached would merely be marked on
  // deletion and live as long as the program. Detaching also happens when the link failed.
  for (GLuint s : stages) glDetachShader(p.id(), s);
  GLint ok = 0;
  glGetProgramiv(p.id(), GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(p.id(), GL_INFO_LOG_LENGTH, &len);
    std::string log(static_cast<std::size_t>(std::max(len, 1)), '\0');
    glGetProgramInfoLog(p.id(), len, nullptr, log.data());
    return kelvo::failf("program {} does not link: {}", label, log.c_str());
  }
  return p;
}

}  // namespace

// v and f own the shader objects and must outlive the link_stages call, which receives bare ids.
// The first stage that fails ends the build, so errors in the fragment source show up only once
// the vertex source compiles.
kelvo::Result<GlProgram> link_program(const std::string& vs, const std::string& fs, std::string_view label) {
  auto v = compile(GL_VERTEX_SHADER, vs, label);
  if (!v) return std::unexpected(v.error());
  auto f = compile(GL_FRAGMENT_SHADER, fs, label);
  if (!f) return std::unexpected(f.error());
  return link_stages({v->id(), f->id()}, label);
}

kelvo::Result<GlProgram> link_compute_program(const std::string& cs, std::string_view label) {
  auto c = compile(GL_COMPUTE_SHADER, cs, label);
  if (!c) return std::unexpected(c.error());
  return link_stages({c->id()}, label);
}

kelvo::Result<GlContext> GlContext::create(const GlWindowOptions& options) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return kelvo::failf("cannot start the SDL video subsystem: {}", SDL_GetError());
  }
  // From here on ctx owns what has been started, so an early return below lets its destructor undo
  // the steps taken so far.
  GlContext ctx;
  ctx.owns_sdl_video_ = true;
  // SDL reads these attributes when it creates the window and the context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL;
  flags |= options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  const int x = options.position ? options.position->first : SDL_WINDOWPOS_CENTERED;
  const int y = options.position ? options.position->second : SDL_WINDOWPOS_CENTERED;
  // A width or height of 0 or less is raised to 1.
  ctx.window_ = SDL_CreateWindow(options.title.c_str(), x, y, std::max(options.width, 1), std::max(options.height, 1),
                                 flags);
  if (!ctx.window_) return kelvo::failf("cannot create the window: {}", SDL_GetError());
  ctx.context_ = SDL_GL_CreateContext(ctx.window_);
  if (!ctx.context_) return kelvo::failf("cannot create an OpenGL 4.5 core context: {}", SDL_GetError());
  // epoxy packs the version as major times 10 plus minor, so 4.5 is 45 and a 3.3 driver is
  // reported through 33 / 10 and 33 % 10. The query needs a current context, which
  // SDL_GL_CreateContext has just provided.
  if (epoxy_gl_version() < 45) {
    return kelvo::failf("OpenGL 4.5 is needed, the driver offers {}.{}", epoxy_gl_version() / 10,
                        epoxy_gl_version() % 10);
  }
  // Refused under some GLX setups; the frame loop works either way.
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
  logger->debug("GL context: {}", ctx.describe());
  return ctx;
}

kelvo::Result<GlContext> GlContext::create_headless(int width, int height) {
  if (!kelvo::env_present("SDL_VIDEODRIVER")) {
    // Without an explicit driver SDL tries Wayland and X first.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
  // The driver choice must be in the environment before create starts SDL video, and it stays
  // there for the rest of the process. The window is hidden, yet it is still a real one that
  // carries the context.
  GlWindowOptions o;
  o.title = "headless";
  o.width = width;
  o.height = height;
  o.visible = false;
  o.resizable = false;
  o.vsync = false;
  return create(o);
}

// The source is left with null handles and no hold on SDL, so its destructor releases nothing.
GlContext::GlContext(GlContext&& o) noexcept
    : window_(std::exchange(o.window_, nullptr)),
      context_(std::exchange(o.context_, nullptr)),
      owns_sdl_video_(std::exchange(o.owns_sdl_video_, false)) {}

GlContext& GlContext::operator=(GlContext&& o) noexcept {
  if (this != &o) {
    // What this object held goes first, otherwise its window and context would leak when
    // overwritten.
    release();
    window_ = std::exchange(o.window_, nullptr);
    context_ = std::exchange(o.context_, nullptr);
    owns_sdl_video_ = std::exchange(o.owns_sdl_video_, false);
  }
  return *this;
}

GlContext::~GlContext() { release(); }

// The context goes before its window, and the window before the subsystem it came from. Clearing
// the fields makes a second call harmless. GL objects must be deleted before this, while their
// context still exists.
void GlContext::release() {
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  if (window_) SDL_DestroyWindow(window_);
  if (owns_sdl_video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  context_ = nullptr;
  window_ = nullptr;
  owns_sdl_video_ = false;
}

// This is the size in pixels, which can exceed the window size on high-density displays; without a
// window it is 0 by 0.
std::pair<int, int> GlContext::drawable_size() const {
  int w = 0, h = 0;
  if (window_) SDL_GL_GetDrawableSize(window_, &w, &h);
  return {w, h};
}

void GlContext::swap() {
  if (window_) SDL_GL_SwapWindow(window_);
}

void GlContext::make_current() {
  if (window_ && context_) SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_));
}

// glGetString returns null when no context is current, and a question mark then stands in.
std::string GlContext::describe() const {
  const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return fmt::format("{} | {}", r ? r : "?", v ? v : "?");
}

}  // namespace engine::render
