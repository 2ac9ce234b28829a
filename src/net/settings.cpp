#include "net/settings.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <iterator>

#include "binding/binding.hpp"
#include "kelvo/base/codec.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "net/config_dir.hpp"

namespace net {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::net::settings");
}  // namespace

// ---- the JSON form --------------------------------------------------------

#define KELVO_NAMES(E, ...)                                                    \
  std::span<const std::string_view> json_variant_names(E) {                    \
    static constexpr std::string_view names[] = {__VA_ARGS__};                 \
    return names;                                                              \
  }
KELVO_NAMES(GraphicsPreset, "Potato", "Low", "Medium", "High", "Ultra", "Custom")
KELVO_NAMES(AntiAliasing, "Off", "Fxaa", "Taa")
KELVO_NAMES(DisplayMode, "Windowed", "Borderless", "Fullscreen")
#undef KELVO_NAMES

// Enumerations of the input domain, stored by their names in value order.
template <class E, const auto& Names>
struct NamedCodec {
  template <class R>
  static kelvo::Result<E> read(R& r) {
    auto i = r.read_variant(Names);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(json::Sink& s, E v) { s.string(Names[static_cast<std::size_t>(v)]); }
};
constexpr std::string_view SCHEME_NAMES[] = {"Auto", "KeyboardMouse", "Gamepad"};
constexpr std::string_view GLYPH_NAMES[] = {"Auto", "Xbox", "PlayStation", "Nintendo", "SteamDeck"};
using SchemeCodec = NamedCodec<input::InputScheme, SCHEME_NAMES>;
using GlyphCodec = NamedCodec<input::GlyphSetting, GLYPH_NAMES>;

// The bindings: action name -> its inputs in their stored text form. Every
// text must name an input; the later of two entries for one action wins.
struct BindingsCodec {
  template <class R>
  static kelvo::Result<input::SavedBindings> read(R& r) {
    using Texts = std::map<std::string, std::vector<std::string>>;
    auto texts = json::Codec<Texts>::read(r);
    if (!texts) return std::unexpected(std::move(texts.error()));
    input::SavedBindings out;
    for (auto& [action, names] : *texts) {
      std::vector<input::InputCode> codes;
      codes.reserve(names.size());
      for (const std::string& name : names) {
        auto code = input::binding::parse_saved_input(name);
        if (!code) return kelvo::failf("binding ignoto: {}", name);
        codes.push_back(*code);
      }
      out.emplace(action, std::move(codes));
    }
    return out;
  }
  static void write(json::Sink& s, const input::SavedBindings& m) {
    s.begin_object();
    for (const auto& [action, codes] : m) {
      s.key(action);
      s.begin_array();
      for (const input::InputCode& code : codes) s.string(input::binding::input_name(code));
      s.end_array();
    }
    s.end_object();
  }
};

// Every member may be missing (it keeps its default); unknown keys are skipped.
template <class T, class M>
constexpr auto opt(std::string_view key, M T::*member) {
  return json::field(key, member).with_default();
}
template <class C, class T, class M>
constexpr auto opt_with(std::string_view key, M T::*member) {
  return json::field_with<C>(key, member).with_default();
}

inline auto json_record(const GraphicsConfig*) {
  using G = GraphicsConfig;
  return json::record<G>("GraphicsConfig", opt("preset", &G::preset), opt("foliage", &G::foliage),
                         opt("terrain", &G::terrain), opt("entities", &G::entities), opt("clouds", &G::clouds),
                         opt("sky_detail", &G::sky_detail), opt("water", &G::water),
                         opt("ground_detail", &G::ground_detail), opt("god_rays", &G::god_rays),
                         opt("shadows", &G::shadows), opt("ssao", &G::ssao), opt("aa", &G::aa),
                         opt("bloom", &G::bloom), opt("rain", &G::rain), opt("display_mode", &G::display_mode),
                         opt("resolution", &G::resolution), opt("vsync", &G::vsync), opt("ui_scale", &G::ui_scale))
      .object_only();
}

inline auto json_record(const ControlsConfig*) {
  using C = ControlsConfig;
  return json::record<C>("ControlsConfig", opt_with<SchemeCodec>("scheme", &C::scheme),
                         opt_with<GlyphCodec>("glyphs", &C::glyphs),
                         opt("edge_pan", &C::edge_pan), opt("pan_speed", &C::pan_speed),
                         opt("zoom_speed", &C::zoom_speed), opt("rotate_speed", &C::rotate_speed),
                         opt("deadzone", &C::deadzone), opt("zoom_smoothing", &C::zoom_smoothing),
                         opt("snap_to_targets", &C::snap_to_targets), opt_with<BindingsCodec>("bindings", &C::bindings))
      .object_only();
}

inline auto json_record(const ChatConfig*) {
  using C = ChatConfig;
  return json::record<C>("ChatConfig", opt("x", &C::x), opt("y", &C::y), opt("collapsed", &C::collapsed),
                         opt("hidden", &C::hidden))
      .object_only();
}

inline auto json_record(const Settings*) {
  using S = Settings;
  return json::record<S>("Settings", opt("player_name", &S::player_name), opt("music_volume", &S::music_volume),
                         opt("sfx_volume", &S::sfx_volume), opt("graphics", &S::graphics),
                         opt("controls", &S::controls), opt("chat", &S::chat))
      .object_only();
}

}  // namespace net

