/*
 * Runs an update on a worker thread and shows its progress to the owner. UpdateJob::start spawns
 * the worker, where job::run fetches the recipe, indexes the installed files, plans, then
 * downloads and installs. Messages travel back through a channel, and pump turns them into phase.
 * The two sides share a cancel flag, and a second flag tells the owner whether the worker still
 * runs. start, pump and reset change the owner's members without a lock, so they must be called
 * from one thread.
 */
#include "kelvo/update/job.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/update/apply.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/update/recipe.hpp"

namespace update {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::update::job");

}  // namespace

// Divides by 1024 until the value fits its unit, with GB as the largest, and prints no decimals:
// 5000000 bytes is 4882.8 KB, then 4.77 MB, shown as "5 MB".
std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double x = static_cast<double>(bytes) / 1024.0;
  std::string_view unit = "KB";
  if (x >= 1024.0) {
    x /= 1024.0;
    unit = "MB";
    if (x >= 1024.0) {
      x /= 1024.0;
      unit = "GB";
    }
  }
  return fmt::format("{:.0f} {}", x, unit);
}

std::string plan_line(const chunk::Plan& plan) {
  return fmt::format("[update] {} file da rifare, {} da scaricare, {} riusati da qui", plan.files_to_rebuild,
                     format_bytes(plan.download_bytes), format_bytes(plan.reuse_bytes));
}

void report_progress(const rt::Sender<JobMsg>& tx, std::uint64_t download_bytes, Stage stage, std::uint64_t done,
                     std::uint64_t total) {
  // A total of zero counts as finished, which avoids dividing by zero when there is nothing to
  // download. The clamp keeps the bar inside its stage if done runs past total.
  float share = 1.0f;
  if (total != 0) share = static_cast<float>(std::min(static_cast<double>(done) / static_cast<double>(total), 1.0));
  job::Progress p;
  if (stage == Stage::Fetching) {
    p.label = download_bytes != 0 ? fmt::format("Downloading {} of {}", format_bytes(done), format_bytes(total))
                                  : std::string("Rebuilding from what you have…");
    // The stages share one bar: checking fills it up to 0.15, fetching goes on from there, and
    // installing takes the last 0.05. Half-way through installing gives 0.5 * 0.05 + 0.95 = 0.975.
    p.fraction = share * FETCHING_SPAN + 0.15f;
  } else {
    p.label = "Installing…";
    p.fraction = share * 0.05f + 0.95f;
  }
  tx.try_send(std::move(p));
}

void CheckingReporter::operator()(std::uint64_t done, std::uint64_t total) {
  float share = total == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(total);
  float fraction = share * 0.15f;
  // Limits the message rate: a report goes out only once the bar has moved by more than 0.005
  // since the last one sent. After a report at 0, 3 of 100 gives 0.0045 and is held back, while 4
  // of 100 gives 0.006 and is sent.
  if (fraction - last_ > 0.005f) {
    auto percent = kelvo::saturating_cast<std::uint32_t>(share * 100.0f);
    tx_.try_send(job::Progress{fmt::format("{} {}%", CHECKING_LABEL, percent), fraction});
    last_ = fraction;
  }
}

namespace job {

namespace {

Result<Recipe> fetch_recipe(const JobConfig& config) {
  if (auto ok = require_https(config.recipe_url, config.allow_loopback_http); !ok)
    return std::unexpected(std::move(ok.error()));
  kelvo::http::Request req;
  req.url = config.recipe_url;
  req.user_agent = std::string(GAME_USER_AGENT);
  req.timeout = config.web_timeout;
  // The reader asks for one byte more after the document, so a body of the
  // limit's length is already refused.
  req.max_body = RECIPE_LIMIT - 1;
  if (config.stop.stop_possible()) req.cancelled = [stop = config.stop] { return stop.stop_requested(); };
  auto reply = kelvo::http::send(req);
  if (!reply) {
    // A body over the limit is reported as an unreadable recipe that names the limit; other
    // transport errors pass through unchanged.
    if (reply.error().code() == std::make_error_code(std::errc::message_size))
      return kelvo::failf("ricetta illeggibile: the response body is larger than request limit: {}", RECIPE_LIMIT);
    return std::unexpected(std::move(reply.error()));
  }
  if (auto e = kelvo::http::status_error(*reply, config.recipe_url)) return std::unexpected(std::move(*e));
  auto recipe = Recipe::parse(reply->body);
  if (!recipe) return kelvo::failf("ricetta illeggibile: {}", recipe.error().message());
  return recipe;
}

}  // namespace

Result<void> run(const JobConfig& config, const rt::Sender<JobMsg>& tx, const std::atomic<bool>& cancel) {
  auto recipe = fetch_recipe(config);
  if (!recipe) return std::unexpected(std::move(recipe.error()));
  // Checked before the installed files are even scanned. A recipe in another format cannot be
  // applied by this build, so the player is sent to the download page.
  if (recipe->recipe_version != RECIPE_FORMAT)
    return kelvo::failf("questa versione del gioco non sa applicare l'aggiornamento: scaricala da {}", download_page());

  const auto& dir = config.install_dir;
  auto files = chunk::scan_files(dir);
  if (!files) return std::unexpected(std::move(files.error()));
  CheckingReporter checking(tx);
  auto index = chunk::index_files(*files, [&](std::uint64_t done, std::uint64_t total) { checking(done, total); });
  if (!index) return std::unexpected(std::move(index.error()));
  // Indexing can take long, so a cancel that arrived meanwhile ends the job here, before planning
  // and downloading. From here on the flag is handed to install_release through the hooks.
  if (cancel.load()) return kelvo::fail("aggiornamento annullato");

  chunk::Plan plan = chunk::plan(*recipe, dir, *index);
  logger->info("{}", plan_line(plan));

  http::ChunkClient client(*recipe, config.chunk_timeout, config.retry_step, config.sleep, config.stop);
  apply::DownloadFn download = [&](std::string_view name) { return http::download_with_retries(client, name); };
  // Moves the label on from checking before the first chunk arrives. With nothing to download, the
  // total is zero and the fetching part of the bar shows as full at once.
  report_progress(tx, plan.download_bytes, Stage::Fetching, 0, plan.download_bytes);

  std::uint64_t downloaded = 0;
  apply::InstallHooks hooks;
  hooks.cancel = &cancel;
  // Receives the length of one download, not a running total, so the sum is kept here.
  hooks.on_downloaded = [&](std::uint64_t len) {
    downloaded += len;
    report_progress(tx, plan.download_bytes, Stage::Fetching, downloaded, plan.download_bytes);
  };
  hooks.on_install = [&](std::size_t i, std::size_t n) { report_progress(tx, 0, Stage::Installing, i, n); };
  auto installed = apply::install_release(*recipe, dir, *index, download, hooks);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // Passing the same count twice makes the share 1, which puts the bar at its end even when the
  // count is zero.
  report_progress(tx, 0, Stage::Installing, *installed, *installed);
  return {};
}

void job_thread(JobConfig config, rt::Sender<JobMsg> tx, std::shared_ptr<std::atomic<bool>> cancel) {
  // The owner's stop also ends the job at its checkpoints.
  std::stop_callback stop_at_checkpoints(config.stop, [cancel] { cancel->store(true); });
  // An exception (memory running out while whole files are read and cut) is
  // the job's failure like any other: it must not end the game it updates.
  std::string failure;
  try {
    auto r = run(config, tx, *cancel);
    if (r) {
      tx.try_send(Done{});
      return;
    }
    failure = r.error().message();
  } catch (const std::bad_alloc&) {
    failure = "memoria insufficiente per l'aggiornamento";
  } catch (const std::exception& e) {
    failure = fmt::format("aggiornamento interrotto: {}", e.what());
  } catch (...) {
    failure = "aggiornamento interrotto";
  }
  tx.try_send(Failed{std::move(failure)});
}

}  // namespace job

