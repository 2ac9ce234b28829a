#include "veins/generation.hpp"

#include <system_error>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/sphere.hpp"
#include "veins/registry.hpp"

namespace game::veins {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::game::veins");
}  // namespace

::veins::Generated generate_from_world_data(std::uint64_t seed, const std::filesystem::path& atlas_dir) {
  return ::veins::generate_from(seed, atlas_dir);
}

VeinList world_data_veins(std::uint64_t seed, const Generator& generate) {
  const std::filesystem::path dir = atlas::dir_from_env();
  const std::uint64_t key = cache::world_data_fingerprint(dir);
  ::veins::Generated made = ::veins::generate_cached(seed, key, [&] { return generate(seed, dir); });
  // The list still serves this run: the server's own may differ from it
  // where one side was refused ground the other read.
  if (!made.world_data_seen)
    logger->warn("vene (client): la lista non va nella cache: parte dei dati del mondo non si è potuta leggere");
  return std::move(made.veins);
}

void world_data_worker(std::uint64_t seed, const rt::Sender<VeinList>& tx, const Generator& generate) {
  // A failure ends the worker without a list; the frame side sees the
  // channel end and says so, instead of waiting for ever.
  try {
    (void)tx.try_send(world_data_veins(seed, generate));
  } catch (const std::exception& e) {
    logger->error("generazione vene (client) fallita: {}", e.what());
  }
}

GeneratedVeins index_veins(const VeinList& list) {
  GeneratedVeins out;
  auto index = std::make_shared<planet::VeinIndex>();
  index->dirs.reserve(list.size());
  for (const ::veins::Vein& v : list) {
    const glm::dvec3 dir = sphere::normalise(v.pos);
    const std::uint64_t cell = vein_cell(dir);
    out.cells[cell].push_back(VeinId{v.id});
    index->buckets[cell].push_back(static_cast<std::uint32_t>(index->dirs.size()));
    index->dirs.push_back(dir);
    out.veins.insert_or_assign(VeinId{v.id}, v);
  }
  out.index = std::move(index);
  return out;
}

void kick_generation(engine::Res<Session> session, engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry,
                     engine::Commands commands) {
  if (!session->welcome) return;
  const std::uint64_t seed = session->welcome->world_seed;
  if (gen.read().started && gen.read().seed == seed) return;
  VeinGen& g = *gen;
  if (g.started) {
    // Another world: nothing of the old one may outlive the switch, neither
    // its list still on the way nor its rocks, cells and index.
    g.rx.reset();
    VeinRegistry& reg = *registry;
    for (const auto& [id, patch] : reg.spawned) commands.despawn(patch);
    reg.spawned.clear();
    reg.spawn_queue.clear();
    reg.queued.clear();
    reg.veins.clear();
    reg.cells.clear();
    planet::set_vein_index(nullptr);
  }
  registry->list = VeinListState::Waiting;
  auto [tx, rx] = rt::channel<VeinList>(0);
  try {
    g.workers.push_back(kelvo::spawn_named_jthread(
        "kelvo-veins", [seed, tx = std::move(tx), generate = g.generate](std::stop_token) {
          world_data_worker(seed, tx, generate);
        }));
  } catch (const std::system_error& e) {
    // Nothing will arrive: the channel is already at its end, which the
    // next poll reads as a failed generation.
    logger->error("thread kelvo-veins non avviato: {}", e.what());
  }
  g.rx = std::move(rx);
  g.started = true;
  g.seed = seed;
}

void poll_generation(engine::ResMut<VeinGen> gen, engine::ResMut<VeinRegistry> registry) {
  if (!gen.read().rx) return;
  std::optional<VeinList> list = gen.bypass_change_detection().rx->try_recv();
  if (!list) {
    if (!gen.read().rx->is_finished()) return;
    logger->warn("vene (client): il lavoro è finito senza una lista");
    registry->list = VeinListState::Failed;
    gen->rx.reset();
    return;
  }
  logger->info("vene generate (client): {}", list->size());
  GeneratedVeins made = index_veins(*list);
  VeinRegistry& reg = *registry;
  reg.list = VeinListState::Received;
  reg.cells = std::move(made.cells);
  planet::set_vein_index(std::move(made.index));
  reg.veins = std::move(made.veins);
  gen->rx.reset();
}

}  // namespace game::veins
