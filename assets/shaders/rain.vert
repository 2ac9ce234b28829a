#version 450 core
// Rain: every quad of the volume holds one drop (its four corners at one
// point of a 34-unit cube, told apart by their texture corners), grown here
// into a streak that falls at rain.z units a second, rain.w long, slanted by
// the wind (its direction times the weather's wind factor). The drops are
// fixed in the world and wrapped into the cube about the eye, so the rain
// does not move with the camera. The rain amount (x) decides how many of the
// 2,400 drops fall.
#define VERTEX_STAGE
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_vertex.glsl"
#include "engine/mesh_io.glsl"

layout(std140, binding = BINDING_0) uniform RainParams { vec4 rain; } rain_params;
layout(std140, binding = BINDING_1) uniform RainWind { vec4 wind; } rain_wind;

const float SIDE = 34.0;

float drop_hash(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

void main() {
  vec4 rain = rain_params.rain;
  mat4 model = instance_world_from_local();
  vec3 eye = view.camera_position.xyz;
  vec3 up = normalize(eye);
  float pick = drop_hash(a_position);
  // Drops beyond the rain amount are left out of the picture altogether.
  if (pick >= rain.x) {
    gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
    v_color = vec4(0.0);
    v_uv0 = a_uv0;
    v_world_position = eye;
    return;
  }
  vec3 fall = normalize(-up + rain_wind.wind.xyz * rain.y * 0.9);
  float speed = rain.z * (0.8 + 0.4 * drop_hash(a_position.zxy));
  vec3 centre = (model * vec4(a_position, 1.0)).xyz;
  // World-fixed drops falling through a cube that follows the eye.
  vec3 moved = centre + fall * speed * view.time.x;
  vec3 local = mod(moved - eye + 0.5 * SIDE, SIDE) - 0.5 * SIDE;
  vec3 base = eye + local;
  vec3 to_eye = normalize(eye - base);
  vec3 across = cross(fall, to_eye);
  across = length(across) > 1e-4 ? normalize(across) : normalize(cross(fall, vec3(0.0, 0.0, 1.0)));
  float width = 0.012 + 0.0015 * length(local);
  vec3 world = base + fall * (a_uv0.y - 0.5) * rain.w + across * (a_uv0.x - 0.5) * width;
  v_world_position = world;
  v_uv0 = a_uv0;
  // Fades out towards the cube's faces, so the wrap never shows.
  float edge = 1.0 - smoothstep(0.35 * SIDE, 0.5 * SIDE, max(max(abs(local.x), abs(local.y)), abs(local.z)));
  v_color = vec4(edge, pick, 0.0, 0.0);
  gl_Position = view.clip_from_world * vec4(world, 1.0);
}
