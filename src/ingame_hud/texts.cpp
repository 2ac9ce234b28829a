/*
 * Turns selections, building records, stocks, weather intensity and settlement views into finished
 * strings, fill colours and bar widths. Nothing is kept between calls: each result follows from
 * the arguments and fixed tables, so the functions may be called in any order. Small helpers for
 * counts, stock lists and rounding feed the larger builders, which append piece by piece to one
 * string. The order of those appends is therefore the order on screen, and each piece brings its
 * own line breaks.
 */
#include "ingame_hud/texts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ingame_hud/sources.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/resource.hpp"
#include "sky/weather.hpp"

namespace hud {

namespace {

using input::InputAction;

std::uint8_t index_of(InputAction a) { return static_cast<std::uint8_t>(a); }

// t is not clamped here and would overshoot the end colours outside 0 to 1, so info_look caps the
// health share before calling.
glm::vec4 mix(const glm::vec4& a, const glm::vec4& b, float t) { return a * (1.0f - t) + b * t; }

// Colour stops of the health bar at zero, half and full health; info_look blends between
// neighbours.
constexpr glm::vec4 STRUCTURE_LOW{0.70f, 0.29f, 0.20f, 1.0f};
constexpr glm::vec4 STRUCTURE_MID{0.80f, 0.65f, 0.24f, 1.0f};
constexpr glm::vec4 STRUCTURE_HIGH{0.42f, 0.62f, 0.31f, 1.0f};
constexpr glm::vec4 CONSTRUCTION{1.0f, 0.82f, 0.2f, 1.0f};

// "Heading:" and one "  Name · amount" line per entry, in the stock's order.
std::string stock_lines(std::string_view heading, const protocol::Stock& stock) {
  std::string out(heading);
  // Each entry brings the line break before it, so the text ends without one and callers add their
  // own before appending more.
  for (const protocol::StockEntry& e : stock.entries)
    out += fmt::format("\n  {} \u00b7 {}", protocol::resource_display_name(e.resource), e.amount);
  return out;
}

}  // namespace

bool action_available(const HudSelection& selection, InputAction action) {
  // The two range tests rest on the declared order of InputAction, both ends included. An
  // enumerator inserted between the ends joins that group without any change here.
  const std::uint8_t i = index_of(action);
  if (i >= index_of(InputAction::stop) && i <= index_of(InputAction::attack)) return selection.units > 0;
  if (i >= index_of(InputAction::warehouse) && i <= index_of(InputAction::fishing_pier)) return selection.has_villagers;
  if (action == InputAction::demolish) return selection.building.has_value() && selection.own_building;
  return false;
}

std::optional<protocol::BuildingKind> build_kind(InputAction action) {
  using K = protocol::BuildingKind;
  // A new build action needs a case here as well as a place in the range that action_available
  // tests; otherwise it falls to the default and gives no kind.
  switch (action) {
    case InputAction::warehouse: return K::Warehouse;
    case InputAction::house: return K::House;
    case InputAction::cereal_field: return K::CerealField;
    case InputAction::pasture: return K::Pasture;
    case InputAction::orchard: return K::Orchard;
    case InputAction::olive_grove: return K::OliveGrove;
    case InputAction::vegetable_garden: return K::VegetableGarden;
    case InputAction::vineyard: return K::Vineyard;
    case InputAction::fishing_pier: return K::FishingPier;
    default: return std::nullopt;
  }
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  // Zero takes the plural, as in "0 villagers".
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string unit_bar_title(const HudSelection& s) {
  // Must come before the next test: with nothing selected both counts are zero and equal, and the
  // title would read "0 villagers".
  if (s.units == 0) return {};
  if (s.villagers == s.units) return counted(s.units, "villager", "villagers");
  if (s.villagers > 0)
    return fmt::format("{} \u00b7 {}", counted(s.units, "unit", "units"), counted(s.villagers, "villager", "villagers"));
  return counted(s.units, "unit", "units");
}

std::string one_paragraph(std::string_view text) {
  std::string out(text);
  // Replaced one for one, so an empty line between paragraphs becomes two blanks.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

std::int32_t round_half_away(float value) {
  // Tested first because every comparison with a NaN is false, so it would slip past both limits
  // to the cast.
  if (std::isnan(value)) return 0;
  const float r = std::round(value);  // halves away from zero
  // Converting a float outside the integer's range is undefined, hence the limits before the cast.
  // As a float, 2147483647 becomes 2147483648, so >= catches exactly the first value that no
  // longer fits.
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

InfoLook info_look(const protocol::BuildingRecord& r, const balance::Balance& balance, const game::SiteWait* wait) {
  const protocol::BuildingInfo& info = protocol::building_info(r.kind);
  InfoLook look;
  if (r.completed) {
    look.title = std::string(info.name);
    const std::uint32_t max = balance.params(r.kind).max_health;
    // A kind with no maximum health shows an empty bar instead of dividing by zero.
    const float f = max == 0 ? 0.0f : static_cast<float>(r.health) / static_cast<float>(max);
    look.health_text = fmt::format("Structure  {} / {}", r.health, max);
    look.fill_percent = std::min(f * 100.0f, 100.0f);
    // Health above the maximum is capped for the bar and its colour, while the text keeps the real
    // figures.
    const float y = std::min(f, 1.0f);
    // At 75 of 100, y is 0.75 and the colour lies halfway between middle and high; at 25 it lies
    // halfway between low and middle. Both branches give the middle colour at 0.5, so there is no
    // jump.
    look.fill = y > 0.5f ? mix(STRUCTURE_MID, STRUCTURE_HIGH, (y - 0.5f) * 2.0f)
                         : mix(STRUCTURE_LOW, STRUCTURE_MID, y * 2.0f);
    if (const std::uint32_t housing = balance.params(r.kind).housing; housing > 0)
      look.store_text = fmt::format("Houses {}", counted(housing, "villager", "villagers"));
    if (info.stores_goods) {
      // The break is needed only when a housing line already stands above.
      if (!look.store_text.empty()) look.store_text += '\n';
      look.store_text += r.stock.entries.empty() ? "Storage empty" : stock_lines("Contents:", r.stock);
    }
  } else {
    look.title = fmt::format("{} \u00b7 under construction", info.name);
    const float p = r.construction_progress(balance);
    look.health_text = fmt::format("Construction  {}%", round_half_away(p * 100.0f));
    look.fill_percent = std::clamp(p * 100.0f, 0.0f, 100.0f);
    look.fill = CONSTRUCTION;
    if (r.missing.entries.empty()) {
      look.store_text = "Materials delivered";
    } else {
      look.store_text = stock_lines("Missing:", r.missing);
      if (wait && wait->waits_for_builders()) look.store_text += fmt::format("\n{}", game::NO_BUILDERS_TEXT);
      // What the stores hold enough of is the builders' to fetch, not the
      // gatherers' to bring.
      protocol::Stock to_gather;
      // Without a wait nothing is known of the stores, so every missing entry goes on to
      // material_sources. The "Missing:" list above still names the covered ones.
      for (const protocol::StockEntry& e : r.missing.entries)
        if (!wait || !wait->covered(e)) to_gather.entries.push_back(e);
      look.store_text += material_sources(to_gather);
    }
  }
  return look;
}

std::string cost_line(const protocol::Stock& cost) {
  if (cost.entries.empty()) return "Built instantly";
  std::string pieces;
  for (const protocol::StockEntry& e : cost.entries) {
    if (!pieces.empty()) pieces += "   ";
    pieces += fmt::format("{} {}", e.amount, protocol::resource_display_name(e.resource));
  }
  return fmt::format("Cost \u00b7 {}", pieces);
}

// Three waves over the latitude in radians: 80 km/h at the equator, 0 at 30 degrees, 80 again at
// 60 and 0 at the pole. The absolute value drops the sign the cosine takes between.
float wind_kmh(double latitude) { return std::abs(80.0f * std::cos(3.0f * static_cast<float>(latitude))); }

std::int32_t rain_percent(float intensity) {
  // Taken from the sky's own blend and not from the bands in weather_text, so moving a band leaves
  // the percentage unchanged.
  return round_half_away(sky::weather::blend_look(intensity).rain * 100.0f);
}

WeatherText weather_text(float x, double latitude) {
  struct Band {
    float below;
    const char* name;
    glm::vec4 icon;
  };
  // Must stay in ascending order, since the first bound above x wins. Bounds are exclusive: 0.45
  // is already "Cloudy", and from 0.8 on no band matches and "Storm" stays.
  static constexpr Band BANDS[] = {
      {0.2f, "Clear", {0.45f, 0.72f, 0.98f, 1.0f}},
      {0.45f, "Fair", {0.60f, 0.68f, 0.80f, 1.0f}},
      {0.62f, "Cloudy", {0.55f, 0.58f, 0.64f, 1.0f}},
      {0.8f, "Rain", {0.40f, 0.50f, 0.66f, 1.0f}},
  };
  WeatherText w{"Storm", {0.30f, 0.33f, 0.42f, 1.0f}, {}};
  for (const Band& b : BANDS)
    if (x < b.below) {
      w.name = b.name;
      w.icon = b.icon;
      break;
    }
  w.sub = fmt::format("wind {:.0f} km/h \u00b7 rain {}%", wind_kmh(latitude), rain_percent(x));
  return w;
}

std::string resource_names(const protocol::Stock& stock) {
  std::string names;
  for (const protocol::StockEntry& e : stock.entries)
    names += fmt::format("{}{}", names.empty() ? "" : ", ", protocol::resource_display_name(e.resource));
  return names;
}

std::string waiting_line(const WaitingSite& site) {
  // Ends without punctuation because settlement_text sets a colon and the instruction right behind
  // it.
  return fmt::format("{} waits for builders\n({} in store)", protocol::building_info(site.kind).name,
                     resource_names(site.in_store));
}

std::string settlement_text(const protocol::SettlementView::Visible& s, const std::optional<protocol::PlayerId>& mine,
                            double per_villager_per_day, const std::optional<WaitingSite>& waiting) {
  // While the player's id is unknown, every settlement reads as foreign and gets no advice.
  const bool own = mine && *mine == s.owner;
  std::string t = own ? "Your settlement" : "Foreign settlement";
  if (!s.live) t += "  \u00b7  not simulated";
  t += '\n';
  t += fmt::format("Population  {} / {}\n", s.population, s.capacity);
  // Rounded up, so 7 villagers at 0.5 each eat 4 a day, and clamped to what the 32-bit cast below
  // can hold.
  const double eats = std::clamp(std::ceil(static_cast<double>(s.population) * per_villager_per_day), 0.0, 4294967295.0);
  t += fmt::format("Food  {}  ({} {})  \u00b7  eats {}/day\n", s.food, s.food_kinds, s.food_kinds == 1 ? "kind" : "kinds",
                   static_cast<std::uint32_t>(eats));
  if (s.starving_days > 0)
    t += fmt::format("STARVING for {} {}\n", s.starving_days, s.starving_days == 1 ? "day" : "days");
  t += fmt::format("Morale  {:.0f}%\n", s.morale * 100.0f);
  if (!s.production.empty()) {
    t += "\nProduction (per day)\n";
    for (const auto& [resource, per_day] : s.production)
      t += fmt::format("  {:<10} {:>6.1f}\n", protocol::resource_display_name(resource), per_day);
  } else if (own) {
    t += "\nNo production: assign villagers to woods,\nveins or working buildings.";
  } else {
    // The advice is the owner's to follow: a spectator or a neighbour only
    // learns that nothing is made.
    t += "\nNo production";
  }
  // Gathering alone never raises a site: the owner is told which one waits
  // and what to do, whatever the village makes meanwhile.
  if (own && waiting) t += fmt::format("\n{}:\nselect villagers, right-click the site.", waiting_line(*waiting));
  if (s.idle > 0) t += fmt::format("\n{} idle", s.idle);
  return t;
}

std::string store_full_line(const protocol::BuildingRecord& hall, const balance::Storage& storage) {
  const std::uint32_t capacity = storage.capacity(hall.kind, hall.level);
  // Summed in 64 bits so that many large entries cannot wrap round and make a full store look
  // roomy.
  std::uint64_t used = 0;
  for (const protocol::StockEntry& e : hall.stock) used += e.amount;
  // A capacity of zero counts as no store at all, not as a full one. With room for 100, 99 goods
  // give no line and 100 do.
  if (capacity == 0 || used < capacity) return "";
  return fmt::format("\nTown hall full ({} / {}):\nwhat is brought to it is lost", std::min<std::uint64_t>(used, std::numeric_limits<std::uint32_t>::max()),
                     capacity);
}

std::string settlement_figures_help(const balance::Balance& balance) {
  // The rate is per second, so the length of a game day turns it into the daily figure that the
  // panel's production uses.
  const double assumed = balance.world.bootstrap_rate_per_worker * calendar::DAY_SECS;
  return fmt::format(
      "Production (per day): what the villagers at work now bring in one game day, reckoned from the latest loads "
      "and times morale; until the first load of a kind comes in, each of its workers counts {:.0f}. What the "
      "builders take is not subtracted, and goods a full store loses count too.\n\n"
      "Food (kinds): a kind of food counts once {} or more are in store. Each kind beyond the first adds {:.0f}% "
      "morale; each day short of food takes {:.0f}% off.",
      assumed, balance.food.variety_min_stock, balance.food.morale_per_variety * 100.0f,
      balance.food.starve_morale_penalty * 100.0f);
}

}  // namespace hud
