/*
 * Places ore veins over the planet from a seed, at most one per cell of a grid on each cube face.
 * Each cell gets a candidate with its position and random draws; terrain samples and a river mask
 * then decide whether it stays, and height and draws set its kind and amount. The mask comes from
 * the river file in two resolutions: coarse cells raise the chance near rivers, fine cells keep
 * veins out of the water. generate_cached wraps this with a stored result, written only when no
 * world data was refused.
 */
#include "kelvo/core/veins.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/atlas.hpp"
#include "kelvo/core/cache.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/read_file.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/core/rivers.hpp"
#include "kelvo/core/sphere.hpp"

namespace veins {

namespace {

constexpr std::uint32_t FINE_CELLS = 4096;
constexpr std::uint32_t COARSE_CELLS = 512;
constexpr double FINE_STEP = 0.0003834951969714103;    // (pi/2)/4096 rad
constexpr double COARSE_STEP = 0.0030679615757712823;  // (pi/2)/512 rad
// The length of FINE_STEP on a sphere of radius 12742: 0.000383495 * 12742.
constexpr double FINE_CELL_GU = 4.88649579980971;
// A disc wider than this many fine cells (a river several kilometres wide) is
// clamped: outside data must not turn the rasterisation into an endless loop.
constexpr std::int64_t MAX_DISC_RADIUS = 64;

std::uint64_t fine_key(const glm::dvec3& p) { return cube::cell_key(p, FINE_CELLS); }
std::uint64_t coarse_key(const glm::dvec3& p) { return cube::cell_key(p, COARSE_CELLS); }

}  // namespace

// ---- the record --------------------------------------------------------------

void Vein::encode(codec::Writer& w) const {
  w.u64(id);
  w.write(kind);
  w.vec3(pos.x, pos.y, pos.z);
  w.u32(amount);
  w.u8(size);
}

codec::Result<Vein> Vein::decode(codec::Reader& r) {
  Vein v;
  double x = 0, y = 0, z = 0;
  // The fields must be read in the order encode writes them; a change to one needs the same change
  // in the other.
  auto s = r.read_into(v.id, v.kind, x, y, z, v.amount, v.size);
  if (!s) return std::unexpected(s.error());
  v.pos = glm::dvec3(x, y, z);
  return v;
}

std::vector<std::uint8_t> encode_list(const std::vector<Vein>& veins) { return codec::to_bytes(veins); }

codec::Result<std::vector<Vein>> decode_list(std::span<const std::uint8_t> bytes) {
  return codec::from_bytes<std::vector<Vein>>(bytes);
}

// ---- sampling ----------------------------------------------------------------

// A tile is read once per generation: nothing is evicted.
VeinSampler::VeinSampler(std::filesystem::path dir) : atlas_(std::move(dir), SIZE_MAX) {}

std::optional<GroundSample> VeinSampler::sample(const glm::dvec3& dir, std::uint8_t level) const {
  const cube::FaceUv f = cube::dir_to_face_uv(sphere::normalise(dir));
  // The remainder keeps the shift below the 32 bits of the type.
  const std::uint32_t n = std::uint32_t{1} << (level % 32);
  const std::uint32_t tx = cube::cell_index(f.u, n);
  const std::uint32_t ty = cube::cell_index(f.v, n);
  const double fu = std::fmax(0.0, f.u * n - tx);
  const double fv = std::fmax(0.0, f.v * n - ty);
  // A tile has 65 samples a side, with both edges included, so fractions map to 0 to 64: 0.5 gives
  // 32 and 1.0 gives 64.
  const std::uint32_t px = std::min<std::uint32_t>(64, kelvo::saturating_cast<std::uint32_t>(std::round(fu * 64.0)));
  const std::uint32_t py = std::min<std::uint32_t>(64, kelvo::saturating_cast<std::uint32_t>(std::round(fv * 64.0)));
  const std::size_t index = px + 65 * static_cast<std::size_t>(py);
  const cube::ChunkKey key{tx, ty, f.face, level};

  std::shared_ptr<const atlas::HeightTile> h = atlas_.height_tile(key);
  // Without a height tile there is no sample. A missing biome tile still yields one, marked
  // NO_BIOME, which ground_ok turns down.
  if (!h) return std::nullopt;
  const float height = static_cast<float>(h->samples[index]);
  std::shared_ptr<const atlas::BiomeTile> b = atlas_.biome_tile(key);
  return GroundSample{height, b ? b->classes[index] : atlas::NO_BIOME};
}

// ---- the river mask ----------------------------------------------------------

RiverMask mask_from_rivers(const std::vector<rivers::River>& list) {
  RiverMask m;
  for (const rivers::River& river : list) {
    // The river's own width decides here, even if its points carry others. The negated test also
    // skips a width that is not a number.
    if (!(river.width >= 4.0f) || river.points.size() < 2) continue;
    for (std::size_t k = 0; k + 1 < river.points.size(); ++k) {
      const glm::dvec3 a = sphere::normalise(rivers::point_dir(river.points[k]));
      const glm::dvec3 b = sphere::normalise(rivers::point_dir(river.points[k + 1]));
      const double ang = sphere::angle(a, b);
      // Steps of about a fine cell or less leave no gaps along the line, and the minimum of 1
      // keeps the division by n defined.
      const std::uint64_t n = std::max<std::uint64_t>(1, kelvo::saturating_cast<std::uint64_t>(std::ceil(ang / FINE_STEP)));
      const double w0 = k < river.widths.size() ? river.widths[k] : river.width;
      const double w1 = k + 1 < river.widths.size() ? river.widths[k + 1] : river.width;
      for (std::uint64_t s = 0; s <= n; ++s) {
        const double t = static_cast<double>(s) / static_cast<double>(n);
        const double w = t * w1 + (1.0 - t) * w0;
        const std::int64_t cells =
            std::min(kelvo::saturating_cast<std::int64_t>(std::round(w / 500.0 * 40.0 * 0.5 / FINE_CELL_GU)), MAX_DISC_RADIUS);
        // One cell is added for what rounding loses: a width of 500 gives 20 / 4.886 = 4.09, so 4
        // cells and a radius of 5. Clamping again keeps the sum within the limit.
        const std::int64_t r = std::clamp<std::int64_t>(cells + 1, 1, MAX_DISC_RADIUS);
        const glm::dvec3 p = sphere::normalise((1.0 - t) * a + t * b);
        m.fine.insert(fine_key(p));
        const sphere::LocalFrame fr = sphere::local_frame(p);
        for (std::int64_t i = -r; i <= r; ++i) {
          for (std::int64_t j = -r; j <= r; ++j) {
            if (i * i + j * j > r * r) continue;
            m.fine.insert(fine_key(sphere::normalise(
                p + (static_cast<double>(j) * fr.east + static_cast<double>(i) * fr.north) * FINE_STEP)));
          }
        }
        // Only the centre line enters the coarse set; near_coarse makes up for this by looking at
        // neighbouring cells too.
        m.coarse.insert(coarse_key(p));
      }
    }
  }
  return m;
}

kelvo::Result<RiverMask> RiverMask::read(const std::filesystem::path& dir) {
  auto list = rivers::read_rivers_file(dir / "rivers.riv");
  if (!list) return std::unexpected(std::move(list.error()));
  return mask_from_rivers(*list);
}

// Drops the reason for a failure. generate_from uses read instead, since it has to tell a missing
// file from a refused one.
std::optional<RiverMask> RiverMask::load(const std::filesystem::path& dir) {
  auto mask = read(dir);
  if (!mask) return std::nullopt;
  return std::move(*mask);
}

bool RiverMask::near_coarse(const glm::dvec3& dir) const {
  const glm::dvec3 p = sphere::normalise(dir);
  if (coarse.contains(coarse_key(p))) return true;
  const sphere::LocalFrame fr = sphere::local_frame(p);
  // Probes one coarse step east, west, north and south, so a river in an adjoining cell counts as
  // near.
  static constexpr double OFFS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& o : OFFS) {
    if (coarse.contains(coarse_key(sphere::normalise(p + (o[0] * fr.east + o[1] * fr.north) * COARSE_STEP)))) {
      return true;
    }
  }
  return false;
}

