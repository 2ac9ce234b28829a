/*
 * Measures the running process and its frame times and turns the figures into panel text and an
 * optional log line. The free functions parse, compute and format plain values; the systems fetch
 * their inputs and store the results. sample_process fills ProcStats and keeps its previous
 * reading in ProcSampler, toggle_stats flips StatsOverlay, and update_stats_overlay reads both
 * with the diagnostics and the domain list to rewrite the text. StatsPlugin::build chains these
 * three in that order, after setup_stats_overlay has spawned the panel at startup.
 */
#include "devtools/stats_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

#include "graphics/hardware.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace stats {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::stats");

constexpr std::size_t HISTORY = 120;
// 2 / (N + 1) with N = 120, the usual factor of an exponential average over N samples; it has to
// change together with HISTORY.
constexpr double FRAME_SMOOTHING = 2.0 / 121.0;

// Reads to the end of the stream without asking for a size first, because files under /proc report
// a size of zero. Gives nullopt when the file cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing store, an unknown path and a diagnostic without a value all read as 0.
double latest(const engine::DiagnosticsStore* store, const engine::DiagnosticPath& path) {
  const engine::Diagnostic* d = store ? store->get(path) : nullptr;
  return d ? d->value().value_or(0.0) : 0.0;
}

}  // namespace

// The unit is chosen before rounding, so 999,999 bytes print as "1000 KB" and not "1.0 MB".
std::string fmt_bytes(double b) {
  if (b >= 1e9) return fmt::format("{:.2f} GB", b / 1e9);
  if (b >= 1e6) return fmt::format("{:.1f} MB", b / 1e6);
  if (b >= 1e3) return fmt::format("{:.0f} KB", b / 1e3);
  return fmt::format("{:.0f} B", b);
}

std::uint64_t to_u64(double v) {
  if (!(v > 0.0)) return 0;  // negative and not a number
  // The literal is 2^64, one above the largest result. Converting a double that large to the
  // integer type is undefined, so this test must come before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> statm_resident_pages(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  return resident;
}

