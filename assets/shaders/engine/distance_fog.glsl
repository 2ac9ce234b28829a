// Distance fog of the camera (not the game's fog of war).
vec3 apply_distance_fog(vec3 color, vec3 world_position) {
  float mode = view.fog_params.w;
  if (mode < 0.5) return color;
  float d = distance(world_position, view.camera_position.xyz);
  float f;
  if (mode < 1.5) {
    f = clamp((d - view.fog_params.x) / max(view.fog_params.y - view.fog_params.x, 1e-4), 0.0, 1.0);
  } else {
    f = 1.0 - exp(-view.fog_params.z * d);
  }
  return mix(color, view.fog_color.rgb, f * view.fog_color.a);
}
