// make_world --out DIR [--seed N] [--full-levels N] [--region-radius RAD]
//            [--threads N] [--no-rivers] [--no-composites]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "worldgen/make_world.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: make_world --out DIR [--seed N] [--full-levels 0..5] [--region-radius RAD]\n"
      "                  [--threads N] [--no-rivers] [--no-composites]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  worldgen::WorldOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    try {
      if (a == "--out") {
        const char* v = next();
        if (!v) return usage();
        o.out = v;
      } else if (a == "--seed") {
        const char* v = next();
        if (!v) return usage();
        o.seed = std::stoull(v);
      } else if (a == "--full-levels") {
        const char* v = next();
        if (!v) return usage();
        o.full_levels = std::stoi(v);
      } else if (a == "--region-radius") {
        const char* v = next();
        if (!v) return usage();
        o.region_radius = std::stod(v);
      } else if (a == "--threads") {
        const char* v = next();
        if (!v) return usage();
        o.threads = static_cast<unsigned>(std::stoul(v));
      } else if (a == "--no-rivers") {
        o.rivers = false;
      } else if (a == "--no-composites") {
        o.composites = false;
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      return usage();
    }
  }
  if (o.out.empty() || o.full_levels < 0 || o.full_levels > 5) return usage();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = worldgen::make_world(o);
  if (!r) {
    fmt::print(stderr, "make_world: {}\n", r.error().chain());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("make_world: {} height and {} biome tiles ({} at level 6), {} rivers, {} composites in {} ({:.1f} s)\n",
             r->height_tiles, r->biome_tiles, r->level6_tiles, r->rivers, r->composites, o.out.string(), secs);
  return 0;
}
