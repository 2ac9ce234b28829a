/*
 * Drives the program frame by frame: App owns the World and its schedules and runs them in
 * frame_order_. The first update also runs the finishers and the startup schedules. Time, messages
 * and removal records advance before any schedule runs, so systems see a settled state. A failure
 * recorded by fail() stops further updates and outranks AppExit messages.
 */
#include "kelvo/engine/app.hpp"

#include <algorithm>
#include <cstdlib>

#include "kelvo/engine/log.hpp"

namespace engine {

App::App() {
  frame_order_ = {First, PreUpdate, StateTransition, Update, PostUpdate, Last};
  world_.insert_resource(Time{});
  add_message<AppExit>();
}

App::~App() = default;

void App::duplicate_plugin(std::string_view name) {
  logger->critical("plugin {} added twice", name);
  std::abort();
}

// Creates the schedule on first request. The unique_ptr keeps returned references valid when
// schedules_ grows.
Schedule& App::schedule(ScheduleLabel label) {
  for (auto& [l, s] : schedules_)
    if (l == label) return *s;
  schedules_.emplace_back(label, std::make_unique<Schedule>(std::string(label.name)));
  return *schedules_.back().second;
}

bool App::has_schedule(ScheduleLabel label) const {
  for (const auto& [l, s] : schedules_)
    if (l == label) return true;
  return false;
}

void App::run_schedule(ScheduleLabel label) {
  for (auto& [l, s] : schedules_) {
    if (l == label) {
      s->run(world_);
      return;
    }
  }
}

App& App::add_schedule_after(ScheduleLabel existing, ScheduleLabel label) {
  auto it = std::find(frame_order_.begin(), frame_order_.end(), existing);
  if (it == frame_order_.end()) {
    logger->error("add_schedule_after: {} is not a frame schedule", existing.name);
    frame_order_.push_back(label);
  } else {
    frame_order_.insert(it + 1, label);
  }
  schedule(label);
  return *this;
}

void App::update() {
  auto now = std::chrono::steady_clock::now();
  std::chrono::duration<double> delta{0};
  // The first call has no earlier frame, so its delta stays zero.
  if (last_frame_) delta = now - *last_frame_;
  last_frame_ = now;
  update(delta);
}

void App::fail(std::string_view reason, int code) {
  // The first failure is the one reported; code 0 becomes 1 so that it cannot pass for success.
  if (failure_) return;
  std::string line(reason);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  logger->critical("{}", line);
  failure_ = AppExit{code == 0 ? 1 : code};
}

void App::update(std::chrono::duration<double> delta) {
  if (failure_) return;
  if (!started_ && !finishers_.empty()) {
    // Moved out so that a finisher that adds another cannot invalidate this loop.
    auto finishers = std::move(finishers_);
    finishers_.clear();
    for (auto& f : finishers) {
      f(*this);
      if (failure_) return;
    }
  }
  if (auto* t = world_.resource_mut<Time>()) t->advance(delta);
  for (auto& u : message_updaters_) u(world_);
  world_.update_removed();
  if (!started_) {
    started_ = true;
    run_schedule(PreStartup);
    run_schedule(Startup);
    run_schedule(PostStartup);
  }
  // Indexed, because a running schedule may insert into frame_order_ and invalidate iterators.
  for (std::size_t i = 0; i < frame_order_.size(); ++i) {
    if (frame_order_[i] == StateTransition) {
      run_schedule(StateTransition);
      for (auto& t : transitions_) t(*this);
    } else {
      run_schedule(frame_order_[i]);
    }
  }
}

std::optional<AppExit> App::take_exit() {
  if (failure_) return failure_;
  auto* m = world_.resource_untracked<Messages<AppExit>>();
  if (!m) return std::nullopt;
  const auto& q = m->queue();
  // Skips messages the queue has already discarded.
  if (exit_cursor_ < q.start_seq()) exit_cursor_ = q.start_seq();
  std::optional<AppExit> out;
  for (; exit_cursor_ < q.end_seq(); ++exit_cursor_) {
    const AppExit& e = q.at(exit_cursor_);
    // The first exit stands unless it was a success and a failure follows: success, 3, 4 gives 3.
    if (!out || (out->is_success() && !e.is_success())) out = e;
  }
  return out;
}

AppExit App::run() {
  if (failure_) return *failure_;
  if (runner_) return runner_(*this);
  for (;;) {
    update();
    if (auto e = take_exit()) return *e;
  }
}

}  // namespace engine
