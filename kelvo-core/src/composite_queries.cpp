/*
 * Read-only queries that turn a composite definition's parts and slots into colours, tints, flat
 * ground areas and display names. Each call computes its result afresh from the definition and
 * stores nothing back. Tint lookup goes through the slot colour map, while the ground and scatter
 * queries share one placement helper, so both report positions relative to the composite's origin.
 */
#include <cmath>

#include <fmt/format.h>

#include "kelvo/core/composite.hpp"

namespace composite {

float yaw_of(const Quat& q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  return std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (y * y + z * z));
}

// Slot defaults go in first and the chosen palette then overwrites them. An unknown palette name
// leaves the defaults as they are, and an override whose name matches no slot still gets an entry.
std::map<std::string, Color> CompositeDef::slot_colors(const std::optional<std::string>& palette) const {
  std::map<std::string, Color> out;
  for (const SlotDef& s : slots) out.insert_or_assign(s.name, s.color);  // a later slot of one name wins
  if (palette) {
    for (const PaletteDef& p : palettes) {
      if (p.name != *palette) continue;
      for (const auto& [name, color] : p.overrides) out.insert_or_assign(name, color);
      break;  // only the first palette of that name
    }
  }
  return out;
}

std::vector<std::pair<std::string, Color>> CompositeDef::part_tints(std::size_t part,
                                                                    const std::optional<std::string>& palette) const {
  std::vector<std::pair<std::string, Color>> out;
  // An index past the end gives an empty list, as does a part that is not a model.
  if (part >= parts.size()) return out;
  const auto* model = std::get_if<ModelPart>(&parts[part].kind);
  if (!model) return out;
  const auto colors = slot_colors(palette);
  for (const TintDef& t : model->tints) {
    // A slot takes precedence over a direct colour: if its name is not in the map the tint is
    // dropped, even when it also carries a colour.
    if (t.slot) {
      if (auto it = colors.find(*t.slot); it != colors.end()) out.emplace_back(t.material, it->second);
    } else if (t.color) {
      out.emplace_back(t.material, *t.color);
    }
  }
  return out;
}

namespace {

template <class Out>
void place(const CompositeDef& doc, const PartDef& p, Out& o) {
  o.center = {p.translation[0] - doc.origin[0], p.translation[2] - doc.origin[2]};
  o.yaw = yaw_of(p.rotation);
  // The absolute value keeps a mirrored part's extent positive: a scale of -4 gives 2. Extents run
  // along the part's own axes, before the yaw is applied.
  o.half_extent = {std::fabs(p.scale[0] * 0.5f), std::fabs(p.scale[2] * 0.5f)};
}

}  // namespace

std::vector<GroundPatch> CompositeDef::ground_patches() const {
  std::vector<GroundPatch> out;
  for (const PartDef& p : parts) {
    const auto* g = std::get_if<GroundPart>(&p.kind);
    if (!g) continue;
    GroundPatch patch;
    place(*this, p, patch);
    patch.surface = g->surface;
    patch.edge_fade = g->edge_fade;
    out.push_back(std::move(patch));
  }
  return out;
}

std::vector<ScatterArea> CompositeDef::scatter_areas() const {
  std::vector<ScatterArea> out;
  for (const PartDef& p : parts) {
    const auto* s = std::get_if<ScatterPart>(&p.kind);
    if (!s) continue;
    ScatterArea a;
    place(*this, p, a);
    a.prop = s->prop;
    a.density = s->density;
    a.height = s->height;
    a.jitter = s->jitter;
    a.stiffness = s->stiffness;
    a.row_pitch = s->row_pitch;
    out.push_back(std::move(a));
  }
  return out;
}

// The kind gives the base text, and a part with a name puts that in front: a light named Lamp
// reads "Lamp (Light)". A model path "props/crate.glb" shortens to "crate".
std::string PartDef::label() const {
  std::string base = std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ModelPart>) {
          std::string_view m = k.model;
          if (auto slash = m.rfind('/'); slash != std::string_view::npos) m.remove_prefix(slash + 1);
          while (m.ends_with(".glb")) m.remove_suffix(4);
          return std::string(m);
        } else if constexpr (std::is_same_v<K, LightPart>) {
          return "Light";
        } else if constexpr (std::is_same_v<K, EmitterPart>) {
          return "Emitter";
        } else if constexpr (std::is_same_v<K, SocketPart>) {
          return "Socket";
        } else if constexpr (std::is_same_v<K, ColliderPart>) {
          static constexpr const char* NAMES[] = {"Col:Box", "Col:Cyl", "Col:Sph"};
          // The enum value is the index, so the names must follow the order of the shape
          // enumerators, and a new shape needs an entry here.
          return NAMES[static_cast<std::size_t>(k.shape)];
        } else if constexpr (std::is_same_v<K, GroundPart>) {
          return fmt::format("Ground:{}", k.surface);
        } else {
          // Any kind not tested above lands here, so a new kind without a prop member fails to
          // compile until it gets its own branch.
          return fmt::format("Scatter:{}", k.prop);
        }
      },
      kind);
  if (name.empty()) return base;
  return fmt::format("{} ({})", name, base);
}

}  // namespace composite
