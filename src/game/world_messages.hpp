#pragma once
// What the network pump feeds: one message per kind of world object (units,
// ore veins, buildings, trees, navigation regions, guilds, chat, weather) and
// the few records it writes (clock, social list, console lines, loading
// status). Their readers take them from here. Each plugin that reads a
// message registers it (`app.add_message<UnitsMsg>()`; a second reader
// registering it again changes nothing); the pump writes only the messages
// someone registered.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/protocol/server_msg.hpp"

namespace game {

struct UnitsMsg {
  struct Clear {};
  struct Upsert {
    std::vector<protocol::UnitRecord> units;
  };
  struct Remove {
    std::vector<std::uint64_t> ids;
  };
  std::variant<Clear, Upsert, Remove> msg;
};

struct VeinsMsg {
  struct Clear {};
  struct Upsert {
    std::vector<protocol::VeinAmount> veins;
  };
  struct Remove {
    std::vector<std::uint64_t> ids;  // depleted
  };
  std::variant<Clear, Upsert, Remove> msg;
};

struct BuildingsMsg {
  struct Clear {};
  struct Upsert {
    std::vector<protocol::BuildingRecord> buildings;
  };
  struct Remove {
    std::vector<std::uint64_t> ids;
  };
  struct PlacementRejected {
    std::string reason;
  };
  std::variant<Clear, Upsert, Remove, PlacementRejected> msg;
};

struct TreesMsg {
  struct Clear {};
  struct Felled {
    std::vector<std::uint64_t> cells;
  };
  struct Regrown {
    std::vector<std::uint64_t> cells;
  };
  std::variant<Clear, Felled, Regrown> msg;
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

// Resource: the game clock as the server sets it.
struct GameClock {
  double time = 0.0;   // game seconds
  double speed = 0.0;  // game seconds per real second
  bool frozen = false;
};

// Resource: the wind that trees, crops and rain sway with; the weather
// writes it every frame.
struct Wind {
  glm::vec3 direction{0.0f};  // unit, tangent to the planet at the camera; zero before the first write
  float strength = 0.0f;
};

// Resource: the social panel's list.
struct SocialUi {
  std::vector<protocol::SocialEntry> entries;
  bool dirty = false;
};

// Resource: the console's log, the 8 newest lines.
struct ConsoleState {
  static constexpr std::size_t MAX_LINES = 8;
  std::deque<std::string> lines;
  void push_line(std::string line) {
    lines.push_back(std::move(line));
    while (lines.size() > MAX_LINES) lines.pop_front();
  }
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
