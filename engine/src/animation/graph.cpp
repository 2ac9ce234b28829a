/*
 * Stores a tree of weighted clips in one array, where the constructor makes the root and nodes
 * name their parent by a lower index. A node's effective weight is the product up to the root.
 * Mask groups are kept per target, to be compared with a node's mask when blending.
 */
#include "kelvo/engine/animation/graph.hpp"

namespace engine::animation {

AnimationGraph::AnimationGraph() { nodes_.push_back(AnimationGraphNode{}); }

AnimationNodeIndex AnimationGraph::add_clip(Handle<AnimationClip> clip, float weight, AnimationNodeIndex parent) {
  return add_clip_with_mask(std::move(clip), 0, weight, parent);
}

AnimationNodeIndex AnimationGraph::add_clip_with_mask(Handle<AnimationClip> clip, AnimationMask mask, float weight,
                                                      AnimationNodeIndex parent) {
  // The new node's index is the old size. With 3 nodes it is 3, and a requested parent of 7 falls
  // back to the root.
  const auto index = static_cast<AnimationNodeIndex>(nodes_.size());
  // A parent that does not exist yet would make the tree a cycle or a gap.
  const std::optional<AnimationNodeIndex> p = parent < index ? std::optional(parent) : std::optional(root());
  nodes_.push_back(AnimationGraphNode{std::move(clip), weight, mask, p});
  return index;
}

std::pair<AnimationGraph, AnimationNodeIndex> AnimationGraph::from_clip(Handle<AnimationClip> clip) {
  AnimationGraph g;
  const AnimationNodeIndex n = g.add_clip(std::move(clip), 1.0f, g.root());
  return {std::move(g), n};
}

const AnimationGraphNode* AnimationGraph::node(AnimationNodeIndex index) const {
  return index < nodes_.size() ? &nodes_[index] : nullptr;
}

// Includes the node's own weight; an unknown index gives the empty product, 1.
float AnimationGraph::path_weight(AnimationNodeIndex index) const {
  float w = 1.0f;
  // Parents always have lower indices, so the walk ends at the root.
  for (const AnimationGraphNode* n = node(index); n; n = n->parent ? node(*n->parent) : nullptr) w *= n->weight;
  return w;
}

void AnimationGraph::add_target_to_mask_group(AnimationTargetId target, std::uint32_t group) {
  // Shifting a 64-bit value by 64 or more is undefined.
  if (group >= 64) return;
  groups_[target.value] |= AnimationMask{1} << group;
}

AnimationMask AnimationGraph::mask_groups(AnimationTargetId target) const {
  auto it = groups_.find(target.value);
  return it == groups_.end() ? 0 : it->second;
}

}  // namespace engine::animation
