#pragma once
// Screenshots of the game window: one PNG each time the `screenshot` action is
// newly pressed ("screenshots/kelvo-000.png", numbered on past the pictures
// already in the folder, each name created anew so that no picture is written
// over, another client's in the same folder included), and, for unattended
// runs, one
// "screenshots/auto.png" a few seconds after start when `KELVO_AUTOSHOT` is
// set. The renderer captures and writes the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "camera/orbit.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/render/plugin.hpp"

namespace screenshot {

// The planet's chunk counters for the automatic screenshot's log line: drawn
// this frame, held in the store, still building. The planet inserts it.
struct ChunkCounters {
  std::function<std::array<std::uint64_t, 3>()> read;
};

// "screenshots/kelvo-{:03}.png".
std::string key_path(std::uint32_t n);
// The number after the highest "kelvo-N.png" in `folder` (0 when there is
// none, or no folder), so a run never writes over the pictures of an earlier
// one; nothing when the highest is the last number already.
std::optional<std::uint32_t> next_key_number(const std::filesystem::path& folder);
// The delay of `KELVO_AUTOSHOT`: the whole value as a number ("+10" too), at
// least 1 s ("nan" is 1 s); 6 s when it is not a number.
double autoshot_delay(std::string_view value);
// The same reading for any delay in seconds: the whole value as a number
// raised to `floor` (NaN raised is the floor), or `fallback` when it is not a
// number.
double env_delay(std::string_view value, double fallback, double floor);

void screenshot_on_key(engine::Res<input::InputState> input,
                       std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
                       engine::Local<std::optional<std::uint64_t>> counter);
void auto_screenshot(engine::Res<engine::Time> time, engine::Res<camera::OrbitCam> cam,
                     std::optional<engine::Res<ChunkCounters>> chunks,
                     std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
                     engine::Local<bool> taken);

struct ScreenshotPlugin {
  void build(engine::App& app);
};

}  // namespace screenshot
