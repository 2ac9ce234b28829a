// The camera's screen effects from the world into the frame: their
// companions, the jitter of this frame, the views' settings and the items'
// last transforms that motion vectors are drawn from.

#include "kelvo/engine/render/components.hpp"
#include "plugin_internal.hpp"

namespace engine::render {

// Camera effect components become settings on the views, in an order that matters. Companions are
// inserted where absent, the jitter offset is advanced, and extract_screen_effects then copies the
// values into the views already in the frame. extract_previous_transforms has to follow it,
// because it reads the views' taa and motion_vector_prepass to decide whether to keep any history.
void add_screen_effect_companions(
    Query<Entity, Has<TemporalAntiAliasing>, Has<ScreenSpaceAmbientOcclusion>, Has<TemporalJitter>, Has<MipBias>,
          Has<DepthPrepass>, Has<MotionVectorPrepass>, Has<NormalPrepass>, With<Camera3d>>
        cameras,
    Commands commands) {
  for (auto [e, taa, ssao, jitter, bias, depth, motion, normal] : cameras) {
    // Only absent companions are inserted, so a value already set on the camera survives.
    if (taa && !jitter) commands.entity(e).insert(TemporalJitter{});
    if (taa && !bias) commands.entity(e).insert(MipBias{});
    if (taa && !motion) commands.entity(e).insert(MotionVectorPrepass{});
    if ((taa || ssao) && !depth) commands.entity(e).insert(DepthPrepass{});
    if (ssao && !normal) commands.entity(e).insert(NormalPrepass{});
  }
}

void advance_temporal_jitter(Query<Mut<TemporalJitter>, With<TemporalAntiAliasing>> jitters,
                             Local<std::uint32_t> frame) {
  if (jitters.is_empty()) return;
  // All the cameras share one offset per frame. The counter wraps at the period, and it stands
  // still while no camera uses the effect.
  const glm::vec2 offset = temporal_jitter_offset(*frame);
  *frame = (*frame + 1) % kTemporalJitterPeriod;
  for (auto jitter : jitters) jitter->offset = offset;
}

void extract_screen_effects(ScreenEffectsQuery cameras, Query<Mut<TemporalAntiAliasing>> temporal,
                            ResMut<ExtractedFrame> out) {
  for (ViewDesc& v : out.bypass_change_detection().frame.views) {
    if (!v.camera_entity) continue;
    if (auto taa = temporal.get(*v.camera_entity)) {
      // The view's copy is taken before the reset is cleared, so it still carries the request.
      // Using read() keeps the component from being marked as changed in frames with nothing to
      // clear.
      v.taa = taa->read();
      if (taa->read().reset) (*taa)->reset = false;  // handed over once
    }
    auto effects = cameras.get(*v.camera_entity);
    if (!effects) continue;
    auto [jitter, bias, normal, motion, ssao] = *effects;
    if (jitter) v.jitter = jitter->offset;
    if (bias) v.mip_bias = bias->value;
    v.normal_prepass = normal;
    v.motion_vector_prepass = motion;
    if (ssao) v.ssao = *ssao;
  }
}

void extract_previous_transforms(Query<Entity, const GlobalTransform&, Changed<GlobalTransform>, With<Mesh3d>> moved,
                                 RemovedComponents<GlobalTransform> gone, ResMut<detail::MotionHistory> history,
                                 ResMut<ExtractedFrame> out) {
  Frame& frame = out.bypass_change_detection().frame;
  detail::MotionHistory& h = history.bypass_change_detection();
  frame.moved.clear();
  bool wanted = false;
  for (const ViewDesc& v : frame.views) wanted = wanted || (v.taa && v.motion_vector_prepass);
  if (!wanted) {
    // The history is dropped whole, because transforms not updated for a while would show up as
    // false motion. Once wanted again, it is seeded afresh.
    if (h.active) h = detail::MotionHistory{};
    gone.clear();
    return;
  }
  for (Entity e : gone.read()) {
    h.transforms.erase(e.to_bits());
    h.palettes.erase(e.to_bits());
  }
  // The extraction gives each item its entity's bits as `order`.
  if (!h.active) {
    // From now on only changes are recorded: note where everything stands.
    h.active = true;
    for (const DrawItem& it : frame.items) {
      h.transforms[it.order] = it.world_from_local;
      const std::span<const glm::mat4> now = frame.joints_of(it);
      if (it.skinned()) h.palettes[it.order].assign(now.begin(), now.end());
    }
    // Moved entities need not have an item, for example when hidden. Recording them too gives
    // their next move a starting point.
    for (auto [e, global] : moved) h.transforms[e.to_bits()] = global.matrix;
    return;
  }
  std::unordered_map<std::uint64_t, glm::mat4> before;
  for (auto [e, global] : moved) {
    // try_emplace leaves an existing entry alone, so `at` still holds the last transform: a move
    // from x = 1 to x = 3 puts 1 in `before` and leaves 3 in the history.
    auto [at, fresh] = h.transforms.try_emplace(e.to_bits(), global.matrix);
    if (fresh) continue;  // new: no motion of its own yet
    if (at->second != global.matrix) before.emplace(e.to_bits(), at->second);
    at->second = global.matrix;
  }
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    auto was = before.find(it.order);
    // Rigid items that stood still need no entry. Skinned ones go on regardless, since their
    // joints can move while the entity does not.
    if (was == before.end() && !it.skinned()) continue;
    PreviousTransform p{i, was == before.end() ? it.world_from_local : was->second, 0, 0};
    if (it.skinned()) {
      std::vector<glm::mat4>& palette = h.palettes[it.order];
      // A palette that is new or has another joint count cannot be matched joint by joint, so
      // joint_count stays 0. Otherwise the old matrices go behind the current ones, where they
      // shift no item's range.
      if (palette.size() == it.joint_count) {
        p.joint_first = static_cast<std::uint32_t>(frame.joints.size());
        p.joint_count = static_cast<std::uint32_t>(palette.size());
        frame.joints.insert(frame.joints.end(), palette.begin(), palette.end());
      }
      // Taken only after the insert above, which may reallocate frame.joints and leave an earlier
      // span dangling.
      const std::span<const glm::mat4> now = frame.joints_of(it);
      palette.assign(now.begin(), now.end());
    }
    frame.moved.push_back(p);
  }
}

}  // namespace engine::render