bool RiverMask::on_fine(const glm::dvec3& dir) const {
  // An empty mask is answered without projecting the direction.
  if (fine.empty()) return false;
  return fine.contains(fine_key(sphere::normalise(dir)));
}

// ---- the generation ----------------------------------------------------------

namespace {

struct Band {
  double k_below;  // the row applies while K < k_below
  VeinKind kind;
  double multiplier;
  double base;
};

// Per height band, the rows in order of K.
constexpr Band LOW[3] = {{0.72, VeinKind::Clay, 45000, 5000}, {0.86, VeinKind::Stone, 950, 50}, {2.0, VeinKind::Iron, 950, 50}};
constexpr Band MID[3] = {{0.4, VeinKind::Stone, 14700, 300}, {0.72, VeinKind::Iron, 14700, 300}, {2.0, VeinKind::Clay, 45000, 5000}};
constexpr Band HIGH[3] = {{0.46, VeinKind::Stone, 49000, 1000}, {0.88, VeinKind::Iron, 49000, 1000}, {2.0, VeinKind::Clay, 45000, 5000}};

// Accepts known, dry ground at a height of 15 or more. A missing sample counts as bad ground.
bool ground_ok(const std::optional<GroundSample>& g) {
  return g && g->biome != atlas::WATER_CLASS && g->biome != atlas::NO_BIOME && !(g->height < 15.0f);
}

}  // namespace

