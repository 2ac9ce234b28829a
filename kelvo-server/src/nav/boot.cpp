#include "kelvo/server/nav/boot.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string_view>
#include <system_error>
#include <thread>

#include "kelvo/base/log.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/read_file.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/server/fatal.hpp"
#include "kelvo/server/nav/grid.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "per_face.hpp"

namespace nav {

namespace {

constexpr double kClearance = 0.9162179624643206;
constexpr double kVeinDisc = 2.1162179624643205;
constexpr std::size_t kFaceBytes = face_words(FINE_N) * 8;

constinit kelvo::log::Logger logger("kelvo_server::nav");

std::uint64_t bits_of(double d) {
  std::uint64_t w;
  std::memcpy(&w, &d, 8);
  return w;
}

// Sorted 2048-cell keys as cache payload and back.
std::optional<std::unordered_set<std::uint64_t>> keys_from_bytes(const std::vector<std::uint8_t>& b) {
  if (b.size() % 8 != 0) return std::nullopt;
  std::unordered_set<std::uint64_t> out;
  out.reserve(b.size() / 8);
  for (std::size_t i = 0; i < b.size(); i += 8) {
    std::uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = (w << 8) | b[i + k];
    out.insert(w);
  }
  return out;
}

using detail::cacheable;
using detail::run_per_face;

}  // namespace

std::filesystem::path assets_root_of(const std::filesystem::path& atlas_dir) {
  std::string s = atlas_dir.generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::filesystem::path p(s);
  if (!p.has_relative_path()) return "assets";  // a root, or nothing at all
  if (!p.relative_path().has_parent_path()) return p.has_root_path() ? p.root_path() : std::filesystem::path(".");
  return p.parent_path();
}

std::shared_ptr<NavData> make_nav_data(std::filesystem::path atlas_dir) {
  auto nav = std::make_shared<NavData>();
  nav->atlas_dir = atlas_dir;
  const std::filesystem::path root = assets_root_of(atlas_dir);
  nav->footprints = footprint::load_all(root);
  nav->work_slots = footprint::load_work_spots(root, protocol::building_worker_slots);
  nav->atlas = std::make_unique<atlas::Atlas>(std::move(atlas_dir));
  return nav;
}

std::shared_ptr<NavData> load_world_data(server::ThreadGroup& threads) {
  const std::filesystem::path dir = atlas::dir_from_env();
  auto nav = make_nav_data(dir);
  const std::filesystem::path rivers_file = dir / "rivers.riv";
  auto started = threads.try_start("nav-rivers", [nav, rivers_file](std::stop_token stop) {
    server::fatal_on_throw("kelvo_server::nav", "nav-rivers", [&] { build_river_proximity(*nav, rivers_file, stop); });
  });
  // Without its rivers the navigation data would wait for them all the run,
  // and the players with it on the loading screen: when the system will not
  // start the thread, the start does its work itself.
  if (!started && started.error().code()) {
    logger->warn("nav: {}; i fiumi si leggono all'avvio", started.error().message());
    server::fatal_on_throw("kelvo_server::nav", "nav-rivers", [&] { build_river_proximity(*nav, rivers_file); });
  }
  return nav;
}

std::unordered_set<std::uint64_t> river_near_cells(const rivers::RiverIndex& index, std::stop_token stop) {
  // Samples a sixteenth of a 2048-cell apart along each segment, each marking
  // its cell and the eight around it: no cell a river crosses is missed.
  constexpr double sample_gu = 0.6108119749762138;
  constexpr double cell_rad = std::numbers::pi / 4096.0;
  std::unordered_set<std::uint64_t> out;
  for (const rivers::RiverLine& line : index.lines()) {
    for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
      if (stop.stop_requested()) return out;
      const Vec3& a = line.points[i];
      const Vec3& b = line.points[i + 1];
      const double arc = std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * PLANET_RADIUS_GU;
      const std::int64_t n = std::max<std::int64_t>(1, kelvo::saturating_cast<std::int64_t>(std::ceil(arc / sample_gu)));
      for (std::int64_t k = 0; k <= n; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(n);
        const Vec3 q = sphere::along_chord(a, b, t);
        const sphere::LocalFrame frame = sphere::local_frame(q);
        for (int dj = -1; dj <= 1; ++dj) {
          for (int dk = -1; dk <= 1; ++dk) out.insert(cell_of(sphere::step_from(q, frame, dj, dk, cell_rad), 2048).key());
        }
      }
    }
  }
  return out;
}

