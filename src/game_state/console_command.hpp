#pragma once
// One console line turned into a command for the feature that owns its
// command word. The console writes it; each feature reads only its own
// variants. It lives here, below every feature and below the platform
// domains that carry some commands out (input, net, graphics, planet), so
// each reads its commands without depending on the console or on the game
// library that links them. The variants' order is fixed:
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
  struct Info {
    bool operator==(const Info&) const = default;
  };
  struct Create {
    std::string name;
    bool operator==(const Create&) const = default;
  };
  struct Invite {
    std::string name;
    bool operator==(const Invite&) const = default;
  };
  struct Accept {
    std::string name;
    bool operator==(const Accept&) const = default;
  };
  struct Leave {
    bool operator==(const Leave&) const = default;
  };
  std::variant<Info, Create, Invite, Accept, Leave> op;
  bool operator==(const GuildCommand&) const = default;
};

struct ConsoleCommand {
  // 0: the navigation overlay; grid 0 coarse, 1 fine, 2 on/off.
  struct Walkable {
    std::uint8_t grid = 2;
    bool operator==(const Walkable&) const = default;
  };
  // 1: the weather at the camera, for everyone.
  struct Weather {
    float level = 0.0f;
    bool operator==(const Weather&) const = default;
  };
  // 2
  struct WeatherReset {
    bool operator==(const WeatherReset&) const = default;
  };
  // 3: element 0 dome, 1 clouds, 2 limb.
  struct Sky {
    std::uint8_t element = 0;
    bool operator==(const Sky&) const = default;
  };
  // 4: layer 0 water, 1 terrain, 2 river, 3 trees.
  struct Layer {
    std::uint8_t layer = 0;
    bool operator==(const Layer&) const = default;
  };
  // 5, 6, 7: absolute scales.
  struct Exaggeration {
    float value = 0.0f;
    bool operator==(const Exaggeration&) const = default;
  };
  struct RiverScale {
    float value = 0.0f;
    bool operator==(const RiverScale&) const = default;
  };
  struct TreeScale {
    float value = 0.0f;
    bool operator==(const TreeScale&) const = default;
  };
  // 8: level 0 potato to 4 ultra; none shows the current one.
  struct Foliage {
    std::optional<std::uint8_t> level;
    bool operator==(const Foliage&) const = default;
  };
  // 9: a preset index 0 to 4, or SHOW.
  struct Preset {
    static constexpr std::uint8_t SHOW = 255;
    std::uint8_t preset = SHOW;
    bool operator==(const Preset&) const = default;
  };
  // 10: month 1 to 12, the day unchecked.
  struct Date {
    std::uint32_t month = 1;
    std::optional<std::uint32_t> day;
    bool operator==(const Date&) const = default;
  };
  // 11, 12
  struct TreePick {
    bool operator==(const TreePick&) const = default;
  };
  struct Punch {
    bool operator==(const Punch&) const = default;
  };
  // 13: a protocol building kind.
  struct Place {
    std::uint8_t building = 0;
    bool operator==(const Place&) const = default;
  };
  // 14, 15
  struct Bind {
    std::string action;
    std::string input;
    bool operator==(const Bind&) const = default;
  };
  struct Controls {
    bool operator==(const Controls&) const = default;
  };
  // 16
  struct Mine {
    bool operator==(const Mine&) const = default;
  };
  // 17: kind 0 soldier, 1 villager, 2 scout, at a unit vector.
  struct SpawnAt {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    protocol::Vec3 at{};
    bool operator==(const SpawnAt&) const = default;
  };
  // 18
  struct CoordsAt {
    protocol::Vec3 at{};
    bool operator==(const CoordsAt&) const = default;
  };
  // 19, 20
  struct Stats {
    bool operator==(const Stats&) const = default;
  };
  struct Lut {
    bool operator==(const Lut&) const = default;
  };
  // 21
  struct Guild {
    GuildCommand op;
    bool operator==(const Guild&) const = default;
  };
  // 22: a retune, or none to show the balance.
  struct BalanceChange {
    std::string path;
    std::string value;
    std::optional<double> days;
    bool operator==(const BalanceChange&) const = default;
  };
  struct Balance {
    std::optional<BalanceChange> change;
    bool operator==(const Balance&) const = default;
  };
  // 23: forwarded to the server.
  struct Admin {
    protocol::AdminCommand command;
    bool operator==(const Admin&) const = default;
  };

  std::variant<Walkable, Weather, WeatherReset, Sky, Layer, Exaggeration, RiverScale, TreeScale, Foliage, Preset,
               Date, TreePick, Punch, Place, Bind, Controls, Mine, SpawnAt, CoordsAt, Stats, Lut, Guild, Balance,
               Admin>
      cmd;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(cmd.index()); }
  bool operator==(const ConsoleCommand&) const = default;
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&cmd);
  }
};

static_assert(std::variant_size_v<decltype(ConsoleCommand::cmd)> == 24);

}  // namespace game
