// A particle's colour times the sample of each texture slot that has an
// image, premultiplied for the blend. A slot without one counts as white and
// is not sampled: under a dense cloud every sample is paid per covered pixel.
// The slots with an image come as defines (PARTICLE_SLOT0..3), one program
// per set: a branch on a uniform still runs its sample on a software
// rasteriser.
// The texture coordinates come from the window position through the quad's
// plane, the same for a quad and for the point square around it; the
// square's pixels outside the quad draw nothing.
flat in mat3 v_quad_from_window;
flat in vec4 v_color;

layout(binding = 0) uniform sampler2D u_slot0;
layout(binding = 1) uniform sampler2D u_slot1;
layout(binding = 2) uniform sampler2D u_slot2;
layout(binding = 3) uniform sampler2D u_slot3;

out vec4 o_color;

void main() {
  vec3 q = v_quad_from_window * vec3(gl_FragCoord.xy, 1.0);
  vec2 uv = q.xy / q.z + 0.5;
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) discard;
  vec4 c = v_color;
#ifdef PARTICLE_SLOT0
  c *= texture(u_slot0, uv);
#endif
#ifdef PARTICLE_SLOT1
  c *= texture(u_slot1, uv);
#endif
#ifdef PARTICLE_SLOT2
  c *= texture(u_slot2, uv);
#endif
#ifdef PARTICLE_SLOT3
  c *= texture(u_slot3, uv);
#endif
  o_color = vec4(c.rgb * c.a, c.a);
}
