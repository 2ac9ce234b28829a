#pragma once
// What the tree tests build their inputs from: model files made with the
// stand-in writer (and edited where a test needs a file the writer would not
// make), small atlases, and an installation folder with the stand-in trees.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/json.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "standins/glb.hpp"
#include "standins/standins.hpp"
#include "trees/models.hpp"

namespace trees_test {

// A mesh of `n` vertices on a vertical line from y0 to y1 (x = i, z = 0), with
// the given indices.
inline standins::glb::Mesh line_mesh(std::size_t n, float y0, float y1, std::vector<std::uint32_t> indices = {}) {
  standins::glb::Mesh m;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    m.positions.emplace_back(static_cast<float>(i), y0 + (y1 - y0) * t, 0.0f);
    m.normals.emplace_back(0.0f, 0.0f, 1.0f);
    m.uvs.emplace_back(0.0f, 0.0f);
  }
  m.indices = std::move(indices);
  return m;
}

// A file of the meshes, each at a node of its own.
inline std::vector<std::uint8_t> glb_of(std::vector<standins::glb::Mesh> meshes,
                                        std::vector<standins::glb::Node> nodes = {}) {
  standins::glb::Document doc;
  for (auto& m : meshes) {
    const std::size_t i = doc.add_mesh(std::move(m));
    if (nodes.empty()) doc.add_node({.mesh = i});
  }
  for (auto& n : nodes) doc.add_node(std::move(n));
  return standins::glb::write(doc);
}

// The file with `from` replaced by `to` in its JSON chunk (the first time).
inline std::vector<std::uint8_t> edit_json(const std::vector<std::uint8_t>& glb, std::string_view from,
                                           std::string_view to) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, glb.data() + at, 4);
    return v;
  };
  const std::uint32_t json_len = u32(12);
  std::string json(reinterpret_cast<const char*>(glb.data() + 20), json_len);
  const std::size_t at = json.find(from);
  if (at == std::string::npos) return {};
  json.replace(at, from.size(), to);
  while (json.size() % 4 != 0) json.push_back(' ');
  std::vector<std::uint8_t> out(glb.begin(), glb.begin() + 12);
  auto put = [&](std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
  };
  put(static_cast<std::uint32_t>(json.size()));
  put(0x4E4F534Au);  // "JSON"
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), glb.begin() + 20 + json_len, glb.end());
  const auto total = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + 8, &total, 4);
  return out;
}

// The file with its JSON chunk changed by `edit` on the parsed document.
inline std::vector<std::uint8_t> edit_document(const std::vector<std::uint8_t>& glb,
                                               const std::function<void(json::Value&)>& edit) {
  std::uint32_t json_len = 0;
  std::memcpy(&json_len, glb.data() + 12, 4);
  const std::string_view text(reinterpret_cast<const char*>(glb.data() + 20), json_len);
  auto doc = json::parse(text);
  if (!doc) return {};
  edit(*doc);
  const std::string old_text(text);
  return edit_json(glb, old_text, json::to_compact(*doc));
}

// An atlas of one colour per texel, row by row.
inline tree_models::TreeAtlas atlas_of(std::uint32_t w, std::uint32_t h, std::vector<std::array<std::uint8_t, 3>> px) {
  tree_models::TreeAtlas a;
  a.width = w;
  a.height = h;
  a.pixels = std::move(px);
  return a;
}

// An installation: <root>/assets with the stand-in trees and their atlas.
struct Installation {
  kelvo::testing::TempDir dir{"kelvo-trees"};
  Installation() {
    const std::string_view only[] = {"trees"};
    auto written = standins::write_all(dir.path() / "assets", only);
    if (!written) throw std::runtime_error(written.error().chain());
  }
  const std::filesystem::path& root() const { return dir.path(); }
};

}  // namespace trees_test
