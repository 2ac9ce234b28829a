#pragma once
// The file dialog for desktops without zenity: a modal popup of the editor's
// own with a path field, answering through the same `DialogBackend` as the
// desktop's dialog, so `service_dialogs` opens and saves alike.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "editor/dialogs.hpp"

namespace composite_editor {

class PathPrompt final : public DialogBackend {
 public:
  std::unique_ptr<PendingDialog> show(const DialogSpec& request) override;
  // Draws the popup while a request waits; the interface calls it each frame.
  void draw();
  bool waiting() const { return state_ && !state_->answer; }

  struct State {
    DialogSpec request;
    std::string text;
    bool popup_open = false;
    // A Save As onto a file that exists waits for "Replace" (or "Back").
    bool confirming = false;
    // Set once: the chosen file, or none when cancelled.
    std::optional<std::optional<std::filesystem::path>> answer;
  };

 private:
  std::shared_ptr<State> state_;
};

// The popup's title for a request.
const char* prompt_title(DialogReq kind);

}  // namespace composite_editor
