#pragma once
// Unattended runs: one picture of the editor's window after KELVO_AUTOSHOT
// seconds, and the exit with success after KELVO_AUTOEXIT seconds. The two
// are independent: the exit does not wait for the picture.

#include <functional>
#include <optional>
#include <string>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/plugin.hpp"

namespace composite_editor {

inline constexpr const char* AUTOSHOT_FILE = "screenshots/composite-editor.png";

// Where the variables come from; tests give their own.
struct AutoshotEnv {
  std::function<std::optional<std::string>(const char*)> read;
};

// The capture delay (at least 1 s, 6 s for a word) and the exit delay (at
// least 2 s, 10 s for a word), from the variables' values.
double autoshot_capture_delay(const std::string& value);
double autoshot_exit_delay(const std::string& value);

void autoshot(engine::Res<engine::Time> time, std::optional<engine::Res<AutoshotEnv>> env,
              std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
              engine::MessageWriter<engine::AppExit> exit, engine::Local<bool> done);

}  // namespace composite_editor
