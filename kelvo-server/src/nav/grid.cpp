/*
 * Edits the blocked bits of the fine grid and derives the coarse graph from them. stamp_disc marks
 * the cells inside a radius, close_diagonal_gaps seals corner-to-corner openings within one face,
 * and coarse_passable_face condenses 32 by 32 fine cells into one bit. The sense of a bit flips on
 * the way: set means blocked in the fine grid but passable in the coarse one. build_coarse_grid
 * needs a published fine grid and does nothing without it.
 */
#include "kelvo/server/nav/grid.hpp"

#include <bit>
#include <thread>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "per_face.hpp"

namespace nav {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::nav");

constexpr double kDiscStep = 3.1957933080950855e-05;  // a third of a fine cell
constexpr std::size_t kRowWords = FINE_N / 64;        // 256 words per fine row
}  // namespace

void stamp_disc(FineGrid& grid, const Vec3& centre, double r) {
  const Vec3 c = normalise(centre);
  const std::int64_t n = kelvo::saturating_cast<std::int64_t>(std::ceil(r / FINE_CELL_GU));
  // Beyond a face's worth of samples the disc covers everything it can; the
  // bound keeps an absurd radius from looping for ever.
  const std::int64_t m = std::min<std::int64_t>(kelvo::saturating_add<std::int64_t>(kelvo::saturating_mul<std::int64_t>(3, n), 3), 3 * FINE_N);
  const Tangent tb = tangent_basis(c);
  for (std::int64_t i = -m; i <= m; ++i) {
    for (std::int64_t j = -m; j <= m; ++j) {
      const Vec3 q = sphere::step_from(c, tb, static_cast<double>(j), static_cast<double>(i), kDiscStep);
      if (sphere::distance(c, q) <= r) {
        const NavCell cell = cell_of(q, FINE_N);
        // The face comes from each sample, so a disc lying over a cube edge marks cells on both
        // sides.
        grid.faces[cell.face].set(cell.u, cell.v, FINE_N);
      }
    }
  }
}

void close_diagonal_gaps(FaceBits& face) {
  if (face.words.empty()) return;
  std::uint64_t* w = face.words.data();
  auto get = [&](std::size_t row, std::uint32_t u) -> bool { return (w[row * kRowWords + (u >> 6)] >> (u & 63)) & 1u; };
  auto put = [&](std::size_t row, std::uint32_t u) { w[row * kRowWords + (u >> 6)] |= std::uint64_t{1} << (u & 63); };
  for (std::uint32_t v = 0; v + 1 < FINE_N; ++v) {
    const std::uint64_t* row = w + static_cast<std::size_t>(v) * kRowWords;
    const std::uint64_t* next = row + kRowWords;
    for (std::size_t k = 0; k < kRowWords; ++k) {
      // A test at u needs a set cell among (u, v), (u+1, v) and one among
      // (u, v+1), (u+1, v+1): words k and k+1 of both rows hold them all.
      const std::uint64_t r0 = row[k] | (k + 1 < kRowWords ? row[k + 1] : 0);
      const std::uint64_t r1 = next[k] | (k + 1 < kRowWords ? next[k + 1] : 0);
      if (r0 == 0 || r1 == 0) continue;
      const std::uint32_t u0 = static_cast<std::uint32_t>(k * 64);
      // The last column has no right-hand neighbour, so u stops at FINE_N - 2 and u + 1 stays in
      // the row.
      const std::uint32_t u_end = std::min<std::uint32_t>(u0 + 64, FINE_N - 1);
      for (std::uint32_t u = u0; u < u_end; ++u) {
        const bool A = get(v, u), B = get(v, u + 1), C = get(v + 1, u), D = get(v + 1, u + 1);
        // With only (5, 9) and (6, 10) set in their 2 by 2 block, (6, 9) is set too, which joins
        // them edge to edge.
        if (A && !B && D && !C) put(v, u + 1);
        if (!A && B && C && !D) put(v, u);
      }
    }
  }
}

FaceBits coarse_passable_face(const FaceBits& fine) {
  FaceBits out;
  out.words.assign(face_words(COARSE_N), 0);
  for (std::uint32_t cv = 0; cv < COARSE_N; ++cv) {
    for (std::uint32_t cu = 0; cu < COARSE_N; ++cu) {
      std::uint32_t blocked = 0;
      if (!fine.words.empty()) {
        // 32 fine cells of a row are half of one word.
        const std::size_t bit = (static_cast<std::size_t>(cu) * 32) & 63;
        for (std::uint32_t r = 0; r < 32; ++r) {
          // For cu = 3 in the first row idx is 96: word 1, whose upper half holds cells 96 to 127.
          const std::size_t idx = static_cast<std::size_t>(cu) * 32 + static_cast<std::size_t>(FINE_N) * (cv * 32 + r);
          const std::uint64_t word = fine.words[idx >> 6];
          blocked += static_cast<std::uint32_t>(std::popcount((word >> bit) & 0xFFFFFFFFull));
        }
      }
      // A quarter of the 1024 fine cells must be free: 768 blocked still passes, 769 does not. An
      // empty fine face counts as all free.
      if (1024 - blocked >= 256) {
        const std::size_t i = cu + static_cast<std::size_t>(COARSE_N) * cv;
        out.words[i >> 6] |= std::uint64_t{1} << (i & 63);
      }
    }
  }
  return out;
}

void build_coarse_grid(NavData& nav, std::stop_token stop) {
  // An existing coarse graph is kept, so a newly published fine grid does not refresh it here.
  if (coarse_graph_ready(nav) || stop.stop_requested()) return;
  const auto fine = nav.fine_grid();
  if (!fine) return;
  auto graph = std::make_shared<CoarseGraph>();
  detail::run_per_face(nav, [&](std::uint8_t f) { graph->faces[f] = coarse_passable_face(fine->faces[f]); });
  if (stop.stop_requested()) return;
  std::uint64_t nodes = 0;
  for (const auto& face : graph->faces) {
    for (std::uint64_t w : face.words) nodes += static_cast<std::uint64_t>(std::popcount(w));
  }
  // The count is stored before the graph is published, so whoever sees this graph can already read
  // it.
  nav.coarse_nodes.store(nodes);
  nav.publish_coarse(std::move(graph));
  logger
      ->info("nav: coarse derivato dal fine ({}² × 6 celle, {} percorribili)", COARSE_N, nodes);
}

}  // namespace nav
