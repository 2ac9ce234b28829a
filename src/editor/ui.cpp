/*
 * Draws the editor's window for one frame and notes where the pointer is and whether text is being
 * typed. `editor_ui` opens a bare panel the size of the display, puts the file row on it and gives
 * the area below to the dock, whose tabs are filled by `EditorTabViewer`. Resources are looked up
 * in the world at the moment of drawing, so a missing one leaves its part blank. The file row runs
 * before the dock, so a press on New already shows in the tabs of that frame.
 */
#include "editor/ui.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "editor/dock.hpp"
#include "editor/gallery.hpp"
#include "editor/hierarchy.hpp"
#include "editor/part_fields.hpp"
#include "editor/path_prompt.hpp"
#include "editor/world_tab.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "scatter/preview.hpp"

namespace composite_editor {
namespace {

// Open and Save As only leave a value in `DialogReq`; no dialog is opened here. Save writes
// straight to the known path and makes the Save As request when the document has none.
void menu_row(engine::World& world) {
  Doc* doc = world.resource_mut<Doc>();
  DialogReq* req = world.resource_mut<DialogReq>();
  if (!doc || !req) return;
  if (ImGui::Button("New")) doc->reset();
  ImGui::SameLine();
  if (ImGui::Button("Open..")) *req = DialogReq::Open;
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    if (doc->path) {
      // Copied because `save_doc` gets the document too: a reference into `doc->path` would change
      // along with that field.
      const std::filesystem::path file = *doc->path;
      save_doc(*doc, file);
    } else {
      *req = DialogReq::SaveAs;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Save As..")) *req = DialogReq::SaveAs;
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("name:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220.0f);
  ImGui::InputText("##name", &doc->def.name);
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  ImGui::Checkbox("omino", &doc->show_ref);
  ImGui::SameLine();
  ImGui::TextUnformatted(file_label(doc->path).c_str());
}

// Built anew for each `show_dock` call. It holds plain references and a window pointer from the
// current frame, so it must not outlive that call.
class EditorTabViewer final : public TabViewer {
 public:
  EditorTabViewer(engine::World& world, EditorUi& ui, const ImGuiWindow* dock_window)
      : world_(world), ui_(ui), dock_window_(dock_window) {}

  void content(EditorTab tab) override {
    switch (tab) {
      case EditorTab::Viewport: viewport(); break;
      case EditorTab::Hierarchy:
        if (Doc* doc = world_.resource_mut<Doc>()) draw_hierarchy(*doc);
        break;
      case EditorTab::Inspector: {
        Doc* doc = world_.resource_mut<Doc>();
        const TextureList* textures = world_.resource<TextureList>();
        // The growth slider moves the scatter previews and nothing else.
        scatter::PreviewGrowth* growth = world_.resource_mut<scatter::PreviewGrowth>();
        // Takes the slider's place at 1 when there is no growth resource; being local, a change to
        // it ends with this case.
        float no_previews = 1.0f;
        if (doc && textures) draw_inspector(*doc, *textures, growth ? growth->value : no_previews);
        break;
      }
      case EditorTab::Models: {
        Doc* doc = world_.resource_mut<Doc>();
        const Catalog* catalog = world_.resource<Catalog>();
        if (doc && catalog) draw_models(*catalog, *doc);
        break;
      }
      case EditorTab::Gallery: {
        // Engine images need no registration: their ImGui identity is the handle's.
        Doc* doc = world_.resource_mut<Doc>();
        const ThumbGen* thumbs = world_.resource<ThumbGen>();
        if (doc && thumbs) draw_gallery(*doc, ui_.search, *thumbs);
        break;
      }
      case EditorTab::World: draw_world(world_); break;
    }
  }

 private:
  // The Viewport draws nothing: it tells the scene camera where it is.
  void viewport() {
    // The clip rectangle is the visible part of the tab. It is stored as min x, min y, max x, max
    // y, the order `pointer_over` reads.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    ui_.viewport_rect = {clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y};
    ui_.pointer_over_viewport = pointer_over(ui_.viewport_rect, dock_window_);
  }

  engine::World& world_;
  EditorUi& ui_;
  const ImGuiWindow* dock_window_;
};

}  // namespace

// "maps/tower.json" gives "[tower.json]"; a path ending in a separator has an empty file name and
// reads as unsaved, like no path at all.
std::string file_label(const std::optional<std::filesystem::path>& path) {
  const std::string file = path ? path->filename().string() : std::string();
  return "[" + (file.empty() ? std::string("(unsaved)") : file) + "]";
}

// With an inset of 2, a rectangle from (0, 40) to (300, 200) accepts x from 2 up to but not
// including 298, and y from 42 up to 198.
bool pointer_over(const std::array<float, 4>& rect, const ImGuiWindow* dock_window) {
  const ImRect inner(rect[0] + VIEWPORT_POINTER_INSET, rect[1] + VIEWPORT_POINTER_INSET, rect[2] - VIEWPORT_POINTER_INSET,
                     rect[3] - VIEWPORT_POINTER_INSET);
  // A rectangle 4 points wide or less has nothing left after the inset. The negated test turns
  // away NaN sizes as well.
  if (!(inner.GetWidth() > 0.0f && inner.GetHeight() > 0.0f)) return false;
  if (!ImGui::IsMousePosValid()) return false;
  const ImVec2 m = ImGui::GetIO().MousePos;
  if (!(m.x >= inner.Min.x && m.x < inner.Max.x && m.y >= inner.Min.y && m.y < inner.Max.y)) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Child windows share their parent's root, so the dock's own children pass here, while a popup
  // is its own root and fails.
  if (!g.HoveredWindow || g.HoveredWindow->RootWindow != dock_window) return false;
  // Tooltips take no mouse input, so ImGui never reports them hovered: any
  // window shown above the dock at the point counts as covering it.
  bool above = false;
  // ImGui keeps this list from back to front, so whatever comes after the dock is drawn over it.
  // `WasActive` covers windows shown last frame but not yet submitted in this one.
  for (const ImGuiWindow* w : g.Windows) {
    if (w == dock_window) {
      above = true;
    } else if (above && w->RootWindow == w && !w->IsFallbackWindow && (w->Active || w->WasActive) && !w->Hidden &&
               w->Rect().Contains(m)) {
      return false;
    }
  }
  return true;
}

void editor_ui(engine::World& world) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  // ImGui calls are valid only between NewFrame and the end of the frame; outside that span
  // nothing is drawn and `wants_keyboard` keeps its value.
  if (!context || !context->WithinFrameScope) return;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The panel paints no background: the scene shows through the Viewport,
  // and every other area paints its own.
  constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##composite_editor", nullptr, PANEL);
  // Begin has already taken the three values. They must be popped before the style is read below,
  // or `WindowPadding` would still be 0 and the row would lose its margins.
  ImGui::PopStyleVar(3);
  const ImGuiWindow* panel = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  // A frame height of 19 and a vertical padding of 8 give a row of 35 points, and the dock starts
  // at y = 35.
  const float row_h = ImGui::GetFrameHeight() + style.WindowPadding.y * 2.0f;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, row_h),
                                            ImGui::GetColorU32(ImGuiCol_MenuBarBg));
  ImGui::SetCursorScreenPos(ImVec2(style.WindowPadding.x, style.WindowPadding.y));
  menu_row(world);
  if (EditorUi* ui = world.resource_mut<EditorUi>()) {
    EditorTabViewer viewer(world, *ui, panel);
    show_dock(ui->dock, DockRect{{0.0f, row_h}, {io.DisplaySize.x, io.DisplaySize.y}}, viewer);
  }
  ImGui::End();
  // Drawn after End, so the prompt is not part of the panel. The cast gives null for another
  // backend or for none, and then nothing is drawn.
  if (Dialogs* dialogs = world.resource_mut<Dialogs>()) {
    if (auto* prompt = dynamic_cast<PathPrompt*>(dialogs->backend.get())) prompt->draw();
  }
  // A text field being edited holds the keyboard; the dock merely having
  // focus does not, or no shortcut would ever reach the editor.
  const auto* capture = world.resource<engine::ui::ImGuiCapture>();
  const bool text = capture ? capture->text : io.WantTextInput;
  if (EditorUi* ui = world.resource_mut<EditorUi>(); ui && ui->wants_keyboard != text) ui->wants_keyboard = text;
}

}  // namespace composite_editor
