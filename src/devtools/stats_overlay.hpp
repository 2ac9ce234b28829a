#pragma once
// The statistics overlay ("/stats"): a small panel in the window's top-left
// corner with the frame rate and frame time of the last 120 frames, the
// process's resident memory and processor use, the entity count and the
// statistics domains' counts and memory. `KELVO_FPS_LOG` also puts the same
// frame figures in the log every two seconds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/diagnostics.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "stats/domain.hpp"

namespace stats {

// Resource: whether the overlay shows.
struct StatsOverlay {
  bool on = false;
};

// Resource: the process figures of the last sample. The processor use is
// given both ways a reader meets it: of the whole machine (0 to 100), and of
// one logical processor as top shows it (up to 100 times `cpus`).
struct ProcStats {
  std::uint64_t ram_bytes = 0;
  float cpu_percent = 0.0f;
  float cpu_of_one = 0.0f;
  std::uint32_t cpus = 1;
};

// Resource: the process sampler: /proc/self read every half second.
struct ProcSampler {
  std::optional<int> pid;
  float cpu_count = 1.0f;
  // The processor time and the clock of the previous sample.
  std::optional<std::uint64_t> last_ticks;
  std::optional<double> last_seconds;
  std::filesystem::path proc_dir = "/proc/self";
};

// Markers.
struct StatsRoot {};
struct StatsText {};

// Bytes in decimal units: "999 B", "1 KB", "1000 KB", "1.0 MB", "1.00 GB".
std::string fmt_bytes(double bytes);
// A measurement as a count: negative and not-a-number give 0, too large the largest.
std::uint64_t to_u64(double v);

// Resident pages of /proc/<pid>/statm (its second field).
std::optional<std::uint64_t> statm_resident_pages(std::string_view text);
// User plus system time of /proc/<pid>/stat, in clock ticks. The fields are
// counted after the last ')', so a process name with spaces or brackets
// cannot shift them.
std::optional<std::uint64_t> stat_cpu_ticks(std::string_view text);
// Processor use in percent of the whole machine, from the ticks spent over
// `seconds` of wall time: capped at 100, and 100 when it is not a number.
float cpu_percent(std::uint64_t ticks, double ticks_per_second, double seconds, float cpu_count);
// The same in percent of one logical processor, uncapped; 0 when it is not a number.
float cpu_of_one_percent(std::uint64_t ticks, double ticks_per_second, double seconds);

// The frame rate and the frame time as one measurement: the mean frame time
// over the frame-time history (the last 120 frames) and the frames per second
// that it makes, so the two always agree (a smoothed rate and a smoothed time
// do not: a long frame at the start of a game weighs on a mean of times far
// longer than on a mean of rates). None before the first frame time.
struct FrameFigures {
  double fps = 0.0;
  double frame_ms = 0.0;
};
std::optional<FrameFigures> frame_figures(const engine::DiagnosticsStore* store);

struct DomainRow {
  std::string name;
  double count = 0, ram = 0, vram = 0;
};
// The overlay's text; the processor line names what its share is of.
std::string stats_text(double fps, double frame_ms, const ProcStats& proc, std::uint64_t entities,
                       const std::vector<DomainRow>& domains);

// The line of `KELVO_FPS_LOG`; none while the variable is unset, empty or "0".
std::optional<std::string> fps_log_line(const std::optional<std::string>& env, std::optional<double> fps,
                                        std::optional<double> frame_ms);

void setup_stats_overlay(engine::Commands commands);
void fps_to_log(std::optional<engine::Res<engine::DiagnosticsStore>> store);
void sample_process(engine::ResMut<ProcSampler> sampler, engine::ResMut<ProcStats> stats,
                    engine::Res<engine::Time> time);
void toggle_stats(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<StatsOverlay> overlay);
void update_stats_overlay(
    engine::Res<StatsOverlay> overlay, std::optional<engine::Res<engine::DiagnosticsStore>> store,
    engine::Res<DomainList> domains, engine::Res<ProcStats> proc,
    engine::Query<engine::Mut<engine::Visibility>, engine::With<StatsRoot>> roots,
    engine::Query<engine::Mut<engine::ui::Text>, engine::With<StatsText>> texts);

struct StatsPlugin {
  void build(engine::App& app);
};

}  // namespace stats
