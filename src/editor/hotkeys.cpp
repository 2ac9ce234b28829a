#include "editor/hotkeys.hpp"

#include "editor/scene.hpp"

namespace composite_editor {

void hotkeys(std::optional<engine::Res<engine::input::InputSnapshot>> input, engine::ResMut<Doc> doc,
             engine::ResMut<History> history, engine::ResMut<DialogReq> req, engine::Res<EditorUi> ui) {
  if (!input) return;
  // A text field keeps its keys, and a running grab, rotate or scale owns them.
  if (ui->wants_keyboard || doc.read().modal) return;
  const auto& keys = (*input)->keys;
  const auto pressed = [&](const char* name) { return keys.just_pressed(engine::input::key(name)); };
  const bool modifier = modifier_held(keys);
  // In this order, each on what the ones before left: Escape with Delete
  // deselects first, so nothing is deleted.
  if (pressed("Escape") && doc.read().selected) doc->selected.reset();
  if (modifier && pressed("KeyZ")) history->undo_into(*doc);
  if (modifier && pressed("KeyD")) doc->duplicate_selected();
  if (modifier && pressed("KeyS")) {
    // The shortcut writes both, whichever of them the save then touches, so
    // a reader of either sees the save shortcut's frame.
    doc.set_changed();
    req.set_changed();
    if (!doc.read().path) {
      *req = DialogReq::SaveAs;
    } else {
      const std::filesystem::path file = *doc.read().path;
      save_doc(*doc, file);
    }
  }
  // One removal even when both keys go down together.
  if (pressed("Delete") || pressed("Backspace")) doc->delete_selected();
}

}  // namespace composite_editor
