#pragma once
// Helpers for glTF documents built by the tests: buffers filled value by value
// and embedded as base64 data URIs, parsing from text, a windowless app.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/window/window.hpp"

namespace gltf_test {

inline std::string base64(const std::vector<std::uint8_t>& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    const std::uint32_t v = in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

template <class T>
void put(std::vector<std::uint8_t>& b, const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof(T));
}

// A document given as JSON text; side files resolve below `base`.
inline kelvo::Result<engine::gltf::GltfDocument> parse(const std::string& text, const std::filesystem::path& base = {}) {
  return engine::gltf::parse_gltf(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), base);
}

// The stores and systems a scene needs, without a window.
inline void add_headless_render(engine::App& app) {
  app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{}, engine::window::WindowPlugin::headless_mode(),
                  engine::render::RenderPlugin{});
}

}  // namespace gltf_test
