// One particle step over an effect instance's ring: the slots of this step's
// newborn particles are filled, every other live particle moves. The random
// numbers and the order of operations match the processor's step
// (engine/src/effects/effect.cpp) so the two can be compared.
layout(local_size_x = 64) in;

struct Particle {
  vec4 position_age;
  vec4 velocity_lifetime;  // lifetime 0: a slot never used
};
layout(std430, binding = 0) buffer Ring { Particle particles[]; };

layout(location = 0) uniform vec3 u_emitter;
layout(location = 1) uniform float u_dt;
layout(location = 2) uniform uint u_capacity;
layout(location = 3) uniform uint u_spawn_first;
layout(location = 4) uniform uint u_spawn_count;
layout(location = 5) uniform uint u_spawn_index;
layout(location = 6) uniform float u_ball_radius;
layout(location = 7) uniform vec3 u_velocity_base;
layout(location = 8) uniform vec3 u_velocity_spread;
layout(location = 9) uniform vec2 u_lifetime;  // min, max
layout(location = 10) uniform vec3 u_acceleration;
layout(location = 11) uniform float u_drag;
// The run of slots that may hold live particles; one invocation each.
layout(location = 12) uniform uint u_active_first;
layout(location = 13) uniform uint u_active_count;

uint pcg_hash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

float particle_random(uint index, uint k) {
  return float(pcg_hash(pcg_hash(index) + k) >> 8u) * (1.0 / 16777216.0);
}

void main() {
  if (gl_GlobalInvocationID.x >= u_active_count) return;
  uint slot = (u_active_first + gl_GlobalInvocationID.x) % u_capacity;
  uint offset = (slot + u_capacity - u_spawn_first) % u_capacity;
  Particle p = particles[slot];
  if (offset < u_spawn_count) {
    uint index = u_spawn_index + offset;
    float cos_theta = 2.0 * particle_random(index, 0u) - 1.0;
    float sin_theta = sqrt(max(0.0, 1.0 - cos_theta * cos_theta));
    float phi = 6.28318530718 * particle_random(index, 1u);
    float radius = u_ball_radius * pow(particle_random(index, 2u), 1.0 / 3.0);
    vec3 position = u_emitter + radius * vec3(sin_theta * cos(phi), cos_theta, sin_theta * sin(phi));
    vec3 d = vec3(particle_random(index, 3u), particle_random(index, 4u), particle_random(index, 5u)) * 2.0 - 1.0;
    vec3 velocity = u_velocity_base + u_velocity_spread * d;
    float lifetime = mix(u_lifetime.x, u_lifetime.y, particle_random(index, 6u));
    particles[slot] = Particle(vec4(position, 0.0), vec4(velocity, lifetime));
    return;
  }
  if (p.position_age.w >= p.velocity_lifetime.w) return;
  vec3 velocity = p.velocity_lifetime.xyz + u_acceleration * u_dt;
  velocity *= exp(-u_drag * u_dt);
  vec3 position = p.position_age.xyz + velocity * u_dt;
  particles[slot] = Particle(vec4(position, p.position_age.w + u_dt), vec4(velocity, p.velocity_lifetime.w));
}
