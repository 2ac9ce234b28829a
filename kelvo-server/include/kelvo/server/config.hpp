#pragma once
// The world's configuration: the options a server is started with, kept whole
// by its World for the world's life and stored at the head of every world
// save. The field order is the order of the save file; the codec writes the
// integers as varints, the time scale as a raw f64, the password as an option
// and the flag as one byte.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/codec.hpp"

namespace server {

// Where the start territories of new players are sought: a centre given by
// latitude and longitude (degrees), the radius that caps the first search
// ring (game units), and the smallest share of usable land around a site.
struct SpawnRegion {
  double spawn_lat = 42.5;
  double spawn_lon = 12.5;
  double spawn_radius = 700.0;
  float min_land_fraction = 0.9f;
  KELVO_CODEC_FIELDS(spawn_lat, spawn_lon, spawn_radius, min_land_fraction)
  friend bool operator==(const SpawnRegion&, const SpawnRegion&) = default;
};

struct WorldConfig {
  std::uint64_t seed = 0;
  // At this many connected players a new player is refused ("server pieno").
  std::uint32_t max_players = 8;
  // Players with a capital needed before the game starts.
  std::uint32_t min_players = 1;
  // Day (1 to 30) and month (1 to 12) of the year at which a new world's
  // clock starts; 0 counts as 1, larger values as the last.
  std::uint32_t start_day = 1;
  std::uint32_t start_month = 1;
  // Game seconds per real second when the world starts.
  double time_scale = 1.0;
  // The join password; joining players are told whether one is set.
  std::optional<std::string> password;
  // Whether a new player may join a game that has already started.
  bool late_join = false;
  SpawnRegion spawn_region;
  KELVO_CODEC_FIELDS(seed, max_players, min_players, start_day, start_month, time_scale, password, late_join,
                     spawn_region)
  friend bool operator==(const WorldConfig&, const WorldConfig&) = default;
};

// The configuration of the server a client starts inside its own process.
inline WorldConfig in_process_config() {
  WorldConfig c;
  c.seed = 517194;
  c.max_players = 8;
  c.min_players = 1;
  c.start_day = 15;
  c.start_month = 7;
  c.time_scale = 60.0;
  c.late_join = false;
  c.spawn_region = SpawnRegion{42.5, 12.5, 700.0, 0.9f};
  return c;
}

}  // namespace server
