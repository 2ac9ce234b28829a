#pragma once
// The editor's keyboard shortcuts: Escape deselects, the modifier with Z
// undoes, with D duplicates and with S saves; Delete or Backspace removes.

#include <optional>

#include "editor/doc.hpp"
#include "editor/plugin.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"

namespace composite_editor {

void hotkeys(std::optional<engine::Res<engine::input::InputSnapshot>> input, engine::ResMut<Doc> doc,
             engine::ResMut<History> history, engine::ResMut<DialogReq> req, engine::Res<EditorUi> ui);

}  // namespace composite_editor
