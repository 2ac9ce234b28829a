/*
 * Measures the machine and condenses it into one preset. adapter_kind turns the GL driver's
 * strings into the kind word that adapter_tier reads beside the adapter name, and classify_gpu
 * caps the resulting tier. Tiers 0 to 4 are cast straight to GraphicsPreset, so both numberings
 * must stay in step.
 */
#include "graphics/hardware.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include <fmt/core.h>

#include "kelvo/base/unicode.hpp"

namespace graphics {

namespace {

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }
bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(s, w); });
}
std::string_view or_unknown(const std::string& s) { return s.empty() ? std::string_view("?") : s; }

// The first matching test wins: "rtx 3080" and "rx 6800" must be tried for tier 4 before the
// broader "rtx 30" and "rx 6" give 3.
int adapter_tier(const HwInfo& hw) {
  const std::string name = kelvo::ascii_lowercase(hw.adapter_name);
  const std::string kind = kelvo::ascii_lowercase(hw.device_type);
  if (name.empty()) return 2;
  if (contains(kind, "cpu")) return 0;
  if (name.size() >= 7 && name.starts_with("apple m")) return contains_any(name, {"max", "ultra"}) ? 3 : 2;
  if (contains(kind, "integrated")) return contains_any(name, {"uhd", "hd graphics", "gma"}) ? 0 : 1;
  if (contains_any(name, {"rtx 50", "rtx 40", "rtx 4090", "rtx 3080", "rtx 3090", "rx 9", "rx 7", "rx 6900", "rx 6800"}))
    return 4;
  if (contains_any(name, {"rtx 30", "rtx 20", "gtx 16", "gtx 10", "rx 6", "rx 5", "arc a"})) return 3;
  return 2;
}

}  // namespace

std::string HwInfo::summary() const {
  return fmt::format("{} ({}, {}) \u00b7 {} core \u00b7 {:.0f} GB RAM", or_unknown(adapter_name), or_unknown(device_type),
                     or_unknown(backend), cpu_cores, ram_gb);
}

// The weakest part decides: an "RTX 3070" (3) with 8 GB (1) and 8 processors (4) gives 1, Low.
// Unknown memory sets no cap.
net::GraphicsPreset classify_gpu(const HwInfo& hw) {
  int tier = adapter_tier(hw);
  if (hw.ram_gb > 0.0f) {
    const int mem = hw.ram_gb < 5 ? 0 : hw.ram_gb < 9 ? 1 : hw.ram_gb < 13 ? 2 : hw.ram_gb < 25 ? 3 : 4;
    tier = std::min(tier, mem);
  }
  const int cpu = hw.cpu_cores <= 2 ? 0 : hw.cpu_cores <= 4 ? 1 : hw.cpu_cores <= 7 ? 2 : 4;
  tier = std::min(tier, cpu);
  return static_cast<net::GraphicsPreset>(tier);
}

std::uint64_t logical_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only processors this process may run on: pinned to 4 of 16, it gets
  // 4.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 2;
}

float installed_ram_gb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(pages) * static_cast<double>(page) / 1073741824.0);
}

std::string adapter_kind(std::string_view renderer, std::string_view vendor) {
  const std::string r = kelvo::ascii_lowercase(renderer);
  const std::string v = kelvo::ascii_lowercase(vendor);
  if (contains_any(r, {"llvmpipe", "softpipe", "swrast", "software", "lavapipe"})) return "cpu";
  // Arc is left out here so that adapter_tier gets past its integrated test to "arc a".
  if ((contains(v, "intel") || contains(r, "intel")) && !contains(r, "arc")) return "integratedgpu";
  return "other";
}

}  // namespace graphics
