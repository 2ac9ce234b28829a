#include "console/line.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "console/tables.hpp"
#include "graphics/presets.hpp"
#include "kelvo/base/unicode.hpp"
#include "planet/commands.hpp"

namespace console {

namespace {

using C = game::ConsoleCommand;
using game::GuildCommand;

constexpr std::uint32_t DEFAULT_SPAWN = 1000;
constexpr std::uint32_t MAX_SPAWN = 50'000;
constexpr std::string_view UNIT_NAMES[] = {"Soldier", "Villager", "Scout"};

// A decimal count: an optional plus sign and digits, within 32 bits. Words
// such as 0x10 or 1e3 are no counts.
std::optional<std::uint32_t> read_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A line split the ways the commands read it. `word`, `a` and `b` are the
// first three words in ASCII lower case; `words` keep the case as typed, and
// `rest` is the typed text after the second word (a guild's name may hold
// spaces and capitals).
struct Parts {
  std::string_view line;
  std::vector<std::string_view> words;
  std::string word;
  std::optional<std::string> a, b, rest;

  explicit Parts(std::string_view trimmed) : line(trimmed), words(kelvo::split_white_space(trimmed)) {
    word = kelvo::ascii_lowercase(words[0]);
    if (words.size() > 1) a = kelvo::ascii_lowercase(words[1]);
    if (words.size() > 2) {
      b = kelvo::ascii_lowercase(words[2]);
      const auto after = static_cast<std::size_t>(words[1].data() + words[1].size() - line.data());
      rest = std::string(kelvo::trim_white_space(line.substr(after)));
    }
  }
  bool a_is(std::string_view w) const { return a && *a == w; }
};

// The index of `a` among `names`, if it is one of them.
template <std::size_t N>
std::optional<std::uint8_t> index_of(const std::optional<std::string>& a, const std::string_view (&names)[N]) {
  if (!a) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i)
    if (*a == names[i]) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

class Runner {
 public:
  Runner(game::ConsoleState& state, const Parts& p, protocol::Role role, std::vector<C>& out)
      : state_(state), p_(p), role_(role), out_(out) {}

  void run() {
    if (refused()) return;
    if (auto parsed = admin::parse(p_.line)) {
      if (!*parsed) return reply(parsed->error().message());
      return write(C::Admin{std::move(**parsed)});
    }
    dispatch();
  }

 private:
  // A command above the player's role is refused before anything parses it:
  // the client's check spares the server a refusal, which the server would
  // give anyway.
  bool refused() {
    const CommandRow* row = find_game_command(p_.word);
    if (!row) row = admin::find_command(p_.word);
    if (!row || role_ >= row->min_role) return false;
    reply(fmt::format("{}: riservato a {} o superiore", p_.word, protocol::role_name(row->min_role)));
    return true;
  }

  void dispatch() {
    const std::string& w = p_.word;
    if (w == "/" || w == "/help") return help();
    if (w == "/walkable") return walkable();
    if (w == "/weather") return weather();
    if (w == "/sky") return choice<C::Sky>({"dome", "clouds", "limb"}, usage::SKY);
    if (w == "/layer") return choice<C::Layer>({"water", "terrain", "river", "trees"}, usage::LAYER);
    if (w == "/exaggeration") return scale<C::Exaggeration>(usage::EXAGGERATION);
    if (w == "/riverscale") return scale<C::RiverScale>(usage::RIVER_SCALE);
    if (w == "/treescale") return scale<C::TreeScale>(usage::TREE_SCALE);
    if (w == "/foliage") return foliage();
    if (w == "/preset") return preset();
    if (w == "/date") return date();
    if (w == "/treepick") return write(C::TreePick{});
    if (w == "/punch") return write(C::Punch{});
    if (w == "/mine") return write(C::Mine{});
    if (w == "/controls") return write(C::Controls{});
    if (w == "/stats") return write(C::Stats{});
    if (w == "/lut") return write(C::Lut{});
    if (w == "/place") return choice<C::Place>({"warehouse", "house"}, usage::PLACE);
    if (w == "/bind") return p_.b ? write(C::Bind{*p_.a, *p_.b}) : reply(usage::BIND);
    if (w == "/guild") return guild();
    if (w == "/balance") return balance();
    if (w == "/coords") return click(game::PendingClick::Coords{}, "coords: click on the map (Esc cancels)");
    if (w == "/spawn") return spawn();
    reply(fmt::format("unknown command: {} — /help", w));
  }

  void help() {
    std::vector<std::string> listing = help_listing(role_);
    const std::size_t keep = listing.size() + 2;
    state_.lines.emplace_back("> /help");
    for (std::string& l : listing) state_.lines.push_back(std::move(l));
    while (state_.lines.size() > keep) state_.lines.pop_front();
  }

  void walkable() {
    static constexpr std::string_view grids[] = {"coarse", "fine"};
    if (!p_.a) return write(C::Walkable{2});
    if (auto g = index_of(p_.a, grids)) return write(C::Walkable{*g});
    reply(fmt::format("/walkable: '{}' — use fine or coarse", *p_.a));
  }