std::optional<std::uint64_t> stat_cpu_ticks(std::string_view text) {
  // For "7 (a) b) S 1 ..." the last bracket is the one before " S", so parsing starts at the state
  // whatever the name holds.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream in{std::string(text.substr(close + 1))};
  // From the state (field 3) on; utime and stime are fields 14 and 15.
  std::string field;
  // Skips the eleven fields 3 to 13, which leaves the stream just before utime.
  for (int i = 3; i < 14; ++i)
    if (!(in >> field)) return std::nullopt;
  std::uint64_t utime = 0, stime = 0;
  if (!(in >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

// Example: 50 ticks at 100 per second over 0.5 s is 100% of one processor, and 12.5% of a machine
// with 8.
float cpu_percent(std::uint64_t ticks, double ticks_per_second, double seconds, float cpu_count) {
  const double of_one = static_cast<double>(ticks) / ticks_per_second / seconds * 100.0;
  const double q = of_one / static_cast<double>(cpu_count);
  // No ticks over zero seconds is 0/0. The test comes first because std::min(q, 100.0) would hand
  // a NaN straight back.
  if (std::isnan(q)) return 100.0f;
  return static_cast<float>(std::min(q, 100.0));
}

float cpu_of_one_percent(std::uint64_t ticks, double ticks_per_second, double seconds) {
  const double of_one = static_cast<double>(ticks) / ticks_per_second / seconds * 100.0;
  // Ticks over zero seconds give infinity, which becomes 0 here, while cpu_percent turns the same
  // input into 100.
  if (!std::isfinite(of_one)) return 0.0f;
  return static_cast<float>(std::clamp(of_one, 0.0, 1e9));
}

std::optional<FrameFigures> frame_figures(const engine::DiagnosticsStore* store) {
  const engine::Diagnostic* d = store ? store->get(engine::FrameTimeDiagnosticsPlugin::FRAME_TIME) : nullptr;
  const std::optional<double> mean = d ? d->average() : std::nullopt;
  // Written as !(mean > 0) so that NaN is refused along with zero and negatives; the division
  // below then has a positive, finite divisor. A mean of 16 ms gives 62.5 frames per second.
  if (!mean || !(*mean > 0.0) || !std::isfinite(*mean)) return std::nullopt;
  return FrameFigures{1000.0 / *mean, *mean};
}

std::string stats_text(double fps, double frame_ms, const ProcStats& proc, std::uint64_t entities,
                       const std::vector<DomainRow>& domains) {
  std::string t = fmt::format("FPS {:>5.0f}   frame {:>5.2f} ms\n", fps, frame_ms);
  // Memory is in binary GiB here but in decimal units in the domain table: 2^30 bytes read "1.00
  // GiB" in this line and "1.07 GB" there.
  t += fmt::format("RAM {:>6.2f} GiB   CPU {:>3.0f}% of {} CPUs ({:.0f}% of one)\n",
                   static_cast<double>(proc.ram_bytes) / 1073741824.0, proc.cpu_percent, proc.cpus, proc.cpu_of_one);
  t += fmt::format("entities {:>8}\n", entities);
  if (domains.empty()) return t;
  t += "\n  domain          N        RAM       VRAM\n";
  double ram = 0.0, vram = 0.0;
  for (const DomainRow& d : domains) {
    t += fmt::format("  {:<12} {:>6}  {:>9}  {:>9}\n", d.name, to_u64(d.count), fmt_bytes(d.ram), fmt_bytes(d.vram));
    ram += d.ram;
    vram += d.vram;
  }
  // The totals row sums the two memory columns and leaves the count column blank.
  t += fmt::format("  {:<12} {:>6}  {:>9}  {:>9}\n", "= tracciato", "", fmt_bytes(ram), fmt_bytes(vram));
  return t;
}

std::optional<std::string> fps_log_line(const std::optional<std::string>& env, std::optional<double> fps,
                                        std::optional<double> frame_ms) {
  if (!env || env->empty() || *env == "0" || !fps || !frame_ms) return std::nullopt;
  return fmt::format("[perf] FPS {:.1f}  frame {:.2f} ms", *fps, *frame_ms);
}

// The panel starts Hidden to match StatsOverlay::on being false. The two marker components are how
// update_stats_overlay finds the panel and its text again.
void setup_stats_overlay(engine::Commands commands) {
  namespace ui = engine::ui;
  const engine::Entity panel =
      commands
          .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                          .left = ui::px(8),
                          .top = ui::px(8),
                          .padding = ui::UiRect::all(ui::px(8))},
                 ui::BackgroundColor{ui::Color::srgba(0.0f, 0.0f, 0.0f, 0.55f)}, ui::Pickable::ignore(),
                 engine::Visibility::Hidden, StatsRoot{})
          .id();
  commands
      .spawn(ui::Node{}, ui::Text{}, ui::TextFont{.font_size = 13},
             ui::TextColor{ui::Color::srgba(0.72f, 1.0f, 0.78f, 0.95f)}, StatsText{})
      .set_parent(panel);
}

void fps_to_log(std::optional<engine::Res<engine::DiagnosticsStore>> store) {
  const std::optional<FrameFigures> f = frame_figures(store ? &**store : nullptr);
  if (auto line = fps_log_line(kelvo::env_var("KELVO_FPS_LOG"), f ? std::optional(f->fps) : std::nullopt,
                               f ? std::optional(f->frame_ms) : std::nullopt))
    logger->info("{}", *line);
}

void sample_process(engine::ResMut<ProcSampler> sampler, engine::ResMut<ProcStats> stats,
                    engine::Res<engine::Time> time) {
  // The pid acts only as a switch: without one nothing is sampled, but the files are read from
  // proc_dir, which does not depend on its value.
  if (!sampler.read().pid) return;
  const std::filesystem::path& dir = sampler.read().proc_dir;
  const auto statm = read_file(dir / "statm");
  const auto stat = read_file(dir / "stat");
  const auto pages = statm ? statm_resident_pages(*statm) : std::nullopt;
  const auto ticks = stat ? stat_cpu_ticks(*stat) : std::nullopt;
  if (!pages || !ticks) return;  // the figures stay as they were
  // Asked once and kept for later runs; a result of zero or below is replaced by 4096 bytes and
  // 100 ticks where the values are used.
  static const long page = sysconf(_SC_PAGE_SIZE);
  static const long hz = sysconf(_SC_CLK_TCK);
  ProcSampler& s = *sampler;
  const double now = time->elapsed_secs();
  stats->ram_bytes = *pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
  stats->cpus = static_cast<std::uint32_t>(std::max(s.cpu_count, 1.0f));
  // The first sample only sets a baseline. Later ones need a clock that has moved, or the division
  // is by zero, and ticks that have not dropped, or the unsigned difference wraps. From 1200 to
  // 1240 ticks at 100 per second in 0.5 s is 80% of one processor.
  if (s.last_ticks && s.last_seconds && now > *s.last_seconds && *ticks >= *s.last_ticks) {
    const double per_second = hz > 0 ? static_cast<double>(hz) : 100.0;
    stats->cpu_percent = cpu_percent(*ticks - *s.last_ticks, per_second, now - *s.last_seconds, s.cpu_count);
    stats->cpu_of_one = cpu_of_one_percent(*ticks - *s.last_ticks, per_second, now - *s.last_seconds);
  }
  // Stored even when the percentages were skipped, so the next sample measures from here. A failed
  // read returns earlier and keeps the old baseline, which makes the next interval longer.
  s.last_ticks = ticks;
  s.last_seconds = now;
}

void toggle_stats(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<StatsOverlay> overlay) {
  // Each Stats command flips the flag, so two in one batch cancel out.
  for (const game::ConsoleCommand& c : commands.read())
    if (c.get_if<game::ConsoleCommand::Stats>()) overlay->on = !overlay.read().on;
}

void update_stats_overlay(
    engine::Res<StatsOverlay> overlay, std::optional<engine::Res<engine::DiagnosticsStore>> store,
    engine::Res<DomainList> domains, engine::Res<ProcStats> proc,
    engine::Query<engine::Mut<engine::Visibility>, engine::With<StatsRoot>> roots,
    engine::Query<engine::Mut<engine::ui::Text>, engine::With<StatsText>> texts) {
  const bool on = overlay->on;
  // Set before the early return below, otherwise switching the overlay off would never hide the
  // panel.
  for (engine::Mut<engine::Visibility> v : roots) *v = on ? engine::Visibility::Visible : engine::Visibility::Hidden;
  if (!on) return;
  auto first = texts.begin();
  if (first == texts.end()) return;
  const engine::DiagnosticsStore* s = store ? &**store : nullptr;
  std::vector<DomainRow> rows;
  for (const DomainList::Entry& d : domains->domains)
    rows.push_back({d.name, latest(s, d.paths.count), latest(s, d.paths.ram), latest(s, d.paths.vram)});
  // Before the first frame time the default FrameFigures shows zeros for both figures.
  const FrameFigures frames = frame_figures(s).value_or(FrameFigures{});
  const std::string text = stats_text(frames.fps, frames.frame_ms, *proc,
                                      to_u64(latest(s, engine::EntityCountDiagnosticsPlugin::ENTITY_COUNT)), rows);
  engine::Mut<engine::ui::Text> t = *first;
  t->value = text;
}

void StatsPlugin::build(engine::App& app) {
  // If the frame-time plugin is already there, its own history length and smoothing stay in force.
  if (!app.is_plugin_added<engine::FrameTimeDiagnosticsPlugin>())
    app.add_plugins(engine::FrameTimeDiagnosticsPlugin{.max_history_length = HISTORY, .smoothing_factor = FRAME_SMOOTHING});
  app.add_plugins(engine::EntityCountDiagnosticsPlugin{.max_history_length = HISTORY});
  app.init_resource<StatsOverlay>();
  app.init_resource<ProcStats>();
  // The overlay works before any domain is registered.
  app.init_resource<DomainList>();
  ProcSampler sampler;
  sampler.cpu_count = static_cast<float>(graphics::logical_cpus());
  sampler.pid = static_cast<int>(getpid());
  app.insert_resource(std::move(sampler));
  app.add_message<game::ConsoleCommand>();
  app.add_systems(engine::Startup, engine::system<setup_stats_overlay>());
  app.add_systems(engine::Update, engine::system<fps_to_log>().run_if(engine::on_timer(std::chrono::seconds(2))));
  // The order lets a command take effect on the panel in the same update, with the newest sample.
  // The timer condition sits on sample_process alone, so toggling and redrawing are not held back
  // by it.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<sample_process>().run_if(engine::on_timer(std::chrono::milliseconds(500))),
                                engine::system<toggle_stats>(), engine::system<update_stats_overlay>()));
}

}  // namespace stats
