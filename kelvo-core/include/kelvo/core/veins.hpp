#pragma once
// The ore veins: a pure function of a 64-bit seed and the world data (heights,
// biomes, rivers). Client and server both run the generation and must get the
// same ids, kinds and amounts, so every step keeps its order of operations and
// every random draw depends only on the seed and the candidate's id.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/codec.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/base/error.hpp"

namespace veins {

inline constexpr std::uint32_t GRID = 512;  // candidates per face edge

enum class VeinKind : std::uint8_t { Stone = 0, Iron = 1, Clay = 2 };
constexpr std::uint32_t codec_variants(VeinKind) { return 3; }

struct Vein {
  std::uint64_t id = 0;  // face << 48 | column << 24 | row
  VeinKind kind = VeinKind::Stone;
  glm::dvec3 pos{0.0};
  std::uint32_t amount = 0;
  std::uint8_t size = 0;

  void encode(codec::Writer& w) const;
  static codec::Result<Vein> decode(codec::Reader& r);
  friend bool operator==(const Vein&, const Vein&) = default;
};

struct GroundSample {
  float height;
  std::uint8_t biome;
};

// How the generation reads the ground.
class GroundSampler {
 public:
  virtual ~GroundSampler() = default;
  virtual std::optional<GroundSample> sample_fine(const glm::dvec3& dir) const = 0;    // level 6
  virtual std::optional<GroundSample> sample_coarse(const glm::dvec3& dir) const = 0;  // level 3
};

// Heights and biomes at any level, the nearest of the 65 x 65 samples (far
// edge included), with caches that are never emptied during one generation.
class VeinSampler final : public GroundSampler {
 public:
  explicit VeinSampler(std::filesystem::path dir);
  std::optional<GroundSample> sample(const glm::dvec3& dir, std::uint8_t level) const;
  std::optional<GroundSample> sample_fine(const glm::dvec3& dir) const override { return sample(dir, 6); }
  std::optional<GroundSample> sample_coarse(const glm::dvec3& dir) const override { return sample(dir, 3); }
  // The tile reads the system refused (Atlas::refused_reads).
  std::uint64_t refused_reads() const { return atlas_.refused_reads(); }

 private:
  atlas::Atlas atlas_;
};

// The rivers rasterised: `fine` cells (4096 per edge) under each river's
// water, `coarse` cells (512 per edge) its centre line crosses.
class RiverMask {
 public:
  // None when rivers.riv cannot be read; `read` tells why.
  static std::optional<RiverMask> load(const std::filesystem::path& dir);
  static kelvo::Result<RiverMask> read(const std::filesystem::path& dir);
  bool near_coarse(const glm::dvec3& dir) const;
  bool on_fine(const glm::dvec3& dir) const;

  std::unordered_set<std::uint64_t> fine;
  std::unordered_set<std::uint64_t> coarse;
};

}  // namespace veins

namespace rivers {
struct River;
}

namespace veins {

RiverMask mask_from_rivers(const std::vector<rivers::River>& rivers);

// 2..12, growing with the logarithm of the amount.
std::uint8_t size_for_amount(std::uint32_t amount);

// The draws of one cell of the candidate grid, from the world stream of a
// seed: the cell's id, where its vein would stand, and the three numbers that
// keep it (below its chance), choose its kind and size its amount. They hang
// on the seed and the cell alone; whether a vein stands there and of which
// kind also hangs on the ground.
struct Candidate {
  std::uint64_t id = 0;
  glm::dvec3 pos{0.0};
  double keep = 0.0;
  double kind_draw = 0.0;
  double amount_draw = 0.0;
};
std::uint64_t world_stream(std::uint64_t seed);
Candidate candidate(std::uint64_t stream, std::uint8_t face, std::uint32_t i, std::uint32_t j);

// The kind of a vein of that kind draw whose ground lies at `height` metres.
VeinKind kind_at(double kind_draw, float height);

// Every vein, ordered by face, then row, then column.
std::vector<Vein> generate(std::uint64_t seed, const GroundSampler& sampler, const RiverMask* mask);

// The cached list: varint count, then each vein.
std::vector<std::uint8_t> encode_list(const std::vector<Vein>& veins);
codec::Result<std::vector<Vein>> decode_list(std::span<const std::uint8_t> bytes);

// A generated list, and whether all the world data it was generated from
// was read or found missing: not when the system refused a read
// (core::refused: a failing device, a refused right), which leaves out
// ground or rivers the world has. Such a list serves its run but is never
// cached, where every later start would read it back.
struct Generated {
  Generated(std::vector<Vein> list = {}, bool seen = true) : veins(std::move(list)), world_data_seen(seen) {}
  std::vector<Vein> veins;
  bool world_data_seen = true;
};

// The generation over an atlas directory: its tiles through a VeinSampler and
// the rivers of its rivers.riv (without them when it cannot be read).
Generated generate_from(std::uint64_t seed, const std::filesystem::path& dir);

// The list for a seed from the cache under "veins" (k1 = seed, k2 =
// fingerprint): a cached list that decodes whole (an empty one too), else the
// list `make` gives, stored for the next start when it saw all its world
// data. `make` runs only on a miss, so what it alone needs (the rivers) is
// never read for a cached world.
Generated generate_cached(std::uint64_t seed, std::uint64_t fingerprint, const std::function<Generated()>& make);

}  // namespace veins