void build_river_proximity(NavData& nav, const std::filesystem::path& rivers_file, std::stop_token stop) {
  auto list = rivers::read_rivers_file(rivers_file);
  if (stop.stop_requested()) return;
  if (!list) {
    logger->warn("nav: fiumi non caricati ({}); niente barriere fluviali", list.error().chain());
    // A file the system refused says nothing of the world's rivers.
    if (core::refused(list.error())) nav.world_data_refused.store(true);
    nav.river_near.set({});
    return;
  }
  rivers::RiverIndex index = rivers::RiverIndex::build(std::move(*list));
  const std::uint64_t fp = nav.world_fingerprint();
  std::unordered_set<std::uint64_t> near;
  bool cached = false;
  if (auto bytes = cache::load("river_near", 0, fp)) {
    if (auto keys = keys_from_bytes(*bytes)) {
      near = std::move(*keys);
      cached = true;
    }
  }
  if (!cached) {
    near = river_near_cells(index, stop);
    if (stop.stop_requested()) return;
    std::vector<std::uint64_t> sorted(near.begin(), near.end());
    std::sort(sorted.begin(), sorted.end());
    cache::store("river_near", 0, fp, cache::u64s_to_bytes(sorted));
  }
  logger->info("nav: {} celle prossimità fiume", near.size());
  // The index first: whoever sees the near set may ask the index.
  nav.rivers.set(std::move(index));
  nav.river_near.set(std::move(near));
}

std::uint64_t vein_hash(const NavData& nav) {
  const VeinIndex* v = nav.veins.get();
  if (v == nullptr) return 0;
  std::uint64_t h = kelvo::splitmix(0x18fdbd920365de95ull ^ v->positions.size());
  for (const Vec3& p : v->positions) {
    h = kelvo::splitmix(h ^ bits_of(p.x));
    h = kelvo::splitmix(h ^ bits_of(p.y));
    h = kelvo::splitmix(h ^ bits_of(p.z));
  }
  return h;
}

FaceBits fine_water_face(const NavData& nav, std::uint8_t face, std::stop_token stop) {
  FaceBits bits;
  for (std::uint32_t ty = 0; ty < 64; ++ty) {
    if (stop.stop_requested()) return bits;
    for (std::uint32_t tx = 0; tx < 64; ++tx) {
      const auto tile = nav.biome_tile(BiomeTileKey{tx, ty, face, 6});
      if (!tile) continue;
      const auto& cls = tile->classes;
      for (std::uint32_t j = 0; j < 64; ++j) {
        for (std::uint32_t k = 0; k < 64; ++k) {
          const std::size_t idx = k + 65 * j;
          if (idx >= cls.size() || cls[idx] != atlas::WATER_CLASS) continue;
          if (bits.words.empty()) bits.words.assign(face_words(FINE_N), 0);
          const std::uint32_t u = 256 * tx + 4 * k;
          for (std::uint32_t b = 0; b < 4; ++b) {
            const std::size_t i = u + static_cast<std::size_t>(FINE_N) * (256 * ty + 4 * j + b);
            bits.words[i >> 6] |= std::uint64_t{0xF} << (i & 63);
          }
        }
      }
    }
  }
  nav.faces_built.fetch_add(1);
  return bits;
}

