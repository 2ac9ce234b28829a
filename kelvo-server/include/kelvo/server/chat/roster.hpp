#pragma once
// The roster: every player who ever joined the world, with the name of the
// last join, the game time of the first join and the wall-clock second of the
// last join or leave. It lives in the World's chat state, is written to
// roster.json in the save directory at every save and read back at start.
//
// roster.json is a pretty JSON array sorted by player id: each element is the
// id as 32 numbers and an object {"name", "first_game_time", "last_seen_unix"}
// ("first_game_time" left out when the time is not known).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/error.hpp"
#include "kelvo/server/state.hpp"

namespace roster {

// The file's text of a roster ("[]" when empty).
std::string to_json(const server::PlayerMap<server::PlayerMeta>& roster);
// A roster from a file's text; any fault fails the whole text (a later entry
// of an id replaces an earlier one).
kelvo::Result<server::PlayerMap<server::PlayerMeta>> from_json(std::string_view text);

// Replaces the world's roster with roster.json of the directory and logs
// "anagrafica: {} giocatori da {}". No file changes nothing, silently. One
// that does not parse logs "anagrafica illeggibile ({}): riparto da vuota",
// changes nothing, and is moved aside (persist::move_aside:
// roster.unreadable-YYYYMMDD-HHMMSS.json, logged at ERROR) before a save can
// replace it; when even that fails, no save writes the roster. One that the
// system will not let be read (a refused permission, an I/O error, no
// regular file) is no damaged roster: an ERROR names it, nothing is moved or
// changed, and the failure is returned, so that the start stops.
kelvo::Result<void> load(server::World& world, const std::filesystem::path& dir);
// Writes roster.json into the directory by itself (through a temporary file
// and a rename; a server's saves commit it with the world's files instead,
// persist.hpp); a failure logs "anagrafica non salvata: {}" and is returned,
// naming the file. An unreadable roster kept in place is not written (logged,
// and no failure: its entries are in that file).
kelvo::Result<void> save(const server::World& world, const std::filesystem::path& dir);
// The same in two halves, for a save that reads the world under its lock and
// writes without it: the text to write (none while the roster file is kept),
// then its writing.
std::optional<std::string> save_text(const server::World& world, const std::filesystem::path& dir);
kelvo::Result<void> write(const std::filesystem::path& dir, std::string_view text);

// The entry of a joining player: its name and last seen now (a new entry
// also the game time of this first join).
void touch(server::World& world, const server::PlayerId& player, std::string_view name, double game_time);
// A leave: last seen now, for a player that has an entry.
void mark_seen(server::World& world, const server::PlayerId& player);

}  // namespace roster
