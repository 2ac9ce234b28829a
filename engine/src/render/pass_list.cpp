/*
 * Keeps render passes and, for each scope, a run order that respects their before and after
 * labels. Adding or appending marks the order stale, and the next call for either scope sorts both
 * again. Later calls return the cached lists, which hold raw pointers into the owned passes.
 */
#include <algorithm>

#include "kelvo/engine/render/pass.hpp"
#include "renderer_impl.hpp"

namespace engine::render {

// The returned reference survives later growth and append, since each config sits in its own heap
// allocation. Editing labels through it does not itself mark the order stale.
PassConfig& PassList::add(std::string name, std::shared_ptr<RenderPass> pass) {
  auto c = std::make_unique<PassConfig>();
  c->name = std::move(name);
  c->pass = std::move(pass);
  passes_.push_back(std::move(c));
  dirty_ = true;
  return *passes_.back();
}

void PassList::append(PassList&& other) {
  for (auto& p : other.passes_) passes_.push_back(std::move(p));
  other.passes_.clear();
  // Its cached order points at configs that now belong to this list.
  other.dirty_ = true;
  dirty_ = true;
}

const std::vector<PassConfig*>& PassList::ordered(PassScope scope) {
  if (dirty_) {
    dirty_ = false;
    for (PassScope s : {PassScope::View, PassScope::Frame}) {
      std::vector<PassConfig*> nodes;
      for (const auto& p : passes_) {
        if (p->pass && p->pass->scope() == s) nodes.push_back(p.get());
      }
      const std::size_t n = nodes.size();
      auto in = [](const PassConfig& p, const PassLabel& l) {
        return std::find(p.sets.begin(), p.sets.end(), l) != p.sets.end();
      };
      // edge[a][b]: a runs before b.
      std::vector<std::vector<bool>> edge(n, std::vector<bool>(n, false));
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
          if (a == b) continue;
          // A label that no pass in this scope carries adds no edge.
          for (const PassLabel& l : nodes[a]->before_sets) edge[a][b] = edge[a][b] || in(*nodes[b], l);
          for (const PassLabel& l : nodes[b]->after_sets) edge[a][b] = edge[a][b] || in(*nodes[a], l);
        }
      }
      std::vector<int> preds(n, 0);
      for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) preds[b] += edge[a][b] ? 1 : 0;
      }
      // Kahn's algorithm, always taking the earliest added pass that is free.
      std::vector<PassConfig*>& out = ordered_[static_cast<int>(s)];
      out.clear();
      std::vector<bool> placed(n, false);
      // With A, B, C added in turn and C before A, preds start as 1, 0, 0, and the rounds pick B,
      // C, A.
      for (std::size_t round = 0; round < n; ++round) {
        std::size_t pick = n;
        for (std::size_t i = 0; i < n && pick == n; ++i) {
          if (!placed[i] && preds[i] == 0) pick = i;
        }
        // Every pass still unplaced waits on another, so the output stays shorter than n.
        if (pick == n) break;
        placed[pick] = true;
        out.push_back(nodes[pick]);
        for (std::size_t b = 0; b < n; ++b) preds[b] -= edge[pick][b] ? 1 : 0;
      }
      if (out.size() != n) {
        logger->error("render passes: ordering constraints form a cycle; the passes run in the order added");
        out = nodes;
      }
    }
  }
  return ordered_[static_cast<int>(scope)];
}

std::vector<std::string> PassList::ordered_names(PassScope scope) {
  std::vector<std::string> out;
  for (const PassConfig* p : ordered(scope)) out.push_back(p->name);
  return out;
}

}  // namespace engine::render
