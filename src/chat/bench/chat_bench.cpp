// The chat's cost in a game frame, each against a baseline in the same run:
//
// - A frame in the game with ten passive rows painted against the same frame
//   with the card hidden. Painting rewrites every row's colour, the card's
//   visibility and image and the input line each frame, which must cause no
//   layout and no shaping: "paint_ms" is the difference (the target is under
//   0.5 ms), "ratio" the quotient.
// - A rebuild of a 1,000-player social list against the same frame without
//   it: "rebuild_ms" is the difference, "nodes" what the list holds after it.
// - Opening the panel (O) on a 1,000-player list received before, against a
//   frame with it open: "open_ms" is the difference (the target is 8 ms).
// - The server's answer with one of the 1,000 players changed, against a
//   frame with nothing new: "update_ms" is the difference (the target is 1 ms).

#include <benchmark/benchmark.h>

#include <chrono>

#include <fmt/format.h>

#include "chat/plugin.hpp"
#include "game/social_ui.hpp"
#include "input/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/frames_in_turns.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using protocol::ChatChannel;


struct GameFrame {
  engine::App app;

  explicit GameFrame(bool hidden) {
    app.add_plugins(engine::window::WindowPlugin::headless_mode(), engine::HeadlessPlugins{}, engine::ui::UiPlugin{});
    app.insert_resource(engine::ui::UiViewport{{1280.0f, 720.0f}, 1.0f});
    net::Settings settings;
    settings.chat.hidden = hidden;
    app.insert_resource(std::move(settings));
    app.add_plugins(input::InputPlugin{});
    app.init_state(game::AppState::InGame);
    app.init_resource<game::Session>();
    app.insert_resource(camera::OrbitCam{});
    app.add_plugins(chat::ChatPlugin{});
    app.update(16ms);
    // Ten lines of the four channels, one a notice, stamped ahead so they
    // stay fresh (fully shown) for the whole run.
    chat::ChatUi& ui = *app.world().resource_mut<chat::ChatUi>();
    const float now = static_cast<float>(app.world().resource<engine::Time>()->elapsed_secs());
    for (int i = 0; i < 10; ++i) {
      const auto channel = static_cast<ChatChannel>(i % 4);
      ui.push_line({fmt::format("messaggio numero {} sul canale", i), i == 5 ? std::nullopt : std::optional("Ada"),
                    now + 3600.0f, i == 5 ? std::nullopt : std::optional(channel)});
    }
    for (int i = 0; i < 3; ++i) app.update(16ms);
  }
};

void BM_PassiveRowsAgainstTheHiddenCard(benchmark::State& state) {
  kelvo::testing::TempDir dir{"kelvo-chat-bench"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  GameFrame shown(false), hidden(true);
  const auto t = kelvo::testing::frames_in_turns(state, shown.app, hidden.app);
  state.counters["frame_ms"] = t.with_ms;
  state.counters["hidden_ms"] = t.without_ms;
  state.counters["paint_ms"] = t.with_ms - t.without_ms;
  state.counters["ratio"] = t.with_ms / t.without_ms;
}
BENCHMARK(BM_PassiveRowsAgainstTheHiddenCard)->Unit(benchmark::kMillisecond);

std::vector<protocol::SocialEntry> thousand_players() {
  std::vector<protocol::SocialEntry> out;
  for (int i = 0; i < 1000; ++i) {
    protocol::SocialEntry e;
    e.name = fmt::format("Giocatore{}", i);
    e.online = i % 3 == 0;
    e.seen = static_cast<protocol::LastSeen>(i % 7);
    if (i % 2 == 0) e.guild = fmt::format("Gilda {}", i % 40);
    e.population = static_cast<std::uint32_t>(i * 7);
    e.years = i / 100.0;
    for (int v = 0; v < 2; ++v) {
      protocol::VillageEntry village;
      village.name = fmt::format("Colonia {}", v);
      village.position = {1.0, 0.1 * v, 0.0};
      village.capital = v == 0;
      e.villages.push_back(village);
    }
    out.push_back(std::move(e));
  }
  return out;
}

void BM_SocialRebuildOfAThousandPlayers(benchmark::State& state) {
  kelvo::testing::TempDir dir{"kelvo-chat-bench"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  GameFrame frame(false);
  game::SocialUi& social = *frame.app.world().resource_mut<game::SocialUi>();
  social.players = thousand_players();
  social.expanded = 10;
  social.open = true;
  // The same app twice: a frame that rebuilds the panel, then one that does not.
  const auto t = kelvo::testing::frames_in_turns(state, frame.app, frame.app, [&] {
    frame.app.world().resource_mut<game::SocialUi>()->dirty = true;
  });
  state.counters["frame_ms"] = t.with_ms;
  state.counters["steady_ms"] = t.without_ms;
  state.counters["rebuild_ms"] = t.with_ms - t.without_ms;
  state.counters["nodes"] = static_cast<double>(
      frame.app.world().query<engine::Entity, engine::With<engine::ui::Node>>().count());
}
BENCHMARK(BM_SocialRebuildOfAThousandPlayers)->Unit(benchmark::kMillisecond);

// The game frame with a thousand players' rows built once, the panel closed.
struct SocialFrame {
  kelvo::testing::TempDir dir{"kelvo-chat-bench"};
  kelvo::testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
  GameFrame frame{false};
  std::vector<protocol::SocialEntry> players = thousand_players();

  SocialFrame() {
    game::SocialUi& social = ui();
    social.expanded = 10;
    social.replace_players(players);
    frame.app.update(16ms);
  }
  game::SocialUi& ui() { return *frame.app.world().resource_mut<game::SocialUi>(); }
};

void BM_SocialOpenWithAThousandPlayers(benchmark::State& state) {
  SocialFrame f;
  // Each turn the panel is closed untimed, then opened as the O key does
  // (open, rows marked dirty) in the timed frame; the baseline is the next
  // frame, open and still.
  const auto t = kelvo::testing::frames_in_turns(state, f.frame.app, f.frame.app, [&] {
    f.ui().open = false;
    f.frame.app.update(16ms);
    f.ui().open = true;
    f.ui().dirty = true;
  });
  state.counters["frame_ms"] = t.with_ms;
  state.counters["steady_ms"] = t.without_ms;
  state.counters["open_ms"] = t.with_ms - t.without_ms;
}
BENCHMARK(BM_SocialOpenWithAThousandPlayers)->Unit(benchmark::kMillisecond);

void BM_SocialUpdateWithOnePlayerChanged(benchmark::State& state) {
  SocialFrame f;
  f.ui().open = true;
  f.frame.app.update(16ms);
  std::size_t turn = 0;
  // Each turn a new list arrives (copied untimed) in which one player, a
  // different one each time, has one more inhabitant in one more village.
  const auto t = kelvo::testing::frames_in_turns(state, f.frame.app, f.frame.app, [&] {
    protocol::SocialEntry& e = f.players[(turn++ * 37) % f.players.size()];
    e.population += 1;
    e.villages.front().population += 1;
    f.ui().replace_players(f.players);
  });
  state.counters["frame_ms"] = t.with_ms;
  state.counters["steady_ms"] = t.without_ms;
  state.counters["update_ms"] = t.with_ms - t.without_ms;
}
BENCHMARK(BM_SocialUpdateWithOnePlayerChanged)->Unit(benchmark::kMillisecond);

}  // namespace
