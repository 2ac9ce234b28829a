#include "net/settings.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <type_traits>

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
      auto codes = inputs_of(names);
      if (!codes) return std::unexpected(std::move(codes.error()));
      out.emplace(action, std::move(*codes));
    }
    return out;
  }
  // One action's inputs from their text names.
  static kelvo::Result<std::vector<input::InputCode>> inputs_of(const std::vector<std::string>& names) {
    std::vector<input::InputCode> codes;
    codes.reserve(names.size());
    for (const std::string& name : names) {
      auto code = input::binding::parse_saved_input(name);
      if (!code) return kelvo::failf("binding ignoto: {}", name);
      codes.push_back(*code);
    }
    return codes;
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

// ---- a damaged file, member by member --------------------------------------

// Reads a settings.json that the whole-file reader refused: every member that
// reads is kept, one that does not keeps its default and is told. A fault of
// the text itself (a cut-off file, a stray character) ends the reading there,
// keeping what came before it.
class MemberReader {
 public:
  explicit MemberReader(std::string_view text) : r_(text) {}

  Salvage read() && {
    Salvage out;
    out.settings.first_run = false;
    r_.skip_ws();
    if (r_.peek() != '{') {
      out.unreadable = true;
      return out;
    }
    auto whole = object(out.settings, "");
    if (whole) {
      if (auto end = r_.end(); !end) out.stopped = std::move(end.error());
    } else {
      out.stopped = std::move(whole.error());
      out.unreadable = members_ == 0;
    }
    out.faults = std::move(faults_);
    return out;
  }

 private:
  // The object at the reader's place into `out`; an error only for a fault of
  // the text.
  template <class T>
  kelvo::Result<void> object(T& out, const std::string& path) {
    const auto& def = json::detail::record_of<T>();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(def.fields)>>;
    return r_.map(json::detail::struct_expected<T>(), [&]() -> kelvo::Result<void> {
      std::array<bool, N> seen{};
      for (;;) {
        auto key = r_.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        if (auto colon = r_.begin_value(); !colon) return std::unexpected(std::move(colon.error()));
        const auto at = std::find(def.keys.begin(), def.keys.end(), **key);
        if (at == def.keys.end()) {
          if (auto skipped = r_.skip_value(); !skipped) return skipped;
          continue;
        }
        const auto idx = static_cast<std::size_t>(at - def.keys.begin());
        const std::string name = path.empty() ? **key : path + "." + **key;
        kelvo::Result<void> status;
        std::size_t j = 0;
        auto one = [&](const auto& f) {
          if (j++ != idx) return;
          if (seen[idx]) {
            // Which of the two the player meant is unknown: neither is taken.
            status = r_.skip_value();
            out.*(f.member) = T{}.*(f.member);
            faults_.emplace_back(name, json::msg::duplicate_field(**key));
            return;
          }
          status = member(out.*(f.member), f, name);
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, def.fields);
        seen[idx] = true;
        if (!status) return status;
      }
    });
  }

  template <class M, class F>
  kelvo::Result<void> member(M& out, const F&, const std::string& name) {
    using C = typename F::Coder;
    r_.skip_ws();
    if constexpr (json::HasRecord<M> && std::is_same_v<C, json::Codec<M>>) {
      if (r_.peek() == '{') return object(out, name);
    } else if constexpr (std::is_same_v<C, BindingsCodec>) {
      if (r_.peek() == '{') return bindings(out, name);
    }
    auto value = r_.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    json::TreeReader tree(*value);
    auto got = C::read(tree);
    if (!got) {
      faults_.emplace_back(name, got.error().message());
      return {};
    }
    out = std::move(*got);
    ++members_;
    return {};
  }

  // The bindings action by action: an action whose inputs do not read keeps
  // its built-in ones, the later of two entries for one action wins.
  kelvo::Result<void> bindings(input::SavedBindings& out, const std::string& path) {
    return r_.map("a map", [&]() -> kelvo::Result<void> {
      for (;;) {
        auto action = r_.next_key();
        if (!action) return std::unexpected(std::move(action.error()));
        if (!*action) return {};
        if (auto colon = r_.begin_value(); !colon) return std::unexpected(std::move(colon.error()));
        auto value = r_.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        json::TreeReader tree(*value);
        auto names = json::Codec<std::vector<std::string>>::read(tree);
        kelvo::Result<std::vector<input::InputCode>> codes =
            names ? BindingsCodec::inputs_of(*names) : kelvo::fail(std::move(names.error()));
        if (!codes) {
          faults_.emplace_back(fmt::format("{}.{}", path, **action), codes.error().message());
          out.erase(**action);
          continue;
        }
        out.insert_or_assign(std::move(**action), std::move(*codes));
        ++members_;
      }
    });
  }

  json::TextReader r_;
  std::vector<std::pair<std::string, std::string>> faults_;
  std::size_t members_ = 0;
};

// The settings files this run must not simply write over, by path. One
// found but not read whole is kept aside by the first save that replaces it:
// the player may want what the reader could not take. One the system would
// not let be read is not written at all this run: what it holds is unknown,
// and a refusal that passes (a device back, a right given) must find it whole.
class HeldFiles {
 public:
  void hold_damaged(const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    held_.insert_or_assign(p.lexically_normal(), Held{});
  }
  // `file` is the one the system refused: settings.json itself, or the
  // legacy file that a settings.json written now would pass over for good.
  void hold_unread(const std::filesystem::path& p, std::string_view file, std::string reason) {
    std::lock_guard lock(mu_);
    held_.insert_or_assign(p.lexically_normal(), Held{Unread{std::string(file), std::move(reason)}});
  }
  // A load decides afresh.
  void forget(const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    held_.erase(p.lexically_normal());
  }
  // Which file the system refused and why, when it did.
  std::optional<SettingsNotice> unread(const std::filesystem::path& p) const {
    std::lock_guard lock(mu_);
    const auto it = held_.find(p.lexically_normal());
    if (it == held_.end() || !it->second.unread) return std::nullopt;
    return SettingsNotice{it->second.unread->reason, it->second.unread->file};
  }
  // Whether a save may write over the file now: a damaged one once it is
  // kept aside, an unread one never.
  bool clear_to_write(const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    const auto it = held_.find(p.lexically_normal());
    if (it == held_.end()) return true;
    if (it->second.unread) {
      // Every change of the run saves: said once, not at each.
      const bool first = !std::exchange(it->second.told, true);
      logger->log(first ? spdlog::level::warn : spdlog::level::debug,
                  "impostazioni non salvate: {} non si è potuto leggere all'avvio e resta com'è; le modifiche "
                  "valgono fino all'uscita",
                  it->second.unread->file);
      return false;
    }
    auto kept = keep_aside(p);
    if (!kept && !kept.error().is_not_found()) {
      logger->warn("salvataggio impostazioni fallito: settings.json illeggibile non si può conservare ({})",
                   kept.error().message());
      return false;
    }
    if (kept) logger->info("settings.json illeggibile conservato come {}", kept->string());
    held_.erase(it);
    return true;
  }

 private:
  struct Unread {
    std::string file;
    std::string reason;
  };
  struct Held {
    std::optional<Unread> unread;  // set: the system refused a file, for this reason
    bool told = false;
  };
  mutable std::mutex mu_;
  std::map<std::filesystem::path, Held> held_;
};

HeldFiles& held_files() {
  static HeldFiles files;
  return files;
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

Salvage salvage_json(std::string_view text) { return MemberReader(text).read(); }

std::optional<LegacySettings> from_legacy(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  LegacySettings out;
  std::uint8_t spare = 0;
  if (!r.decode_all(out.player_name, out.music_volume, out.sfx_volume, spare)) return std::nullopt;
  return out;
}

namespace {

// A run on the defaults for a file the system would not let be read: no save
// of the run writes settings.json, and the player is told.
Settings refused(const std::filesystem::path& json_path, std::string_view file, const kelvo::Error& error) {
  held_files().hold_unread(json_path, file, error.message());
  logger->warn("{} non si può leggere ({}): per questa partita valgono i default e il file resta com'è", file,
               error.message());
  return Settings{};
}

}  // namespace

Settings load_from(const std::filesystem::path& dir) {
  const auto json_path = dir / FILE_NAME;
  held_files().forget(json_path);
  auto text = kelvo::read_text_file(json_path);
  // Three answers: a text, no file, or a file the system would not let be
  // read; the last is neither damage nor absence.
  if (!text && !is_absent(text.error())) return refused(json_path, FILE_NAME, text.error());
  if (text && kelvo::is_valid_utf8(*text)) {
    auto s = from_json(*text);
    if (s) return std::move(*s);
    held_files().hold_damaged(json_path);
    Salvage part = salvage_json(*text);
    if (!part.unreadable) {
      for (const auto& [member, why] : part.faults)
        logger->warn("settings.json: {} illeggibile ({}), vale il default", member, why);
      if (part.stopped)
        logger->warn("settings.json illeggibile da qui ({}): il resto vale il default", part.stopped->message());
      return std::move(part.settings);
    }
    logger->warn("settings.json illeggibile ({}): riparto dai default", s.error().message());
  } else if (text) {
    // Not UTF-8 text: as good as missing, silently, but it is kept before
    // anything is written in its place.
    held_files().hold_damaged(json_path);
  }
  const auto legacy_path = dir / LEGACY_FILE_NAME;
  auto bytes = kelvo::read_file(legacy_path);
  // The same three answers: the older record may hold the player's name and
  // volumes, and a settings.json saved from the defaults this run would pass
  // it over at every later start. (A folder or a pipe in its place holds no
  // record to pass over.)
  if (!bytes && !is_absent(bytes.error()) && bytes.error().code() != std::errc::is_a_directory &&
      bytes.error().code() != std::errc::invalid_argument) {
    return refused(json_path, LEGACY_FILE_NAME, bytes.error());
  }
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
  if (!held_files().clear_to_write(dir / FILE_NAME)) return;
  if (auto w = write_user_file(dir / FILE_NAME, *text, /*secret=*/false); !w) {
    logger->warn("salvataggio impostazioni fallito: {}", w.error().message());
  }
}

std::optional<SettingsNotice> notice_for(const std::filesystem::path& dir) {
  return held_files().unread(dir / FILE_NAME);
}

}  // namespace settings

Settings Settings::load() { return settings::load_from(user_dir()); }

void Settings::save(const Settings& s) { settings::save_to(user_dir(), s); }

}  // namespace net
