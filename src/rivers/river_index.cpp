/*
 * Turns rivers read from a file into thinned polylines filed by cube-face bucket, then answers
 * whether a direction lies on a river and which rivers pass near a chunk. Loading reads the file,
 * then builds; a once-guard wraps both, so callers share one immutable index. Both queries walk
 * the same 3 x 3 of buckets and find a river only through buckets that hold one of its kept
 * points. What lies between two points matters only once the river has been picked up that way.
 */
#include "rivers/river_index.hpp"

#include <algorithm>
#include <mutex>

#include <glm/geometric.hpp>

#include "kelvo/base/log.hpp"
#include "kelvo/core/sphere.hpp"

namespace rivers {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::rivers");

// Calls `visit` with each bucket of the 3 x 3 around `home` until it returns
// true. Past a face's edge the next face's buckets are the neighbours: a river
// there is as near as one on this side.
template <class Visit>
bool any_bucket_around(const RiverBucketKey& home, Visit&& visit) {
  // Window bounds are inclusive, and each window carries its own face, so a walk starting at an
  // edge yields keys of the neighbouring face as well.
  for (const cube::CellWindow& w : cube::cells_within(cube::Cell{home.face, home.col, home.row}, CLIENT_BUCKETS, 1)) {
    for (std::uint32_t row = w.v0; row <= w.v1; ++row) {
      for (std::uint32_t col = w.u0; col <= w.u1; ++col) {
        if (visit(RiverBucketKey{w.face, col, row})) return true;
      }
    }
  }
  return false;
}

}  // namespace

RiverBucketKey bucket_key(const glm::dvec3& dir) {
  const cube::FaceUv f = cube::dir_to_face_uv(dir);
  return RiverBucketKey{f.face, cube::cell_index(f.u, CLIENT_BUCKETS), cube::cell_index(f.v, CLIENT_BUCKETS)};
}

ClientRiverIndex ClientRiverIndex::build(const std::vector<River>& file) {
  ClientRiverIndex index;
  index.rivers.reserve(file.size());
  for (std::size_t id = 0; id < file.size(); ++id) {
    const River& r = file[id];
    ClientRiver c;
    for (std::size_t i = 0; i < r.points.size(); ++i) {
      const glm::dvec3 d = point_dir(r.points[i]);
      // Distance is taken from the last kept point, not the last read one, so a dense run cannot
      // shrink away: at 0, 0.15 and 0.3 units the second goes and the third stays. Skipping here
      // also skips its profile and width, which keeps the three arrays parallel.
      if (!c.points.empty() && glm::length(d - c.points.back()) * PLANET_RADIUS_GU <= CLIENT_KEEP_GU) continue;
      c.points.push_back(d);
      // `i` is the position in the file, not among the kept points, so values stay with their own
      // point after merging.
      c.along.push_back(i < r.profile.size() ? r.profile[i] / static_cast<float>(METRES_PER_GU) : 0.0f);
      c.widths.push_back(i < r.widths.size() ? r.widths[i] : r.width);
    }
    c.marks.reserve(r.profile_marks.size());
    for (float m : r.profile_marks) c.marks.push_back(m / static_cast<float>(METRES_PER_GU));
    c.width = r.width;
    c.end_mark = r.fade_end;
    c.order = r.order;
    const auto rid = static_cast<std::uint32_t>(id);
    for (const glm::dvec3& p : c.points) {
      auto& list = index.buckets[bucket_key(p)];
      // Rivers are filed one at a time in id order, so testing the last entry is enough, even when
      // a river leaves a bucket and comes back.
      if (list.empty() || list.back() != rid) list.push_back(rid);
    }
    index.rivers.push_back(std::move(c));
  }
  return index;
}

kelvo::Result<ClientRiverIndex> load_river_index(const std::filesystem::path& path) {
  auto file = read_rivers_file(path);
  if (!file) return std::unexpected(file.error());
  return ClientRiverIndex::build(*file);
}

