#pragma once
// Drawing order and pointer picking over laid-out nodes.
//
// Order: root nodes, and every node with a global z-index, form the top level,
// sorted by z (roots count as z 0 unless they carry one; equal z keep their
// creation order). Each node is drawn before its children, and siblings are
// sorted by their local z-index, keeping child order among equals. A node
// with a global z-index leaves its parent's order and joins the top level
// with its subtree.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/engine/ui/draw.hpp"

namespace engine::ui {

struct StackNode {
  std::vector<std::uint32_t> children;  // indices into the node list, in child order
  std::int32_t z = 0;                   // local z-index among siblings
  std::optional<std::int32_t> global_z;
};

// Indices of the nodes reachable from `roots`, in drawing order (first drawn first).
std::vector<std::uint32_t> stack_order(std::span<const StackNode> nodes, std::span<const std::uint32_t> roots);

struct PickNode {
  Rect rect;          // border box
  Rect clip;          // what the node's ancestors let show
  bool hoverable = true;
  bool blocks = true;  // hides nodes below it from the pointer
};

// Nodes under `point`, topmost first: every hoverable node hit, down to the
// first node that blocks. `stack` is in drawing order; nodes excluded from
// picking (hidden, not displayed) are simply left out of it.
std::vector<std::uint32_t> pick(std::span<const PickNode> stack, glm::vec2 point);

}  // namespace engine::ui
