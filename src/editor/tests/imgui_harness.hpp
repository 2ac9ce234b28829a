#pragma once
// ImGui without a window: the test sets the pointer and draws one panel a
// frame, and finds a widget by scanning the panel for the place where ImGui
// reports that widget's identity hovered.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace composite_editor::testing {

class ImGuiHarness {
 public:
  explicit ImGuiHarness(std::function<void()> panel, ImVec2 size = {420, 1400}) : panel_(std::move(panel)) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiHarness() { ImGui::DestroyContext(context_); }
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  // Collapsing sections to show open, by label, at the panel's top level.
  std::vector<std::string> open;

  void frame(ImVec2 mouse = {-FLT_MAX, -FLT_MAX}, bool down = false) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    for (const std::string& s : open) ImGui::GetStateStorage()->SetInt(ImGui::GetID(s.c_str()), 1);
    panel_();
    ImGui::End();
    ImGui::Render();
  }

  ImGuiID window_id() const { return window("panel")->ID; }
  // The identity of a widget labelled `label` drawn at the panel's top level.
  ImGuiID id(const char* label) const { return ImHashStr(label, 0, window("panel")->ID); }
  // The same inside a combo's list.
  ImGuiID combo_entry(const char* label) const {
    const ImGuiWindow* list = window("##Combo_00");
    return list ? ImHashStr(label, 0, list->ID) : 0;
  }
  // The identity seed inside a child window of the panel.
  ImGuiID child(const char* name) const {
    char full[256];
    ImFormatString(full, sizeof full, "panel/%s_%08X", name, id(name));
    const ImGuiWindow* w = window(full);
    return w ? w->ID : 0;
  }
  // A component of a multi-field drag (DragFloat3 and the like).
  ImGuiID component(const char* label, int index) const {
    return ImHashData(&index, sizeof index, id(label));
  }

  // Where the pointer hovers the widget, scanning the panel's points.
  std::optional<ImVec2> find(ImGuiID wanted) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    for (float y = 2; y < size.y; y += 3) {
      for (float x = 4; x < size.x; x += 10) {
        frame(ImVec2(x, y));
        if (ImGui::GetCurrentContext()->HoveredId == wanted) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at, false);
    frame(at);
  }
  // Presses at `at`, moves by `by` and releases.
  void drag(ImVec2 at, ImVec2 by) {
    frame(at);
    frame(at, true);
    for (int s = 1; s <= 10; ++s) frame(ImVec2(at.x + by.x * s / 10, at.y + by.y * s / 10), true);
    frame(ImVec2(at.x + by.x, at.y + by.y), false);
  }

  // Ctrl+click at `at` turns a drag or slider into a text field; `text` is
  // typed into it over a few frames.
  void type_into(ImVec2 at, const char* text) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    frame(at);
    frame(at, true);
    io.KeyCtrl = false;
    frame(at, false);
    // The field's text is selected whole: the typing replaces it.
    io.AddInputCharactersUTF8(text);
    frame(at);
    frame(at);
  }

 private:
  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  std::function<void()> panel_;
  ImGuiContext* context_ = nullptr;
};

}  // namespace composite_editor::testing
