/*
 * Derives each building's ground shapes and work spots from its composite JSON file. The loaders
 * go through the building kinds, read each file and hand it to shapes_of or work_spots_of, which
 * keep x and z relative to the document's origin and drop the height.
 */
#include "kelvo/protocol/footprint.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/catalogue.hpp"

namespace footprint {

namespace {

constinit kelvo::log::Logger logger("kelvo_protocol::footprint");

}  // namespace

std::filesystem::path composite_path(const std::filesystem::path& assets_root, protocol::BuildingKind kind) {
  return assets_root / "composites" / fmt::format("{}.json", protocol::building_file_name(kind));
}

std::vector<FootprintShape> shapes_of(const composite::CompositeDef& doc) {
  std::vector<FootprintShape> out;
  for (const composite::PartDef& p : doc.parts) {
    const auto* c = std::get_if<composite::ColliderPart>(&p.kind);
    if (!c) continue;
    const float sx = p.scale[0], sz = p.scale[2];
    FootprintShape s;
    if (c->shape == composite::ColliderShape::Box) {
      s.is_box = true;
      s.half_extents = {sx / 2.0f, sz / 2.0f};
    } else {
      s.is_box = false;
      // For a shape that is not a box the first half extent is the radius, taken from the wider of
      // the two sides; footprint_radius reads only that one.
      s.half_extents = {std::max(sx, sz) / 2.0f, sz / 2.0f};
    }
    s.offset = {p.translation[0] - doc.origin[0], p.translation[2] - doc.origin[2]};
    s.yaw = composite::yaw_of(p.rotation);
    out.push_back(s);
  }
  return out;
}

std::vector<std::pair<double, double>> work_spots_of(const composite::CompositeDef& doc) {
  std::vector<std::pair<std::string, std::pair<double, double>>> named;
  for (const composite::PartDef& p : doc.parts) {
    if (!std::holds_alternative<composite::SocketPart>(p.kind)) continue;
    if (!p.name.starts_with("work")) continue;
    named.push_back({p.name, {p.translation[0] - doc.origin[0], p.translation[2] - doc.origin[2]}});
  }
  // The order is by text, so "work10" comes before "work2". Equal names keep their order in the
  // document.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> out;
  out.reserve(named.size());
  for (auto& n : named) out.push_back(n.second);
  return out;
}

double footprint_radius(const std::vector<FootprintShape>& shapes) {
  double r = 0.0;
  for (const FootprintShape& s : shapes) {
    // Distance to the shape's centre plus the shape's own reach, which holds whatever its yaw. A
    // box at offset (3, 4) with half extents (3, 4) reaches 5 + 5 = 10.
    const double reach = std::hypot(s.offset.first, s.offset.second) +
                         (s.is_box ? std::hypot(s.half_extents.first, s.half_extents.second) : s.half_extents.first);
    if (reach > r) r = reach;  // NaN never wins
  }
  return r;
}

Footprints load_all(const std::filesystem::path& assets_root) {
  Footprints out;
  for (protocol::BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    const std::filesystem::path path = composite_path(assets_root, kind);
    std::vector<FootprintShape> shapes;
    auto doc = composite::load(path);
    if (!doc) {
      logger->warn("[footprint] {}: {} — edificio senza collisione", path.string(), doc.error().chain());
    } else {
      shapes = shapes_of(*doc);
    }
    // A file that failed to load arrives here with no shapes as well, so it logs both warnings.
    // The kind still gets its entry, an empty one.
    if (shapes.empty()) {
      logger->warn("[footprint] {}: nessun collider nel composite '{}'", path.string(),
                   protocol::building_file_name(kind));
    }
    out[kind] = std::move(shapes);
  }
  return out;
}

WorkSpots load_work_spots(const std::filesystem::path& assets_root,
                          const std::function<std::uint32_t(protocol::BuildingKind)>& worker_slots) {
  WorkSpots out;
  for (protocol::BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    // A kind without worker slots gets no entry at all, while one whose file fails to load gets an
    // empty list, with no warning logged here.
    if (worker_slots(kind) == 0) continue;
    auto doc = composite::load(composite_path(assets_root, kind));
    out[kind] = doc ? work_spots_of(*doc) : std::vector<std::pair<double, double>>{};
  }
  return out;
}

WorkSpots load_work_spots(const std::filesystem::path& assets_root) {
  return load_work_spots(assets_root, [](protocol::BuildingKind k) { return protocol::building_worker_slots(k); });
}

}  // namespace footprint
