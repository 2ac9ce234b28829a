// Vertex inputs of meshes and the per-instance transform. Missing attributes
// read the constant defaults the renderer sets (white colour, +Y normal).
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

mat4 instance_world_from_local() { return mat4(i_model0, i_model1, i_model2, i_model3); }
