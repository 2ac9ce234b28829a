/*
 * Keeps a bounded history of timed measurements per diagnostic, with a running sum for the average
 * and an exponential moving average beside it. Systems holding `Diagnostics` only queue their
 * measurements; `SystemParam<Diagnostics>::apply` later moves the queue into the
 * `DiagnosticsStore`. The entity count takes the whole `World` and writes to the store directly.
 * The plugins register their diagnostics in the store first, since a measurement for an unknown or
 * disabled path is dropped.
 */
#include "kelvo/engine/diagnostics.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

Diagnostic Diagnostic::with_max_history_length(std::size_t n) && {
  // At least one entry is kept, so a measurement just added survives its own trim.
  max_history_ = std::max<std::size_t>(n, 1);
  trim();
  return std::move(*this);
}

void Diagnostic::add_measurement(DiagnosticMeasurement m) {
  // A NaN or infinity enters the history but not the sums, where it would stick: subtracting it
  // again cannot restore a finite number.
  if (std::isfinite(m.value)) {
    // The first finite value seeds the average. After that, a factor of 0.1 moves 10 to 11 when 20
    // arrives.
    ema_ = ema_ ? *ema_ + smoothing_factor_ * (m.value - *ema_) : m.value;
    sum_ += m.value;
    ++finite_;
  }
  history_.push_back(m);
  trim();
  // Rounding leaves a residue once every finite value has left the history.
  if (finite_ == 0) sum_ = 0.0;
}

// Takes each evicted finite value back out of the sum: with a limit of 3, adding 7 to 1, 2, 3
// leaves 12 over 3 values. The moving average still carries what was evicted.
void Diagnostic::trim() {
  while (history_.size() > max_history_) {
    const double v = history_.front().value;
    if (std::isfinite(v)) {
      sum_ -= v;
      --finite_;
    }
    history_.pop_front();
  }
}

void Diagnostic::clear_history() {
  history_.clear();
  sum_ = 0.0;
  finite_ = 0;
  ema_.reset();
}

std::optional<double> Diagnostic::value() const {
  if (history_.empty()) return std::nullopt;
  return history_.back().value;
}

// Divides by the finite values alone: 2, NaN, 4 averages to 3.
std::optional<double> Diagnostic::average() const {
  if (finite_ == 0) return std::nullopt;
  return sum_ / static_cast<double>(finite_);
}

std::optional<std::chrono::duration<double>> Diagnostic::duration() const {
  if (history_.size() < 2) return std::nullopt;
  return history_.back().time - history_.front().time;
}

void DiagnosticsStore::add(Diagnostic d) {
  auto [lo, hi] = by_hash_.equal_range(d.path().hash());
  for (auto it = lo; it != hi; ++it) {
    // Different paths may share a hash, so the path itself decides. A match is replaced whole, its
    // history included.
    if (it->second.path() == d.path()) {
      it->second = std::move(d);
      return;
    }
  }
  const std::uint64_t h = d.path().hash();
  by_hash_.emplace(h, std::move(d));
}

Diagnostic* DiagnosticsStore::get_mut(const DiagnosticPath& path) {
  auto [lo, hi] = by_hash_.equal_range(path.hash());
  for (auto it = lo; it != hi; ++it)
    if (it->second.path() == path) return &it->second;
  return nullptr;
}

const Diagnostic* DiagnosticsStore::get(const DiagnosticPath& path) const {
  // The shared lookup modifies nothing, and the result is const again.
  return const_cast<DiagnosticsStore*>(this)->get_mut(path);
}

std::optional<DiagnosticMeasurement> DiagnosticsStore::get_measurement(const DiagnosticPath& path) const {
  const Diagnostic* d = get(path);
  if (!d || !d->is_enabled || d->measurements().empty()) return std::nullopt;
  return d->measurements().back();
}

std::vector<const Diagnostic*> DiagnosticsStore::iter() const {
  std::vector<const Diagnostic*> out;
  out.reserve(by_hash_.size());
  for (const auto& [h, d] : by_hash_) out.push_back(&d);
  // Sorted by path, so the order does not depend on the hashes.
  std::sort(out.begin(), out.end(), [](const Diagnostic* a, const Diagnostic* b) { return a->path() < b->path(); });
  return out;
}

void Diagnostics::add_measurement(const DiagnosticPath& path, const std::function<double()>& value) {
  if (!store_) return;
  const Diagnostic* d = store_->get(path);
  if (!d || !d->is_enabled) return;
  // The time is taken here, not when the queue is applied, and `value` runs only for an enabled
  // diagnostic.
  queue_->push_back(Pending{path, DiagnosticMeasurement{std::chrono::steady_clock::now(), value()}});
}

void SystemParam<Diagnostics>::apply(World& w, State& s) {
  auto* store = w.resource_untracked<DiagnosticsStore>();
  if (store) {
    for (Diagnostics::Pending& p : *s.queue) {
      Diagnostic* d = store->get_mut(p.path);
      // Checked again, as the diagnostic may have changed since queueing.
      if (d && d->is_enabled) d->add_measurement(p.measurement);
    }
  }
  // Emptied even without a store, so stale measurements never reach a later apply.
  s.queue->clear();
}

void DiagnosticsPlugin::build(App& app) { app.init_resource<DiagnosticsStore>(); }

void FrameTimeDiagnosticsPlugin::build(App& app) {
  if (!app.world().contains_resource<DiagnosticsStore>()) app.init_resource<DiagnosticsStore>();
  auto& store = *app.world().resource_untracked<DiagnosticsStore>();
  store.add(Diagnostic(FRAME_TIME)
                .with_suffix("ms")
                .with_max_history_length(max_history_length)
                .with_smoothing_factor(smoothing_factor));
  store.add(Diagnostic(FPS).with_max_history_length(max_history_length).with_smoothing_factor(smoothing_factor));
  // With one entry kept, `duration()` has nothing to report.
  store.add(Diagnostic(FRAME_COUNT).with_smoothing_factor(0.0).with_max_history_length(1));
  app.add_systems(Update, system<frame_time_diagnostics>());
}

void frame_time_diagnostics(Res<Time> time, Diagnostics diagnostics) {
  const double delta = time->delta_secs_f64();
  diagnostics.add_measurement(FrameTimeDiagnosticsPlugin::FRAME_COUNT,
                              [&] { return static_cast<double>(time->frame_count()); });
  // The frame still counts, but a zero delta would make the rate infinite. A delta of 0.02 s gives
  // 20 ms and 50 frames per second.
  if (delta <= 0.0) return;
  diagnostics.add_measurement(FrameTimeDiagnosticsPlugin::FRAME_TIME, [&] { return delta * 1000.0; });
  diagnostics.add_measurement(FrameTimeDiagnosticsPlugin::FPS, [&] { return 1.0 / delta; });
}

void EntityCountDiagnosticsPlugin::build(App& app) {
  if (!app.world().contains_resource<DiagnosticsStore>()) app.init_resource<DiagnosticsStore>();
  app.world().resource_untracked<DiagnosticsStore>()->add(
      Diagnostic(ENTITY_COUNT).with_max_history_length(max_history_length));
  app.add_systems(Update, system<entity_count_diagnostics>());
}

void entity_count_diagnostics(World& world) {
  auto* store = world.resource_untracked<DiagnosticsStore>();
  Diagnostic* d = store ? store->get_mut(EntityCountDiagnosticsPlugin::ENTITY_COUNT) : nullptr;
  if (!d || !d->is_enabled) return;
  d->add_measurement(
      DiagnosticMeasurement{std::chrono::steady_clock::now(), static_cast<double>(world.entity_count())});
}

}  // namespace engine
