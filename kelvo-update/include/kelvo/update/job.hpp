#pragma once
// The update job: one worker thread ("kelvo-updater") brings an installation
// up to a release from its recipe address, reporting progress and exactly one
// outcome over a channel. `UpdateJob` is the frame side: it starts and owns
// the worker, drains the channel once per frame (`pump`) and sets a job aside
// (`reset`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "kelvo/base/error.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/update/http.hpp"

namespace update {

// "{n} B" below 1,024 bytes, else KB, MB or GB (GB the largest) rounded to a
// whole number: 1,600 gives "2 KB", 1,048,575 gives "1024 KB".
std::string format_bytes(std::uint64_t bytes);

namespace job {

struct Progress {
  std::string label;
  float fraction = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace job

using JobMsg = std::variant<job::Progress, job::Done, job::Failed>;

// The log line of a plan: "[update] 3 file da rifare, 12 MB da scaricare, 2 KB riusati da qui".
std::string plan_line(const chunk::Plan& plan);

enum class Stage { Fetching, Installing };

inline constexpr std::string_view CHECKING_LABEL = "Checking what you already have…";
// 0.95 - 0.15 in single precision: one unit in the last place below 0.8f.
inline constexpr float FETCHING_SPAN = 0.95f - 0.15f;

// One Progress item of the fetching or installing stage: done and total are
// bytes when fetching (the label reads "Downloading {} of {}", or "Rebuilding
// from what you have…" when the plan downloads nothing), files when installing.
void report_progress(const rt::Sender<JobMsg>& tx, std::uint64_t download_bytes, Stage stage, std::uint64_t done,
                     std::uint64_t total);

// The checking stage's reporter: sends an item only when the fraction has
// grown by more than 0.005 since the last one.
class CheckingReporter {
 public:
  explicit CheckingReporter(const rt::Sender<JobMsg>& tx) : tx_(tx) {}
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  const rt::Sender<JobMsg>& tx_;
  float last_ = 0;
};

struct JobConfig {
  std::string recipe_url;
  std::filesystem::path install_dir;
  // Plain http to a loopback host is accepted for the recipe (development
  // override and tests); see require_https.
  bool allow_loopback_http = false;
  std::chrono::milliseconds web_timeout = WEB_TIMEOUT;
  std::chrono::milliseconds chunk_timeout = http::CHUNK_TIMEOUT;
  std::chrono::milliseconds retry_step = http::CHUNK_RETRY_STEP;
  http::Sleep sleep;
  // Asked when the job's owner goes (the game closes): it sets the cancel
  // flag, and the request in flight, which the flag alone would let finish,
  // is abandoned within about a second, so closing the game never waits on a
  // slow download.
  std::stop_token stop;
};

namespace job {
// The job itself; the error's message is the outcome's text.
Result<void> run(const JobConfig& config, const rt::Sender<JobMsg>& tx, const std::atomic<bool>& cancel);
// The worker's body: runs the job and sends Done or Failed.
void job_thread(JobConfig config, rt::Sender<JobMsg> tx, std::shared_ptr<std::atomic<bool>> cancel);
}  // namespace job

// What the update modal shows of the job.
struct JobPhase {
  enum class Kind { Idle, Running, Done, Failed };
  Kind kind = Kind::Idle;
  std::string label;    // Running
  float fraction = 0;   // Running
  std::string message;  // Failed
  static JobPhase idle() { return {}; }
  static JobPhase running(std::string label, float fraction) { return {Kind::Running, std::move(label), fraction, {}}; }
  static JobPhase done() { return {Kind::Done, {}, 0, {}}; }
  static JobPhase failed(std::string message) { return {Kind::Failed, {}, 0, std::move(message)}; }
  friend bool operator==(const JobPhase&, const JobPhase&) = default;
};

// The frame side of the update job. Dropping it stops the worker (as
// JobConfig::stop says) and joins it; a worker in the middle of swapping files
// in finishes that first.
struct UpdateJob {
  std::optional<rt::Receiver<JobMsg>> receiver;
  std::optional<std::filesystem::path> dir;
  JobPhase phase;
  std::shared_ptr<std::atomic<bool>> cancel;
  // Held by the worker and cleared by it as it ends; survives `reset`, so a
  // job set aside keeps later starts out until its worker has really ended.
  std::shared_ptr<std::atomic<bool>> worker_alive;
  // The worker of the job started last, joined when the next one starts.
  std::jthread worker;

  // True while a worker of an earlier start still runs.
  bool worker_running() const { return worker_alive && worker_alive->load(); }

  // Starts a worker unless the phase is Running or an earlier worker is still
  // alive (then nothing happens and false is returned). A thread that cannot
  // start gives Failed {"impossibile avviare l'aggiornamento"}. The config's
  // stop token is replaced by the worker's own.
  bool start(JobConfig config);

  // Takes every item that has arrived and applies them in order; true when an
  // item was applied or the channel was found closed.
  bool pump();

  // Sets the job aside: its cancel flag is set and released, the receiver
  // dropped, the phase Idle; `dir` stays.
  void reset();
};

}  // namespace update
