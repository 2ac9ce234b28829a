#pragma once
// The plot rectangle of a ground part as the farm shaders read it.

#include <glm/mat4x4.hpp>

#include "kelvo/core/farm.hpp"
#include "materials/farm.hpp"

namespace composite_editor {

// `affine` is the ground part's world transform. A mirrored part (negative
// determinant) keeps a positive half size and the unmirrored tangent: the
// soil pattern has no handedness. An axis of length zero gives numbers that
// are not finite, which the shader's empty-rectangle test rejects.
materials::FieldRect field_rect_from_affine(const glm::mat4& affine, const farm::FarmSurface& surface,
                                            float edge_fade);

}  // namespace composite_editor
