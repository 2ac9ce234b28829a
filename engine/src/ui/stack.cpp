/*
 * Puts a forest of UI nodes into back-to-front drawing order and finds which of them lie under a
 * point. stack_order sorts the top level by z and then walks each subtree, while pick runs through
 * a stack from its end, so the front node comes first. The indices pick returns are positions in
 * that stack.
 */
#include "kelvo/engine/ui/stack.hpp"

#include <algorithm>

namespace engine::ui {

std::vector<std::uint32_t> stack_order(std::span<const StackNode> nodes, std::span<const std::uint32_t> roots) {
  struct Top {
    std::int32_t z;
    std::uint32_t node;
  };
  std::vector<Top> top;
  for (std::uint32_t r : roots) top.push_back({nodes[r].global_z.value_or(nodes[r].z), r});
  // Global z-indices below the roots join the top level.
  std::vector<std::uint32_t> todo(roots.begin(), roots.end());
  while (!todo.empty()) {
    const std::uint32_t n = todo.back();
    todo.pop_back();
    for (std::uint32_t c : nodes[n].children) {
      if (nodes[c].global_z) top.push_back({*nodes[c].global_z, c});
      todo.push_back(c);
    }
  }
  // The sort must be stable: at equal z, roots keep their given order and nodes with a global z,
  // appended after them, draw on top.
  std::stable_sort(top.begin(), top.end(), [](const Top& a, const Top& b) { return a.z < b.z; });

  std::vector<std::uint32_t> out;
  out.reserve(nodes.size());
  // Depth first, each node before its children.
  auto visit = [&](auto&& self, std::uint32_t n) -> void {
    out.push_back(n);
    const auto& kids = nodes[n].children;
    if (kids.empty()) return;
    std::vector<std::uint32_t> order;
    order.reserve(kids.size());
    for (std::uint32_t c : kids)
      if (!nodes[c].global_z) order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return nodes[a].z < nodes[b].z; });
    for (std::uint32_t c : order) self(self, c);
  };
  for (const Top& t : top) visit(visit, t.node);
  return out;
}

std::vector<std::uint32_t> pick(std::span<const PickNode> stack, glm::vec2 point) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = stack.size(); i-- > 0;) {
    const PickNode& n = stack[i];
    if (!n.rect.contains(point) || !n.clip.contains(point)) continue;
    if (n.hoverable) out.push_back(static_cast<std::uint32_t>(i));
    // A blocking node ends the search even when it is not hoverable itself.
    if (n.blocks) break;
  }
  return out;
}

}  // namespace engine::ui