  void weather() {
    static constexpr std::string_view looks[] = {"clear", "cloudy", "rain", "storm"};
    static constexpr float levels[] = {-0.9f, 0.45f, 0.75f, 1.1f};
    if (auto i = index_of(p_.a, looks)) return write(C::Weather{levels[*i]});
    if (p_.a_is("reset")) return write(C::WeatherReset{});
    reply(usage::WEATHER);
  }

  // A command whose one byte is the index of `a` among its words.
  template <class V, std::size_t N>
  void choice(const std::string_view (&names)[N], std::string_view usage_text) {
    if (auto i = index_of(p_.a, names)) return write(V{*i});
    reply(usage_text);
  }

  // The planet's number rule: infinities are clamped by the planet, not a
  // number is refused.
  template <class V>
  void scale(std::string_view usage_text) {
    const std::optional<float> v = p_.a ? planet::parse_scale(*p_.a) : std::nullopt;
    if (v) return write(V{*v});
    reply(usage_text);
  }

  void foliage() {
    if (!p_.a) return write(C::Foliage{});
    // The foliage levels are named as the presets.
    if (auto named = graphics::parse_preset_name(*p_.a)) return write(C::Foliage{static_cast<std::uint8_t>(*named)});
    if (auto n = read_count(*p_.a); n && *n < 5) return write(C::Foliage{static_cast<std::uint8_t>(*n)});
    reply(usage::FOLIAGE);
  }

  void preset() {
    if (!p_.a) return write(C::Preset{});
    if (auto named = graphics::parse_preset_name(*p_.a)) return write(C::Preset{static_cast<std::uint8_t>(*named)});
    reply(usage::PRESET);
  }

  void date() {
    const std::optional<std::uint32_t> month = p_.a ? read_count(*p_.a) : std::nullopt;
    if (!month || *month < 1 || *month > 12) return reply(usage::DATE);
    write(C::Date{*month, p_.b ? read_count(*p_.b) : std::nullopt});
  }

  void guild() {
    if (!p_.a) return write(C::Guild{GuildCommand{GuildCommand::Info{}}});
    const std::string& op = *p_.a;
    if (op == "leave") return write(C::Guild{GuildCommand{GuildCommand::Leave{}}});
    if (op == "create") return named<GuildCommand::Create>(usage::GUILD_CREATE);
    if (op == "invite") return named<GuildCommand::Invite>(usage::GUILD_INVITE);
    if (op == "accept") return named<GuildCommand::Accept>(usage::GUILD_ACCEPT);
    reply(fmt::format("/guild: '{}' — use create, invite, accept or leave", op));
  }

  // A guild operation carrying the rest of the line as its name.
  template <class Op>
  void named(std::string_view usage_text) {
    if (!p_.rest) return reply(usage_text);
    write(C::Guild{GuildCommand{Op{*p_.rest}}});
  }

  void balance() {
    const auto& w = p_.words;
    if (w.size() < 2) return write(C::Balance{});
    if (w.size() == 2) return reply(usage::BALANCE);
    C::BalanceChange change{std::string(w[1]), std::string(w[2]), std::nullopt};
    if (w.size() > 3) change.days = admin::parse_decimal(w[3]);
    write(C::Balance{std::move(change)});
  }

  void spawn() {
    static constexpr std::string_view kinds[] = {"soldier", "villager", "scout"};
    const std::optional<std::uint8_t> kind = p_.b ? index_of(p_.b, kinds) : std::optional<std::uint8_t>(0);
    if (!kind) return reply(usage::SPAWN);
    const std::uint32_t asked = p_.a ? read_count(*p_.a).value_or(DEFAULT_SPAWN) : DEFAULT_SPAWN;
    click(game::PendingClick::Spawn{*kind, std::min(asked, MAX_SPAWN)},
          fmt::format("spawn {} {}: click on the map (Esc cancels)", asked, UNIT_NAMES[*kind]));
  }

  // The command waits for a click on the planet, with the console out of the way.
  template <class Click>
  void click(Click pending, std::string text) {
    state_.pending.click = pending;
    state_.open = false;
    reply(std::move(text));
  }

  template <class V>
  void write(V v) {
    accept(C{std::move(v)});
  }
  void accept(C command) {
    out_.push_back(std::move(command));
    reply("ok");
  }
  void reply(std::string_view text) { state_.push_reply(p_.line, std::string(text)); }

  game::ConsoleState& state_;
  const Parts& p_;
  protocol::Role role_;
  std::vector<C>& out_;
};

}  // namespace

void run_line(game::ConsoleState& state, std::string_view typed, protocol::Role role, std::vector<C>& out) {
  const std::string_view line = kelvo::trim_white_space(typed);
  if (line.empty()) return;
  const Parts parts(line);
  Runner(state, parts, role, out).run();
}

}  // namespace console
