#pragma once
// The sound catalog: the game's recordings found once, at start-up, for a
// fixed vocabulary of eighteen sound keys (ten ambient layers, three
// playlists, two voice cues, three job sounds). There is no manifest: a key
// takes every sound file of the folder named after it, or else the sound
// files beside that folder named after its last component, with numbered or
// suffixed variants (birds.ogg, birds1.ogg, birds_2.ogg, birds-dawn.ogg,
// birds.alt.ogg; not birdsong.ogg, not Birds1.ogg). Handles are asked of the
// asset server at once; the sounds decode in the background. Every key has
// its list afterwards, empty when nothing was found (that sound is silent).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "ambient_audio/ambient_audio.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/source.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/vfs/vfs.hpp"

namespace ambient_audio::catalog {

enum class Playlist : std::uint8_t { Day, Night, War };
enum class VoiceSfx : std::uint8_t { Select, Moving };
enum class JobSfx : std::uint8_t { ChopWood, MineStone, DigClay };

std::string_view name_of(Playlist p);
std::string_view name_of(VoiceSfx v);
std::string_view name_of(JobSfx j);

// The sound key of each value ("sounds/animals/birds", "jobs/chop_wood").
std::string_view key_of(AmbientLayer layer);
std::string_view key_of(Playlist p);
std::string_view key_of(VoiceSfx v);
std::string_view key_of(JobSfx j);

using Sounds = std::vector<engine::Handle<engine::audio::AudioSource>>;

// Resource. Each list is in path order; the handles keep the sounds loaded.
struct SoundCatalog {
  std::map<AmbientLayer, Sounds> layers;
  std::map<Playlist, Sounds> playlists;
  std::map<VoiceSfx, Sounds> voices;
  std::map<JobSfx, Sounds> jobs;
};

// Whether the name's extension (after its last ".", not a leading one) is
// mp3, ogg, wav, m4a or flac in any letter case. Only the name counts.
bool is_audio_file(const std::filesystem::path& path);

// The files of one key below "assets" of the mount's root (the current
// directory), in path order, as asset paths below "assets". Nothing found,
// or a folder that cannot be listed, gives an empty list.
std::vector<std::string> find_sounds(const vfs::Vfs& mount, std::string_view key);

// The handles of one key's files.
Sounds scan_sounds(const engine::AssetServer& server, const vfs::Vfs& mount, std::string_view key);

// Resolves every key in order into `catalog` and writes one "[audio]" line each.
void fill_catalog(SoundCatalog& catalog, const engine::AssetServer& server, const vfs::Vfs& mount);

// Start-up system: the catalog through the process's mount.
void load_catalog(engine::Res<engine::AssetServer> server, engine::ResMut<SoundCatalog> catalog);

}  // namespace ambient_audio::catalog
