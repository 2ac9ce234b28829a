/*
 * Files river segments into buckets on the cube faces, so that a point is tested against nearby
 * segments instead of the whole list. Building thins each line, samples its segments into
 * buckets_, then derives the occupancy bitmap filed_; max_half_width_ later sets how many rings of
 * buckets a search covers. is_near answers for a single point. For many points in one disc,
 * candidates gathers segments once, ready prepares them, candidates_among narrows them to smaller
 * discs inside it, and near_among gives the exact answer.
 */
#include "kelvo/core/rivers.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "kelvo/base/numeric.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/core/tile_format.hpp"

namespace rivers {

namespace {

constexpr double SEGMENT_STEP = 0.0015339807878856412;  // one bucket, (pi/2)/1024 rad
constexpr double KEEP_DISTANCE_GU = 0.2;

// Rounding of the distances below, far beyond what game-unit coordinates lose.
constexpr double SLACK_GU = 1e-3;

}  // namespace

BucketKey RiverIndex::bucket_of(const glm::dvec3& p) {
  const cube::FaceUv f = cube::dir_to_face_uv(p);
  return BucketKey{f.face, cube::cell_index(f.u, BUCKETS), cube::cell_index(f.v, BUCKETS)};
}

template <class Visit>
bool RiverIndex::any_bucket_near(const BucketKey& b, std::int64_t g, Visit&& visit) const {
  // The rings of buckets around b, across the seams where they reach another
  // face: a segment just over an edge is as near as one just inside it.
  const cube::Cell cell{b.face, b.col, b.row};
  for (const cube::CellWindow& w : cube::cells_within(cell, BUCKETS, static_cast<std::uint32_t>(g))) {
    for (std::uint32_t row = w.v0; row <= w.v1; ++row) {
      for (std::uint32_t col = w.u0; col <= w.u1; ++col) {
        // The bitmap answers for empty buckets without a hash lookup.
        if (!filed(w.face, col, row)) continue;
        auto it = buckets_.find(BucketKey{w.face, col, row});
        if (it != buckets_.end() && visit(it->second)) return true;
      }
    }
  }
  return false;
}

// Takes radians. Latitude 0 and longitude 0 give +z, longitude pi/2 gives +x, and latitude pi/2
// gives +y.
glm::dvec3 point_dir(std::pair<float, float> lat_lon) {
  const double lat = lat_lon.first, lon = lat_lon.second;
  return glm::dvec3(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
}

codec::Result<std::vector<River>> decode_rivers(std::span<const std::uint8_t> record) {
  return codec::from_bytes<std::vector<River>>(record);
}

kelvo::Result<std::vector<River>> read_rivers_file(const std::filesystem::path& path) {
  return tile_format::read_envelope<std::vector<River>>(path);
}

RiverIndex RiverIndex::build(std::vector<River> rivers) {
  RiverIndex idx;
  idx.lines_.reserve(rivers.size());
  for (std::size_t r = 0; r < rivers.size(); ++r) {
    River& river = rivers[r];
    RiverLine line;
    line.width = river.width;
    for (std::size_t k = 0; k < river.points.size(); ++k) {
      const glm::dvec3 d = point_dir(river.points[k]);
      // Distance is measured from the last point kept, not the last one read, so a run of tiny
      // steps still adds up to a kept point. The negated test also drops a point whose distance is
      // not a number.
      if (!line.points.empty() && !(glm::length(d - line.points.back()) * PLANET_RADIUS_GU > KEEP_DISTANCE_GU)) {
        continue;
      }
      line.points.push_back(d);
      // Pushed together with the point, so points and widths stay parallel after thinning; k still
      // indexes the original river.
      line.widths.push_back(k < river.widths.size() ? river.widths[k] : river.width);
    }
    for (float w : line.widths) {
      const double hw = static_cast<double>(w) / METRES_PER_GU * WIDTH_SCALE * 0.5;
      if (hw > idx.max_half_width_) idx.max_half_width_ = hw;  // NaN never wins
    }
    for (std::size_t s = 0; s + 1 < line.points.size(); ++s) {
      const glm::dvec3& a = line.points[s];
      const glm::dvec3& b = line.points[s + 1];
      const double ang = sphere::angle(a, b);
      // Samples lie about a bucket apart or closer, so the segment is filed along its whole
      // length: 2.5 steps give n = 3 and four samples. The minimum of 1 keeps the division by n
      // defined.
      const std::uint64_t n = std::max<std::uint64_t>(1, kelvo::saturating_cast<std::uint64_t>(std::ceil(ang / SEGMENT_STEP)));
      const SegmentRef ref{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(s)};
      for (std::uint64_t l = 0; l <= n; ++l) {
        const double t = static_cast<double>(l) / static_cast<double>(n);
        const glm::dvec3 q = sphere::normalise((1.0 - t) * a + t * b);
        auto& list = idx.buckets_[bucket_of(q)];
        // All samples of one segment are filed in a row, so if it is already in this list it is
        // the last entry.
        if (list.empty() || !(list.back() == ref)) list.push_back(ref);
      }
    }
    // Stored even when fewer than two points remain, because SegmentRef::river is the index of the
    // river in the input.
    idx.lines_.push_back(std::move(line));
  }
  idx.filed_.assign(6 * std::size_t{BUCKETS} * BUCKETS / 64, 0);
  for (const auto& [key, list] : idx.buckets_) {
    if (key.face >= 6) continue;
    // The layout is face, then row, then column, and filed must compute the same bit. Column 5 of
    // row 0 on face 1 is bit BUCKETS * BUCKETS + 5.
    const std::size_t bit = (std::size_t{key.face} * BUCKETS + key.row) * BUCKETS + key.col;
    idx.filed_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return idx;
}

bool RiverIndex::is_near(const glm::dvec3& dir, double margin, double scale, double min_half_width) const {
  if (buckets_.empty()) return false;
  const glm::dvec3 p = sphere::normalise(dir);
  const BucketKey centre = bucket_of(p);
  const glm::dvec3 P = PLANET_RADIUS_GU * p;
  // A segment filed in several of the buckets is tested again in each: the
  // test costs less than remembering which were tested.
  return any_bucket_near(centre, ring(margin), [&](const std::vector<SegmentRef>& list) {
    for (const SegmentRef& ref : list) {
      if (reaches(ref, P, margin, scale, min_half_width)) return true;
    }
    return false;
  });
}

// Runs the same exact test as is_near but looks up no buckets. The two agree if refs came from
// candidates for a disc that holds dir, with the same margin and scale.
bool RiverIndex::near_among(std::span<const SegmentRef> refs, const glm::dvec3& dir, double margin, double scale,
                            double min_half_width) const {
  if (refs.empty()) return false;
  const glm::dvec3 P = PLANET_RADIUS_GU * sphere::normalise(dir);
  for (const SegmentRef& ref : refs) {
    if (reaches(ref, P, margin, scale, min_half_width)) return true;
  }
  return false;
}

inline RiverIndex::SegmentGu RiverIndex::in_game_units(const SegmentRef& ref) const {
  const RiverLine& line = lines_[ref.river];
  const glm::dvec3 A = PLANET_RADIUS_GU * line.points[ref.segment];
  const glm::dvec3 B = PLANET_RADIUS_GU * line.points[ref.segment + 1];
  // A missing start width falls back to the width of the river, a missing end width to the start
  // width.
  const double w0 = ref.segment < line.widths.size() ? line.widths[ref.segment] : line.width;
  const double w1 = ref.segment + 1 < line.widths.size() ? line.widths[ref.segment + 1] : w0;
  return {A, B - A, w0, w1};
}

bool RiverIndex::reaches(const SegmentRef& ref, const glm::dvec3& P, double margin, double scale,
                         double min_half_width) const {
  const auto [A, d, w0, w1] = in_game_units(ref);
  // Projects P onto the segment and clamps to its ends: a run of length 10 with P 3 along it gives
  // t = 30 / 100 = 0.3. The floor of 1e-9 avoids 0 / 0 when both ends coincide.
  const double t = std::clamp(sphere::dot(P - A, d) / std::max(sphere::dot(d, d), 1e-9), 0.0, 1.0);
  const float w = static_cast<float>(w0 + (w1 - w0) * t);
  const double hw = static_cast<double>(w) / METRES_PER_GU * scale * 0.5;
  // The width at the nearest point counts here, so a tapering segment can pass at its wide end and
  // fail at its narrow one.
  if (min_half_width > hw) return false;
  const double dist = glm::length(P - (A + t * d));
  return hw + margin > dist;
}

bool RiverIndex::filed(std::uint8_t face, std::int64_t col, std::int64_t row) const {
  if (face >= 6 || filed_.empty()) return false;
  // Only face is range-checked. Callers must keep col and row below BUCKETS, or the bit belongs to
  // another bucket.
  const std::size_t bit = (static_cast<std::size_t>(face) * BUCKETS + static_cast<std::size_t>(row)) * BUCKETS +
                          static_cast<std::size_t>(col);
  return (filed_[bit >> 6] >> (bit & 63)) & 1u;
}

std::int64_t RiverIndex::ring(double margin) const {
  // Turns the reach into whole rings, rounded up: 2.3 buckets need 3 rings. At least one ring is
  // searched, since p may lie right at the edge of its bucket.
  const double reach = (std::min(max_half_width_, 4.0) + margin) / BUCKET_GU;
  return std::clamp<std::int64_t>(kelvo::saturating_cast<std::int64_t>(std::ceil(reach)), 1, BUCKETS);
}

// A point p within `radius` of `centre` is at least the centre's distance
// minus `radius` from the segment (distance to a set moves no faster than the
// point), and is_near finds it only nearer than its half-width, at most that
// of the wider end, plus the margin. A bound that is no number drops only a
// segment whose half-width is no number, which is_near never finds either.
bool RiverIndex::could_reach(const SegmentRef& ref, const glm::dvec3& C, double radius, double margin,
                             double scale) const {
  return could_reach(ready(ref, margin, scale), C, radius);
}

ReadySegment RiverIndex::ready(const SegmentRef& ref, double margin, double scale) const {
  const auto [A, d, w0, w1] = in_game_units(ref);
  // Taking the wider end overestimates the half-width elsewhere, which can only keep a segment too
  // many.
  const double hw = std::max(w0, w1) / METRES_PER_GU * scale * 0.5;
  return ReadySegment{ref, A, d, sphere::dot(d, d), hw + margin};
}

bool RiverIndex::could_reach(const ReadySegment& s, const glm::dvec3& C, double radius) {
  // A segment of zero length is treated as its start point.
  const double t = s.run_sq > 0.0 ? std::clamp(sphere::dot(C - s.start, s.run) / s.run_sq, 0.0, 1.0) : 0.0;
  // With radius 5 and reach 8, a segment 12 away is kept (6.999 < 8) and one 13.5 away is dropped
  // (8.499). The slack leans towards keeping, so rounding does not lose a segment that is_near
  // would find.
  return glm::length(C - (s.start + t * s.run)) - radius - SLACK_GU < s.reach;
}

std::vector<SegmentRef> RiverIndex::candidates(const BucketKey& b, const glm::dvec3& centre, double radius,
                                               double margin, double scale) const {
  std::vector<SegmentRef> out;
  candidates(b, centre, radius, margin, scale, out);
  return out;
}

void RiverIndex::candidates(const BucketKey& b, const glm::dvec3& centre, double radius, double margin, double scale,
                            std::vector<SegmentRef>& out) const {
  // Old contents go first, so a caller can reuse one vector across calls.
  out.clear();
  if (buckets_.empty()) return;
  const glm::dvec3 C = PLANET_RADIUS_GU * sphere::normalise(centre);
  any_bucket_near(b, ring(margin), [&](const std::vector<SegmentRef>& list) {
    for (const SegmentRef& ref : list) {
      // A segment is filed in every bucket its samples touch; this keeps it once, in the order
      // first met.
      if (std::find(out.begin(), out.end(), ref) != out.end()) continue;
      if (could_reach(ref, C, radius, margin, scale)) out.push_back(ref);
    }
    // Returning true would end the walk at the first bucket, and all of them are needed.
    return false;
  });
}

void RiverIndex::ready(std::span<const SegmentRef> refs, double margin, double scale,
                       std::vector<ReadySegment>& out) const {
  out.clear();
  for (const SegmentRef& ref : refs) out.push_back(ready(ref, margin, scale));
}

// Margin and scale are already part of each segment's reach, so only the disc changes between
// calls. The order of refs is kept.
void RiverIndex::candidates_among(std::span<const ReadySegment> refs, const glm::dvec3& centre, double radius,
                                  std::vector<SegmentRef>& out) {
  out.clear();
  if (refs.empty()) return;
  const glm::dvec3 C = PLANET_RADIUS_GU * sphere::normalise(centre);
  for (const ReadySegment& s : refs) {
    if (could_reach(s, C, radius)) out.push_back(s.ref);
  }
}

}  // namespace rivers
