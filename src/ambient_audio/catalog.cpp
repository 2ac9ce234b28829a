/*
 * Turns the fixed sound keys into lists of audio handles by looking at names in the mounted file
 * tree. `load_catalog` hands the process's mount to `fill_catalog`, which runs `resolve` once per
 * map; for each key that calls `scan_sounds`, which loads what `find_sounds` returns. The small
 * name helpers at the top decide which files belong to a key and turn their paths into asset
 * paths. The lookup tables are indexed by enum value, so their order has to follow the enum
 * declarations.
 */
#include "ambient_audio/catalog.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/server/order.hpp"

namespace ambient_audio::catalog {
namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::ambient_audio::catalog");

namespace fs = std::filesystem;

constexpr std::string_view ASSETS = "assets";

// The text after the last "." of the name; none for a name without one,
// whose only "." leads it, or "..".
std::optional<std::string> extension_of(const std::string& name) {
  if (name.empty() || name == "..") return std::nullopt;
  // "birds.alt.ogg" gives "ogg" and ".ogg" gives none, while "birds." gives an empty extension,
  // which `is_audio_file` then refuses because it matches no format.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Cuts at the same dot as `extension_of`, so "birds.alt.ogg" becomes "birds.alt", which
// `is_variant` accepts for "birds" through the dot that follows it. A name without a usable dot
// comes back whole.
std::string stem_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 || name == ".." ? name : name.substr(0, dot);
}

// A variant of `base`: the base itself, or the base followed by a digit,
// "_", "-" or "." and anything after (compared byte for byte).
bool is_variant(std::string_view stem, std::string_view base) {
  if (stem == base) return true;
  // The size test guarantees that a character exists after the base, which the next line reads.
  // For the base "birds", "birds1" goes on to the check of '1', while "birdsong" fails there on
  // 'o'.
  if (stem.size() <= base.size() || !stem.starts_with(base)) return false;
  const char next = stem[base.size()];
  return (next >= '0' && next <= '9') || next == '_' || next == '-' || next == '.';
}

// The asset path of a file below "assets": "assets" dropped, "/" separated.
std::optional<std::string> asset_path_of(const std::string& path) {
  const fs::path p(path);
  auto it = p.begin();
  // A path that does not start with the assets folder has no asset path; `find_sounds` leaves such
  // a file out.
  if (it == p.end() || it->string() != ASSETS) return std::nullopt;
  fs::path rest;
  for (++it; it != p.end(); ++it) rest /= *it;
  // Needed because the folder branch of `find_sounds` checks only the extension for valid UTF-8,
  // so a stem with other bytes can get this far.
  std::string text = kelvo::to_utf8_lossy(rest.generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  // Leading slashes are dropped so that the result stays relative; if nothing else remains it is
  // an empty string, not nullopt.
  const std::size_t start = text.find_first_not_of('/');
  return start == std::string::npos ? std::string() : text.substr(start);
}


}  // namespace

std::string_view name_of(Playlist p) {
  constexpr std::array<std::string_view, 3> names{"Day", "Night", "War"};
  // No range check: the value must be one of the declared ones, and a new playlist needs its name
  // at the same position in the array. The other tables below follow the same rule.
  return names[static_cast<std::size_t>(p)];
}
std::string_view name_of(VoiceSfx v) {
  constexpr std::array<std::string_view, 2> names{"Select", "Moving"};
  return names[static_cast<std::size_t>(v)];
}
std::string_view name_of(JobSfx j) {
  constexpr std::array<std::string_view, 3> names{"ChopWood", "MineStone", "DigClay"};
  return names[static_cast<std::size_t>(j)];
}

// These strings are paths below the assets folder, without an extension. Changing one changes
// where `find_sounds` looks, and also the hint that `resolve` logs when nothing is found.
std::string_view key_of(AmbientLayer layer) {
  constexpr std::array<std::string_view, 10> keys{
      "sounds/animals/birds",       "sounds/animals/cicadas",     "sounds/animals/seagulls",
      "sounds/weather/wind_trees",  "sounds/weather/light_rain",  "sounds/weather/heavy_rain",
      "sounds/weather/thunderstorm", "sounds/sea/sea_shore",      "sounds/rivers/normal_river",
      "sounds/rivers/big_river",
  };
  return keys[static_cast<std::size_t>(layer)];
}
std::string_view key_of(Playlist p) {
  constexpr std::array<std::string_view, 3> keys{"music/soundtrack_day", "music/soundtrack_night",
                                                 "music/soundtrack_war"};
  return keys[static_cast<std::size_t>(p)];
}
std::string_view key_of(VoiceSfx v) {
  constexpr std::array<std::string_view, 2> keys{"sounds/human/select", "sounds/human/moving"};
  return keys[static_cast<std::size_t>(v)];
}
std::string_view key_of(JobSfx j) {
  constexpr std::array<std::string_view, 3> keys{"jobs/chop_wood", "jobs/mine_stone", "jobs/dig_clay"};
  return keys[static_cast<std::size_t>(j)];
}

bool is_audio_file(const fs::path& path) {
  const auto ext = extension_of(path.filename().string());
  if (!ext || !kelvo::is_valid_utf8(*ext)) return false;
  std::string lower = *ext;
  // Lowers ASCII letters only, independent of the locale, so "birds.OGG" counts as "ogg".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "mp3" || lower == "ogg" || lower == "wav" || lower == "m4a" || lower == "flac";
}

// For "sounds/animals/birds" this first tries the folder assets/sounds/animals/birds and takes any
// audio file listed there, whatever its stem. If there is no such folder, it lists
// assets/sounds/animals and keeps audio files whose stem is "birds" or a variant of it.
std::vector<std::string> find_sounds(const vfs::Vfs& mount, std::string_view key) {
  const fs::path key_path = fs::path(ASSETS) / fs::path(std::string(key));
  std::vector<std::string> kept;
  if (vfs::is_dir_in(mount, key_path)) {
    // The folder decides alone, even when it holds no sound at all.
    if (auto listed = vfs::list_dir_from(mount, key_path)) {
      for (const fs::path& p : *listed)
        if (is_audio_file(p)) kept.push_back(p.generic_string());
    }
  } else {
    const std::string base = key_path.filename().string();
    if (auto listed = vfs::list_dir_from(mount, key_path.parent_path())) {
      for (const fs::path& p : *listed) {
        if (!is_audio_file(p)) continue;
        const std::string stem = stem_of(p.filename().string());
        if (kelvo::is_valid_utf8(stem) && is_variant(stem, base)) kept.push_back(p.generic_string());
      }
    }
  }
  // Fixes the order whatever order the listing had. It matters because `tick_job_sfx` picks a
  // sound by its index in the list.
  server::sort_paths(kept);
  std::vector<std::string> out;
  for (const std::string& p : kept)
    if (auto asset = asset_path_of(p)) out.push_back(std::move(*asset));
  return out;
}

// Files were matched by name alone, so a handle in the result does not prove that its content can
// be decoded.
Sounds scan_sounds(const engine::AssetServer& server, const vfs::Vfs& mount, std::string_view key) {
  Sounds out;
  for (const std::string& path : find_sounds(mount, key)) out.push_back(server.load<engine::audio::AudioSource>(path));
  return out;
}

namespace {

// Resolves each key of one map in order, stores its list (an empty one too)
// and logs it: the variant name with the count, or with the key when nothing
// was found.
template <class K, std::size_t N>
void resolve(std::map<K, Sounds>& into, const std::array<K, N>& keys, const engine::AssetServer& server,
             const vfs::Vfs& mount, fmt::format_string<std::string_view, std::size_t> found_text,
             spdlog::level::level_enum missing_level, fmt::format_string<std::string_view, std::string_view> missing_text) {
  // `name_of` and `key_of` are picked by overload on K, so a new kind of key needs both before it
  // can be resolved here.
  for (K k : keys) {
    Sounds found = scan_sounds(server, mount, key_of(k));
    if (found.empty()) {
      logger->log(missing_level, missing_text, name_of(k), key_of(k));
    } else {
      logger->info(found_text, name_of(k), found.size());
    }
    // Moved last, since the log line above still needs the size. Assignment replaces an earlier
    // list, so filling the same catalog again does not double its entries.
    into[k] = std::move(found);
  }
}

}  // namespace

void fill_catalog(SoundCatalog& catalog, const engine::AssetServer& server, const vfs::Vfs& mount) {
  using spdlog::level::info, spdlog::level::warn;
  // The doubled braces in these texts are fmt escapes and print as single ones; the plain `{}`
  // takes the key.
  resolve(catalog.layers, AMBIENT_LAYERS, server, mount, "[audio] {}: {} variant(i)", warn,
          "[audio] nessun asset per {}: cerca `assets/{}.{{mp3,ogg,…}}` o cartella omonima");
  // An empty playlist is no fault: the war music may simply not exist.
  resolve(catalog.playlists, std::array{Playlist::Day, Playlist::Night, Playlist::War}, server, mount,
          "[audio] playlist {}: {} traccia/e", info, "[audio] playlist {}: vuota (prefisso `{}`)");
  resolve(catalog.voices, std::array{VoiceSfx::Select, VoiceSfx::Moving}, server, mount, "[audio] voce {}: {} variant(i)",
          warn, "[audio] nessuna voce per {}: cerca `assets/{}[n].{{mp3,ogg,…}}`");
  resolve(catalog.jobs, std::array{JobSfx::ChopWood, JobSfx::MineStone, JobSfx::DigClay}, server, mount,
          "[audio] lavoro {}: {} variant(i)", warn,
          "[audio] nessun suono lavoro per {}: cerca `assets/{}_[n].{{mp3,ogg,…}}`");
}

// Registered as a start-up system, so sound files added while the game runs are not picked up.
void load_catalog(engine::Res<engine::AssetServer> server, engine::ResMut<SoundCatalog> catalog) {
  fill_catalog(*catalog, *server, vfs::get());
}

}  // namespace ambient_audio::catalog
