/*
 * Runs as a system that compares the elapsed time with delays read from the environment, then asks
 * the renderer for a picture or writes an exit message. The capture is latched by a flag local to
 * the system, while the exit check stands outside that latch and runs on each call.
 */
#include "editor/autoshot.hpp"

#include <filesystem>
#include <system_error>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"
#include "window/screenshot.hpp"

namespace composite_editor {
namespace {
constinit kelvo::log::Logger logger("kelvo_game::plugins::composite_editor");
}  // namespace

double autoshot_capture_delay(const std::string& value) { return screenshot::autoshot_delay(value); }
double autoshot_exit_delay(const std::string& value) { return screenshot::env_delay(value, 10.0, 2.0); }

void autoshot(engine::Res<engine::Time> time, std::optional<engine::Res<AutoshotEnv>> env,
              std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
              engine::MessageWriter<engine::AppExit> exit, engine::Local<bool> done) {
  // A reader from the resource wins only if it holds a callable; an empty one falls back to the
  // process environment.
  const auto read = [&](const char* name) {
    return env && (*env)->read ? (*env)->read(name) : kelvo::env_var(name);
  };
  const double elapsed = time->elapsed_secs();
  if (!*done) {
    // Latched before the request, so a run without the requests resource logs once and does not
    // try again.
    if (const auto shot = read("KELVO_AUTOSHOT"); shot && elapsed > autoshot_capture_delay(*shot)) {
      *done = true;
      std::error_code ec;
      std::filesystem::create_directories("screenshots", ec);
      logger->info("autoshot -> {}", AUTOSHOT_FILE);
      if (requests) (*requests)->save_primary_window_to(AUTOSHOT_FILE);
    }
  }
  if (const auto quit = read("KELVO_AUTOEXIT"); quit && elapsed > autoshot_exit_delay(*quit)) {
    exit.write(engine::AppExit{0});
  }
}

}  // namespace composite_editor
