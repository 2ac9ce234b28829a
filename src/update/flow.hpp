#pragma once
// The update flow: whether the running copy can replace itself in place
// (`Install`, decided once), the start-up sweep of an earlier update's
// leftovers, the offer opened once when a newer release is known, the update
// modal's buttons (start or set aside the update job, open the download page)
// and the restart into the new executable once the job is done. The systems
// run as one chain, only in the main menu and the server list:
// job::pump, open_on_startup, handle_actions, restart_when_ready, sync_modal.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "game_state/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/update/install.hpp"
#include "kelvo/update/job.hpp"
#include "update/check.hpp"

namespace game::update {

using ::update::BlockReason;
using ::update::Install;
using ::update::JobPhase;
using ::update::UpdateJob;
using UpdateStatus = ::update::check::UpdateStatus;

// Resource: the update offer's flags.
struct Modal {
  bool open = false;              // the offer is requested on screen
  bool from_multiplayer = false;  // raised by the main menu's Multiplayer action
  bool startup_done = false;      // the automatic opening has happened
  bool operator==(const Modal&) const = default;
};

// Component on every button of the update modal.
enum class Action : std::uint8_t { UpdateNow = 0, Later = 1, BackToMenu = 2, OpenDownloads = 3 };

// Resource: what only the running process knows or does, captured when the
// plugin is built; tests give their own (nothing here ever execs then).
struct Platform {
  // No asset bundle is mounted: a development build.
  bool serves_plain_files = false;
  // The executable path captured at start-up: after the swap the running
  // process's own path names the old file, so this one is restarted.
  std::optional<std::filesystem::path> executable;
  // Plain http to a loopback recipe address is accepted (the development
  // override KELVO_API_URL is set).
  bool allow_loopback_http = false;
  // Starts the new executable (no arguments, the install directory as working
  // directory, standard streams inherited), not waited for.
  std::function<kelvo::Result<void>(const ::update::RestartCommand&)> start_process;
  // Gives an address to the web browser.
  std::function<kelvo::Result<void>(std::string_view url)> open_browser;
  // Adjusts each job's settings before it starts (tests shorten waits).
  std::function<void(::update::JobConfig&)> tune_job;

  // This process: the mount, /proc/self/exe, posix_spawn and xdg-open.
  static Platform from_process();
};

struct UpdatePlugin {
  std::optional<Platform> platform;  // this process's when absent
  void build(engine::App& app);
};

// The chain's run condition: the main menu or the server list.
bool in_menus(engine::Res<engine::State<AppState>> state);

// Start-up: removes an earlier update's leftovers from a ready install.
void sweep_leftovers(engine::Res<Install> install);

namespace job {
// Moves the job's progress and outcome into `UpdateJob` (marked changed only
// when something was applied).
void pump(engine::ResMut<UpdateJob> job);
}  // namespace job

// Opens the offer once per process, when a newer release is first known.
void open_on_startup(engine::Res<UpdateStatus> status, engine::ResMut<Modal> modal);

// The modal's buttons, on the frame they become pressed.
void handle_actions(engine::Query<const engine::ui::Interaction&, const Action&,
                                  engine::Changed<engine::ui::Interaction>> buttons,
                    engine::Res<UpdateStatus> status, engine::Res<Install> install, engine::Res<Platform> platform,
                    engine::ResMut<UpdateJob> job, engine::ResMut<Modal> modal,
                    engine::ResMut<engine::NextState<AppState>> next);

// Once the job is done: starts the new executable and ends the app (at most
// one attempt per process; a failure is logged and the app keeps running).
struct RestartFired {
  bool value = false;
};
void restart_when_ready(engine::Local<RestartFired> fired, engine::Res<UpdateJob> job, engine::Res<Platform> platform,
                        engine::MessageWriter<engine::AppExit> exit);

}  // namespace game::update
