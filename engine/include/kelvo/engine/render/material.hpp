#pragma once
// Materials as the renderer sees them: the standard physically based material,
// extensions of it and stand-alone materials.
//
// Binding numbers of extensions and stand-alone materials are logical ids
// (0-7 and 100-107) in each material's descriptor; the renderer maps them to GL
// binding points and gives shaders the macros BINDING_<id> holding the point:
//
//   layout(std140, binding = BINDING_100) uniform FogUniform { ... } fog;
//   layout(binding = BINDING_104) uniform sampler2D noise;
//
// A texture binding carries the image's own sampler; the logical id after it
// (the "sampler binding") needs no declaration in GLSL.
//
// Materials hold their images by handle, so a material keeps its images alive.
// Shaders are built per material and per frame set-up: a material pays only
// for the textures, alpha handling and lights it has (see `pbr.glsl`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/handle.hpp"

namespace engine::render {

// Identifies a mesh, an image or a material in the renderer's GPU caches: the
// id of the asset in its store.
using AssetKey = std::uint64_t;

struct Image;

enum class AlphaMode : std::uint8_t { Opaque, Mask, Blend, Add };
enum class CullMode : std::uint8_t { Back, Front, None };

// Texture handles left empty mean no texture.
struct StandardMaterial {
  glm::vec4 base_color{1.0f};  // linear RGBA, multiplied by the vertex colour
  Handle<Image> base_color_texture;
  glm::vec4 emissive{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  Handle<Image> emissive_texture;
  float perceptual_roughness = 0.5f;
  float metallic = 0.0f;
  Handle<Image> metallic_roughness_texture;  // G roughness, B metallic
  float reflectance = 0.5f;
  Handle<Image> normal_map_texture;
  Handle<Image> occlusion_texture;  // R, read with UV1
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // Mask
  CullMode cull_mode = CullMode::Back;
  // Lit from both sides, the back face's normal flipped. Culling stays as set.
  bool double_sided = false;
  bool unlit = false;
  bool fog_enabled = true;
  // Pulls the surface towards the camera (positive) in depth units.
  float depth_bias = 0.0f;
};

struct MaterialUniform {
  std::uint32_t binding = 100;  // logical id
  std::vector<std::uint8_t> bytes;  // std140-packed block
};

struct MaterialTexture {
  std::uint32_t binding = 101;  // logical id of the texture view
  Handle<Image> image;
};

struct MaterialShaders {
  std::string vertex = "engine/pbr.vert";
  std::string fragment = "engine/pbr.frag";
  std::vector<std::string> defines;
};

inline constexpr std::size_t kMaxMaterialForms = 8;

enum class MaterialKind : std::uint8_t { Standard, Extension, StandAlone };

struct Material {
  MaterialKind kind = MaterialKind::Standard;
  // The standard material's values; for extensions its settings and textures
  // stay bound; for stand-alone materials only the render settings (alpha mode,
  // culling, depth bias) are read.
  StandardMaterial standard;
  MaterialShaders shaders;
  std::vector<MaterialUniform> uniforms;
  std::vector<MaterialTexture> textures;
  bool casts_shadows = true;
  // Drawn in the normal prepass (with the standard vertex stage) when it is
  // opaque or cut out; off for materials whose own vertex stage moves the
  // vertices. Those still take the camera's motion, but no part in ambient
  // occlusion.
  bool depth_prepass = true;
  // How far a vertex stage of the material's own may move a vertex from where
  // the item's transform puts it, per unit of the transform's longest axis
  // (the standard vertex stage moves none). Unknown, the renderer cannot
  // bound where the item's pixels lie: it draws the item with the distance
  // fog's shaders, though the item may lie wholly nearer than the fog.
  std::optional<float> vertex_reach;
  // Definitions an item's program takes beyond the material's own, where
  // the game knows of the item what its shaders cannot see: bit i of the
  // item's forms (its entity's `MaterialForms` and its mesh's `forms`) adds
  // `forms[i]`, the first kMaxMaterialForms of them. Each must leave out
  // only work that adds nothing to the item's pixels, so the picture stays.
  std::vector<std::string> forms;
  // A definition taken by the program of every item whose pixels all lie
  // nearer the eye than `within` world units, as far as the renderer can
  // bound them (the farthest point of its box and what `vertex_reach` lets
  // its own vertex stage add; an item it cannot bound never takes it): for
  // work that shows only from some distance on.
  struct NearForm {
    float within = 0.0f;
    std::string define;
  };
  std::optional<NearForm> near_form;

  static Material from_standard(const StandardMaterial& s) {
    Material m;
    m.standard = s;
    return m;
  }
};

// GL binding point of a logical id; none for an id outside 0-7 and 100-107.
std::optional<std::uint32_t> gl_binding_point(std::uint32_t logical_id);
// "BINDING_<id> <point>" for every logical id, for shader composition.
std::vector<std::string> binding_defines();

}  // namespace engine::render
