#pragma once
// The per-user configuration directory: settings.json, account.json and
// identity.key live there. Computing the path touches nothing on disk; the
// writers create the directory when they save.

#include <filesystem>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>

#include "kelvo/base/error.hpp"

namespace net {

// $XDG_CONFIG_HOME/kelvo/kelvo-game, else $HOME/.config/kelvo/kelvo-game, else
// the relative ".kelvo" (resolved against the current directory, which start-up
// makes the asset root). A relative or empty variable counts as unset, as the
// XDG rules say. Computed afresh on every call.
std::filesystem::path user_dir();

// Creates `dir` with its missing parents. The directories made here are
// owner-only (0700): the identity key and the account token live inside.
kelvo::Result<void> create_user_dir(const std::filesystem::path& dir);

// Whether a failed read of a file of the directory means the file is not
// there (nor could be: a part of its path is no folder). Every other
// failure (a refused right, a failing device, something that is no file) is
// the system's answer about a file that may well hold the player's data: it
// is neither damage nor absence, and nothing may be written in its place.
bool is_absent(const kelvo::Error& read_error);

// Writes a whole file of the directory through a temporary file and a rename,
// creating the directory first; `secret` files are owner-only (0600). A
// symbolic link whose target is missing (see dangling_link) is never written
// over: the write fails and the link stays as it is.
kelvo::Result<void> write_user_file(const std::filesystem::path& path, std::string_view bytes, bool secret);

// write_user_file for a file that is not there yet: it appears whole or not
// at all, and never over one that appeared meanwhile (another client starting
// in the same folder): then the error is EEXIST and that file stays.
kelvo::Result<void> create_user_file(const std::filesystem::path& path, std::string_view bytes, bool secret);

// The symbolic link on the way to `path` whose target is missing (a file kept
// on a volume that is not mounted just now), if there is one: the nearest
// entry of the path that exists is such a link. Writing there would put a new
// file in the link's place, and the player's own would be passed over for
// good when the volume comes back.
std::optional<std::filesystem::path> dangling_link(const std::filesystem::path& path);

// Keeps a file of the player's that is about to be replaced because it could
// not be read: its bytes stay beside it as "<name>.bad-<UTC time>" (a second
// name for the same file, else a copy), with a "-2", "-3" ... when that name
// is taken. The file itself never moves: until the caller's replacement is
// written it is still there. Its rights stay its own, so a secret stays
// owner-only. The name it is kept under; an error when it could not be kept,
// and then the caller must not replace it.
kelvo::Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

// How keep_aside makes the second name: link(2)'s contract, 0 or -1 with
// errno (tests stand in for a file system without hard links), and the time
// its name carries (tests hold it still, so that two keepings in a row meet
// on one name whatever second the clock turns over).
using MakeLink = std::function<int(const char* from, const char* to)>;
kelvo::Result<std::filesystem::path> keep_aside_by(const std::filesystem::path& path, const MakeLink& make_link,
                                                   std::time_t now);

}  // namespace net
