#pragma once
// The open and save-as file dialogs. A dialog runs outside the frame (zenity
// in a child process, read on a thread of its own); the frame only polls it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/doc.hpp"
#include "kelvo/engine/app.hpp"

namespace composite_editor {

struct DialogSpec {
  DialogReq kind = DialogReq::Open;  // Open or SaveAs
  std::filesystem::path folder;      // where the dialog starts
  std::string suggested_name;        // SaveAs: the proposed file name
};

// One dialog on screen.
class PendingDialog {
 public:
  virtual ~PendingDialog() = default;
  // None while the user has not closed it; then the chosen file, or none
  // when the dialog was cancelled. Never blocks.
  virtual std::optional<std::optional<std::filesystem::path>> poll() = 0;
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual std::unique_ptr<PendingDialog> show(const DialogSpec& request) = 0;
};

// The desktop's file dialog through `zenity --file-selection`, started with an
// argument vector (no shell: the suggested name is one argument whatever it
// holds). Without zenity the dialog ends at once as cancelled, with a warning.
std::shared_ptr<DialogBackend> zenity_backend();

// The file name a Save As proposes for a composite: its name, in which a
// path separator or a control character becomes "_" (a name is no path: one
// such as "../x" must not lead the dialog out of its folder), "untitled"
// for an empty one, and ".json".
std::string save_name(std::string_view composite_name);

// The argument vector of a zenity file dialog.
std::vector<std::string> zenity_args(const DialogSpec& request);

// zenity when it is on the PATH, else the editor's own path prompt.
std::shared_ptr<DialogBackend> desktop_dialogs();

// The dialog being shown, if any. Main thread only.
struct Dialogs {
  std::shared_ptr<DialogBackend> backend = desktop_dialogs();
  std::filesystem::path folder = "assets/composites";
  DialogReq kind = DialogReq::None;
  std::unique_ptr<PendingDialog> pending;
};

// First of the editor's chain: starts the requested dialog, or finishes the
// one on screen by opening or saving the chosen file.
void service_dialogs(engine::ResMut<Dialogs> dialogs, engine::ResMut<DialogReq> req, engine::ResMut<Doc> doc);

}  // namespace composite_editor
