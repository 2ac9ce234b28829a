#version 450 core
#include "engine/view.glsl"
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;

void main() {
  v_color = a_color;
  gl_Position = view.clip_from_world * vec4(a_position, 1.0);
  // A hair towards the camera (reversed Z: larger is nearer): a line drawn
  // on a surface, such as a grid on the ground, would otherwise lose the
  // depth test against it along most of its length.
  gl_Position.z *= 1.001;
}
