// make_world --out DIR [--seed N] [--full-levels N] [--region-radius RAD] [--region-from-level N]
//            [--threads N] [--no-rivers] [--no-composites]
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "worldgen/composites.hpp"
#include "worldgen/make_world.hpp"

namespace {

constexpr std::string_view USAGE =
    "usage: make_world --out DIR [--seed N] [--full-levels 0..5] [--region-radius RAD]\n"
    "                  [--region-from-level 0..6] [--threads N] [--no-rivers] [--no-composites]\n";

// Says which argument is refused and why, then the usage; exit status 2.
int refuse(std::string_view why) {
  fmt::print(stderr, "make_world: {}\n{}", why, USAGE);
  return 2;
}

// The whole text as a number, or nothing (empty, trailing characters, out of range).
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 with p short of
  // the end and is refused here. It also takes no leading space or plus sign.
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Arguments are all checked before anything is written. The exit status is 2 for a refused
// argument, 1 when writing fails and 0 on success; an option given twice keeps its last value.
int main(int argc, char** argv) {
  worldgen::WorldOptions o;
  bool composites = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--no-rivers") {
      o.rivers = false;
      continue;
    }
    if (a == "--no-composites") {
      composites = false;
      continue;
    }
    // Unknown names are refused before a value is looked for, so a mistyped last argument is
    // reported as unknown and not as lacking a value. The final else of the chain below relies on
    // this list: what reaches it can only be --threads. A new option with a value has to be added
    // in both places.
    if (a != "--out" && a != "--seed" && a != "--full-levels" && a != "--region-radius" &&
        a != "--region-from-level" && a != "--threads") {
      return refuse(fmt::format("unknown argument '{}'", a));
    }
    if (i + 1 >= argc) return refuse(fmt::format("{} needs a value", a));
    // Stepping i here keeps the loop from reading the value as the next option.
    const std::string_view v = argv[++i];
    if (a == "--out") {
      if (v.empty()) return refuse("--out needs a directory");
      o.out = std::string(v);
    } else if (a == "--seed") {
      auto n = number<std::uint64_t>(v);
      if (!n) return refuse(fmt::format("--seed '{}' is not a whole number from 0 to 2^64-1", v));
      o.seed = *n;
    } else if (a == "--full-levels") {
      auto n = number<int>(v);
      if (!n || *n < 0 || *n > 5) return refuse(fmt::format("--full-levels '{}' is not a level from 0 to 5", v));
      o.full_levels = *n;
    } else if (a == "--region-radius") {
      auto r = number<double>(v);
      // from_chars accepts "inf" and "nan" for a double, and nan would pass the test for negative
      // numbers, hence the isfinite check.
      if (!r || !std::isfinite(*r) || *r < 0.0) {
        return refuse(fmt::format("--region-radius '{}' is not an angle of 0 radians or more", v));
      }
      o.region_radius = *r;
    } else if (a == "--region-from-level") {
      auto n = number<int>(v);
      if (!n || *n < 0 || *n > 6) return refuse(fmt::format("--region-from-level '{}' is not a level from 0 to 6", v));
      o.region_from_level = *n;
    } else {
      auto n = number<unsigned>(v);
      if (!n || *n > 1024) return refuse(fmt::format("--threads '{}' is not a count from 0 (automatic) to 1024", v));
      o.threads = *n;
    }
  }
  // Checked after the loop because --out may stand anywhere among the arguments.
  if (o.out.empty()) return refuse("--out is required");

  const auto t0 = std::chrono::steady_clock::now();
  auto r = worldgen::make_world(o);
  if (!r) {
    fmt::print(stderr, "make_world: {}\n", r.error().chain());
    return 1;
  }
  // Stays 0 with --no-composites, and the summary line then reports 0 composites.
  std::size_t composite_files = 0;
  if (composites) {
    // Runs once the world is written, so a failure here exits with 1 but leaves the world's files
    // in place.
    auto c = worldgen::write_composites(o.out);
    if (!c) {
      fmt::print(stderr, "make_world: {}\n", c.error().chain());
      return 1;
    }
    composite_files = *c;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fmt::print("make_world: {} height and {} biome tiles ({} at level 6), {} rivers, {} lakes, {} composites in {} ({:.1f} s)\n",
             r->height_tiles, r->biome_tiles, r->level6_tiles, r->rivers, r->lakes, composite_files, o.out.string(), secs);
  return 0;
}
