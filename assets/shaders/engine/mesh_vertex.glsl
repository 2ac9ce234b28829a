// Vertex inputs of meshes and the per-instance transform. Missing attributes
// read the constant defaults the renderer sets (white colour, +Y normal).
// Programs built with SKINNED blend up to four joints into the transform.
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv0;
layout(location = 3) in vec2 a_uv1;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_tangent;
layout(location = 6) in vec4 a_joints;
layout(location = 7) in vec4 a_weights;
layout(location = 8) in vec4 i_model0;
layout(location = 9) in vec4 i_model1;
layout(location = 10) in vec4 i_model2;
layout(location = 11) in vec4 i_model3;

#ifdef SKINNED
// The drawn item's joint palette: bind pose to the item's local space.
layout(std430, binding = 0) readonly buffer SkinJoints { mat4 joint_matrices[]; } skin;

// Weights are normalised here, so files whose weights do not sum to one still
// move rigidly with their joints; a vertex of no weight keeps its bind pose.
mat4 skin_local_from_bind() {
  float total = a_weights.x + a_weights.y + a_weights.z + a_weights.w;
  if (!(total > 0.0)) return mat4(1.0);
  vec4 w = a_weights / total;
  uvec4 j = min(uvec4(a_joints), uvec4(uint(skin.joint_matrices.length()) - 1u));
  return w.x * skin.joint_matrices[j.x] + w.y * skin.joint_matrices[j.y] + w.z * skin.joint_matrices[j.z] +
         w.w * skin.joint_matrices[j.w];
}

// Vertex stages that place vertices through this function deform with the
// skin in the SKINNED variant without further changes.
mat4 instance_world_from_local() { return mat4(i_model0, i_model1, i_model2, i_model3) * skin_local_from_bind(); }
#else
mat4 instance_world_from_local() { return mat4(i_model0, i_model1, i_model2, i_model3); }
#endif
