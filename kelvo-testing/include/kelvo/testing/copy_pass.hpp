#pragma once
// A plain full-screen pass for benchmarks to count other passes in: the
// view's picture copied as it is (`engine/copy.frag`), `copies` times in a
// row, while `on` is set. Added to a renderer's pass list like any pass,
// usually between `CorePass::Transparent` and `CorePass::Bloom`, where the
// picture is the scene colour.

#include <memory>

#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/renderer.hpp"

namespace kelvo::testing {

class CopyPass final : public engine::render::RenderPass {
 public:
  explicit CopyPass(std::shared_ptr<bool> on, int copies = 1) : on_(std::move(on)), copies_(copies) {}
  kelvo::Result<void> init(engine::render::Renderer& r) override;
  void run(engine::render::ViewContext& view) override;

 private:
  std::shared_ptr<bool> on_;
  int copies_;
  unsigned program_ = 0;
  engine::render::Renderer* renderer_ = nullptr;
};

}  // namespace kelvo::testing
