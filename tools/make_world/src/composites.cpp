/*
 * Builds a composite document for each building kind and saves it as JSON under the assets root.
 * write_composites drives the work: it gives each kind the same colour slots, winter palette and
 * tinted model, then a switch adds the parts particular to that kind, and the document is saved
 * before the next is begun. The helpers collider, socket and model return a single part, while
 * add_farm and add_yard push several onto the document they are given.
 */
#include "worldgen/composites.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "kelvo/core/composite.hpp"
#include "kelvo/protocol/kinds.hpp"

namespace worldgen {

namespace fs = std::filesystem;

namespace {

using composite::PartDef;

PartDef collider(composite::ColliderShape shape, composite::Vec3 at, composite::Vec3 size, float yaw = 0.0f) {
  PartDef p;
  p.name = "footprint";
  p.translation = at;
  p.scale = size;
  // A turn about the y axis as a quaternion in x, y, z, w order, built from half the angle in
  // radians: yaw 0 gives {0, 0, 0, 1}, which is no turn at all.
  p.rotation = {0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
  p.kind = composite::ColliderPart{shape};
  return p;
}

PartDef socket(std::string name, composite::Vec3 at) {
  PartDef p;
  p.name = std::move(name);
  p.translation = at;
  p.kind = composite::SocketPart{};
  return p;
}

PartDef model(std::string_view file) {
  PartDef p;
  // The lower-case names must match the slots write_composites defines, since those hold the
  // colours for roof and wall.
  p.kind = composite::ModelPart{fmt::format("models/buildings/{}.glb", file),
                                {composite::TintDef{"Roof", "roof", std::nullopt},
                                 composite::TintDef{"Wall", "wall", std::nullopt}},
                                std::nullopt};
  return p;
}

// A farm: a small shed that units walk around, the field itself (painted
// ground and crop cards) and four work spots in the field.
void add_farm(composite::CompositeDef& d, std::string_view surface, std::string_view prop, float w, float l) {
  // The shed stands beside the field, not on it: with w = 16 its middle is at x = -9.5, 1.5 beyond
  // the field's edge at -8, so it does not block the work spots.
  d.parts.push_back(collider(composite::ColliderShape::Box, {-w * 0.5f - 1.5f, 0.0f, 0.0f}, {2.5f, 2.5f, 2.5f}));
  PartDef g;
  // Lifted slightly so that the painted surface does not lie in the same plane as the ground at y
  // = 0.
  g.translation = {0.0f, 0.02f, 0.0f};
  g.scale = {w, 1.0f, l};
  g.kind = composite::GroundPart{std::string(surface), 0.4f};
  d.parts.push_back(g);
  // An empty prop leaves the field as bare ground, as for the orchard and the vineyard.
  if (!prop.empty()) {
    PartDef sc;
    sc.translation = {0.0f, 0.0f, 0.0f};
    // The crop stops half a unit inside each edge: a field of 16 by 12 is planted over 15 by 11.
    sc.scale = {w - 1.0f, 1.0f, l - 1.0f};
    composite::ScatterPart sp;
    sp.prop = std::string(prop);
    sp.row_pitch = 0.8f;
    sc.kind = sp;
    d.parts.push_back(sc);
  }
  // The spots sit at the middle of each quarter of the field; 16 by 12 puts them at x = -4 or 4
  // and z = -3 or 3.
  const float qx = w * 0.25f, qz = l * 0.25f;
  d.parts.push_back(socket("work1", {-qx, 0.0f, -qz}));
  d.parts.push_back(socket("work2", {qx, 0.0f, -qz}));
  d.parts.push_back(socket("work3", {-qx, 0.0f, qz}));
  d.parts.push_back(socket("work4", {qx, 0.0f, qz}));
}

// A trodden yard before a door, tufts of tall grass standing on it.
void add_yard(composite::CompositeDef& d, composite::Vec3 at, float w, float l) {
  PartDef g;
  g.name = "yard";
  g.translation = at;
  g.scale = {w, 1.0f, l};
  g.kind = composite::GroundPart{"trampled", 1.2f};
  d.parts.push_back(g);
  PartDef sc;
  sc.name = "yard grass";
  // Only x and z follow the yard; the grass is rooted at y = 0, not at the raised height of the
  // painted ground.
  sc.translation = {at[0], 0.0f, at[2]};
  // Keeps the grass one unit inside each edge, so w and l must both be above 2.
  sc.scale = {w - 2.0f, 1.0f, l - 2.0f};
  composite::ScatterPart sp;
  sp.prop = "tall_grass";
  sp.density = 5.0f;
  sp.height = 0.45f;
  sc.kind = sp;
  d.parts.push_back(sc);
}

}  // namespace

// Stops at the first file that cannot be saved and returns that error with the path added; files
// saved before it stay on disk.
kelvo::Result<std::size_t> write_composites(const fs::path& root) {
  std::size_t count = 0;
  using protocol::BuildingKind;
  using Shape = composite::ColliderShape;
  for (BuildingKind kind : protocol::ALL_BUILDING_KINDS) {
    composite::CompositeDef d = composite::CompositeDef::new_document();
    d.name = std::string(protocol::building_info(kind).name);
    d.slots = {{"roof", {0.55f, 0.25f, 0.18f, 1.0f}}, {"wall", {0.82f, 0.74f, 0.6f, 1.0f}}};
    // Winter names a colour for the roof alone and has no entry for the wall.
    d.palettes = {{"winter", {{"roof", {0.92f, 0.94f, 0.97f, 1.0f}}}}};
    const std::string_view file = protocol::building_file_name(kind);
    d.parts.push_back(model(file));
    // There is no default case: a kind without a case here would still get its file, holding the
    // model but no collider or socket.
    switch (kind) {
      case BuildingKind::Warehouse:
        d.parts.push_back(collider(Shape::Box, {0, 0, 0}, {10, 5, 8}));
        d.parts.push_back(socket("door", {0, 0, 4.5f}));
        break;
      case BuildingKind::House:
        d.parts.push_back(collider(Shape::Box, {0, 0, 0}, {6, 5, 6}));
        d.parts.push_back(socket("door", {0, 0, 3.5f}));
        break;
      case BuildingKind::TownHall:
        d.parts.push_back(collider(Shape::Box, {0, 0, 0}, {14, 8, 12}));
        d.parts.push_back(collider(Shape::Cylinder, {7, 0, -6}, {4, 12, 4}));
        d.parts.push_back(socket("door", {0, 0, 6.5f}));
        // The yard is 9 long around z = 11.5, so it runs from 7 to 16 and begins half a unit past
        // the door socket.
        add_yard(d, {0.0f, 0.02f, 11.5f}, 18.0f, 9.0f);
        break;
      case BuildingKind::WallSegment:
        // One stretch of the ring, as long as the stretches are spaced.
        d.parts.push_back(collider(Shape::Box, {0, 0, 0}, {2.35f, 3, 1}));
        break;
      case BuildingKind::WatchTower:
        d.parts.push_back(collider(Shape::Cylinder, {0, 0, 0}, {4, 10, 4}));
        break;
      case BuildingKind::CerealField:
        add_farm(d, "plowed", "wheat", 16, 12);
        break;
      case BuildingKind::Pasture:
        add_farm(d, "trampled", "tall_grass", 18, 14);
        break;
      case BuildingKind::Orchard:
        add_farm(d, "dirt", "", 16, 16);
        break;
      case BuildingKind::OliveGrove:
        add_farm(d, "dirt", "", 16, 16);
        break;
      case BuildingKind::VegetableGarden:
        add_farm(d, "garden", "", 10, 8);
        break;
      case BuildingKind::Vineyard:
        add_farm(d, "plowed", "", 16, 10);
        break;
      case BuildingKind::FishingPier:
        d.parts.push_back(collider(Shape::Box, {0, 0, 3}, {3, 1, 10}));
        d.parts.push_back(socket("work1", {0, 0, 7}));
        d.parts.push_back(socket("work2", {0, 0, 5}));
        break;
    }
    const fs::path path = root / "composites" / fmt::format("{}.json", file);
    if (auto r = composite::save(path, d); !r) {
      return kelvo::fail(std::move(r.error()).context(fmt::format("cannot write {}", path.string())));
    }
    ++count;
  }
  return count;
}

}  // namespace worldgen
