#include "kelvo/engine/ui/imgui.hpp"

#include <cfloat>
#include <cstdint>
#include <thread>

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/log.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::ui {

namespace {

// The characters the panels show beyond Latin-1.
constexpr const char* EXTRA_GLYPHS = "·—–…⚠★♛×→←↑↓«»‹›•●○△□✕−▾▌↵⌫↩";

// Owns ImGui's context and backends; torn down with the GL context current.
struct ImGuiState {
  std::shared_ptr<render::GlContext> context;
  ImGuiContext* imgui = nullptr;
  std::thread::id frame_thread;
  // Set between the frame's start and its drawing (by a pass that sees the world read-only).
  mutable bool frame_open = false;

  ImGuiState() = default;
  ImGuiState(ImGuiState&& o) noexcept
      : context(std::move(o.context)), imgui(std::exchange(o.imgui, nullptr)), frame_thread(o.frame_thread),
        frame_open(o.frame_open) {}
  ImGuiState& operator=(ImGuiState&&) = delete;
  ~ImGuiState() {
    if (!imgui) return;
    SDL_DelEventWatch(&ImGuiState::watch, this);
    context->make_current();
    ImGui::SetCurrentContext(imgui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui);
  }

  // SDL calls this for every event as it is queued. Events queued from
  // another thread are not ImGui's to see.
  static int watch(void* self, SDL_Event* event) {
    auto* s = static_cast<ImGuiState*>(self);
    if (std::this_thread::get_id() != s->frame_thread || !s->imgui) return 0;
    ImGui::SetCurrentContext(s->imgui);
    ImGui_ImplSDL2_ProcessEvent(event);
    return 0;
  }
};

void begin_frame(World& w) {
  auto* s = w.resource_untracked<ImGuiState>();
  if (!s || !s->imgui) return;
  ImGui::SetCurrentContext(s->imgui);
  if (s->frame_open) ImGui::EndFrame();  // nobody drew the last one
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The backend reads the mouse only while SDL gives the window the mouse or
  // keyboard focus; the frame's snapshot holds the pointer either way.
  if (const auto* snap = w.resource<input::InputSnapshot>()) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = snap->cursor_position ? ImVec2(snap->cursor_position->x, snap->cursor_position->y)
                                        : ImVec2(-FLT_MAX, -FLT_MAX);
    const input::MouseButton buttons[3] = {input::MouseButton::left(), input::MouseButton::right(),
                                           input::MouseButton::middle()};
    for (int i = 0; i < 3; ++i) {
      io.MouseDown[i] = io.MouseDown[i] || snap->mouse_buttons.pressed(buttons[i]) ||
                        snap->mouse_buttons.just_pressed(buttons[i]);
    }
  }
  ImGui::NewFrame();
  s->frame_open = true;
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiCapture capture{io.WantCaptureMouse, io.WantCaptureKeyboard, io.WantTextInput};
  if (!(*w.resource<ImGuiCapture>() == capture)) *w.resource_mut<ImGuiCapture>() = capture;
  if (const TextCapture* t = w.resource<TextCapture>(); t && t->imgui != capture.text)
    w.resource_mut<TextCapture>()->imgui = capture.text;
}

// Engine images among ImGui's texture ids: the image's asset id with the top
// bit set, which no GL texture name has.
constexpr std::uint64_t kEngineImage = std::uint64_t{1} << 63;

// Ends ImGui's frame and draws it over the bound framebuffer, engine images
// through the renderer's textures.
void draw_imgui(const World& w, render::Renderer& renderer, GLuint empty) {
  const auto* s = w.resource<ImGuiState>();
  if (!s || !s->imgui || !s->frame_open) return;
  ImGui::SetCurrentContext(s->imgui);
  ImGui::Render();
  s->frame_open = false;
  ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) {
      const auto id = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
      if (!(id & kEngineImage)) continue;
      const auto texture = renderer.display_texture(id & ~kEngineImage);
      cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture ? *texture : empty));
    }
  }
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

// The panels over everything else of the window, once a frame.
class ImGuiPass final : public render::RenderPass {
 public:
  render::PassScope scope() const override { return render::PassScope::Frame; }
  kelvo::Result<void> init(render::Renderer&) override {
    // What an image not on the GPU yet shows: nothing.
    empty_ = render::make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(empty_.id(), 1, GL_RGBA8, 1, 1);
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    glTextureSubImage2D(empty_.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, clear);
    glTextureParameteri(empty_.id(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(empty_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return {};
  }
  void run_frame(render::FrameContext& f) override {
    if (!f.world) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, f.window_size.x, f.window_size.y);
    draw_imgui(*f.world, f.renderer, empty_.id());
  }

 private:
  render::GlTexture empty_;
};

}  // namespace

ImTextureID imgui_image(const Handle<render::Image>& image) {
  if (!image.valid()) return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kEngineImage));
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(kEngineImage | image.id().value));
}

void ImGuiPlugin::build(App& app) {
  app.init_resource<ImGuiCapture>();
  app.init_resource<TextCapture>();
  const auto* backend = app.world().resource<window::WindowBackend>();
  if (!backend || !backend->context) {
    app.fail("the ImGui panels need the game window, and there is none");
    return;
  }
  ImGuiState state;
  state.context = backend->context;
  state.frame_thread = std::this_thread::get_id();
  state.context->make_current();
  IMGUI_CHECKVERSION();
  state.imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(state.imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the panels' places are the editor's to keep
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::StyleColorsDark();

  // The UI's own font, rendered by FreeType, with the characters the panels use.
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(io.Fonts->GetGlyphRangesDefault());
  ranges.AddText(EXTRA_GLYPHS);
  static ImVector<ImWchar> glyphs;  // ImGui keeps a pointer to the ranges
  glyphs.clear();
  ranges.BuildRanges(&glyphs);
  const auto font = default_font_bytes();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(font.data()), static_cast<int>(font.size()), 15.0f, &config,
                                 glyphs.Data);
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();

  ImGui_ImplSDL2_InitForOpenGL(state.context->window(), SDL_GL_GetCurrentContext());
  ImGui_ImplOpenGL3_Init("#version 450 core");
  app.insert_resource(std::move(state));
  auto* stored = app.world().resource_untracked<ImGuiState>();
  SDL_AddEventWatch(&ImGuiState::watch, stored);
  app.add_systems(PreUpdate, system<begin_frame>().in_set(ImGuiSystems::Begin).after(UiSystems::Focus));
  render::add_render_pass(app, "imgui", std::make_shared<ImGuiPass>())
      .in_set(UiPass::ImGui)
      .after(UiPass::Draw)
      .before(render::CorePass::Screenshot);
}

}  // namespace engine::ui
