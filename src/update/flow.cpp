/*
 * Carries an update from the offer to the restart through shared resources. The job's phase and
 * the Modal flags hold the state: pump brings the phase up to date, the next systems act on it or
 * on button presses, and the drawing system comes last, so a press shows its effect in the same
 * frame. The start-up sweep and the job both depend on the Install value, worked out while the
 * plugin is built. Platform supplies the process and browser calls as functions, which lets a
 * caller replace them.
 */
#include "update/flow.hpp"

#include <string>

#include "hud/theme.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/update/apply.hpp"
#include "kelvo/update/http.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "net/browser.hpp"
#include "update/modal.hpp"

namespace game::update {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::update");

bool is_running(const UpdateJob& job) { return job.phase.kind == JobPhase::Kind::Running; }

// Starts the job for the offered release; false when a condition fails (the
// press is then ignored without a word).
void start_job(const UpdateStatus& status, const Install& install, const Platform& platform, UpdateJob& job) {
  const auto* available = status.available();
  // Checked again at the press, since the action can arrive without its button being on offer; a
  // recipe, a ready install and no running job are all needed.
  if (!available || !available->recipe || !install.is_ready() || is_running(job)) return;
  ::update::JobConfig config;
  config.recipe_url = *available->recipe;
  config.install_dir = install.dir;
  config.allow_loopback_http = platform.allow_loopback_http;
  // Runs last, so it can override the values set above.
  if (platform.tune_job) platform.tune_job(config);
  // Also refused while a worker set aside earlier is still running: two
  // workers must never swap the same files.
  job.start(std::move(config));
}

void set_aside(UpdateJob& job, Modal& modal) {
  // The reset brings the phase back to Idle; closing the flag alone would leave a failure page on
  // screen, as derive_view looks at the job first. startup_done stays set, so the offer does not
  // reopen by itself.
  job.reset();
  modal.open = false;
  modal.from_multiplayer = false;
}

}  // namespace

Platform Platform::from_process() {
  Platform p;
  p.serves_plain_files = !vfs::get().bundle.has_value();
  p.executable = vfs::executable_path();
  p.allow_loopback_http = ::update::check::WebService::from_env().dev_override;
  p.start_process = [](const ::update::RestartCommand& command) -> kelvo::Result<void> {
    auto pid = ::update::start_process(command);
    if (!pid) return std::unexpected(pid.error());
    return {};
  };
  p.open_browser = [](std::string_view url) { return net::browser::open(url); };
  return p;
}

void UpdatePlugin::build(engine::App& app) {
  app.init_resource<UpdateJob>();
  app.init_resource<Modal>();
  app.init_resource<Drawn>();
  app.init_resource<UpdateStatus>();
  hud::init_skins(app);
  Platform p = platform ? std::move(*platform) : Platform::from_process();
  // Uses p before the next line moves it into the resource.
  app.insert_resource(::update::classify_install(p.serves_plain_files, p.executable));
  app.insert_resource(std::move(p));
  app.add_systems(engine::Startup, engine::system<sweep_leftovers>());
  app.add_systems(engine::Update,
                  engine::chain<job::pump, open_on_startup, handle_actions, restart_when_ready, sync_modal>().run_if(
                      engine::Condition(in_menus, "in_menus")));
}

bool in_menus(engine::Res<engine::State<AppState>> state) {
  return state->current == AppState::MainMenu || state->current == AppState::ServerList;
}

void sweep_leftovers(engine::Res<Install> install) {
  // A blocked install can carry an empty directory, which leaves nothing to sweep.
  if (install->is_ready()) ::update::apply::sweep_leftovers(install->dir);
}

namespace job {
void pump(engine::ResMut<UpdateJob> job) {
  if (job.bypass_change_detection().pump()) job.set_changed();
}
}  // namespace job

void open_on_startup(engine::Res<UpdateStatus> status, engine::ResMut<Modal> modal) {
  // While no release is known startup_done stays false, so a late answer can still open the offer.
  if (modal.read().startup_done || !status->available()) return;
  modal->startup_done = true;
  modal->open = true;
  modal->from_multiplayer = false;
}

void handle_actions(engine::Query<const engine::ui::Interaction&, const Action&,
                                  engine::Changed<engine::ui::Interaction>> buttons,
                    engine::Res<UpdateStatus> status, engine::Res<Install> install, engine::Res<Platform> platform,
                    engine::ResMut<UpdateJob> job, engine::ResMut<Modal> modal,
                    engine::ResMut<engine::NextState<AppState>> next) {
  for (auto [interaction, action] : buttons) {
    if (interaction != engine::ui::Interaction::Pressed) continue;
    switch (action) {
      case Action::UpdateNow:
        start_job(*status, *install, *platform, *job);
        break;
      case Action::Later:
        set_aside(*job, *modal);
        break;
      case Action::BackToMenu:
        set_aside(*job, *modal);
        next->set(AppState::MainMenu);
        break;
      case Action::OpenDownloads: {
        // download_page() gives the address without a scheme, the form the modal's notes show; the
        // scheme is added for the browser.
        const std::string url = "https://" + ::update::download_page();
        if (auto opened = platform->open_browser(url); !opened)
          logger->warn("[update] impossibile aprire {}: {}", url, opened.error().message());
        break;
      }
    }
  }
}

void restart_when_ready(engine::Local<RestartFired> fired, engine::Res<UpdateJob> job, engine::Res<Platform> platform,
                        engine::MessageWriter<engine::AppExit> exit) {
  if (fired->value || job->phase.kind != JobPhase::Kind::Done || !job->dir) return;
  // Set before the attempt: the phase stays Done after a failure, and the next frame would
  // otherwise try again.
  fired->value = true;
  kelvo::Result<void> started;
  if (auto command = ::update::restart_command(*job->dir, platform->executable))
    started = platform->start_process(*command);
  else
    started = std::unexpected(command.error());
  if (!started) {
    logger->warn("[update] {} — riavvia il gioco a mano", started.error().message());
    return;
  }
  exit.write(engine::AppExit{0});
}

}  // namespace game::update
