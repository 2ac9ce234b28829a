// The sun, its shadow cascades, the ambient light and a few point lights.
const int MAX_POINT_LIGHTS = 8;
const int SHADOW_CASCADES = 3;

layout(std140, binding = 1) uniform Lights {
  vec4 sun_direction;      // xyz: unit vector from the surface towards the sun; w: 1 when a sun exists
  vec4 sun_color;          // rgb: colour times illuminance; w: 1 when the sun casts shadows
  vec4 ambient;            // rgb: colour times brightness
  vec4 shadow_params;      // x depth bias, y normal bias (world units per texel), z filter (0 hardware 2x2, 1 multi-tap),
                           // w bits of the cascades that hold casters
  vec4 cascade_far;        // view distances where cascades 0..2 end
  vec4 cascade_texel;      // world units per texel of cascades 0..2
  vec4 cascade_depth_range;// world units covered by depth 0..1 in cascades 0..2
  mat4 cascade_clip_from_world[SHADOW_CASCADES];
  vec4 point_position_range[MAX_POINT_LIGHTS];  // xyz position, w range
  vec4 point_color[MAX_POINT_LIGHTS];           // rgb colour times intensity
  ivec4 point_count;       // x
} lights;

layout(binding = 7) uniform sampler2DArrayShadow shadow_map;