void build_fine_grid(NavData& nav, std::stop_token stop) {
  if (fine_grid_ready(nav) || stop.stop_requested()) return;
  const std::uint64_t A = vein_hash(nav);
  const std::uint64_t B = nav.world_fingerprint();
  if (auto payload = cache::load("nav_fine", A, B); payload && payload->size() == FINE_GRID_BYTES) {
    auto grid = std::make_shared<FineGrid>();
    for (std::size_t f = 0; f < 6; ++f) {
      const std::uint8_t* src = payload->data() + f * kFaceBytes;
      // Faces without a blocked cell stay unallocated.
      if (std::all_of(src, src + kFaceBytes, [](std::uint8_t c) { return c == 0; })) continue;
      auto& words = grid->faces[f].words;
      words.resize(face_words(FINE_N));
      for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t x = 0;
        for (int k = 7; k >= 0; --k) x = (x << 8) | src[w * 8 + k];
        words[w] = x;
      }
    }
    payload.reset();
    nav.faces_built.store(6);
    nav.publish_fine(std::move(grid));
    logger->info("nav: bitmap fine da cache ({}² × 6)", FINE_N);
    return;
  }

  auto grid = std::make_shared<FineGrid>();
  run_per_face(nav, [&](std::uint8_t f) { grid->faces[f] = fine_water_face(nav, f, stop); });
  if (stop.stop_requested()) return;

  if (const rivers::RiverIndex* idx = nav.rivers.get()) {
    for (const rivers::RiverLine& line : idx->lines()) {
      if (stop.stop_requested()) return;
      for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
        const float w0 = i < line.widths.size() ? line.widths[i] : line.width;
        const float w1 = i + 1 < line.widths.size() ? line.widths[i + 1] : w0;
        const Vec3& p0 = line.points[i];
        const Vec3& p1 = line.points[i + 1];
        const double len = sphere::distance(p0, p1);
        const std::uint64_t steps =
            std::max<std::uint64_t>(1, kelvo::saturating_cast<std::uint64_t>(std::ceil(len / FINE_CELL_GU)));
        for (std::uint64_t s = 0; s <= steps; ++s) {
          const double t = static_cast<double>(s) / static_cast<double>(steps);
          const Vec3 q = sphere::along_chord(p0, p1, t);
          const float width = static_cast<float>(t * w1 + (1.0 - t) * w0);
          const double half = (static_cast<double>(width) / 500.0) * 40.0 * 0.5;
          if (half >= 1.0) stamp_disc(*grid, q, half + kClearance);
        }
      }
    }
  }
  if (const VeinIndex* veins = nav.veins.get()) {
    for (const Vec3& p : veins->positions) stamp_disc(*grid, p, kVeinDisc);
  }
  run_per_face(nav, [&](std::uint8_t f) { close_diagonal_gaps(grid->faces[f]); });
  if (stop.stop_requested()) return;

  if (B != 0 && !cache::disabled() && cacheable(nav, "la bitmap fine")) {
    std::vector<std::uint8_t> payload(FINE_GRID_BYTES, 0);
    for (std::size_t f = 0; f < 6; ++f) {
      const auto& words = grid->faces[f].words;
      std::uint8_t* dst = payload.data() + f * kFaceBytes;
      for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t x = words[w];
        for (int k = 0; k < 8; ++k, x >>= 8) dst[w * 8 + k] = static_cast<std::uint8_t>(x);
      }
    }
    cache::store("nav_fine", A, B, payload);
  }
  nav.publish_fine(std::move(grid));
  logger->info("nav: bitmap fine pronta ({}² × 6, ~50 MB)", FINE_N);
}

namespace {

// The builds publish only what they finished, so a failure leaves every
// slot either whole or empty, and an empty one has its per-cell rule: the
// server plays on without what is missing (slower searches), only the
// thread ends.
void give_up_builds(NavData& nav, std::string_view why) {
  nav.builds_failed.store(true);
  logger->error("nav-cache: errore fatale ({}); il server va avanti valutando il terreno cella per cella", why);
}

}  // namespace

void start_nav_cache(std::shared_ptr<NavData> nav, WorldSeed world_seed, server::ThreadGroup& threads) {
  const std::shared_ptr<NavData> data = nav;
  auto started =
      threads.try_start("nav-cache", [nav = std::move(nav), world_seed = std::move(world_seed)](std::stop_token stop) {
        build_nav_cache(*nav, world_seed, stop);
      });
  // A thread the system will not start is a build that failed: the players
  // are not kept waiting for grids that will not come. (A group that is
  // stopping refuses on purpose, and says nothing.)
  if (!started && started.error().code()) give_up_builds(*data, started.error().message());
}

namespace {

void run_builds(NavData& nav, const WorldSeed& world_seed, std::stop_token stop) {
  build_fine_grid(nav, stop);
  build_coarse_grid(nav, stop);
  if (stop.stop_requested()) return;
  build_tree_index(nav, world_seed ? world_seed() : 0, stop);
}

}  // namespace

void build_nav_cache(NavData& nav, const WorldSeed& world_seed, std::stop_token stop) {
  // The slots have no way to wake a waiter: look every 100 ms, and wake at
  // once when a stop is asked.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  while (!nav.river_near.is_set() || !nav.veins.is_set()) {
    cv.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
    if (stop.stop_requested()) return;
  }
  lock.unlock();
  // A worker out of memory (the fine grid alone is 192 MiB) or one the
  // system would not start.
  try {
    run_builds(nav, world_seed, stop);
  } catch (const std::exception& e) {
    give_up_builds(nav, e.what());
  } catch (...) {
    give_up_builds(nav, "eccezione sconosciuta");
  }
}

}  // namespace nav
