#pragma once
// What the world probes measure around the listener, refreshed every 0.18 s,
// and the cache of atlas tiles they sample (level 5, loaded in the background,
// at most 128 kept). All zero until the first sampling.
//
// The probes never wait: a tile not loaded yet (or missing) reads as dry land
// without woods or meadow, and the river set counts as absent until its
// first load has finished off the frame.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <glm/vec3.hpp>

#include "ambient_audio/ambient_audio.hpp"
#include "ambient_audio/layers.hpp"
#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/tasks.hpp"
#include "rivers/river_index.hpp"
#include "sky/weather.hpp"

namespace ambient_audio::probes {

// Daylight, season and weather at the listener, each 0 to 1.
struct WorldContext {
  float daylight = 0.0f;
  float summer = 0.0f;
  float rain = 0.0f;
  float wind = 0.0f;
  float storm = 0.0f;
  float lightning = 0.0f;
  bool operator==(const WorldContext&) const = default;
};

// The ground around one probe point, each 0 to 1.
struct ProbeSample {
  float woods = 0.0f;
  float meadow = 0.0f;
  float shore = 0.0f;
  float normal_river = 0.0f;
  float big_river = 0.0f;
  bool operator==(const ProbeSample&) const = default;
};

struct StereoProbes {
  ProbeSample right;
  ProbeSample left;
  float ambient_fade = 0.0f;
  float music_fade = 0.0f;
  bool operator==(const StereoProbes&) const = default;
};

// One level-5 tile of both layers, shared read-only.
struct ProbeTile {
  atlas::HeightTile height;
  atlas::BiomeTile biome;
};

struct CachedTile {
  std::shared_ptr<const ProbeTile> tile;  // none: known missing
  std::uint64_t last_used = 0;
};

using RiverSet = std::shared_ptr<const rivers::ClientRiverIndex>;

// The client river set as the probes see it. The process-wide set is built by
// its first user, who waits for the file; the probes ask for it on the compute
// pool instead and read no rivers until it has arrived.
struct ProbeRivers {
  RiverSet set;  // none: not arrived yet, or unreadable
  std::optional<engine::Task<RiverSet>> fetch;
  bool asked = false;
};

struct ProbeTileCache {
  std::unordered_map<cube::ChunkKey, CachedTile, cube::ChunkKeyHash> tiles;
  std::unordered_map<cube::ChunkKey, engine::Task<std::optional<ProbeTile>>, cube::ChunkKeyHash> pending;
  std::uint64_t clock = 0;
  ProbeRivers rivers;
};

// ---- the tile cache --------------------------------------------------------

inline constexpr std::uint8_t PROBE_LEVEL = 5;
inline constexpr std::uint32_t PROBE_TILES_PER_EDGE = 32;
inline constexpr std::size_t MAX_PROBE_TILES = 128;
// Below this ambient fade the ambience is inaudible: nothing is probed.
inline constexpr float PROBE_CUT = 0.01f;
// Fixed whatever KELVO_ATLAS_DIR says: the client's own world data.
inline const std::filesystem::path PROBE_ATLAS_DIR{"assets/atlas"};

struct TileSample {
  float height = 0.0f;
  std::uint8_t biome_class = 0;
  std::uint8_t weight = 0;
  bool operator==(const TileSample&) const = default;
};

// The level-5 tile of a direction and where in it the direction falls.
struct TileSpot {
  cube::ChunkKey key;
  std::uint32_t column = 0;  // 0..64
  std::uint32_t row = 0;     // 0..64
};
TileSpot tile_spot(const cube::FaceUv& at);
TileSpot tile_spot(const glm::dvec3& dir);

// The sample under a direction from a loaded tile, stamping it; nothing for a
// tile known missing, still loading, or seen for the first time, which then
// starts its load on `pool`.
std::optional<TileSample> sample_tile(const glm::dvec3& dir, ProbeTileCache& cache, const engine::TaskPool& pool);

// A load task's body: both tiles of the key from PROBE_ATLAS_DIR (through the
// mount), or nothing when either is missing, unreadable or short of samples.
std::optional<ProbeTile> load_probe_tile(const cube::ChunkKey& key);

// The start of a gated run: the clock's step, the finished loads (a load that
// failed makes its key known missing) and the river set when it has arrived
// (asked for at the first call), then the least recently used tiles beyond 128
// leave.
void upkeep(ProbeTileCache& cache, const engine::TaskPool& pool);
void collect(ProbeTileCache& cache);
void evict(ProbeTileCache& cache);

// ---- the probes ------------------------------------------------------------

// A heading's forward axis and the side axis pointing to its left, on the
// ground at a latitude and longitude; zero vectors at a pole.
struct ListenerFrame {
  glm::dvec3 forward{0.0};
  glm::dvec3 side{0.0};
};
ListenerFrame listener_frame(double lat, double lon, double heading);

// The ground around one point: its own sample and a ring of eight at 90
// units, the rivers within 480 units.
ProbeSample sample_probes(const glm::dvec3& dir, ProbeTileCache& cache, const engine::TaskPool& pool);

// One ear's hearing: 0.65 of its own woods and meadow with 0.35 of the
// listener point's, and the louder of its own shore and rivers and 0.85 of
// the listener point's.
ProbeSample blend_ear(const ProbeSample& ear, const ProbeSample& centre);

// Where the two ears listen for a camera: to each side by
// clamp(0.32 x altitude, 80, 700) units, a little ahead.
struct EarPoints {
  glm::dvec3 right{0.0};
  glm::dvec3 left{0.0};
};
EarPoints ear_points(const camera::OrbitCam& cam);

// Daylight, season and weather at the listener at game time `t`.
WorldContext world_context(const glm::dvec3& up, double t, const sky::weather::Weather& weather);

// One gated run: the cache's upkeep, the context, the fades, and both ears
// unless the camera is too high to hear the ground.
void probe_run(const camera::OrbitCam& cam, double game_time, const sky::weather::Weather& weather,
               const layers::AudioMixSettings& mix, ProbeTileCache& cache, const engine::TaskPool& pool,
               WorldContext& context, StereoProbes& stereo);

}  // namespace ambient_audio::probes

namespace ambient_audio {

// Every frame: once per 0.18 s of frame time (and in the first frame) the
// world context, the altitude fades and both ears. Without a camera the
// camera's start is heard, without a clock game time 0, without weather its clear
// look.
struct ProbeParams {
  using param_bundle = void;
  engine::Res<engine::Time> time;
  std::optional<engine::Res<camera::OrbitCam>> cam;
  std::optional<engine::Res<game::GameClock>> clock;
  std::optional<engine::Res<sky::weather::Weather>> weather;
  engine::Res<layers::AudioMixSettings> mix;
  engine::Res<engine::AsyncComputeTaskPool> pool;
  engine::ResMut<ProbeTimer> timer;
  engine::ResMut<probes::WorldContext> context;
  engine::ResMut<probes::StereoProbes> stereo;
  engine::ResMut<probes::ProbeTileCache> cache;
};
void sample_probes_throttled(ProbeParams p);

}  // namespace ambient_audio
