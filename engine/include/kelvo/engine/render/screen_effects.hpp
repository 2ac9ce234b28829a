#pragma once
// The camera's effects that need more of the scene than its colour: temporal
// anti-aliasing (with the projection's sub-pixel jitter, a texture mip bias
// and motion vectors) and screen-space ambient occlusion (with its normal
// prepass). Each is a component of the camera entity and a field of the view
// the extraction makes of it.
//
//   commands.entity(camera).insert(render::TemporalAntiAliasing{});
//   commands.entity(camera).insert(render::ScreenSpaceAmbientOcclusion{render::AmbientOcclusionQuality::Medium, 0.6f});
//
// Inserting `TemporalAntiAliasing` adds its companions `TemporalJitter`,
// `MipBias`, `DepthPrepass` and `MotionVectorPrepass` when the camera lacks
// them; `ScreenSpaceAmbientOcclusion` adds `DepthPrepass` and
// `NormalPrepass`. Removing an effect leaves its companions: who removes it
// removes them too (another effect may still need one). While temporal
// anti-aliasing is on, FXAA is not drawn.

#include <cstdint>

#include <glm/glm.hpp>

namespace engine::render {

// Blends each frame into a history of the frames before, reprojected by the
// motion of what each pixel shows; the jitter of the projection makes the
// history a supersampled picture. `reset` drops the history once (a camera
// cut): the extraction hands it to the renderer and clears it. A new
// component starts with a reset.
struct TemporalAntiAliasing {
  bool reset = true;
  bool operator==(const TemporalAntiAliasing&) const = default;
};

// This frame's sub-pixel offset of the camera's projection, in pixels (each
// axis within -0.5 and 0.5). Advanced every frame while temporal
// anti-aliasing is on.
struct TemporalJitter {
  glm::vec2 offset{0.0f};
  bool operator==(const TemporalJitter&) const = default;
};

// Added to the level of detail of every texture the view's materials sample:
// below zero the jittered frames keep finer mips, which the history averages.
struct MipBias {
  float value = -1.0f;
  bool operator==(const MipBias&) const = default;
};

// The scene's depth for later passes. The renderer always keeps the depth of
// the scene as a texture (`ViewContext::PostProcess`), so on its own this
// draws nothing more; it marks what temporal anti-aliasing and ambient
// occlusion read.
struct DepthPrepass {
  bool operator==(const DepthPrepass&) const = default;
};

// The view-space normals and depth of the opaque items whose materials take
// part in the prepass, drawn before the opaque pass.
struct NormalPrepass {
  bool operator==(const NormalPrepass&) const = default;
};

// How far each pixel's surface moved on the screen since the last frame:
// the camera's motion for everything drawn opaque, and the items' own motion
// where an item moved or its joints bent (the renderer keeps last frame's
// transforms and joint palettes).
struct MotionVectorPrepass {
  bool operator==(const MotionVectorPrepass&) const = default;
};

enum class AmbientOcclusionQuality : std::uint8_t { Low, Medium, High, Ultra };

// Darkens the ambient light of lit opaque surfaces where nearby geometry hides
// part of the sky above them: creases, inner corners, the foot of a wall.
// `constant_object_thickness`: how deep every object is taken to reach behind
// its visible surface, as a fraction of the occlusion radius; what lies
// further behind does not occlude (a pole in front of a wall leaves no halo
// on it).
struct ScreenSpaceAmbientOcclusion {
  AmbientOcclusionQuality quality = AmbientOcclusionQuality::Medium;
  float constant_object_thickness = 0.25f;
  bool operator==(const ScreenSpaceAmbientOcclusion&) const = default;
};

// The jitter sequence: the Halton (2, 3) points of frame `frame` modulo the
// period, centred on the pixel (pixels, each axis in -0.5..0.5).
inline constexpr std::uint32_t kTemporalJitterPeriod = 8;
glm::vec2 temporal_jitter_offset(std::uint32_t frame);

// Directions sampled per pixel at each level; Low and Medium work at half
// the view's resolution, High and Ultra at the full one.
std::uint32_t ambient_occlusion_samples(AmbientOcclusionQuality quality);
bool ambient_occlusion_half_resolution(AmbientOcclusionQuality quality);

}  // namespace engine::render
