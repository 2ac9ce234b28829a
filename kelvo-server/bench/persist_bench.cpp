// Saving and loading a world the size of a game on the sample world: 100
// settlements around the spawn, 10,000 units (villagers at work with their
// jobs and events, and walking travellers), felled trees and worked veins.
// Each is measured against the same bytes written (or read) with one system
// call measured in the same run: `ratio_vs_one_write` against a plain write,
// and for scale `ratio_vs_one_synced_write` against a write and one flush to
// the disk (a save asks for no flush: each file is written, then renamed).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

#include "kelvo/base/file.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/temp_dir.hpp"

using namespace server;
namespace fs = std::filesystem;

namespace {

// These add up to the 10,000 units: 100 settlements of 99 villagers make 9,900, and the 100
// travellers are the rest.
constexpr int kSettlements = 100;
constexpr int kUnitsPerSettlement = 99;
constexpr int kTravellers = 100;
using Clock = std::chrono::steady_clock;

// Adds normal noise of deviation `spread` to each coordinate of the spawn's unit vector and
// normalizes the sum back onto the sphere. Each call advances `rng`, so adding or reordering calls
// moves every later position.
Vec3 near_spawn(std::mt19937_64& rng, double spread) {
  // 42.5 N, 12.5 E, the sample world's spawn.
  const double lat = 42.5 * M_PI / 180.0, lon = 12.5 * M_PI / 180.0;
  std::normal_distribution<double> n(0.0, spread);
  // The y axis runs through the north pole and longitude 0 lies on +z, so 90 degrees east is +x.
  const Vec3 c{std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)};
  return glm::normalize(c + Vec3{n(rng), n(rng), n(rng)});
}

// The fixed seed gives the same positions at every call, which lets Fixture save one world and
// keep a matching one in memory.
World make_world() {
  std::mt19937_64 rng(17);
  World w{in_process_config()};
  w.clock = 1'000'000.0;
  for (int s = 0; s < kSettlements; ++s) {
    PlayerId owner{};
    // Owners repeat after 64: settlement 64 belongs to player 0 again, so players 0 to 35 own two
    // settlements and the others one. The `s < 64` passed for the hall is thus true only for an
    // owner's first.
    owner[0] = static_cast<std::uint8_t>(s % 64);
    w.player_names[owner] = fmt::format("player{}", s % 64);
    const Vec3 centre = near_spawn(rng, 0.02);
    const auto hall =
        w.add_building(owner, protocol::BuildingKind::TownHall, centre, 0, {}, {}, true, s < 64, 1, {});
    // The settlement goes by its hall's id, and its entry must exist before the `at` below looks
    // it up.
    w.ensure_settlement(BuildingId{hall.id});
    const SettlementId sid{hall.id};
    Settlement& st = w.settlements.at(sid);
    st.population = kUnitsPerSettlement;
    st.resource_workers[protocol::Resource::Wood] = 3;
    st.delivery_rates[protocol::Resource::Stone] = 0.5;
    for (int b = 0; b < 2; ++b) {
      const auto house = w.add_building(owner, protocol::BuildingKind::House, glm::normalize(centre + Vec3{0.001 * b, 0, 0}),
                                        0, {}, {}, b == 0, false, 1, {});
      w.settlement_links.link_building(BuildingId{house.id}, sid);
    }
    for (int u = 0; u < kUnitsPerSettlement; ++u) {
      // Villagers start on a grid ten wide with steps of 0.0005: u = 37 stands 7 steps along x and
      // 3 along y, at offsets 0.0035 and 0.0015.
      const Vec3 from = glm::normalize(centre + Vec3{0.0005 * (u % 10), 0.0005 * (u / 10), 0});
      protocol::SpherePath path{{from, glm::normalize(from + Vec3{0.001, 0.001, 0})}, w.clock, 1.2};
      auto unit = w.spawn_unit(owner, protocol::UnitKind::Villager, path);
      w.settlement_links.link_unit(UnitId{unit.id}, sid);
      w.job_states.assign(UnitId{unit.id}, JobState::for_order(protocol::JobTarget{protocol::JobTarget::Mining{7}}, false));
      // Within a settlement the events fall one clock unit apart, from 10 to 108 after the present
      // clock.
      w.schedule(UnitId{unit.id}, w.clock + 10.0 + u);
    }
  }
  for (int t = 0; t < kTravellers; ++t) {
    PlayerId owner{};
    owner[0] = static_cast<std::uint8_t>(t % 64);
    const Vec3 a = near_spawn(rng, 0.05);
    w.spawn_unit(owner, protocol::UnitKind::Scout, protocol::SpherePath{{a, near_spawn(rng, 0.05)}, w.clock, 2.0});
  }
  // The factor scatters the tree ids up to 39,587,081 instead of leaving them consecutive, and
  // each tree was felled one clock unit before the previous one.
  for (std::uint64_t t = 0; t < 5'000; ++t) w.felled_trees.set(TreeId{t * 7919}, w.clock - static_cast<double>(t));
  for (std::uint64_t v = 0; v < 200; ++v) w.veins.set_amount(VeinId{v}, static_cast<std::uint32_t>(v * 3));
  w.mark_all_dirty();
  return w;
}

// One write of the bytes into a file of the directory, with or without a
// flush; the mean seconds of `rounds` of them.
double one_write(const fs::path& path, const std::vector<std::uint8_t>& bytes, bool sync, int rounds) {
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // The open, with its truncation, and the close count in the measured time along with the
    // write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed open ends here too, since a write to descriptor -1 returns -1.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (sync) ::fdatasync(fd);
    ::close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
}

// The mean seconds of one open, read and close. The file must already exist; the buffer is
// allocated before the clock starts and reused by each round.
double one_read(const fs::path& path, std::size_t size, int rounds) {
  std::vector<std::uint8_t> buf(size);
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (::read(fd, buf.data(), buf.size()) < 0) std::abort();
    ::close(fd);
    benchmark::DoNotOptimize(buf.data());
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
}

// Every file of a save directory, concatenated.
std::vector<std::uint8_t> all_bytes(const fs::path& dir, std::size_t* files) {
  std::vector<std::uint8_t> out;
  *files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Only the save's own files count towards the bytes and the file total. The directory walk has
    // no fixed order, which does not matter to a baseline that needs only the amount of data.
    if (!e.is_regular_file() || e.path().extension() != ".ksave") continue;
    auto b = kelvo::read_file(e.path());
    out.insert(out.end(), b->begin(), b->end());
    ++*files;
  }
  return out;
}

