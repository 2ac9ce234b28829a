#pragma once
// The application: a world, its schedules and the plugins that fill them.
//
// One frame (`App::update`): time advances; message stores and removal logs
// rotate; on the first frame PreStartup, Startup and PostStartup run once;
// then First, PreUpdate, state transitions, Update, PostUpdate, Last, and any
// schedule a plugin placed after those.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/engine/schedule.hpp"

namespace engine {

namespace detail {
struct CoreScheduleTag {};
template <class S>
struct OnEnterTag {};
template <class S>
struct OnExitTag {};
}  // namespace detail

inline constexpr ScheduleLabel PreStartup{type_key<detail::CoreScheduleTag>(), 0, "PreStartup"};
inline constexpr ScheduleLabel Startup{type_key<detail::CoreScheduleTag>(), 1, "Startup"};
inline constexpr ScheduleLabel PostStartup{type_key<detail::CoreScheduleTag>(), 2, "PostStartup"};
inline constexpr ScheduleLabel First{type_key<detail::CoreScheduleTag>(), 3, "First"};
inline constexpr ScheduleLabel PreUpdate{type_key<detail::CoreScheduleTag>(), 4, "PreUpdate"};
inline constexpr ScheduleLabel StateTransition{type_key<detail::CoreScheduleTag>(), 5, "StateTransition"};
inline constexpr ScheduleLabel Update{type_key<detail::CoreScheduleTag>(), 6, "Update"};
inline constexpr ScheduleLabel PostUpdate{type_key<detail::CoreScheduleTag>(), 7, "PostUpdate"};
inline constexpr ScheduleLabel Last{type_key<detail::CoreScheduleTag>(), 8, "Last"};

template <class S>
constexpr ScheduleLabel OnEnter(S s) {
  return ScheduleLabel{type_key<detail::OnEnterTag<S>>(), static_cast<std::int64_t>(s), "OnEnter"};
}
template <class S>
constexpr ScheduleLabel OnExit(S s) {
  return ScheduleLabel{type_key<detail::OnExitTag<S>>(), static_cast<std::int64_t>(s), "OnExit"};
}

// Frame time. Tests inject the delta through `App::update(delta)`.
class Time {
 public:
  using Duration = std::chrono::duration<double>;
  float delta_secs() const { return static_cast<float>(delta_.count()); }
  double delta_secs_f64() const { return delta_.count(); }
  double elapsed_secs() const { return elapsed_.count(); }
  Duration delta() const { return delta_; }
  Duration elapsed() const { return elapsed_; }
  std::uint64_t frame_count() const { return frames_; }
  void advance(Duration d) {
    delta_ = d;
    elapsed_ += d;
    ++frames_;
  }

 private:
  Duration delta_{0};
  Duration elapsed_{0};
  std::uint64_t frames_ = 0;
};

// Sent to end `App::run`; a non-zero code is an error exit.
struct AppExit {
  int code = 0;
  bool is_success() const { return code == 0; }
};

template <class S>
struct State {
  S current;
  const S& get() const { return current; }
  bool operator==(const S& s) const { return current == s; }
};

template <class S>
struct NextState {
  std::optional<S> pending;
  // The last request of a frame wins.
  void set(S s) { pending = s; }
  void reset() { pending.reset(); }
};

// Despawned (with descendants) when the app leaves `state`.
template <class S>
struct StateScoped {
  S state;
};

template <class S>
Condition in_state(S s) {
  return Condition([s](std::optional<Res<State<S>>> st) { return st && (*st)->current == s; },
                   fmt::format("in_state({})", static_cast<std::int64_t>(s)));
}

// A repeating timer owned by the registration: advanced by the frame delta
// each time it is evaluated, true at most once per evaluation, first after one
// full period.
inline Condition on_timer(std::chrono::duration<double> period) {
  return Condition(
      [period = period.count(), elapsed = 0.0](Res<Time> time) mutable {
        elapsed += time->delta_secs_f64();
        if (period <= 0.0) return true;
        if (elapsed < period) return false;
        elapsed = std::fmod(elapsed, period);
        return true;
      },
      "on_timer");
}

class App;
template <class A>
class AssetLoader;

template <class P>
concept Plugin = requires(P& p, App& app) { p.build(app); };

// An ordered set of plugins added together; members can be replaced or
// disabled before the group is added.
class PluginGroup {
 public:
  template <Plugin P>
  PluginGroup& add(P p);
  // Replaces the member of the same type in place (or appends it).
  template <Plugin P>
  PluginGroup& set(P p) {
    return add(std::move(p));
  }
  template <Plugin P>
  PluginGroup& disable() {
    for (Entry& e : entries_)
      if (e.key == type_key<P>()) e.enabled = false;
    return *this;
  }

  struct Entry {
    TypeKey key;
    std::function<void(App&)> add;
    bool enabled = true;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  World& world() { return world_; }

  // Plugins and plugin groups, in order. A plugin's build may add plugins,
  // resources, systems and start threads. Adding one plugin type twice is fatal.
  // After a plugin failed (see `fail`) no further plugin is built.
  template <class... P>
  App& add_plugins(P&&... plugins) {
    (add_one(std::forward<P>(plugins)), ...);
    return *this;
  }
  template <class P>
  bool is_plugin_added() const {
    return std::find(plugins_.begin(), plugins_.end(), type_key<P>()) != plugins_.end();
  }

  template <class T>
  App& insert_resource(T value) {
    world_.insert_resource(std::move(value));
    return *this;
  }
  // Inserts only when absent, so an earlier insert_resource keeps its value.
  template <class T, class... A>
  App& init_resource(A&&... args) {
    world_.init_resource<T>(std::forward<A>(args)...);
    return *this;
  }

