#pragma once
// What the network pump feeds: one message per kind of world object (units,
// ore veins, buildings, trees, navigation regions, guilds, chat, weather) and
// the few records it writes that have no other home (clock, wind, guild,
// loading status; the social list is in game/social_ui.hpp, the console's
// lines in game_state/console_state.hpp). Their readers take them from here. Each plugin that reads a
// message registers it (`app.add_message<UnitsMsg>()`; a second reader
// registering it again changes nothing); the pump writes only the messages
// someone registered.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/protocol/ids.hpp"
#include "kelvo/protocol/server_msg.hpp"

namespace game {

struct UnitsMsg {
  struct Clear {};
  struct Upsert {
    std::vector<protocol::UnitRecord> units;
  };
  struct Remove {
    std::vector<protocol::UnitId> ids;
  };
  std::variant<Clear, Upsert, Remove> msg;
};

struct VeinsMsg {
  struct Reset {};
  // An amount of 0 marks the vein exhausted.
  struct Amounts {
    std::vector<protocol::VeinAmount> veins;
  };
  struct Depleted {
    std::vector<protocol::VeinId> ids;
  };
  std::variant<Reset, Amounts, Depleted> msg;
};

struct BuildingsMsg {
  struct Reset {};
  struct Upsert {
    std::vector<protocol::BuildingRecord> buildings;
  };
  struct Removed {
    std::vector<protocol::BuildingId> ids;
  };
  struct Rejected {
    std::string reason;
  };
  std::variant<Reset, Upsert, Removed, Rejected> msg;
};

struct TreesMsg {
  // Before a join's felled trees, and when the connection ends.
  struct Reset {};
  // A tree is named by its fine cell.
  struct Felled {
    std::vector<protocol::TreeId> cells;
  };
  struct Regrown {
    std::vector<protocol::TreeId> cells;
  };
  std::variant<Reset, Felled, Regrown> msg;
};

struct NavRegionMsg {
  std::vector<protocol::NavCell> cells;
};

struct GuildMsg {
  struct State {
    std::optional<protocol::GuildInfo> guild;
  };
  struct Invite {
    std::string guild;
    std::string from;
  };
  struct Reply {
    std::string text;
  };
  std::variant<State, Invite, Reply> msg;
};

struct ChatMsgEvent {
  struct Line {
    protocol::ChatRecord line;
  };
  struct History {
    std::vector<protocol::ChatRecord> lines;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Line, History, Notice> msg;
};

struct WeatherSync {
  std::vector<protocol::WeatherZone> zones;
};

// Resource: the game clock. It runs on its own between the server's notices,
// from the first frame on (menus included), so the sun, the weather and the
// seasons move before any connection.
struct GameClock {
  double time = 16'812'000.0;  // game seconds since year 1, day 1, 00:00: month 7, day 15, 14:00
  double speed = 60.0;         // game seconds per second of frame time; 0 stops it
  bool frozen = false;
};

// Resource: the wind that trees, crops and rain sway with; the weather
// writes it every frame.
struct Wind {
  glm::vec3 direction{0.0f};  // unit, tangent to the planet at the camera; zero before the first write
  float strength = 0.0f;
};

// Resource: the player's guild as the server last reported it; none until a
// server says otherwise. The guild systems keep it; the fog of war reads the
// members for shared vision.
struct MyGuild {
  std::optional<protocol::GuildInfo> guild;
  bool operator==(const MyGuild&) const = default;
};

// Resource: the loading screen's state: the server's last world-preparation
// report, the percentage last reported to the server, whether the screen has
// asked to leave Loading.
struct LoadStatus {
  std::optional<protocol::ServerMsg::ServerLoading> progress;
  std::optional<std::uint8_t> last_reported;
  bool finished = false;
};

}  // namespace game
