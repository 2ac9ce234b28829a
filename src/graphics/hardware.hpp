#pragma once
// What the machine offers, for the first-run preset: the graphics adapter, the
// logical processors and the installed memory, and the fixed rule that turns
// them into a recommended preset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/settings.hpp"

namespace graphics {

// Resource of GraphicsPlugin.
struct HwInfo {
  std::string adapter_name;  // empty until the renderer reports it
  std::string device_type;   // lower-case kind word: "cpu" (software), "integratedgpu", "discretegpu", "other"
  std::string backend;       // the graphics API, "OpenGL"
  std::uint64_t cpu_cores = 2;
  float ram_gb = 0.0f;  // 0: unknown

  // "{} ({}, {}) · {} core · {:.0} GB RAM"; empty texts show as "?".
  std::string summary() const;
};

// The renderer's adapter as the GL driver names it.
struct AdapterInfo {
  std::string name;
  std::string device_type;
  std::string backend;
};

// Adapter tier from name and kind, capped by memory and processors.
net::GraphicsPreset classify_gpu(const HwInfo& hw);

// Logical processors this process may use (2 when unknown) and the installed
// memory in GiB (0 when unknown).
std::uint64_t logical_cpus();
float installed_ram_gb();

// The adapter kind word for a GL renderer string: software rasterisers are
// "cpu", Intel's graphics other than Arc "integratedgpu", the rest "other".
std::string adapter_kind(std::string_view renderer, std::string_view vendor);

}  // namespace graphics