std::uint8_t size_for_amount(std::uint32_t amount) {
  const double lg = std::log10(std::max(static_cast<double>(amount), 1.0));
  // Size grows with the logarithm of the amount, from 2 to 12: 50 gives 2, 1000 gives 6 and 50000
  // gives 12.
  const double size = std::round(10.0 * std::clamp((lg - 1.7) / 3.0, 0.0, 1.0) + 2.0);
  return static_cast<std::uint8_t>(std::clamp(size, 2.0, 12.0));
}

std::uint64_t world_stream(std::uint64_t seed) { return kelvo::splitmix(seed ^ 0x5EED011E5ull); }

// Depends only on the stream and the cell, so a candidate is the same whatever order cells are
// visited in or however many are rejected.
Candidate candidate(std::uint64_t stream, std::uint8_t face, std::uint32_t i, std::uint32_t j) {
  const std::uint64_t id = cube::pack_key(face, i, j);
  const std::uint64_t z1 = kelvo::splitmix(stream ^ id);
  const std::uint64_t z2 = kelvo::splitmix(z1 | 1);
  const std::uint64_t z3 = kelvo::splitmix(z2);
  const std::uint64_t z4 = kelvo::splitmix(z3);
  const std::uint64_t z5 = kelvo::splitmix(z4);
  const std::uint64_t z6 = kelvo::splitmix(z5);
  // The jitter moves the point at most 0.35 of a cell from its centre, so it stays between 0.15
  // and 0.85 of the cell and neighbours on a face keep a gap of at least 0.3.
  const double u = ((kelvo::unit_f64(z2) - 0.5) * 0.7 + (static_cast<double>(i) + 0.5)) / 512.0;
  const double v = ((kelvo::unit_f64(z3) - 0.5) * 0.7 + (static_cast<double>(j) + 0.5)) / 512.0;
  // The draw from z6 goes before that from z5. Swapping them, or adding a step to the chain, would
  // change the veins of every seed.
  return Candidate{id, cube::face_uv_dir(face, u, v), kelvo::unit_f64(z4), kelvo::unit_f64(z6), kelvo::unit_f64(z5)};
}

namespace {

const Band& band_row(double kind_draw, float height) {
  // The same draw gives different kinds by height: 0.75 is Stone at 100, Clay at 500 and Iron at
  // 1000.
  const Band* rows = height < 300.0f ? LOW : (height < 800.0f ? MID : HIGH);
  for (int r = 0; r < 3; ++r) {
    if (kind_draw < rows[r].k_below) return rows[r];
  }
  return rows[2];
}

}  // namespace

VeinKind kind_at(double kind_draw, float height) { return band_row(kind_draw, height).kind; }

