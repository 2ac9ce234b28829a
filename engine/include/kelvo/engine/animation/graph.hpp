#pragma once
// Animation graphs: which clips a player can blend, each clip a node with its
// own weight and mask, and which mask groups each animation target belongs to.
//
//   AnimationGraph graph;
//   const AnimationNodeIndex walk = graph.add_clip(walk_clip, 1.0f, graph.root());
//   const AnimationNodeIndex arms = graph.add_clip_with_mask(carry_clip, 1u << 0, 1.0f, graph.root());
//   graph.add_target_to_mask_group(shoulder_id, 0);   // `arms` no longer moves the shoulder
//
// A node whose mask shares a bit with a target's groups leaves that target to
// the other nodes; a target in no group is animated by every node. Group
// membership may change while players use the graph (it is read each frame).

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/engine/animation/clip.hpp"
#include "kelvo/engine/handle.hpp"

namespace engine::animation {

struct AnimationGraphNode {
  Handle<AnimationClip> clip;  // invalid for the root
  float weight = 1.0f;         // multiplies the player's weight of the node
  AnimationMask mask = 0;
  std::optional<AnimationNodeIndex> parent;
};

class AnimationGraph {
 public:
  // A graph holding its root only.
  AnimationGraph();

  AnimationNodeIndex root() const { return 0; }
  // Adds a clip node below `parent` and returns its index.
  AnimationNodeIndex add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent);
  AnimationNodeIndex add_clip_with_mask(Handle<AnimationClip> clip, AnimationMask mask, float weight,
                                        AnimationNodeIndex parent);
  // A graph playing one clip, and the clip's node.
  static std::pair<AnimationGraph, AnimationNodeIndex> from_clip(Handle<AnimationClip> clip);

  const AnimationGraphNode* node(AnimationNodeIndex index) const;
  std::size_t node_count() const { return nodes_.size(); }
  // The node's weight times the weights of its ancestors.
  float path_weight(AnimationNodeIndex index) const;

  // Puts the target into group `group` (0 to 63; others are ignored),
  // keeping its other groups.
  void add_target_to_mask_group(AnimationTargetId target, std::uint32_t group);
  // The target's groups; 0 when it is in none.
  AnimationMask mask_groups(AnimationTargetId target) const;

 private:
  std::vector<AnimationGraphNode> nodes_;
  std::unordered_map<std::uint64_t, AnimationMask> groups_;
};

// On the entity with the `AnimationPlayer`: the graph whose node indices the
// player's animations name.
struct AnimationGraphHandle {
  Handle<AnimationGraph> graph;
};

}  // namespace engine::animation
