// "/mine" on the hovered vein, and what the "veins" statistics measure.

#include <gtest/gtest.h>

#include "kelvo/testing/log_capture.hpp"
#include "support.hpp"
#include "veins/debug.hpp"

namespace game::veins {
namespace {

using namespace testing;

// Lines typed this frame, written as the console writes them: by a system
// earlier in the frame.
struct Typed {
  int mines = 0;
};
void console(engine::ResMut<Typed> typed, engine::MessageWriter<ConsoleCommand> out) {
  for (; typed->mines > 0; --typed->mines) out.write(ConsoleCommand{ConsoleCommand::Mine{}});
}

struct MineApp {
  engine::App app;
  engine::World& w = app.world();
  rt::Receiver<net::NetCommand> sent;
  MineApp() {
    app.add_message<ConsoleCommand>();
    app.init_resource<HoveredVein>();
    auto [tx, rx] = rt::channel<net::NetCommand>(0);
    auto [etx, erx] = rt::channel<net::NetEvent>(0);
    app.insert_resource(net::NetBridge(std::move(tx), std::move(erx)));
    sent = std::move(rx);
    app.init_resource<Typed>();
    app.add_systems(engine::Update, engine::chain<console, mine_debug>());
  }
  void type(int mines) { w.resource_mut<Typed>()->mines = mines; }
  // The mining requests sent since the last call.
  std::vector<protocol::ClientMsg::MineVein> requests() {
    std::vector<protocol::ClientMsg::MineVein> out;
    while (auto c = sent.try_recv()) {
      const auto* send = std::get_if<net::NetCommand::Send>(&c->v);
      if (!send) continue;
      if (const auto* m = std::get_if<protocol::ClientMsg::MineVein>(&send->msg.msg)) out.push_back(*m);
    }
    return out;
  }
};

TEST(VeinMine, AsksForFortyWorkersOnTheHoveredVein) {
  MineApp m;
  kelvo::testing::LogCapture log("kelvo_game::game::veins");
  m.w.resource_mut<HoveredVein>()->id = VeinId{255};
  m.type(1);
  m.app.update(16ms);
  const auto sent = m.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].vein, 255u);
  EXPECT_EQ(sent[0].workers, 40u);
  EXPECT_EQ(log.count("debug: estrazione 40 dalla vena 0xff"), 1u) << log.text();

  // Two in one frame: one now, the other in the next frame.
  m.type(2);
  m.app.update(16ms);
  EXPECT_EQ(m.requests().size(), 1u);
  m.app.update(16ms);
  EXPECT_EQ(m.requests().size(), 1u);
  m.app.update(16ms);
  EXPECT_TRUE(m.requests().empty());

  // The pointer on the terrain: nothing said, nothing sent.
  m.w.resource_mut<HoveredVein>()->id.reset();
  m.type(1);
  m.app.update(16ms);
  EXPECT_TRUE(m.requests().empty());
  EXPECT_EQ(log.count("debug: estrazione"), 3u) << "the three above only";
}

TEST(VeinStatistics, CountAndBytesOfTheRegistry) {
  VeinRegistry r;
  EXPECT_EQ(registry_bytes(r), 0u);
  for (std::uint64_t i = 0; i < 1000; ++i) r.veins.emplace(VeinId{i}, vein(i, {0, 0, 1}));
  EXPECT_EQ(registry_bytes(r), 48000u);
  r.server_amounts[VeinId{1}] = 3;
  r.depleted.insert(VeinId{2});
  r.spawned.emplace(VeinId{3}, engine::Entity{});
  r.queue(VeinId{4});  // the queue is not counted
  EXPECT_EQ(registry_bytes(r), 48000u + 12 + 8 + 16);

  // Measured into the enabled diagnostics only.
  engine::App app;
  const stats::DomainPaths paths = stats::register_domain(app, "veins");
  app.insert_resource(VeinsDiag{paths});
  app.insert_resource(std::move(r));
  app.world().resource_mut<engine::DiagnosticsStore>()->get_mut(paths.vram)->is_enabled = false;
  app.add_systems(engine::Update, engine::system<measure_veins>());
  app.update(16ms);
  const auto& store = *app.world().resource<engine::DiagnosticsStore>();
  EXPECT_EQ(store.get(paths.count)->value(), 1000.0);
  EXPECT_EQ(store.get(paths.ram)->value(), 48036.0);
  EXPECT_EQ(store.get(paths.vram)->history_len(), 0u);
}

}  // namespace
}  // namespace game::veins
