// The standard material's block and textures. Logical bindings of extensions
// and stand-alone materials use BINDING_<id>, defined by the renderer.
layout(std140, binding = 2) uniform StandardMaterial {
  vec4 base_color;
  vec4 emissive;       // rgb linear
  vec4 params;         // x perceptual roughness, y metallic, z reflectance, w alpha cut-off
  uvec4 flags;         // x texture bits, y alpha mode, z unlit, w fog enabled
} material;

const uint TEX_BASE = 1u;
const uint TEX_EMISSIVE = 2u;
const uint TEX_METALLIC_ROUGHNESS = 4u;
const uint TEX_NORMAL = 8u;
const uint TEX_OCCLUSION = 16u;

const uint ALPHA_OPAQUE = 0u;
const uint ALPHA_MASK = 1u;
const uint ALPHA_BLEND = 2u;
const uint ALPHA_ADD = 3u;

layout(binding = 0) uniform sampler2D base_color_texture;
layout(binding = 1) uniform sampler2D emissive_texture;
layout(binding = 2) uniform sampler2D metallic_roughness_texture;
layout(binding = 3) uniform sampler2D normal_map_texture;
layout(binding = 4) uniform sampler2D occlusion_texture;
