#pragma once
// Composite model descriptions: a model built from parts (glTF models, lights,
// particle emitters, sockets, colliders, painted ground patches, crop and prop
// scatter areas) arranged as a tree, with named colour slots and palettes.
// One JSON document per file, read strictly (errors with line and column) and
// written in one fixed pretty layout that reads back to an equal document.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/base/error.hpp"

namespace composite {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>;  // x, y, z, w
using Color = std::array<float, 4>;  // red, green, blue, alpha

// A material of a model part recoloured from a slot or with a fixed colour;
// a named slot wins over the colour.
struct TintDef {
  std::string material;
  std::optional<std::string> slot;
  std::optional<Color> color;
  friend bool operator==(const TintDef&, const TintDef&) = default;
};

struct SlotDef {
  std::string name;
  Color color{};
  friend bool operator==(const SlotDef&, const SlotDef&) = default;
};

struct PaletteDef {
  std::string name;
  std::map<std::string, Color> overrides;  // byte order of the keys
  friend bool operator==(const PaletteDef&, const PaletteDef&) = default;
};

enum class ColliderShape : std::uint8_t { Box, Cylinder, Sphere };

struct ModelPart {
  std::string model;
  std::vector<TintDef> tints;
  std::optional<std::string> texture;
  friend bool operator==(const ModelPart&, const ModelPart&) = default;
};
struct LightPart {
  std::array<float, 3> color{1.0f, 0.85f, 0.6f};
  float intensity = 200000.0f;
  float range = 12.0f;
  bool shadows = false;
  friend bool operator==(const LightPart&, const LightPart&) = default;
};
struct EmitterPart {
  std::string effect;
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  float rate = 1.0f;
  friend bool operator==(const EmitterPart&, const EmitterPart&) = default;
};
struct SocketPart {
  friend bool operator==(const SocketPart&, const SocketPart&) = default;
};
struct ColliderPart {
  ColliderShape shape = ColliderShape::Box;
  friend bool operator==(const ColliderPart&, const ColliderPart&) = default;
};
struct GroundPart {
  std::string surface;
  float edge_fade = 0.4f;
  friend bool operator==(const GroundPart&, const GroundPart&) = default;
};
struct ScatterPart {
  std::string prop;
  float density = 12.0f;
  float height = 0.55f;
  float jitter = 0.6f;
  float stiffness = 0.15f;
  float row_pitch = 0.0f;
  friend bool operator==(const ScatterPart&, const ScatterPart&) = default;
};

// The seven kinds, in the order of their numeric form.
using PartKind = std::variant<ModelPart, LightPart, EmitterPart, SocketPart, ColliderPart, GroundPart, ScatterPart>;

inline constexpr std::array<std::string_view, 7> KIND_NAMES = {"model",  "light",  "emitter", "socket",
                                                               "collider", "ground", "scatter"};
inline constexpr std::array<std::string_view, 3> SHAPE_NAMES = {"box", "cylinder", "sphere"};

struct PartDef {
  std::string name;
  std::optional<std::uint64_t> parent;  // index into the document's parts
  Vec3 translation{0.0f, 0.0f, 0.0f};
  Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};  // used as read, never normalised
  Vec3 scale{1.0f, 1.0f, 1.0f};
  PartKind kind = SocketPart{};
  friend bool operator==(const PartDef&, const PartDef&) = default;

  // The text of the part in lists: "name (base)" or the base alone.
  std::string label() const;
};

struct GroundPatch {
  std::string surface;
  std::array<float, 2> center{};       // x, z from the origin
  float yaw = 0.0f;                    // radians about +Y
  std::array<float, 2> half_extent{};  // x, z
  float edge_fade = 0.0f;
  friend bool operator==(const GroundPatch&, const GroundPatch&) = default;
};

struct ScatterArea {
  std::string prop;
  std::array<float, 2> center{};
  float yaw = 0.0f;
  std::array<float, 2> half_extent{};
  float density = 0.0f;
  float height = 0.0f;
  float jitter = 0.0f;
  float stiffness = 0.0f;
  float row_pitch = 0.0f;
  friend bool operator==(const ScatterArea&, const ScatterArea&) = default;
};

struct CompositeDef {
  std::uint32_t version = 1;
  std::string name;
  Vec3 origin{0.0f, 0.0f, 0.0f};
  std::vector<SlotDef> slots;
  std::vector<PaletteDef> palettes;
  std::vector<PartDef> parts;
  friend bool operator==(const CompositeDef&, const CompositeDef&) = default;

  // What the editor starts from: version 1, named "untitled", nothing else.
  static CompositeDef new_document();

  // Slot colours, with the first palette of the given name applied.
  std::map<std::string, Color> slot_colors(const std::optional<std::string>& palette) const;
  // (material, colour) of a model part's tints; empty for other parts.
  std::vector<std::pair<std::string, Color>> part_tints(std::size_t part,
                                                        const std::optional<std::string>& palette) const;
  std::vector<GroundPatch> ground_patches() const;
  std::vector<ScatterArea> scatter_areas() const;
};

// The turn about +Y of a quaternion (x, y, z, w), in f32.
float yaw_of(const Quat& q);

// Reads one document from JSON text (the reading rules of the format).
kelvo::Result<CompositeDef> parse(std::string_view text);
// The whole document as pretty JSON text; fails on a float that is not finite
// (it has no JSON number form and would make the file unreadable).
kelvo::Result<std::string> to_json(const CompositeDef& doc);

// Reads a document through the mount (bundle entry or file on disk).
kelvo::Result<CompositeDef> load(const std::filesystem::path& path);
// Writes a document to disk, creating missing directories, through a
// temporary file renamed over the target so a failed save never destroys the
// previous file.
kelvo::Result<void> save(const std::filesystem::path& path, const CompositeDef& doc);

}  // namespace composite
