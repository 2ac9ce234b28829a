// The view's screen-space ambient occlusion at this fragment, for the
// ambient term of lit materials: 1 (none) unless the view has it
// (AMBIENT_OCCLUSION). The value was measured on the prepass's surface at
// this pixel; a fragment of another surface (drawn without the prepass in
// front of it, or where a silhouette blurred the depths) takes none. Read
// once for every shaded fragment, so it is kept to the one filtered read,
// placed by a multiply.
#ifdef AMBIENT_OCCLUSION
layout(binding = 6) uniform sampler2D view_ambient_occlusion;
float screen_ambient_occlusion() {
  vec2 s = texture(view_ambient_occlusion, gl_FragCoord.xy * view.viewport_inverse.xy).rg;
  return abs(s.g - gl_FragCoord.z) <= 0.05 * gl_FragCoord.z ? s.r : 1.0;
}
#else
float screen_ambient_occlusion() { return 1.0; }
#endif
