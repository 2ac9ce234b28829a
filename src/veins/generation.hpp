#pragma once
// The client's own ore veins: the list the server also has, regenerated from
// the world seed and the world data on the "kelvo-veins" thread (or read from
// the derived-data cache under a key of the world data's files), so that
// every vein id agrees with the server's without a list crossing the
// network. `kick_generation` starts the thread once the session holds the
// join record; `poll_generation` takes its one list into `VeinRegistry` and
// publishes the planet's vein index for the chunk builds.
//
// The veins follow the world: joining a world of another seed in the same
// process drops the old list (a late result of the old world is discarded),
// despawns its patches, clears the index and generates again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "game/session.hpp"
#include "game/vein_assets.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/rt/channel.hpp"
#include "planet/world_data.hpp"

namespace game::veins {

using VeinList = std::vector<::veins::Vein>;
// How a list is made when the cache has none (tests count the calls), and
// whether it saw all its world data.
using Generator = std::function<::veins::Generated(std::uint64_t seed, const std::filesystem::path& atlas_dir)>;

// The generator over the world data: the atlas at `atlas_dir` (tiles read on
// demand) and the rivers in it, without them when they cannot be read.
::veins::Generated generate_from_world_data(std::uint64_t seed, const std::filesystem::path& atlas_dir);

// What the worker computes: the atlas directory from the environment, the
// world data's key, then the cached list when one decodes (an empty one too),
// else the generated one, which is stored under the key unless the system
// refused part of the world data it needed.
VeinList world_data_veins(std::uint64_t seed, const Generator& generate = generate_from_world_data);

// The body of "kelvo-veins": one list sent, dropped when nobody waits for it.
void world_data_worker(std::uint64_t seed, const rt::Sender<VeinList>& tx, const Generator& generate);

// Resource. The workers are joined when it goes (the app's end waits for a
// generation still running); one left behind by a change of world ends by
// itself, its list refused by the closed channel.
struct VeinGen {
  // From the worker's start until its list is taken.
  std::optional<rt::Receiver<VeinList>> rx;
  bool started = false;
  // The seed of the list asked for; another one in the join record starts again.
  std::optional<std::uint64_t> seed;
  Generator generate = generate_from_world_data;
  std::vector<std::jthread> workers;
};

// Every frame: starts the worker for the join record's seed, once per seed.
void kick_generation(engine::Res<Session> session, engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     engine::Commands commands);
// Every frame while a worker runs: takes its list without waiting.
void poll_generation(engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry);

// The registry's tables and the planet's index for a list (a later record of
// an id replaces an earlier one in `veins`; `cells` and the index keep every
// record in list order).
struct GeneratedVeins {
  std::unordered_map<VeinId, ::veins::Vein> veins;
  std::unordered_map<std::uint64_t, std::vector<VeinId>> cells;
  std::shared_ptr<const planet::VeinIndex> index;
};
GeneratedVeins index_veins(const VeinList& list);

}  // namespace game::veins
