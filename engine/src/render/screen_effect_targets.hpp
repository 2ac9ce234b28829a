#pragma once
// What a view keeps for its screen-space effects between the passes of a
// frame and from one frame to the next: the normal prepass's targets, the
// ambient occlusion's, the motion vectors' and temporal anti-aliasing's
// history. Each is made on first use at the view's size and goes with the
// view's targets.

#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/world.hpp"

namespace engine::render {

struct PrepassTargets {
  glm::ivec2 size{0};  // the ambient occlusion's when it reads them, else the view's
  GlTexture depth;     // reversed, as the scene's
  GlTexture normal;  // view space, encoded as n / 2 + 1 / 2
  GlFramebuffer fbo;
  explicit operator bool() const { return static_cast<bool>(fbo); }
};

struct AmbientOcclusionTargets {
  glm::ivec2 size{0};
  // r: how much ambient light reaches the surface; g: the surface's depth,
  // which a fragment compares with its own to tell whether the value is its.
  GlTexture raw, blurred;
  GlFramebuffer raw_fbo, blurred_fbo;
};

struct TemporalHistory {
  // The resolved pictures of the last frame and of this one, in turn; this
  // frame's is also the view's picture after the resolve.
  GlTexture color[2];
  GlFramebuffer fbo[2];
  int current = 0;       // the last frame's
  bool valid = false;
  std::uint32_t frames = 0;  // blended since the last reset
  // The last frame's projection without its jitter, and what it was of.
  glm::dmat4 clip_from_world{1.0};
  glm::dvec3 forward{0.0};
  std::optional<Entity> camera;
  // Object motion (uv units; 32 or more where nothing moved), and a stencil
  // of a still camera's resolve: bit 0 where an item wrote a motion (the
  // history is reprojected only there and read in place elsewhere), bit 1
  // where the resolve found the picture settled.
  GlTexture motion;
  GlTexture moved;  // stencil
  GlFramebuffer motion_fbo;
};

struct ScreenEffectTargets {
  PrepassTargets prepass;
  AmbientOcclusionTargets occlusion;
  TemporalHistory history;
};

}  // namespace engine::render
