#version 450 core
// Trees: the model's atlas colour or the impostor card's layer, leaves turned
// by the season of the tree's hemisphere (evergreen foliage, flagged 0.5,
// keeps its green), a wrapped sun light with an ambient term that fades at
// night, a dithered fade between the level-of-detail distances, and the fog
// of war.
// Both stages pass every varying, whatever the program's definitions.
#ifndef VARYING_ALL
#define VARYING_ALL
#endif
#include "engine/view.glsl"
#include "engine/mesh_io.glsl"
#include "engine/distance_fog.glsl"
#include "fog.glsl"

layout(std140, binding = BINDING_1) uniform TreeSun { vec4 sun; } tree_sun;
layout(std140, binding = BINDING_2) uniform TreeLod { vec4 lod; } tree_lod;
layout(std140, binding = BINDING_3) uniform TreeSeason { vec4 season; } tree_season;
layout(binding = BINDING_4) uniform sampler2D tree_atlas;
layout(binding = BINDING_6) uniform sampler2DArray tree_impostor;

layout(location = 0) out vec4 out_color;

void main() {
  vec3 wp = mesh_world_position();
#ifndef TREE_UNFADED
  // The fade first: it needs nothing of the rest, and where it discards a
  // whole block of pixels (every tree beyond the fade's far end) the software
  // rasteriser skips the lookups and the lighting after it. A tree wholly
  // nearer than the fade's start keeps every pixel (TREE_UNFADED): its
  // program has no fade to pay for.
  float dist = distance(view.camera_position.xyz, wp);
  float keep = 1.0 - smoothstep(tree_lod.lod.x, tree_lod.lod.y, dist);
  float dither = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  if (dither > keep) discard;
#endif

  vec4 c = mesh_color();
  vec2 uv = mesh_uv0();
  vec3 base;
  float leaves;
  // A mesh known to be all model (TREE_MODEL) or all card (TREE_CARD) takes
  // only its side: the software rasteriser runs both sides of a branch for
  // every pixel, and a model's program without the card's cut-out may test
  // depth before shading.
#if defined(TREE_MODEL)
  base = texture(tree_atlas, uv).rgb;
  leaves = c.w;
#elif defined(TREE_CARD)
  vec4 card = texture(tree_impostor, vec3(uv, mesh_uv1().x));
  if (card.a < 0.5) discard;
  base = card.rgb;
  leaves = c.y > 0.5 ? 1.0 : 0.5;
#else
  if (c.x > 0.5) {
    base = texture(tree_atlas, uv).rgb;
    leaves = c.w;  // 1 ordinary foliage, 0.5 evergreen, 0 bark
  } else {
    vec4 card = texture(tree_impostor, vec3(uv, mesh_uv1().x));
    if (card.a < 0.5) discard;
    base = card.rgb;
    leaves = c.y > 0.5 ? 1.0 : 0.5;
  }
#endif

  // +1: deep winter where the tree stands, -1: high summer.
  float winter = tree_season.season.x * (wp.y >= 0.0 ? 1.0 : -1.0);
  float turn = smoothstep(0.0, 0.8, winter) * (leaves > 0.75 ? 1.0 : 0.15) * step(0.25, leaves);
  base = mix(base, base * vec3(1.45, 0.78, 0.32), turn);

  vec3 N = normalize(mesh_world_normal());
  // A model's thin parts are lit from the side seen; a card always takes
  // the ground's up, seen from the front or the back.
#if defined(TREE_MODEL)
  if (!gl_FrontFacing) N = -N;
#elif !defined(TREE_CARD)
  if (!gl_FrontFacing && c.x > 0.5) N = -N;
#endif
  vec3 L = normalize(tree_sun.sun.xyz);
  float wrap = clamp((dot(N, L) + 0.4) / 1.4, 0.0, 1.0);
  float height = dot(normalize(wp), L);
  float day = smoothstep(-0.15, 0.2, height);
  // The ambient term fades with the daylight too: by night a forest is as
  // dark as the ground it stands on.
  float ambient = tree_sun.sun.w * 0.6 * mix(0.12, 1.0, smoothstep(-0.3, 0.1, height));
  vec3 lit = base * (ambient + wrap * day * 1.1);
#if defined(MATERIAL_FOG) && defined(DISTANCE_FOG)
  lit = apply_distance_fog(lit, wp);
#endif
  lit = apply_fog_of_war(lit, wp);
  out_color = vec4(lit, 1.0);
}
