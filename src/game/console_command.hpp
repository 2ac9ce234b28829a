#pragma once
// One console line turned into a command for the feature that owns its
// command word. The console writes it; each feature reads only its own
// variants. It lives here, below every feature, so a feature can read its
// commands without depending on the console. The variants' order is fixed:
// handlers and tests name them by their index (`ConsoleCommand::tag()`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/wire.hpp"

namespace game {

// What "/guild" asks for.
struct GuildCommand {
  struct Info {};
  struct Create {
    std::string name;
  };
  struct Invite {
    std::string name;
  };
  struct Accept {
    std::string name;
  };
  struct Leave {};
  std::variant<Info, Create, Invite, Accept, Leave> op;
  bool operator==(const GuildCommand&) const = default;
};

struct ConsoleCommand {
  // 0: the navigation overlay; grid 0 coarse, 1 fine, 2 on/off.
  struct Walkable {
    std::uint8_t grid = 2;
  };
  // 1: the weather at the camera, for everyone.
  struct Weather {
    float level = 0.0f;
  };
  // 2
  struct WeatherReset {};
  // 3: element 0 dome, 1 clouds, 2 limb.
  struct Sky {
    std::uint8_t element = 0;
  };
  // 4: layer 0 water, 1 terrain, 2 river, 3 trees.
  struct Layer {
    std::uint8_t layer = 0;
  };
  // 5, 6, 7: absolute scales.
  struct Exaggeration {
    float value = 0.0f;
  };
  struct RiverScale {
    float value = 0.0f;
  };
  struct TreeScale {
    float value = 0.0f;
  };
  // 8: level 0 potato to 4 ultra; none shows the current one.
  struct Foliage {
    std::optional<std::uint8_t> level;
  };
  // 9: a preset index 0 to 4, or SHOW.
  struct Preset {
    static constexpr std::uint8_t SHOW = 255;
    std::uint8_t preset = SHOW;
  };
  // 10: month 1 to 12, the day unchecked.
  struct Date {
    std::uint32_t month = 1;
    std::optional<std::uint32_t> day;
  };
  // 11, 12
  struct TreePick {};
  struct Punch {};
  // 13: a protocol building kind.
  struct Place {
    std::uint8_t building = 0;
  };
  // 14, 15
  struct Bind {
    std::string action;
    std::string input;
  };
  struct Controls {};
  // 16
  struct Mine {};
  // 17: kind 0 soldier, 1 villager, 2 scout, at a unit vector.
  struct SpawnAt {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    protocol::Vec3 at{};
  };
  // 18
  struct CoordsAt {
    protocol::Vec3 at{};
  };
  // 19, 20
  struct Stats {};
  struct Lut {};
  // 21
  struct Guild {
    GuildCommand op;
  };
  // 22: a retune, or none to show the balance.
  struct BalanceChange {
    std::string path;
    std::string value;
    std::optional<double> days;
  };
  struct Balance {
    std::optional<BalanceChange> change;
  };
  // 23: forwarded to the server.
  struct Admin {
    protocol::AdminCommand command;
  };

  std::variant<Walkable, Weather, WeatherReset, Sky, Layer, Exaggeration, RiverScale, TreeScale, Foliage, Preset,
               Date, TreePick, Punch, Place, Bind, Controls, Mine, SpawnAt, CoordsAt, Stats, Lut, Guild, Balance,
               Admin>
      cmd;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(cmd.index()); }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&cmd);
  }
};

static_assert(std::variant_size_v<decltype(ConsoleCommand::cmd)> == 24);

}  // namespace game
