// One particle step over many effect instances' rings at once: each ring
// is a run of slots in one buffer, and each queued step a row of the table.
// In a step the slots of its newborn particles are filled and every other
// live particle moves. The random numbers and the order of operations match
// the processor's step (engine/src/effects/effect.cpp) so the two can be
// compared.
layout(local_size_x = 64) in;

struct Particle {
  vec4 position_age;
  vec4 velocity_lifetime;  // lifetime 0: a slot never used
};
layout(std430, binding = 0) buffer Rings { Particle particles[]; };

struct Step {
  vec4 emitter_dt;
  vec4 velocity_base_radius;
  vec4 velocity_spread_drag;
  vec4 acceleration;
  vec4 lifetime;  // min, max
  uvec4 slots;    // first slot of the ring, capacity, spawn_first, spawn_count
  // spawn_index; the run of slots that may hold live particles (first,
  // count), one invocation each; the step's first work group.
  uvec4 run;
};
layout(std430, binding = 1) readonly buffer Steps { Step steps[]; };

layout(location = 0) uniform uint u_steps;
// Work groups of earlier dispatches of the same table.
layout(location = 1) uniform uint u_group_base;

uint pcg_hash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

float particle_random(uint index, uint k) {
  return float(pcg_hash(pcg_hash(index) + k) >> 8u) * (1.0 / 16777216.0);
}

void main() {
  uint group = u_group_base + gl_WorkGroupID.x;
  // The last step starting at or before this group.
  uint lo = 0u, hi = u_steps;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (steps[mid].run.w <= group) lo = mid; else hi = mid;
  }
  Step s = steps[lo];
  uint i = (group - s.run.w) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
  if (i >= s.run.z) return;
  uint capacity = s.slots.y;
  uint slot = (s.run.y + i) % capacity;
  uint offset = (slot + capacity - s.slots.z) % capacity;
  uint at = s.slots.x + slot;
  float dt = s.emitter_dt.w;
  Particle p = particles[at];
  if (offset < s.slots.w) {
    uint index = s.run.x + offset;
    float cos_theta = 2.0 * particle_random(index, 0u) - 1.0;
    float sin_theta = sqrt(max(0.0, 1.0 - cos_theta * cos_theta));
    float phi = 6.28318530718 * particle_random(index, 1u);
    float radius = s.velocity_base_radius.w * pow(particle_random(index, 2u), 1.0 / 3.0);
    vec3 position = s.emitter_dt.xyz + radius * vec3(sin_theta * cos(phi), cos_theta, sin_theta * sin(phi));
    vec3 d = vec3(particle_random(index, 3u), particle_random(index, 4u), particle_random(index, 5u)) * 2.0 - 1.0;
    vec3 velocity = s.velocity_base_radius.xyz + s.velocity_spread_drag.xyz * d;
    float lifetime = mix(s.lifetime.x, s.lifetime.y, particle_random(index, 6u));
    particles[at] = Particle(vec4(position, 0.0), vec4(velocity, lifetime));
    return;
  }
  if (p.position_age.w >= p.velocity_lifetime.w) return;
  vec3 velocity = p.velocity_lifetime.xyz + s.acceleration.xyz * dt;
  velocity *= exp(-s.velocity_spread_drag.w * dt);
  vec3 position = p.position_age.xyz + velocity * dt;
  particles[at] = Particle(vec4(position, p.position_age.w + dt), vec4(velocity, p.velocity_lifetime.w));
}