std::shared_ptr<const ClientRiverIndex> RiverIndexOnce::get(const std::filesystem::path& path) {
  // A failed read returns normally, which marks the flag as done and leaves `index_` null for
  // good. An exception would leave the flag unset and let the next caller try again.
  std::call_once(once_, [&] {
    auto loaded = load_river_index(path);
    if (!loaded) {
      logger->warn("[fiumi] impossibile caricare {}: {}", path.string(), loaded.error().chain());
      return;
    }
    logger->info("[fiumi] caricati {} fiumi, {} bucket", loaded->rivers.size(), loaded->buckets.size());
    index_ = std::make_shared<const ClientRiverIndex>(std::move(*loaded));
  });
  return index_;
}

std::shared_ptr<const ClientRiverIndex> river_index() {
  static RiverIndexOnce once;
  // The path is relative, so the working directory at the first call decides which file is read.
  return once.get(std::filesystem::path("assets/atlas") / "rivers.riv");
}

bool nearest_river(const ClientRiverIndex& index, const glm::dvec3& dir) {
  if (index.buckets.empty()) return false;
  const glm::dvec3 p = dir * PLANET_RADIUS_GU;
  // A river is usually filed in several of the nine buckets; all its segments are measured at the
  // first meeting, so later ones skip it.
  std::vector<std::uint32_t> tested;
  return any_bucket_around(bucket_key(dir), [&](const RiverBucketKey& key) {
    auto it = index.buckets.find(key);
    if (it == index.buckets.end()) return false;
    for (std::uint32_t id : it->second) {
      if (std::find(tested.begin(), tested.end(), id) != tested.end()) continue;
      tested.push_back(id);
      const ClientRiver& r = index.rivers[id];
      if (r.points.size() < 2) continue;
      double bound = static_cast<double>(r.width) / METRES_PER_GU * WIDTH_SCALE * 0.5 + 0.5;
      bool accepted = false;
      double width = 0.0;
      for (std::size_t j = 1; j < r.points.size(); ++j) {
        const glm::dvec3 a = r.points[j - 1] * PLANET_RADIUS_GU;
        const glm::dvec3 d = r.points[j] * PLANET_RADIUS_GU - a;
        const double t = std::clamp(sphere::dot(p - a, d) / std::max(sphere::dot(d, d), 1e-9), 0.0, 1.0);
        const double dist = sphere::length(p - (a + t * d));
        // The bound shrinks with every hit, so `width` ends up interpolated on the nearest
        // segment. A segment beyond the river's nominal reach never counts, whatever its local
        // width.
        if (dist < bound) {
          bound = dist;
          accepted = true;
          width = static_cast<double>(r.widths[j - 1]) +
                  (static_cast<double>(r.widths[j]) - static_cast<double>(r.widths[j - 1])) * t;
        }
      }
      // The local width has the last word: 10 m gives a reach of 0.9 units, so 0.8 away is on the
      // river and 1.0 is not. A miss moves on to the next river.
      if (accepted &&
          static_cast<double>(static_cast<float>(width)) / METRES_PER_GU * WIDTH_SCALE * 0.5 + 0.5 > bound) {
        return true;
      }
    }
    return false;
  });
}

std::vector<std::uint32_t> rivers_near_chunk(const ClientRiverIndex& index, const cube::ChunkKey& key) {
  std::vector<std::uint32_t> out;
  if (key.level < 5) return out;
  // Each level halves the cells, so the shift gives the level-5 ancestor: column 1023 at level 10
  // becomes 1023 >> 5 = 31. The return above keeps the shift from going negative.
  const int s = key.level - 5;
  any_bucket_around(RiverBucketKey{key.face, key.x >> s, key.y >> s}, [&](const RiverBucketKey& b) {
    auto it = index.buckets.find(b);
    if (it != index.buckets.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return false;
  });
  // Each bucket's list is ascending but their concatenation is not, and `unique` drops only
  // adjacent repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace rivers
