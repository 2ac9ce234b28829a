/*
 * Starts the server's slow boot work on background threads. One thread generates the veins, or
 * takes them from a cache, and hands them first to the navigation data, then to the world; the
 * navigation cache is started beside it on the same thread group. The world is entered only for
 * short steps.
 */
#include "kelvo/server/boot.hpp"

#include <map>

#include "kelvo/base/log.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/veins.hpp"
#include "kelvo/server/fatal.hpp"
#include "kelvo/server/nav/boot.hpp"
#include "kelvo/server/nav/placement.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server");
}  // namespace

void generate_vein_table(const std::filesystem::path& dir, nav::NavData& nav, SharedWorld& world, std::uint64_t seed,
                         std::stop_token stop) {
  // The navigation data's key serves when it reads the same atlas.
  const std::uint64_t fingerprint = dir == nav.atlas_dir ? nav.world_fingerprint() : cache::world_data_fingerprint(dir);
  veins::Generated made = veins::generate_cached(seed, fingerprint, [&] { return veins::generate_from(seed, dir); });
  // A stop request during generation drops the result here, before anything shared has changed.
  if (stop.stop_requested()) return;
  if (!made.world_data_seen) {
    logger->warn("vene: la lista non va nella cache: parte dei dati del mondo non si è potuta leggere");
    // What is built over these veins (the trees keep clear of them) is not
    // the world's either.
    nav.world_data_refused.store(true);
  }
  // Comes after the refusal flag, so whoever finds these veins can already see it.
  nav::publish_veins(nav, made.veins);
  std::map<VeinId, Vein> table;
  for (const veins::Vein& v : made.veins) {
    table.emplace(VeinId{v.id}, Vein{v.pos, v.amount, static_cast<std::uint8_t>(v.kind)});
  }
  // The table is built beforehand so that only a move happens inside the world.
  world.with([&](World& w) { w.veins.set_generated(std::move(table)); });
  logger->info("vene generate: {}", made.veins.size());
}

void start_boot_threads(ThreadGroup& threads, std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav) {
  const std::uint64_t seed = world->with([](World& w) { return w.settings.seed; });
  // The captured shared pointers keep the world and navigation data alive for as long as the
  // thread needs them.
  threads.start("kelvo-veins-gen", [dir = nav->atlas_dir, nav, world, seed](std::stop_token stop) {
    fatal_on_throw("kelvo_server", "kelvo-veins-gen", [&] { generate_vein_table(dir, *nav, *world, seed, stop); });
  });
  nav::start_nav_cache(std::move(nav), [world] { return world->with([](World& w) { return w.settings.seed; }); }, threads);
}

}  // namespace server
