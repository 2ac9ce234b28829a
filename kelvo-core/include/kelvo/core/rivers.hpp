#pragma once
// The river network: `rivers.riv` in the atlas directory (one envelope holding
// a sequence of River records), and the RiverIndex that answers whether a
// point lies within a margin of a river's water. The index files each river
// segment in a bucket grid of 1024 x 1024 per cube face and is immutable once
// built.

#include <cstdint>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"

namespace rivers {

inline constexpr double PLANET_RADIUS_GU = 12742.0;
inline constexpr double METRES_PER_GU = 500.0;
// The width scale every caller in the core uses.
inline constexpr double WIDTH_SCALE = 40.0;
inline constexpr std::uint32_t BUCKETS = 1024;
inline constexpr double BUCKET_GU = 19.54598319923884;

struct River {
  std::uint8_t order = 0;
  float width = 0.0f;                            // metres, for points without a width
  std::vector<std::pair<float, float>> points;  // (latitude, longitude) in radians
  std::vector<float> profile;                    // metres, per point
  std::vector<float> widths;                     // metres, per point
  bool fade_end = false;
  std::vector<float> profile_marks;  // ascending, on the profile scale
  KELVO_CODEC_FIELDS(order, width, points, profile, widths, fade_end, profile_marks)
  friend bool operator==(const River&, const River&) = default;
};

// (cos lat sin lon, sin lat, cos lat cos lon).
glm::dvec3 point_dir(std::pair<float, float> lat_lon);

// The whole file; any failure fails the whole read.
kelvo::Result<std::vector<River>> read_rivers_file(const std::filesystem::path& path);
// The decompressed record bytes of a river file.
codec::Result<std::vector<River>> decode_rivers(std::span<const std::uint8_t> record);

struct RiverLine {
  std::vector<glm::dvec3> points;  // kept points, unit directions
  std::vector<float> widths;       // metres, one per kept point
  float width = 0.0f;
};

struct SegmentRef {
  std::uint32_t river;
  std::uint32_t segment;
  friend bool operator==(const SegmentRef&, const SegmentRef&) = default;
};

struct BucketKey {
  std::uint8_t face;
  std::uint32_t col;
  std::uint32_t row;
  friend bool operator==(const BucketKey&, const BucketKey&) = default;
};
struct BucketKeyHash {
  std::size_t operator()(const BucketKey& k) const noexcept {
    std::uint64_t h = (static_cast<std::uint64_t>(k.face) << 40) ^ (static_cast<std::uint64_t>(k.col) << 20) ^ k.row;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// A candidate segment readied for many tests of whether it could still be
// found: its start and its run to the end in game units, and how near it must
// come (the wider end's half-width plus the margin).
struct ReadySegment {
  SegmentRef ref;
  glm::dvec3 start, run;
  double run_sq = 0.0;
  double reach = 0.0;
};

class RiverIndex {
 public:
  static RiverIndex build(std::vector<River> rivers);

  // Whether some segment whose local half-width is at least `min_half_width`
  // passes nearer than half-width + margin (game units). The buckets looked
  // at go on across a cube seam into the next faces.
  bool is_near(const glm::dvec3& dir, double margin, double scale, double min_half_width) const;

  // The bucket a direction is filed in, the one is_near looks around.
  static BucketKey bucket_of(const glm::dvec3& dir);
  // For callers that test many points of one bucket (the start-up builds):
  // the segments that is_near(p, margin, scale, h) with h >= 0 could find for
  // a point p of bucket `b` lying within `radius` game units (straight line)
  // of `centre`, each once. An empty list proves is_near false for every such
  // point; a listed segment proves nothing.
  std::vector<SegmentRef> candidates(const BucketKey& b, const glm::dvec3& centre, double radius, double margin,
                                     double scale) const;
  // The same into `out`, whose storage is reused.
  void candidates(const BucketKey& b, const glm::dvec3& centre, double radius, double margin, double scale,
                  std::vector<SegmentRef>& out) const;
  // Candidates readied for many narrowings of the list, for that margin and
  // scale, into `out`.
  void ready(std::span<const SegmentRef> refs, double margin, double scale, std::vector<ReadySegment>& out) const;
  // Those of `refs` that could still be found for a point within `radius` of
  // `centre`, into `out`.
  static void candidates_among(std::span<const ReadySegment> refs, const glm::dvec3& centre, double radius,
                               std::vector<SegmentRef>& out);
  // is_near over `refs` alone: the same answer for a point that `refs` are
  // the candidates of (a point of their bucket inside their disc).
  bool near_among(std::span<const SegmentRef> refs, const glm::dvec3& dir, double margin, double scale,
                  double min_half_width) const;

  const std::vector<RiverLine>& lines() const { return lines_; }
  const std::unordered_map<BucketKey, std::vector<SegmentRef>, BucketKeyHash>& buckets() const { return buckets_; }
  double max_half_width() const { return max_half_width_; }

 private:
  // The bucket rings is_near looks through for a margin.
  std::int64_t ring(double margin) const;
  // Visits the segment list of each bucket within g rings of b (across the
  // seams) until `visit` returns true; whether it did.
  template <class Visit>
  bool any_bucket_near(const BucketKey& b, std::int64_t g, Visit&& visit) const;
  // Whether a bucket of the face's grid has segments filed in it.
  bool filed(std::uint8_t face, std::int64_t col, std::int64_t row) const;
  // A segment's start and its run to the end, in game units, and the widths
  // at its two ends in metres.
  struct SegmentGu {
    glm::dvec3 start, run;
    double start_width, end_width;
  };
  SegmentGu in_game_units(const SegmentRef& ref) const;
  // is_near's test of one segment for a point P in game units.
  bool reaches(const SegmentRef& ref, const glm::dvec3& P, double margin, double scale, double min_half_width) const;
  bool could_reach(const SegmentRef& ref, const glm::dvec3& centre_gu, double radius, double margin,
                   double scale) const;
  ReadySegment ready(const SegmentRef& ref, double margin, double scale) const;
  static bool could_reach(const ReadySegment& segment, const glm::dvec3& centre_gu, double radius);

  std::vector<RiverLine> lines_;
  std::unordered_map<BucketKey, std::vector<SegmentRef>, BucketKeyHash> buckets_;
  // One bit per bucket of the six faces, set where buckets_ has a list: most
  // of the planet is far from any river, and a bit answers there for a hash
  // look-up.
  std::vector<std::uint64_t> filed_;
  double max_half_width_ = 0.0;
};

}  // namespace rivers
