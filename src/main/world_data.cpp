#include "world_data.hpp"

#include <string_view>

#include <SDL.h>
#include <fmt/format.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/vfs/vfs.hpp"

namespace world_data {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::main");

// SDL's drivers for runs nobody watches: a message box there would wait for a
// click that never comes.
bool unwatched() {
  const auto driver = kelvo::env_var("SDL_VIDEODRIVER");
  return driver && (*driver == "offscreen" || *driver == "dummy");
}

}  // namespace

std::optional<std::string> missing(const std::filesystem::path& root) {
  // The same folder the planet and the in-process server read.
  const std::filesystem::path atlas = atlas::Atlas::from_env().dir();
  if (vfs::is_dir(atlas)) return std::nullopt;
  return fmt::format(
      "No world data in {}: the atlas ({}) is missing. Start Kelvo Dawn from its world folder, as "
      "scripts/run.sh does (it builds the sample world and starts the game inside build/release/world).",
      root.string(), atlas.generic_string());
}

int refuse_start(const std::string& why) {
  logger->critical("{}", why);
  if (!unwatched()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Kelvo Dawn", why.c_str(), nullptr);
  return 1;
}

}  // namespace world_data
