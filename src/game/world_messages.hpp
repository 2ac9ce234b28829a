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
#include <string_view>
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
  struct Clear {};
  struct Upsert {
    std::vector<protocol::BuildingRecord> buildings;
  };
  struct Remove {
    std::vector<protocol::BuildingId> ids;
  };
  struct PlacementRejected {
    std::string reason;
  };
  std::variant<Clear, Upsert, Remove, PlacementRejected> msg;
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

// Resource: the social panel: the server's last list of the players it knows
// (replaced whole by each answer, which marks the rows dirty), the player whose
// villages are unfolded, whether the panel is open, and whether the camera was
// sent to a village from it (the home button is offered then).
struct SocialUi {
  std::vector<protocol::SocialEntry> players;
  // An index into `players`; it may point past a shorter list.
  std::optional<std::uint64_t> selected;
  bool open = false;
  bool away = false;
  bool dirty = false;

  // A new list from the server, rows to rebuild. The unfolded player stays
  // unfolded where the new list puts them, and nothing is unfolded when they
  // are gone: an index kept as it was would unfold whoever now stands there.
  void replace_players(std::vector<protocol::SocialEntry> list) {
    if (selected) {
      std::optional<std::uint64_t> now;
      if (*selected < players.size()) {
        const protocol::PlayerId& id = players[*selected].id;
        for (std::size_t i = 0; i < list.size(); ++i)
          if (list[i].id == id) {
            now = i;
            break;
          }
      }
      selected = now;
    }
    players = std::move(list);
    dirty = true;
  }
};

// A console command that waits for a click on the planet.
struct PendingClick {
  struct Spawn {
    std::uint8_t kind = 0;  // 0 soldier, 1 villager, 2 scout
    std::uint32_t count = 0;
    bool operator==(const Spawn&) const = default;
  };
  struct Coords {
    bool operator==(const Coords&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Spawn, Coords, None> click = None{};
  bool is_none() const { return std::holds_alternative<None>(click); }
  bool operator==(const PendingClick&) const = default;
};

// Resource: the console: the line being typed, its log, a command waiting for
// a click on the planet, and whether it is open (and owns the keyboard).
// Every append keeps the newest MAX_LINES lines of the log; only the help
// listing leaves it longer, until the next append.
struct ConsoleState {
  static constexpr std::size_t MAX_LINES = 8;
  std::string input;
  std::deque<std::string> lines;
  PendingClick pending;
  bool open = false;

  // A line from anyone but the console itself (guild news, server replies).
  void push_line(std::string line) {
    lines.push_back(std::move(line));
    keep_newest();
  }
  // The console's answer to a line it ran: the echo "> {line}", then the reply.
  void push_reply(std::string_view line, std::string reply) {
    lines.push_back("> " + std::string(line));
    lines.push_back(std::move(reply));
    keep_newest();
  }
  // Open, or closed with a click still pending.
  bool closed() const { return !open && pending.is_none(); }

 private:
  void keep_newest() {
    while (lines.size() > MAX_LINES) lines.pop_front();
  }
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