// What the benchmarks share: `world` stays in memory to be saved over and over, while its twin is
// written once to `save`, the directory BM_Load reads.
struct Fixture {
  kelvo::testing::TempDir dir{"kelvo-persist-bench"};
  World world = make_world();
  SettlementId one{};

  Fixture() {
    World copy = make_world();
    if (!persist::save_world(copy, dir / "save")) std::abort();
    one = world.settlements.begin()->first;
  }
};

// Built at the first call, which each benchmark makes before its timed loop, and kept until the
// process exits along with its directory.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// `secs` is the mean time of one save. The baselines are taken after the benchmark's loop, so they
// add nothing to its time; a save of 30 ms against a plain write of 10 ms reports 3.
void report(benchmark::State& state, double secs, const fs::path& scratch, const std::vector<std::uint8_t>& bytes,
            std::size_t files) {
  state.counters["ratio_vs_one_write"] = secs / one_write(scratch, bytes, false, 20);
  state.counters["ratio_vs_one_synced_write"] = secs / one_write(scratch, bytes, true, 5);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["files"] = static_cast<double>(files);
}

void BM_FullSave(benchmark::State& state) {
  Fixture& f = fixture();
  Clock::duration spent{};
  for (auto _ : state) {
    // Marked anew in each iteration so that every save covers the whole world. `spent` leaves the
    // marking out, though the benchmark's own time includes it.
    f.world.mark_all_dirty();
    const auto t0 = Clock::now();
    if (!persist::save_world(f.world, f.dir / "full")) state.SkipWithError("save failed");
    spent += Clock::now() - t0;
  }
  std::size_t files = 0;
  const auto bytes = all_bytes(f.dir / "full", &files);
  report(state, std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations()),
         f.dir / "baseline", bytes, files);
}
BENCHMARK(BM_FullSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saves into the directory BM_FullSave fills. Benchmarks run in the order they are registered, so
// keep this one after it: run alone, its first save would start with all the marks from
// make_world.
void BM_IncrementalSaveOfOneSettlement(benchmark::State& state) {
  Fixture& f = fixture();
  Clock::duration spent{};
  for (auto _ : state) {
    f.world.settlements.at(f.one).population += 1;
    // The population is changed directly in the map, so the settlement is marked by hand for the
    // save to take it up.
    f.world.settlement_links.mark_dirty(f.one);
    const auto t0 = Clock::now();
    if (!persist::save_world(f.world, f.dir / "full")) state.SkipWithError("save failed");
    spent += Clock::now() - t0;
  }
  // The baseline is this settlement's file alone, so the ratio sets the whole save call against
  // writing that one file.
  auto bytes = kelvo::read_file(persist::settlement_path(f.dir / "full", f.one.value));
  report(state, std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations()),
         f.dir / "baseline", *bytes, 1);
}
BENCHMARK(BM_IncrementalSaveOfOneSettlement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  Clock::duration spent{};
  for (auto _ : state) {
    // Each load starts from a new, empty world, whose construction and destruction stay out of
    // `spent`.
    World w{WorldSettings{}};
    const auto t0 = Clock::now();
    if (!persist::load_world(w, f.dir / "save")) state.SkipWithError("load failed");
    spent += Clock::now() - t0;
    benchmark::DoNotOptimize(w.units.size());
  }
  std::size_t files = 0;
  const auto bytes = all_bytes(f.dir / "save", &files);
  const double secs = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
  // Puts the save's bytes into a single file for one_read; the time it returns is not used. An
  // earlier benchmark may have left other contents there, so this must come before the read.
  one_write(f.dir / "baseline", bytes, false, 1);
  state.counters["ratio_vs_one_read"] = secs / one_read(f.dir / "baseline", bytes.size(), 20);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