// Returns false without touching the phase if a job is still active. Both tests are needed: after
// reset the phase is idle, yet the old worker may still be on its way to its next checkpoint. A
// thread that cannot be started also gives false, but sets the phase to failed.
bool UpdateJob::start(JobConfig config) {
  if (phase.kind == JobPhase::Kind::Running || worker_running()) return false;
  auto [tx, rx] = rt::channel<JobMsg>();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Starts out true, before the thread exists, so the new worker counts as running even if it has
  // not been scheduled yet.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  // Copied now because config is moved into the worker's closure below.
  std::filesystem::path job_dir = config.install_dir;
  // The worker before has ended (worker_running said so): its join is
  // immediate.
  if (worker.joinable()) worker.join();
  try {
    worker = kelvo::spawn_named_jthread(
        "kelvo-updater", [config = std::move(config), tx = std::move(tx), flag, alive](std::stop_token stop) mutable {
          // Cleared as the worker's last act, whatever way the job ends.
          struct Alive {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Alive() { flag->store(false); }
          } guard{alive};
          // The thread's own token replaces the one in the config, so a stop request on the worker
          // reaches the HTTP requests and, through job_thread, the cancel flag.
          config.stop = std::move(stop);
          job::job_thread(std::move(config), std::move(tx), flag);
        });
  } catch (const std::system_error&) {
    phase = JobPhase::failed("impossibile avviare l'aggiornamento");
    return false;
  }
  // The members are replaced only once the thread has started.
  receiver = std::move(rx);
  dir = std::move(job_dir);
  cancel = std::move(flag);
  worker_alive = std::move(alive);
  phase = JobPhase::running(std::string(CHECKING_LABEL), 0.0f);
  return true;
}

bool UpdateJob::pump() {
  if (!receiver) return false;
  bool changed = false;
  // The queue is emptied into a local list first, because handling a final message drops the
  // receiver. If several progress messages are waiting, the last one decides what is shown.
  std::vector<JobMsg> items;
  while (auto item = receiver->try_recv()) items.push_back(std::move(*item));
  if (receiver->is_finished()) {
    receiver.reset();
    changed = true;
  }
  for (JobMsg& m : items) {
    changed = true;
    if (auto* p = std::get_if<job::Progress>(&m)) {
      phase = JobPhase::running(std::move(p->label), p->fraction);
    } else if (std::holds_alternative<job::Done>(m)) {
      logger->info("[update] installato: riavvio");
      phase = JobPhase::done();
      receiver.reset();
      // Drops only the owner's reference; the worker keeps the flag alive through its own.
      cancel.reset();
    } else {
      auto& f = std::get<job::Failed>(m);
      logger->warn("[update] fallito: {}", f.message);
      phase = JobPhase::failed(std::move(f.message));
      receiver.reset();
      cancel.reset();
    }
  }
  return changed;
}

// Asks the worker to stop but does not wait for it. Later messages have no receiver, so an
// abandoned job cannot change the idle phase. The thread stays in worker until a later start joins
// it.
void UpdateJob::reset() {
  if (cancel) {
    cancel->store(true);
    cancel.reset();
  }
  receiver.reset();
  phase = JobPhase::idle();
}

}  // namespace update