// Walks the cells by face, row and column, which is also the order of the result. Checks that need
// one coarse sample and the keep draw come before the fine samples, of which a surviving candidate
// needs nine. A null mask means no rivers: the lower chance applies everywhere and no cell is
// blocked.
std::vector<Vein> generate(std::uint64_t seed, const GroundSampler& sampler, const RiverMask* mask) {
  std::vector<Vein> out;
  const std::uint64_t s = world_stream(seed);
  static constexpr double RING[8][2] = {{1, 0},
                                        {-1, 0},
                                        {0, 1},
                                        {0, -1},
                                        {0.7071067811865476, 0.7071067811865476},
                                        {0.7071067811865476, -0.7071067811865476},
                                        {-0.7071067811865476, 0.7071067811865476},
                                        {-0.7071067811865476, -0.7071067811865476}};
  for (std::uint8_t f = 0; f < 6; ++f) {
    for (std::uint32_t j = 0; j < GRID; ++j) {
      for (std::uint32_t i = 0; i < GRID; ++i) {
        const Candidate cand = candidate(s, f, i, j);
        const glm::dvec3& p = cand.pos;

        const auto c = sampler.sample_coarse(p);
        if (!c) continue;
        // Coarse water above -200 is let through, because the fine sample below makes the final
        // decision on water.
        if (c->biome == atlas::WATER_CLASS && !(c->height > -200.0f)) continue;

        double prob = (mask && mask->near_coarse(p)) ? 0.7695 : 0.1425;
        if (c->biome == 6 || c->biome == 11) prob *= 0.5;
        // A keep draw of 0.2 passes near a river (0.7695) and fails elsewhere (0.1425). In the two
        // halved biomes the limits are 0.38475 and 0.07125.
        if (cand.keep >= std::min(prob, 0.9)) continue;

        const auto fine = sampler.sample_fine(p);
        if (!ground_ok(fine)) continue;
        if (mask && mask->on_fine(p)) continue;

        const sphere::LocalFrame fr = sphere::local_frame(p);
        bool ring_ok = true;
        for (const auto& o : RING) {
          // The ring lies 0.0004 rad out, about one fine cell, so a vein is dropped if water, low
          // ground or a river touches any of the eight points around it.
          const glm::dvec3 q = sphere::normalise(p + (o[0] * fr.east + o[1] * fr.north) * 0.0004);
          if (!ground_ok(sampler.sample_fine(q)) || (mask && mask->on_fine(q))) {
            ring_ok = false;
            break;
          }
        }
        if (!ring_ok) continue;

        const Band& row = band_row(cand.kind_draw, fine->height);
        const double P = cand.amount_draw;
        // Squaring the draw makes large amounts rare: 0.5 in a 950 + 50 row gives 287.5, rounded
        // to 288, where an unsquared draw would give 525.
        const std::uint32_t amount = kelvo::saturating_cast<std::uint32_t>(std::round(P * P * row.multiplier + row.base));
        out.push_back(Vein{cand.id, row.kind, p, amount, size_for_amount(amount)});
      }
    }
  }
  return out;
}

Generated generate_from(std::uint64_t seed, const std::filesystem::path& dir) {
  // Without rivers the veins are generated all the same; rivers the system
  // refused are rivers the world has.
  const kelvo::Result<RiverMask> mask = RiverMask::read(dir);
  const VeinSampler sampler(dir);
  Generated out(generate(seed, sampler, mask ? &*mask : nullptr));
  // Has to follow generate, whose sampling is what adds to the count of refused reads. A river
  // file that does not exist still counts as seen; one the system refused does not.
  out.world_data_seen = (mask || !core::refused(mask.error())) && sampler.refused_reads() == 0;
  return out;
}

Generated generate_cached(std::uint64_t seed, std::uint64_t fingerprint, const std::function<Generated()>& make) {
  if (auto bytes = cache::load("veins", seed, fingerprint)) {
    // An entry that fails to decode is treated like a missing one, and the veins are made again.
    if (auto list = decode_list(*bytes)) return Generated(std::move(*list));
  }
  Generated made = make();
  // A result made while reads were refused is returned but not stored, so a passing failure does
  // not stay in the cache.
  if (made.world_data_seen) cache::store("veins", seed, fingerprint, encode_list(made.veins));
  return made;
}

}  // namespace veins
