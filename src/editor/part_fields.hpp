#pragma once
// The Inspector tab: the composite's origin and every field of the selected
// part, edited in place in the document. Respawns and retints are asked for
// through the document's flags; the scene follows them.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "editor/catalog.hpp"
#include "editor/doc.hpp"
#include "kelvo/core/composite.hpp"

namespace composite_editor {

// The model texture used when a part names none.
inline constexpr const char* DEFAULT_TEXTURE = "PolygonFantasyKingdom_Texture_01_A";

// The mean of every part's stored translation; false (and nothing changed)
// without parts.
bool center_on_parts(composite::CompositeDef& def);

// Whether `part` lies below `ancestor`. The walk up is bounded by the number
// of parts, so a cycle in a loaded file ends it.
bool is_descendant(const std::vector<composite::PartDef>& parts, std::size_t part, std::size_t ancestor);
// The parts offered as parent of `part`: every other one that is not below it.
std::vector<std::size_t> parent_candidates(const std::vector<composite::PartDef>& parts, std::size_t part);

// The rotation as X, Y, Z Euler angles in degrees (R = Rx·Ry·Rz), and back.
std::array<float, 3> euler_xyz_degrees(const composite::Quat& q);
composite::Quat quat_from_euler_xyz_degrees(const std::array<float, 3>& degrees);

void reset_transform(composite::PartDef& part);

// The texture combo's text: the current name, cut to 26 bytes.
std::string texture_caption(const composite::ModelPart& model);

// The whole tab body; `growth` is the scatter previews' growth, which the
// growth slider edits instead of the document.
void draw_inspector(Doc& doc, const TextureList& textures, float& growth);

}  // namespace composite_editor