  template <class T>
  App& add_message() {
    if (!world_.contains_resource<Messages<T>>()) {
      world_.insert_resource(Messages<T>{});
      message_updaters_.push_back([](World& w) {
        if (auto* m = w.resource_untracked<Messages<T>>()) m->update();
      });
    }
    return *this;
  }

  template <class... S>
  App& add_systems(ScheduleLabel label, S&&... systems) {
    Schedule& s = schedule(label);
    (s.add(into_configs(std::forward<S>(systems))), ...);
    return *this;
  }
  template <class... C>
  App& configure_sets(ScheduleLabel label, C&&... configs) {
    Schedule& s = schedule(label);
    (s.configure_set(SetConfig(std::forward<C>(configs))), ...);
    return *this;
  }

  // Asset stores and loaders (defined with the asset server in asset.hpp).
  template <class A>
  App& init_asset();
  template <class A>
  App& register_asset_loader(std::shared_ptr<AssetLoader<A>> loader);

  // Registers state S with its initial value; OnEnter(initial) runs in the
  // first frame's state transition step.
  template <class S>
  App& init_state(S initial) {
    if (world_.contains_resource<State<S>>()) return *this;
    world_.insert_resource(State<S>{initial});
    world_.insert_resource(NextState<S>{});
    transitions_.push_back([entered = false](App& app) mutable { app.apply_transition<S>(entered); });
    return *this;
  }

  // The schedule of a label, created empty on first use.
  Schedule& schedule(ScheduleLabel label);
  bool has_schedule(ScheduleLabel label) const;
  void run_schedule(ScheduleLabel label);
  // Adds a per-frame schedule right after an existing one in the frame order.
  App& add_schedule_after(ScheduleLabel existing, ScheduleLabel label);

  // One frame with the real elapsed time since the previous frame.
  void update();
  // One frame with the given delta.
  void update(std::chrono::duration<double> delta);
  // Frames until an AppExit message; returns it.
  AppExit run();
  void set_runner(std::function<AppExit(App&)> runner) { runner_ = std::move(runner); }
  // The exit requested since the last check, if any (the first error wins);
  // after a failure, the failure's.
  std::optional<AppExit> take_exit();

  // Ends the application from a plugin's build (or finish) that cannot work,
  // such as a window or GL context that cannot be had: `reason` is logged as
  // one line, no further plugin is built, no frame runs, and `run` returns
  // AppExit{code} at once. The first failure wins.
  void fail(std::string_view reason, int code = 1);
  bool failed() const { return failure_.has_value(); }

 private:
  template <class P>
  void add_one(P&& p) {
    using T = std::decay_t<P>;
    if (failure_) return;
    if constexpr (std::derived_from<T, PluginGroup>) {
      for (const auto& e : p.entries())
        if (e.enabled) e.add(*this);
    } else {
      static_assert(Plugin<T>, "a plugin has void build(App&)");
      add_plugin(T(std::forward<P>(p)));
    }
  }
  template <class P>
  void add_plugin(P p) {
    if (is_plugin_added<P>()) duplicate_plugin(type_name<P>());
    if (failure_) return;
    plugins_.push_back(type_key<P>());
    auto sp = std::make_shared<P>(std::move(p));
    sp->build(*this);
    if constexpr (requires(P& q, App& a) { q.finish(a); }) {
      finishers_.push_back([sp](App& a) { sp->finish(a); });
    }
  }
  [[noreturn]] void duplicate_plugin(std::string_view name);

  template <class S>
  void apply_transition(bool& entered) {
    auto* cur = world_.resource_untracked<State<S>>();
    auto* next = world_.resource_untracked<NextState<S>>();
    if (!cur || !next) return;
    if (!entered) {
      entered = true;
      run_schedule(OnEnter(cur->current));
    }
    if (!next->pending) return;
    S target = *next->pending;
    next->pending.reset();
    if (target == cur->current) return;
    S old = cur->current;
    run_schedule(OnExit(old));
    std::vector<Entity> scoped;
    for (auto [e, s] : world_.query<Entity, const StateScoped<S>&>())
      if (s.state == old) scoped.push_back(e);
    for (Entity e : scoped) world_.despawn(e);
    world_.resource_mut<State<S>>()->current = target;
    run_schedule(OnEnter(target));
  }

  friend class PluginGroup;

  World world_;
  std::vector<std::pair<ScheduleLabel, std::unique_ptr<Schedule>>> schedules_;
  std::vector<ScheduleLabel> frame_order_;
  std::vector<std::function<void(World&)>> message_updaters_;
  std::vector<std::function<void(App&)>> transitions_;
  std::vector<std::function<void(App&)>> finishers_;
  std::vector<TypeKey> plugins_;
  std::function<AppExit(App&)> runner_;
  bool started_ = false;
  std::uint64_t exit_cursor_ = 0;
  std::optional<AppExit> failure_;
  std::optional<std::chrono::steady_clock::time_point> last_frame_;
};

template <Plugin P>
PluginGroup& PluginGroup::add(P p) {
  auto sp = std::make_shared<P>(std::move(p));
  for (Entry& e : entries_) {
    if (e.key == type_key<P>()) {
      e.add = [sp](App& app) { app.add_plugins(*sp); };
      return *this;
    }
  }
  entries_.push_back(Entry{type_key<P>(), [sp](App& app) { app.add_plugins(*sp); }, true});
  return *this;
}

}  // namespace engine
