#pragma once
// What the update domain's tests share: an app with the update plugin on a
// fake platform (restarts and browser openings are recorded, never run), the
// modal's texts and buttons as a player reads them, presses, log capture.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/tests/support.hpp"
#include "update/flow.hpp"
#include "update/modal.hpp"

namespace update_test {

namespace fs = std::filesystem;
using namespace game::update;

// What the fake platform was asked to do.
struct Calls {
  std::vector<::update::RestartCommand> restarts;
  std::vector<std::string> opened;
  std::optional<std::string> restart_error;
  std::optional<std::string> browser_error;
};

inline Platform fake_platform(std::shared_ptr<Calls> calls, std::optional<fs::path> executable,
                              bool plain_files = false) {
  Platform p;
  p.serves_plain_files = plain_files;
  p.executable = std::move(executable);
  p.allow_loopback_http = true;
  p.start_process = [calls](const ::update::RestartCommand& c) -> kelvo::Result<void> {
    calls->restarts.push_back(c);
    if (calls->restart_error) return kelvo::fail(*calls->restart_error);
    return {};
  };
  p.open_browser = [calls](std::string_view url) -> kelvo::Result<void> {
    calls->opened.emplace_back(url);
    if (calls->browser_error) return kelvo::fail(*calls->browser_error);
    return {};
  };
  return p;
}

// The lines a module logger writes while it lives (the flow's logger by default).
struct LogCapture : net_test::LogCapture {
  explicit LogCapture(std::string_view target = "kelvo_game::game::update") : net_test::LogCapture(target) {}
};

// The client's update flow in a headless app, starting in the main menu.
struct FlowApp {
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  engine::App app;

  explicit FlowApp(std::optional<fs::path> executable, bool plain_files = false,
                   game::AppState start = game::AppState::MainMenu) {
    app.init_state(start);
    app.add_plugins(engine::TransformPlugin{}, UpdatePlugin{fake_platform(calls, std::move(executable), plain_files)});
  }

  engine::World& world() { return app.world(); }
  void step() { app.update(std::chrono::milliseconds(16)); }
  void go(game::AppState s) {
    world().resource_mut<engine::NextState<game::AppState>>()->set(s);
    step();
  }
  game::AppState state() { return world().resource<engine::State<game::AppState>>()->current; }
  void set_status(UpdateStatus s) { *world().resource_mut<UpdateStatus>() = std::move(s); }
  const Modal& modal() { return *world().resource<Modal>(); }
  UpdateJob& job() { return *world().resource_mut<UpdateJob>(); }
  const JobPhase& phase() { return world().resource<UpdateJob>()->phase; }

  // Steps frames until `done` holds, with a generous wall-clock bound.
  template <class F>
  bool run_until(F done) {
    return net_test::run_until(app, std::move(done));
  }

  std::vector<engine::Entity> roots() {
    std::vector<engine::Entity> out;
    for (auto [e, marker] : world().query<engine::Entity, const UpdateUi&>()) out.push_back(e);
    return out;
  }

  // Every text of the modal, depth first in child order; buttons' labels in
  // brackets.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (engine::Entity r : roots()) collect(r, false, out);
    return out;
  }

  // Presses the modal's buttons that carry `a` (all of them in one frame).
  void press(Action a) {
    for (engine::Entity e : buttons(a)) *world().get_mut<engine::ui::Interaction>(e) = engine::ui::Interaction::Pressed;
    step();
    for (engine::Entity e : buttons(a))
      *world().get_mut<engine::ui::Interaction>(e) = engine::ui::Interaction::None;
  }

  std::vector<engine::Entity> buttons(Action a) {
    std::vector<engine::Entity> out;
    for (auto [e, action] : world().query<engine::Entity, const Action&>())
      if (action == a) out.push_back(e);
    return out;
  }

 private:
  void collect(engine::Entity e, bool in_button, std::vector<std::string>& out) {
    const bool button = world().has<Action>(e);
    if (const auto* t = world().get<engine::ui::Text>(e)) out.push_back(in_button ? "[" + t->value + "]" : t->value);
    if (const auto* c = world().get<engine::Children>(e))
      for (engine::Entity child : *c) collect(child, in_button || button, out);
  }
};

inline UpdateStatus available(std::string version, std::optional<std::string> recipe) {
  return UpdateStatus{UpdateStatus::Available{std::move(version), std::move(recipe), std::nullopt}};
}

}  // namespace update_test
