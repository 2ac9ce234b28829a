#version 450 core
// A rain streak: pale, thin, brighter along its middle and faded at both
// ends, blended over the scene (premultiplied); heavier rain is a little
// more opaque as well as denser.
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"

layout(std140, binding = BINDING_0) uniform RainParams { vec4 rain; } rain_params;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 uv = mesh_uv0();
  float edge = mesh_color().x;
  float across = 1.0 - abs(uv.x * 2.0 - 1.0);
  float along = smoothstep(0.0, 0.3, uv.y) * (1.0 - smoothstep(0.7, 1.0, uv.y));
  float alpha = across * along * edge * (0.22 + 0.2 * rain_params.rain.x);
  out_color = vec4(vec3(0.72, 0.76, 0.82) * alpha, alpha);
}
