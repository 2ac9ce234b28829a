/*
 * Asks for a file path in a modal popup and picks which dialog backend the editor uses. `show`
 * creates a fresh `State` and returns a `PromptAnswer` sharing it; `draw` then runs the popup
 * frame by frame until it sets `answer`, which the caller sees through `poll`. `desktop_dialogs`
 * prefers zenity and falls back to this prompt when no such program is found on PATH.
 */
#include "editor/path_prompt.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <imgui.h>
#include <imgui_stdlib.h>
#include <unistd.h>

namespace composite_editor {
namespace {

// Shares ownership of the state, so the answer stays readable after the prompt is gone or has
// started another request.
class PromptAnswer final : public PendingDialog {
 public:
  explicit PromptAnswer(std::shared_ptr<PathPrompt::State> state) : state_(std::move(state)) {}
  // The outer optional is empty while the user is still deciding; an empty inner one means
  // cancelled.
  std::optional<std::optional<std::filesystem::path>> poll() override { return state_->answer; }

 private:
  std::shared_ptr<PathPrompt::State> state_;
};

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // An empty entry, as in "/usr/bin::/bin", is skipped, not taken as the current directory. An
    // unset PATH finds nothing.
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

const char* prompt_title(DialogReq kind) { return kind == DialogReq::SaveAs ? "Save composite as" : "Open composite"; }

std::unique_ptr<PendingDialog> PathPrompt::show(const DialogSpec& request) {
  state_ = std::make_shared<State>();
  state_->request = request;
  std::filesystem::path start = request.folder;
  if (request.kind == DialogReq::SaveAs && !request.suggested_name.empty()) start /= request.suggested_name;
  state_->text = start.string();
  // The slash lets the user type a file name straight after the folder: "/maps" opens as "/maps/".
  if (request.kind == DialogReq::Open && !state_->text.empty() && !state_->text.ends_with('/')) state_->text += '/';
  return std::make_unique<PromptAnswer>(state_);
}

void PathPrompt::draw() {
  if (!waiting()) return;
  State& s = *state_;
  const char* title = prompt_title(s.request.kind);
  // OpenPopup is a one-time event: repeating it each frame would open the popup again after it was
  // closed.
  if (!s.popup_open) {
    ImGui::OpenPopup(title);
    s.popup_open = true;
  }
  const ImVec2 centre(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.4f);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Closed by ImGui itself: counts as cancelled.
    s.answer = std::optional<std::filesystem::path>{};
    return;
  }
  ImGui::TextUnformatted("file:");
  ImGui::SetNextItemWidth(420.0f);
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  if (s.confirming) {
    // A Save As onto a file that is there already asks first, as the
    // desktop's dialog does.
    ImGui::TextUnformatted(s.text.c_str());
    ImGui::TextUnformatted("A file with this name already exists. Replace it?");
    if (ImGui::Button("Replace")) {
      s.answer = std::optional<std::filesystem::path>(s.text);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Back")) s.confirming = false;
    ImGui::EndPopup();
    return;
  }
  const bool enter = ImGui::InputText("##path", &s.text, ImGuiInputTextFlags_EnterReturnsTrue);
  // The button stands left of `||` so that it is still drawn on the frame Enter is pressed.
  const bool ok = ImGui::Button("OK") || enter;
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel");
  if (ok || cancel) {
    // OK on an empty text or one ending in a slash names no file and is answered as cancelled.
    const bool chosen = ok && !s.text.empty() && !s.text.ends_with('/');
    std::error_code ec;
    // With `ec` given, a failing check returns false instead of throwing, and the path is then
    // accepted without the question.
    if (chosen && s.request.kind == DialogReq::SaveAs && std::filesystem::exists(s.text, ec)) {
      s.confirming = true;
    } else {
      s.answer = chosen ? std::optional<std::filesystem::path>(s.text) : std::optional<std::filesystem::path>{};
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

std::shared_ptr<DialogBackend> desktop_dialogs() {
  if (on_path("zenity")) return zenity_backend();
  return std::make_shared<PathPrompt>();
}

}  // namespace composite_editor
