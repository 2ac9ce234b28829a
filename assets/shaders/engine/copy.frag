#version 450 core
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(binding = 0) uniform sampler2D source;

void main() { out_color = texture(source, v_uv); }
