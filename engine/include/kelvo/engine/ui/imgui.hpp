#pragma once
// Dear ImGui (Debian's 1.86, SDL2 and OpenGL3 backends) for the editor and
// the debug panels, beside the retained UI.
//
//   app.add_plugins(window::WindowPlugin{}, render::RenderPlugin{}, ui::UiPlugin{}, ui::ImGuiPlugin{});
//   void stats_panel(Res<Diagnostics> d) {       // any system in Update
//     ImGui::Begin("Stats"); ImGui::Text("%.1f ms", d->frame_ms()); ImGui::End();
//   }
//
// Its frame lives inside ours: it begins in PreUpdate after the window's
// events (which it watches as SDL delivers them), systems build panels until
// the end of the frame, and its pass (`UiPass::ImGui`) draws it over the
// finished frame after the retained UI; a frame nobody drew (no renderer) is
// ended unseen when the next begins. `TextCapture::imgui` is set only while a panel wants text
// input, so game hotkeys keep working while the pointer is over a panel.
// Panels need the window: without one the plugin ends the app (`App::fail`).

#include <imgui.h>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/handle.hpp"

namespace engine::render {
struct Image;
}

namespace engine::ui {

// The ImGui texture id that shows an engine image in a panel:
//
//   ImGui::Image(ui::imgui_image(portrait), ImVec2(128, 128));
//
// The panel shows the image's stored colours (an sRGB picture as a picture
// viewer would) once the image is on the GPU; until then its place stays
// empty. 2D images only. An off-screen camera's target holds its picture
// bottom row first, as GL draws: show it with the v coordinates swapped,
// `ImGui::Image(ui::imgui_image(target), size, {0, 1}, {1, 0})`.
ImTextureID imgui_image(const Handle<render::Image>& image);

// What ImGui asked for in the frame that is being built.
struct ImGuiCapture {
  bool mouse = false;     // the pointer is over a panel (or dragging one)
  bool keyboard = false;  // a panel has the keyboard focus
  bool text = false;      // a text field is being edited
  bool operator==(const ImGuiCapture&) const = default;
};

enum class ImGuiSystems { Begin };

struct ImGuiPlugin {
  void build(App& app);
};

}  // namespace engine::ui
