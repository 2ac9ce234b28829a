// The order of render passes: the engine's own in frame order, and passes of
// plugins placed by the labels they name.

#include <gtest/gtest.h>

#include "kelvo/engine/render/pass.hpp"

namespace engine::render {
namespace {

// Checks how a PassList turns named, labelled passes into a frame order. The stubs differ only in
// their scope, so the tests compare names from ordered_names and leave rendering out. add_core
// fills a list with the engine's chain, and each test then adds or appends further passes and asks
// for the order of one scope.
struct Stub final : RenderPass {
  explicit Stub(PassScope s = PassScope::View) : s_(s) {}
  PassScope scope() const override { return s_; }
  PassScope s_;
};

// A label type of its own, as a plugin would bring: the list takes it in in_set, after and before
// just like CorePass.
enum class Water { Draw };

// The engine's passes as the renderer registers them.
void add_core(PassList& list) {
  list.add("shadows", std::make_shared<Stub>()).in_set(CorePass::Shadows);
  list.add("opaque", std::make_shared<Stub>()).in_set(CorePass::Opaque).after(CorePass::Shadows);
  list.add("transparent", std::make_shared<Stub>()).in_set(CorePass::Transparent).after(CorePass::Opaque);
  list.add("gizmos", std::make_shared<Stub>()).in_set(CorePass::Gizmos).after(CorePass::Transparent);
  list.add("bloom", std::make_shared<Stub>()).in_set(CorePass::Bloom).after(CorePass::Gizmos);
  list.add("tonemap", std::make_shared<Stub>()).in_set(CorePass::Tonemap).after(CorePass::Bloom);
  // The only core pass of Frame scope, so it is missing from the View order, which holds the other
  // six.
  list.add("screenshot", std::make_shared<Stub>(PassScope::Frame)).in_set(CorePass::Screenshot);
}

TEST(RenderPassList, PluginPassesGoWhereTheirLabelsPlaceThem) {
  PassList list;
  add_core(list);
  // Added later than the core passes, in an order unlike the frame's.
  list.add("ui", std::make_shared<Stub>()).after(CorePass::Tonemap);
  // No pass carries Water::Draw yet at this point; the label has to be matched when the order is
  // made, not when the pass is added.
  list.add("foam", std::make_shared<Stub>()).after(Water::Draw).before(CorePass::Transparent);
  list.add("water", std::make_shared<Stub>()).in_set(Water::Draw).after(CorePass::Opaque).before(CorePass::Transparent);
  list.add("sky", std::make_shared<Stub>()).before(CorePass::Opaque);
  list.add("imgui", std::make_shared<Stub>(PassScope::Frame)).before(CorePass::Screenshot);
  EXPECT_EQ(list.ordered_names(PassScope::View),
            (std::vector<std::string>{"shadows", "sky", "opaque", "water", "foam", "transparent", "gizmos", "bloom",
                                      "tonemap", "ui"}));
  EXPECT_EQ(list.ordered_names(PassScope::Frame), (std::vector<std::string>{"imgui", "screenshot"}));
}

TEST(RenderPassList, PassesHandedOverJoinTheOrderAndACycleKeepsTheOrderOfAdding) {
  PassList list;
  add_core(list);
  PassList pending;
  pending.add("outline", std::make_shared<Stub>()).after(CorePass::Opaque).before(CorePass::Transparent);
  // Asking here makes sure that an order worked out before append is not handed out again
  // afterwards.
  EXPECT_EQ(list.ordered_names(PassScope::View).size(), 6u);  // ordered once before the hand-over
  list.append(std::move(pending));
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(list.ordered_names(PassScope::View)[2], "outline");

  PassList cyclic;
  // "a" waits for the Bloom label that "b" carries, and "b" waits for "a" in turn, so no order can
  // satisfy both.
  cyclic.add("a", std::make_shared<Stub>()).in_set(Water::Draw).after(CorePass::Bloom);
  cyclic.add("b", std::make_shared<Stub>()).in_set(CorePass::Bloom).after(Water::Draw);
  cyclic.add("c", std::make_shared<Stub>());
  EXPECT_EQ(cyclic.ordered_names(PassScope::View), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace engine::render
