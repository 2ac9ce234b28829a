#pragma once
// The world data a game cannot start without. Looked for through the mount
// before anything of the game starts, so that a start in the wrong folder
// says why at once instead of showing an empty planet that claims to be
// ready.

#include <filesystem>
#include <optional>
#include <string>

namespace world_data {

// Why the mount holds no world to play on (no atlas), naming the folder
// looked in and how to start; none when the atlas is there.
std::optional<std::string> missing(const std::filesystem::path& root);

// Says it once, in the log and in a message box where a screen is shown, and
// gives the exit status of a game that cannot start.
int refuse_start(const std::string& why);

}  // namespace world_data