// A resolution is stored as [width, height].
template <>
struct json::Codec<net::Resolution> {
  using Pair = std::array<std::uint32_t, 2>;
  template <class R>
  static kelvo::Result<net::Resolution> read(R& r) {
    auto v = Codec<Pair>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return net::Resolution{(*v)[0], (*v)[1]};
  }
  static void write(Sink& s, const net::Resolution& v) { Codec<Pair>::write(s, Pair{v.width, v.height}); }
};

namespace net {

namespace settings {

namespace {

// Every float member: the reader takes only numbers, so a NaN or an infinity
// written as null would make the whole file unreadable at the next start.
struct FloatMember {
  std::string_view name;
  float& (*of)(Settings&);
};
constexpr FloatMember FLOAT_MEMBERS[] = {
    {"music_volume", [](Settings& s) -> float& { return s.music_volume; }},
    {"sfx_volume", [](Settings& s) -> float& { return s.sfx_volume; }},
    {"graphics.ui_scale", [](Settings& s) -> float& { return s.graphics.ui_scale; }},
    {"controls.pan_speed", [](Settings& s) -> float& { return s.controls.pan_speed; }},
    {"controls.zoom_speed", [](Settings& s) -> float& { return s.controls.zoom_speed; }},
    {"controls.rotate_speed", [](Settings& s) -> float& { return s.controls.rotate_speed; }},
    {"controls.deadzone", [](Settings& s) -> float& { return s.controls.deadzone; }},
    {"controls.zoom_smoothing", [](Settings& s) -> float& { return s.controls.zoom_smoothing; }},
    {"chat.x", [](Settings& s) -> float& { return s.chat.x; }},
    {"chat.y", [](Settings& s) -> float& { return s.chat.y; }},
};

// A non-finite member takes its default; each member is told once a run, so
// a value that keeps coming back does not fill the log at every save.
void finite_floats(Settings& s) {
  static std::array<std::atomic<bool>, std::size(FLOAT_MEMBERS)> told{};
  Settings defaults;
  for (std::size_t i = 0; i < std::size(FLOAT_MEMBERS); ++i) {
    float& v = FLOAT_MEMBERS[i].of(s);
    if (std::isfinite(v)) continue;
    const float d = FLOAT_MEMBERS[i].of(defaults);
    if (!told[i].exchange(true))
      logger->warn("impostazioni: {} non è un numero finito ({}), vale il default {}", FLOAT_MEMBERS[i].name, v, d);
    v = d;
  }
}

// What a save writes for a record.
Settings stored_form(Settings s) {
  finite_floats(s);
  s.controls.bindings = input::normalized(s.controls.bindings);
  return s;
}

bool texts_are_utf8(const Settings& s) {
  if (!kelvo::is_valid_utf8(s.player_name)) return false;
  for (const auto& [action, codes] : s.controls.bindings)
    if (!kelvo::is_valid_utf8(action)) return false;
  return true;
}

}  // namespace

kelvo::Result<std::string> to_json(const Settings& s) {
  if (!texts_are_utf8(s)) return kelvo::fail("testo non UTF-8 nelle impostazioni");
  return json::to_pretty_text(s);
}

kelvo::Result<Settings> from_json(std::string_view text) {
  auto s = json::from_text<Settings>(text);
  if (s) s->first_run = false;
  return s;
}

std::optional<LegacySettings> from_legacy(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  LegacySettings out;
  std::uint8_t spare = 0;
  if (!r.decode_all(out.player_name, out.music_volume, out.sfx_volume, spare)) return std::nullopt;
  return out;
}

Settings load_from(const std::filesystem::path& dir) {
  const auto json_path = dir / FILE_NAME;
  // A file that cannot be read as UTF-8 text counts as missing, silently.
  if (auto text = kelvo::read_text_file(json_path); text && kelvo::is_valid_utf8(*text)) {
    auto s = from_json(*text);
    if (s) return std::move(*s);
    logger->warn("settings.json illeggibile ({}): riparto dai default", s.error().message());
  }
  const auto legacy_path = dir / LEGACY_FILE_NAME;
  auto bytes = kelvo::read_file(legacy_path);
  if (!bytes) return Settings{};
  auto legacy = from_legacy(*bytes);
  if (!legacy) return Settings{};
  Settings s;
  s.player_name = std::move(legacy->player_name);
  s.music_volume = legacy->music_volume;
  s.sfx_volume = legacy->sfx_volume;
  // Raw float bits: the record in memory gets the defaults too, not only the file.
  finite_floats(s);
  logger->info("impostazioni migrate da {} a {}", LEGACY_FILE_NAME, FILE_NAME);
  save_to(dir, s);
  return s;
}

void save_to(const std::filesystem::path& dir, const Settings& s) {
  auto text = to_json(stored_form(s));
  if (!text) {
    logger->warn("serializzazione impostazioni fallita: {}", text.error().message());
    return;
  }
  if (auto w = write_user_file(dir / FILE_NAME, *text, /*secret=*/false); !w) {
    logger->warn("salvataggio impostazioni fallito: {}", w.error().message());
  }
}

}  // namespace settings

Settings Settings::load() { return settings::load_from(user_dir()); }

void Settings::save(const Settings& s) { settings::save_to(user_dir(), s); }

}  // namespace net
