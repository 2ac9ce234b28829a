// Values passed from the vertex to the fragment stage of mesh materials.
#ifdef VERTEX_STAGE
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec3 v_world_position;
layout(location = 1) VARYING vec3 v_world_normal;
layout(location = 2) VARYING vec2 v_uv0;
layout(location = 3) VARYING vec2 v_uv1;
layout(location = 4) VARYING vec4 v_color;
layout(location = 5) VARYING vec4 v_world_tangent;
layout(location = 6) VARYING float v_view_depth;
#undef VARYING
