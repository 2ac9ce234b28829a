/*
 * Turns the animations of a parsed glTF document into engine clips and ties the spawned entities
 * to them. Curves and entities meet by name: both sides use the list of node names from the top of
 * a tree down to the node, so renaming or reparenting a node changes what a clip reaches.
 * animation_clip builds the curves, animated_roots finds the trees that need a player, and
 * animation_bindings walks those trees to pair entities with target ids. The two
 * add_animation_targets overloads apply that one result, either to a World at once or through
 * Commands.
 */
#include "kelvo/engine/gltf/animation.hpp"

#include <algorithm>

namespace engine::gltf {

namespace {

constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

// Inverts the child lists into one parent index per node. Nodes without a parent keep kNoParent,
// child indices past the end are skipped, and a child listed by two nodes ends up with the later
// one.
std::vector<std::size_t> parents_of(const GltfDocument& doc) {
  std::vector<std::size_t> parents(doc.nodes.size(), kNoParent);
  for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
    for (std::size_t c : doc.nodes[i].children) {
      if (c < parents.size()) parents[c] = i;
    }
  }
  return parents;
}

// The node must be a valid index, because parents[n] is read unchecked. With 0 the parent of 1 and
// 1 the parent of 2, node 2 collects {2, 1, 0}, and the reversal gives {0, 1, 2}.
std::vector<std::size_t> chain_to_top(const std::vector<std::size_t>& parents, std::size_t node) {
  std::vector<std::size_t> chain;
  // Bounded by the node count: a parsed document is a forest, this guards
  // against documents built by hand.
  for (std::size_t n = node; n != kNoParent && chain.size() <= parents.size(); n = parents[n]) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

animation::Interpolation interpolation(GltfInterpolation i) {
  switch (i) {
    case GltfInterpolation::Step: return animation::Interpolation::Step;
    case GltfInterpolation::CubicSpline: return animation::Interpolation::CubicSpline;
    default: return animation::Interpolation::Linear;
  }
}

animation::AnimatedProperty property(GltfAnimatedProperty p) {
  switch (p) {
    case GltfAnimatedProperty::Rotation: return animation::AnimatedProperty::Rotation;
    case GltfAnimatedProperty::Scale: return animation::AnimatedProperty::Scale;
    default: return animation::AnimatedProperty::Translation;
  }
}

}  // namespace

std::vector<std::string> node_name_path(const GltfDocument& doc, std::size_t node) {
  std::vector<std::string> names;
  if (node >= doc.nodes.size()) return names;
  for (std::size_t n : chain_to_top(parents_of(doc), node)) names.push_back(doc.nodes[n].name);
  return names;
}

animation::AnimationClip animation_clip(const GltfDocument& doc, std::size_t index) {
  animation::AnimationClip clip;
  // An unknown index gives an empty clip rather than an error.
  if (index >= doc.animations.size()) return clip;
  const auto parents = parents_of(doc);
  for (const GltfChannel& ch : doc.animations[index].channels) {
    // Skipped before chain_to_top, which would read the parent list out of range.
    if (ch.node >= doc.nodes.size()) continue;
    std::vector<std::string> names;
    for (std::size_t n : chain_to_top(parents, ch.node)) names.push_back(doc.nodes[n].name);
    animation::VariableCurve curve;
    curve.property = property(ch.property);
    curve.interpolation = interpolation(ch.interpolation);
    curve.times = ch.times;
    curve.values = ch.values;
    clip.add_curve(std::move(names), std::move(curve));
  }
  return clip;
}

std::vector<std::size_t> animated_roots(const GltfDocument& doc) {
  const auto parents = parents_of(doc);
  std::vector<std::size_t> roots;
  auto add = [&](std::size_t node) {
    if (node >= doc.nodes.size()) return;
    const auto chain = chain_to_top(parents, node);
    // Many channels usually share one tree, so the top node is looked up first; a duplicate here
    // would bind the same tree twice.
    if (!chain.empty() && std::find(roots.begin(), roots.end(), chain.front()) == roots.end()) {
      roots.push_back(chain.front());
    }
  };
  for (const auto& a : doc.animations) {
    for (const auto& ch : a.channels) add(ch.node);
  }
  // A skinned model without clips of its own is still driven by clips from
  // other files.
  for (const auto& s : doc.skins) {
    for (std::size_t j : s.joints) add(j);
  }
  // Sorted so that the order of the players does not depend on the order of channels and skins.
  std::sort(roots.begin(), roots.end());
  return roots;
}

namespace {

// The players on the animated roots and the target on every node below them.
struct AnimationBindings {
  std::vector<Entity> players;
  std::vector<std::pair<Entity, animation::AnimationTarget>> targets;
};

AnimationBindings animation_bindings(const GltfDocument& doc, std::span<const Entity> nodes) {
  AnimationBindings out;
  for (std::size_t root : animated_roots(doc)) {
    // Each target has to name its player's entity, so a tree whose top node was not spawned gets
    // no targets at all.
    if (root >= nodes.size() || nodes[root] == PLACEHOLDER) continue;
    const Entity player = nodes[root];
    out.players.push_back(player);
    // Depth first with the name chain of each node.
    struct Item {
      std::size_t node;
      std::vector<std::string> names;
    };
    std::vector<Item> stack{{root, {doc.nodes[root].name}}};
    while (!stack.empty()) {
      Item it = std::move(stack.back());
      stack.pop_back();
      // A node that was not spawned gets no target, yet its children are still visited and its
      // name stays in their paths, as it does in the clip's paths.
      if (it.node < nodes.size() && nodes[it.node] != PLACEHOLDER) {
        out.targets.emplace_back(nodes[it.node],
                                 animation::AnimationTarget{animation::AnimationTargetId::from_names(it.names), player});
      }
      // A path in a forest holds at most one name per node, so a longer one proves a cycle;
      // without this stop the walk would not end.
      if (it.names.size() > doc.nodes.size()) continue;  // not a forest: stop
      for (std::size_t c : doc.nodes[it.node].children) {
        if (c >= doc.nodes.size()) continue;
        std::vector<std::string> names = it.names;
        names.push_back(doc.nodes[c].name);
        stack.push_back({c, std::move(names)});
      }
    }
  }
  return out;
}

}  // namespace

void add_animation_targets(World& world, const GltfDocument& doc, std::span<const Entity> nodes) {
  AnimationBindings b = animation_bindings(doc, nodes);
  for (Entity p : b.players) {
    // A player that is already on the entity stays as it is.
    if (!world.has<animation::AnimationPlayer>(p)) world.insert(p, animation::AnimationPlayer{});
  }
  for (auto& [e, target] : b.targets) world.insert(e, target);
}

void add_animation_targets(Commands& commands, const GltfDocument& doc, std::span<const Entity> nodes) {
  AnimationBindings b = animation_bindings(doc, nodes);
  for (Entity p : b.players) commands.entity(p).insert(animation::AnimationPlayer{});
  for (auto& [e, target] : b.targets) commands.entity(e).insert(target);
}

}  // namespace engine::gltf
