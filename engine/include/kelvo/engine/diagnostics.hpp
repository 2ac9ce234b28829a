#pragma once
// Named measurements with a bounded history: frame time, and whatever a
// feature reports to the statistics overlay ("domain/units/count", …).
//
//   app.add_plugins(DiagnosticsPlugin{}, FrameTimeDiagnosticsPlugin{});
//   store.add(Diagnostic(path).with_suffix(" B"));
//   void measure(Diagnostics diagnostics) {
//     diagnostics.add_measurement(path, [&] { return estimate_bytes(); });
//   }
//
// Systems write through the `Diagnostics` parameter; its measurements reach
// the store when the system's deferred work is applied, and a measurement for
// a path that is missing or disabled is never computed.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/system.hpp"

namespace engine {

// 64-bit FNV-1a of the path's bytes; the store keys its entries by it.
constexpr std::uint64_t fnv1a_64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

class DiagnosticPath {
 public:
  DiagnosticPath() = default;
  explicit DiagnosticPath(std::string path) : path_(std::move(path)), hash_(fnv1a_64(path_)) {}
  const std::string& as_str() const { return path_; }
  std::uint64_t hash() const { return hash_; }
  bool operator==(const DiagnosticPath& o) const { return hash_ == o.hash_ && path_ == o.path_; }
  bool operator<(const DiagnosticPath& o) const { return path_ < o.path_; }

 private:
  std::string path_;
  std::uint64_t hash_ = fnv1a_64("");
};

struct DiagnosticMeasurement {
  std::chrono::steady_clock::time_point time;
  double value = 0.0;
};

class Diagnostic {
 public:
  static constexpr std::size_t DEFAULT_MAX_HISTORY_LENGTH = 120;
  // The smoothed value moves this share of the way to each new measurement.
  static constexpr double DEFAULT_SMOOTHING_FACTOR = 2.0 / 21.0;

  explicit Diagnostic(DiagnosticPath path) : path_(std::move(path)) {}
  Diagnostic with_max_history_length(std::size_t n) &&;
  Diagnostic with_suffix(std::string suffix) && {
    suffix_ = std::move(suffix);
    return std::move(*this);
  }
  Diagnostic with_smoothing_factor(double f) && {
    smoothing_factor_ = f;
    return std::move(*this);
  }

  // NaN measurements are stored but left out of the average and the smoothed
  // value, so one bad reading does not blank the overlay for a whole history.
  void add_measurement(DiagnosticMeasurement m);
  void clear_history();

  const DiagnosticPath& path() const { return path_; }
  const std::string& suffix() const { return suffix_; }
  bool is_enabled = true;

  std::optional<double> value() const;
  std::optional<double> average() const;
  std::optional<double> smoothed() const { return ema_; }
  std::size_t history_len() const { return history_.size(); }
  std::size_t max_history_length() const { return max_history_; }
  // Time between the oldest and the newest measurement.
  std::optional<std::chrono::duration<double>> duration() const;
  const std::deque<DiagnosticMeasurement>& measurements() const { return history_; }

 private:
  void trim();

  DiagnosticPath path_;
  std::string suffix_;
  std::size_t max_history_ = DEFAULT_MAX_HISTORY_LENGTH;
  double smoothing_factor_ = DEFAULT_SMOOTHING_FACTOR;
  std::deque<DiagnosticMeasurement> history_;
  double sum_ = 0.0;          // of the finite values in `history_`
  std::size_t finite_ = 0;    // how many of them
  std::optional<double> ema_;
};

// Resource: every registered diagnostic, by path.
class DiagnosticsStore {
 public:
  // Adds or replaces the diagnostic of that path.
  void add(Diagnostic d);
  Diagnostic* get_mut(const DiagnosticPath& path);
  const Diagnostic* get(const DiagnosticPath& path) const;
  // The newest measurement of an enabled diagnostic.
  std::optional<DiagnosticMeasurement> get_measurement(const DiagnosticPath& path) const;
  bool empty() const { return by_hash_.empty(); }
  std::size_t size() const { return by_hash_.size(); }
  // In path order.
  std::vector<const Diagnostic*> iter() const;

 private:
  std::multimap<std::uint64_t, Diagnostic> by_hash_;
};

// System parameter: measurements buffered during the system and stored when
// its deferred work is applied.
class Diagnostics {
 public:
  struct Pending {
    DiagnosticPath path;
    DiagnosticMeasurement measurement;
  };
  Diagnostics(const DiagnosticsStore* store, std::vector<Pending>* queue) : store_(store), queue_(queue) {}
  // `value` runs only when the path is registered and enabled.
  void add_measurement(const DiagnosticPath& path, const std::function<double()>& value);

 private:
  const DiagnosticsStore* store_;
  std::vector<Pending>* queue_;
};

template <>
struct SystemParam<Diagnostics> {
  struct State {
    std::unique_ptr<std::vector<Diagnostics::Pending>> queue = std::make_unique<std::vector<Diagnostics::Pending>>();
  };
  static State init(World&) { return {}; }
  // Without a store the system still runs; its measurements go nowhere.
  static std::string_view missing(World&, State&) { return {}; }
  static Diagnostics get(World& w, State& s, const SystemMeta&) {
    return Diagnostics(w.resource_untracked<DiagnosticsStore>(), s.queue.get());
  }
  static constexpr bool deferred = true;
  static void apply(World& w, State& s);
};

struct DiagnosticsPlugin {
  void build(App& app);
};

// "fps", "frame_time" (ms) and "frame_count", measured each frame from `Time`.
struct FrameTimeDiagnosticsPlugin {
  std::size_t max_history_length = Diagnostic::DEFAULT_MAX_HISTORY_LENGTH;
  // Of "fps" and "frame_time".
  double smoothing_factor = Diagnostic::DEFAULT_SMOOTHING_FACTOR;
  static inline const DiagnosticPath FPS{"fps"};
  static inline const DiagnosticPath FRAME_TIME{"frame_time"};
  static inline const DiagnosticPath FRAME_COUNT{"frame_count"};
  void build(App& app);
};

// Update: the frame time measurements of FrameTimeDiagnosticsPlugin.
void frame_time_diagnostics(Res<Time> time, Diagnostics diagnostics);

// "entity_count": the world's live entities, measured each frame.
struct EntityCountDiagnosticsPlugin {
  std::size_t max_history_length = Diagnostic::DEFAULT_MAX_HISTORY_LENGTH;
  static inline const DiagnosticPath ENTITY_COUNT{"entity_count"};
  void build(App& app);
};
// Update (exclusive: it counts the whole world).
void entity_count_diagnostics(World& world);

}  // namespace engine
