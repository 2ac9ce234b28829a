// Values passed from the vertex to the fragment stage of mesh materials. A
// standard material's program passes only what its variant reads, decided
// here from its definitions; extensions and stand-alone materials, whose own
// stages may read any of them, get every one (VARYING_ALL). The fragment
// stage reads them through the `mesh_*` functions, which give a constant for
// one not passed.
#ifdef VARYING_ALL
#define VARYING_WORLD_POSITION
#define VARYING_NORMAL
#define VARYING_UV0
#define VARYING_UV1
#define VARYING_COLOR
#define VARYING_TANGENT
#define VARYING_VIEW_DEPTH
#else
#if !defined(MATERIAL_UNLIT) || (defined(MATERIAL_FOG) && defined(DISTANCE_FOG))
#define VARYING_WORLD_POSITION
#endif
#ifndef MATERIAL_UNLIT
#define VARYING_NORMAL
#if defined(SUN_SHADOWS)
#define VARYING_VIEW_DEPTH
#endif
#if defined(MATERIAL_NORMAL_MAP)
#define VARYING_TANGENT
#endif
#if defined(MATERIAL_OCCLUSION_TEXTURE)
#define VARYING_UV1
#endif
#endif
#if defined(MATERIAL_BASE_TEXTURE) || defined(MATERIAL_EMISSIVE_TEXTURE) || \
    (!defined(MATERIAL_UNLIT) && (defined(MATERIAL_METALLIC_ROUGHNESS_TEXTURE) || defined(MATERIAL_NORMAL_MAP)))
#define VARYING_UV0
#endif
#ifdef VERTEX_COLORS
#define VARYING_COLOR
#endif
#endif

#ifdef VERTEX_STAGE
#define VARYING out
#else
#define VARYING in
#endif
#ifdef VARYING_WORLD_POSITION
layout(location = 0) VARYING vec3 v_world_position;
#endif
#ifdef VARYING_NORMAL
layout(location = 1) VARYING vec3 v_world_normal;
#endif
#ifdef VARYING_UV0
layout(location = 2) VARYING vec2 v_uv0;
#endif
#ifdef VARYING_UV1
layout(location = 3) VARYING vec2 v_uv1;
#endif
#ifdef VARYING_COLOR
layout(location = 4) VARYING vec4 v_color;
#endif
#ifdef VARYING_TANGENT
layout(location = 5) VARYING vec4 v_world_tangent;
#endif
#ifdef VARYING_VIEW_DEPTH
layout(location = 6) VARYING float v_view_depth;
#endif
#undef VARYING

#ifndef VERTEX_STAGE
vec3 mesh_world_position() {
#ifdef VARYING_WORLD_POSITION
  return v_world_position;
#else
  return vec3(0.0);
#endif
}
vec3 mesh_world_normal() {
#ifdef VARYING_NORMAL
  return v_world_normal;
#else
  return vec3(0.0, 1.0, 0.0);
#endif
}
vec2 mesh_uv0() {
#ifdef VARYING_UV0
  return v_uv0;
#else
  return vec2(0.0);
#endif
}
vec2 mesh_uv1() {
#ifdef VARYING_UV1
  return v_uv1;
#else
  return vec2(0.0);
#endif
}
vec4 mesh_color() {
#ifdef VARYING_COLOR
  return v_color;
#else
  return vec4(1.0);
#endif
}
vec4 mesh_world_tangent() {
#ifdef VARYING_TANGENT
  return v_world_tangent;
#else
  return vec4(0.0);
#endif
}
float mesh_view_depth() {
#ifdef VARYING_VIEW_DEPTH
  return v_view_depth;
#else
  return 0.0;
#endif
}
#endif
