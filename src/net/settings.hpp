#pragma once
// The player's preferences: one record, read once at start from settings.json
// in the per-user directory (or migrated from the older binary
// settings.postcard), held as a resource and written back whole by every
// system that changes it. What each option does belongs to its reader.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/bindings.hpp"
#include "binding/glyph.hpp"
#include "kelvo/base/error.hpp"

namespace net {

enum class GraphicsPreset : std::uint8_t { Potato, Low, Medium, High, Ultra, Custom };
enum class AntiAliasing : std::uint8_t { Off, Fxaa, Taa };
enum class DisplayMode : std::uint8_t { Windowed, Borderless, Fullscreen };
struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// Quality levels are plain numbers; the presets use 0 to 4.
struct GraphicsConfig {
  GraphicsPreset preset = GraphicsPreset::Medium;
  std::uint8_t foliage = 2;
  std::uint8_t terrain = 2;
  std::uint8_t entities = 2;
  std::uint8_t clouds = 2;
  std::uint8_t sky_detail = 2;
  std::uint8_t water = 2;
  std::uint8_t ground_detail = 2;
  std::uint8_t god_rays = 2;
  std::uint8_t shadows = 0;
  std::uint8_t ssao = 2;
  AntiAliasing aa = AntiAliasing::Fxaa;
  bool bloom = true;
  bool rain = true;
  DisplayMode display_mode = DisplayMode::Windowed;
  std::optional<Resolution> resolution;
  bool vsync = true;
  float ui_scale = 1.0f;
  friend bool operator==(const GraphicsConfig&, const GraphicsConfig&) = default;
};

struct ControlsConfig {
  input::InputScheme scheme = input::InputScheme::Auto;
  input::GlyphSetting glyphs = input::GlyphSetting::Auto;
  bool edge_pan = true;
  float pan_speed = 1.0f;
  float zoom_speed = 1.0f;
  float rotate_speed = 1.0f;
  float deadzone = 0.15f;
  float zoom_smoothing = 0.5f;
  bool snap_to_targets = false;
  // Only the actions whose inputs differ from the built-in bindings, sorted by
  // action name; names are not checked here (the bindings carry unknown ones
  // without using them).
  input::SavedBindings bindings;
  friend bool operator==(const ControlsConfig&, const ControlsConfig&) = default;
};

// Where the chat window sits, in logical pixels from the left and the bottom
// edge of the game window.
struct ChatConfig {
  float x = 16.0f;
  float y = 140.0f;
  bool collapsed = false;
  bool hidden = false;
  friend bool operator==(const ChatConfig&, const ChatConfig&) = default;
};

// Resource. The defaults are the record of a new player.
struct Settings {
  std::string player_name = "Player";
  float music_volume = 0.6f;
  float sfx_volume = 0.8f;
  GraphicsConfig graphics;
  ControlsConfig controls;
  ChatConfig chat;
  // Not stored: true when the record did not come from settings.json (the
  // defaults, or a migrated legacy file); the graphics domain then picks a
  // preset for the hardware and saves.
  bool first_run = true;

  // settings.json of the per-user directory; when it is missing or unreadable
  // the legacy file (migrated: settings.json is written from it), else the
  // defaults. Never fails. A file whose members do not all read keeps every
  // member that does; each one that does not takes its default and is logged
  // ("settings.json: {} illeggibile ({}), vale il default"; an input text of the
  // bindings that names no input: "binding ignoto: {}", and only that action
  // keeps its built-in inputs). Only a file of which nothing can be used
  // (no object, or one cut off before its first member) counts as unreadable:
  // "settings.json illeggibile ({}): riparto dai default". A file that was
  // found but not read whole is kept aside (`keep_aside`) by the first save
  // that would write over it. A file the system refuses to read (rights, a
  // failing device) is neither damaged nor missing: the run takes the
  // defaults without the legacy file, says so ("settings.json non si può
  // leggere ({}): per questa partita valgono i default e il file resta
  // com'è"; `settings::notice_for` for the menu), and no save of the run
  // writes over it or keeps it aside: what the player changes holds until
  // the game ends. So it goes, with the legacy file's name, for a legacy
  // file the system refuses when it would have been read: a settings.json
  // saved now would keep it from being migrated at any later start.
  static Settings load();
  // Writes the whole record to settings.json, creating the directory: every
  // float that is not finite as its default (the file could not be read back
  // otherwise; each member is logged once a run), the bindings in their normal
  // form (canonical action names, no entry equal to its defaults, the
  // entries of actions this version does not know carried as they stand).
  // A damaged file that load found there is kept aside first; when it cannot
  // be kept nothing is written, nor over one that load could not read
  // ("impostazioni non salvate: …", once a run). Failures are logged as
  // warnings, never reported; the record is not changed.
  static void save(const Settings& settings);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Resource, present only when start-up found settings.json (or, without a
// readable one, the legacy file) but the system would not let it be read: the
// main menu tells the player, whose changes this run are not saved.
struct SettingsNotice {
  std::string reason;  // the system's words ("Permission denied")
  std::string file = "settings.json";  // the file refused
  friend bool operator==(const SettingsNotice&, const SettingsNotice&) = default;
};

namespace settings {

inline constexpr std::string_view FILE_NAME = "settings.json";
// The older client's binary record: name, music and effects volume, one byte.
inline constexpr std::string_view LEGACY_FILE_NAME = "settings.postcard";

// The pretty JSON text of the record (two-space indents, no final line feed).
// Fails only for a text that is not valid UTF-8, which would make the file
// unreadable.
kelvo::Result<std::string> to_json(const Settings& settings);

// A whole settings.json text; the record has first_run false.
kelvo::Result<Settings> from_json(std::string_view text);

// What can be kept of a settings.json text that from_json refuses, member by
// member: every member that reads, the defaults for the rest.
struct Salvage {
  Settings settings;  // first_run false
  // The members that keep their defaults: the member ("graphics.preset") and why.
  std::vector<std::pair<std::string, std::string>> faults;
  std::optional<kelvo::Error> stopped;  // where the text itself broke off, the rest unread
  // Nothing of it can be used: no object, or one broken off before its first member.
  bool unreadable = false;
};
Salvage salvage_json(std::string_view text);

// The legacy record (bytes after its fourth field are ignored), or nothing
// when it ends early, its length is malformed or its name is not UTF-8.
struct LegacySettings {
  std::string player_name;
  float music_volume = 0;
  float sfx_volume = 0;
};
std::optional<LegacySettings> from_legacy(std::span<const std::uint8_t> bytes);

// Settings::load and Settings::save on a directory of the caller's choice.
Settings load_from(const std::filesystem::path& dir);
void save_to(const std::filesystem::path& dir, const Settings& settings);

// The notice of the run when the last load from `dir` found its settings.json
// there but could not read it.
std::optional<SettingsNotice> notice_for(const std::filesystem::path& dir);

}  // namespace settings

}  // namespace net
