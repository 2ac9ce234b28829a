// The registry as the server changes it: the amounts it reports win over the
// generated ones, exhausted veins stay exhausted until a reset, and every
// change forgets the vein's patch so the culling builds it again.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "veins/registry.hpp"

namespace game::veins {
namespace {

using Msg = VeinsMsg;
VeinId id(std::uint64_t v) { return VeinId{v}; }

Msg amounts(std::vector<protocol::VeinAmount> list) { return Msg{Msg::Amounts{std::move(list)}}; }
Msg exhausted(std::vector<std::uint64_t> ids) {
  Msg::Depleted r;
  for (std::uint64_t i : ids) r.ids.push_back(id(i));
  return Msg{r};
}
Msg reset() { return Msg{Msg::Reset{}}; }

::veins::Vein vein(std::uint64_t i, std::uint32_t amount) {
  return ::veins::Vein{.id = i, .kind = VeinKind::Iron, .pos = {0, 0, 1}, .amount = amount, .size = 6};
}

// Each row gets a fresh app whose registry starts in the same state. All its messages are sent
// before one update, so apply_vein_messages handles them in a single run, and the results are then
// read back from the world's registry.
TEST(VeinRegistry, ServerMessagesAsOneTable) {
  // Vein 1 has no patch, vein 2 a patch in the scene, vein 3 waits in the
  // queue; 99 was never generated.
  struct Case {
    const char* what;
    // When false, the update runs while the registry has no vein records at all, so what the
    // messages said has to be held apart from those records and show up once they are inserted.
    bool generated_first;  // else the veins arrive after the messages
    std::vector<Msg> messages;
    // Only the ids listed here are looked up, whereas depleted, spawned and queue are compared
    // whole, so an unexpected extra entry in one of those fails the row.
    std::map<std::uint64_t, std::uint32_t> lookup;
    std::set<std::uint64_t> depleted;
    std::set<std::uint64_t> spawned;  // vein 2's patch alive exactly when 2 is listed
    std::vector<std::uint64_t> queue;
  };
  // Take the row with a reset followed by a snapshot: vein 1 is exhausted and vein 3 gets amount
  // 9, then the reset drops both facts. The last message exhausts vein 3 again, so vein 1 shows
  // its generated 500, vein 3 its generated 800, and only 3 is depleted. Vein 3 has also left the
  // queue, because it was changed.
  const Case cases[] = {
      {"nothing said: generated amounts, 0 for the unknown", true, {}, {{1, 500}, {2, 800}, {99, 0}}, {}, {2}, {3}},
      {"a server amount for a vein the client lacks", true, {amounts({{99, 70}})}, {{99, 70}}, {}, {2}, {3}},
      {"amount 0 after an amount: exhausted, the amount kept", true, {amounts({{1, 300}}), amounts({{1, 0}})},
       {{1, 300}}, {1}, {2}, {3}},
      {"then exhausted: the amount goes, the generated one shows", true,
       {amounts({{1, 300}}), amounts({{1, 0}}), exhausted({1})}, {{1, 500}}, {1}, {2}, {3}},
      {"one id twice in a list: the later amount", true, {amounts({{1, 10}, {1, 20}})}, {{1, 20}}, {}, {2}, {3}},
      {"an amount for an exhausted vein leaves it exhausted", true, {exhausted({1}), amounts({{1, 40}})}, {{1, 40}},
       {1}, {2}, {3}},
      {"reset, then the snapshot: only what is reported again", true,
       {exhausted({1}), amounts({{3, 9}}), reset(), exhausted({3})}, {{1, 500}, {3, 800}}, {3}, {2}, {}},
      {"a reset alone keeps the patches and the queue", true, {reset()}, {{2, 800}}, {}, {2}, {3}},
      {"a change of a queued vein takes it out of the queue", true, {amounts({{3, 100}})}, {{3, 100}}, {}, {2}, {}},
      {"a change of a spawned vein despawns its patch", true, {amounts({{2, 100}})}, {{2, 100}}, {}, {}, {3}},
      {"an exhausted spawned vein loses its patch", true, {exhausted({2})}, {{2, 800}}, {2}, {}, {3}},
      {"a vein without a patch: only the amount", true, {amounts({{1, 100}})}, {{1, 100}}, {}, {2}, {3}},
      {"messages before the generated veins apply once they exist", false, {amounts({{1, 300}}), exhausted({2})},
       {{1, 300}, {2, 800}}, {2}, {}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::App app;
    engine::World& w = app.world();
    app.add_message<VeinsMsg>();
    app.add_systems(engine::Update, engine::system<apply_vein_messages>());
    VeinRegistry reg;
    const engine::Entity patch = w.spawn(engine::Transform{});
    const engine::Entity rock = w.spawn(engine::Transform{});
    // Only the patch is entered in the registry. The rock hangs from it as a child, so its fate
    // shows whether despawning takes the children along.
    w.set_parent(rock, patch);
    reg.spawned.emplace(id(2), patch);
    reg.queue(id(3));
    if (c.generated_first) {
      for (auto v : {vein(1, 500), vein(2, 800), vein(3, 800)}) reg.veins.emplace(id(v.id), v);
    }
    app.insert_resource(std::move(reg));
    for (const Msg& m : c.messages) w.send(m);
    app.update(std::chrono::milliseconds(16));
    // The registry was moved into the world above, so from here on it is reached through the
    // resource and no longer through reg.
    VeinRegistry& r = *w.resource_mut<VeinRegistry>();
    if (!c.generated_first) {
      for (auto v : {vein(1, 500), vein(2, 800), vein(3, 800)}) r.veins.emplace(id(v.id), v);
    }
    for (const auto& [i, amount] : c.lookup) EXPECT_EQ(r.lookup(id(i)), amount) << "lookup " << i;
    // Ordered sets make these two comparisons independent of iteration order; the queue below
    // stays a vector because its order is compared too.
    std::set<std::uint64_t> depleted, spawned;
    for (VeinId v : r.depleted) depleted.insert(v.value);
    for (const auto& [v, e] : r.spawned) spawned.insert(v.value);
    EXPECT_EQ(depleted, c.depleted);
    EXPECT_EQ(spawned, c.spawned);
    std::vector<std::uint64_t> queue;
    for (VeinId v : r.spawn_queue) queue.push_back(v.value);
    EXPECT_EQ(queue, c.queue);
    // The queue is kept in two containers, and taking a vein out must shrink both: a leftover in
    // either one makes the sizes differ.
    EXPECT_EQ(r.queued.size(), r.spawn_queue.size());
    // The patch goes with its rocks.
    EXPECT_EQ(w.is_alive(patch), c.spawned.contains(2));
    EXPECT_EQ(w.is_alive(rock), c.spawned.contains(2));
    // An amount for id 99 must not create a fourth record.
    EXPECT_EQ(r.veins.size(), 3u) << "the generated veins never change";
  }
}

}  // namespace
}  // namespace game::veins
