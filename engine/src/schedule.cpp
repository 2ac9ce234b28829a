/*
 * Puts systems and groups of systems into an order that meets their before and after constraints,
 * then runs them against a World. Adding an entry or configuring a set only marks the order stale;
 * the next run or name listing rebuilds it. A run walks that order, skips what its conditions
 * refuse and queues systems with deferred work. The queue is applied before an allowed entry that
 * has predecessors, after each member of a chained group and at the end of the run.
 */
#include "kelvo/engine/schedule.hpp"

#include <algorithm>
#include <functional>
#include <queue>

#include "kelvo/engine/log.hpp"

namespace engine {

namespace detail {

std::string readable_name(std::string_view name) {
  std::string out(name);
  // Anonymous namespaces say nothing in a log line.
  for (std::string_view anon : {"{anonymous}::", "(anonymous namespace)::"}) {
    for (auto at = out.find(anon); at != std::string::npos; at = out.find(anon, at)) out.erase(at, anon.size());
  }
  // A closure is known by where it is defined; its parameter list is noise.
  for (auto at = out.find("<lambda("); at != std::string::npos; at = out.find("<lambda(", at + 1)) {
    // Counts nesting so that a parameter with parentheses of its own is cut whole: "<lambda(int,
    // void (*)(int))>" becomes "<lambda>". Without a closing parenthesis the name stays as it is.
    int depth = 0;
    std::size_t i = at + 7;
    for (; i < out.size(); ++i) {
      if (out[i] == '(') ++depth;
      if (out[i] == ')' && --depth == 0) break;
    }
    if (i < out.size()) out.erase(at + 7, i + 1 - (at + 7));
  }
  return out;
}

}  // namespace detail

void Schedule::add(SystemConfigs c) {
  entries_.push_back(std::move(c));
  dirty_ = true;
}

void Schedule::configure_set(SetConfig c) {
  sets_.push_back(std::move(c));
  dirty_ = true;
}

static bool in_sets(const std::vector<SetKey>& sets, const SetKey& s) {
  return std::find(sets.begin(), sets.end(), s) != sets.end();
}

void Schedule::build() {
  dirty_ = false;
  const std::size_t n = entries_.size();
  std::vector<std::vector<std::size_t>> out(n);
  std::vector<std::size_t> indegree(n, 0);
  // A pair named by two constraints gets two edges and counts twice in indegree; the sort takes
  // both off again. An entry in the set it is ordered against gets no edge to itself.
  auto edge = [&](std::size_t a, std::size_t b) {
    if (a == b) return;
    out[a].push_back(b);
    ++indegree[b];
  };
  auto members_of = [&](const SetKey& s) {
    std::vector<std::size_t> m;
    for (std::size_t j = 0; j < n; ++j)
      if (in_sets(entries_[j].sets, s)) m.push_back(j);
    return m;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (const SetKey& s : entries_[i].before_sets)
      for (std::size_t j : members_of(s)) edge(i, j);
    for (const SetKey& s : entries_[i].after_sets)
      for (std::size_t j : members_of(s)) edge(j, i);
  }
  for (const SetConfig& sc : sets_) {
    auto mine = members_of(sc.set);
    for (const SetKey& s : sc.before_sets)
      for (std::size_t j : members_of(s))
        for (std::size_t i : mine) edge(i, j);
    for (const SetKey& s : sc.after_sets)
      for (std::size_t j : members_of(s))
        for (std::size_t i : mine) edge(j, i);
  }
  // An entry ordered after others sees what they recorded.
  flush_before_.assign(n, false);
  // Read before the sort below, which counts indegree down.
  for (std::size_t i = 0; i < n; ++i) flush_before_[i] = indegree[i] > 0;
  // Kahn's algorithm, always taking the earliest registered ready entry.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  // With entries 0, 1 and 2, and 0 after 2, the order comes out as 1, 2, 0.
  for (std::size_t i = 0; i < n; ++i)
    if (indegree[i] == 0) ready.push(i);
  order_.clear();
  std::vector<bool> placed(n, false);
  while (!ready.empty()) {
    std::size_t i = ready.top();
    ready.pop();
    order_.push_back(i);
    placed[i] = true;
    for (std::size_t j : out[i])
      if (--indegree[j] == 0) ready.push(j);
  }
  // Entries that only wait on a cycle are unplaced too and land here with its members.
  if (order_.size() != n) {
    logger->error("schedule {}: ordering constraints form a cycle; the systems in it run in registration order", name_);
    for (std::size_t i = 0; i < n; ++i)
      if (!placed[i]) order_.push_back(i);
  }
}

std::vector<std::string> Schedule::ordered_names() {
  if (dirty_) build();
  std::vector<std::string> names;
  std::function<void(const SystemConfigs&)> walk = [&](const SystemConfigs& c) {
    if (c.system) names.push_back(c.system->name());
    for (const auto& m : c.members) walk(m);
  };
  for (std::size_t i : order_) walk(entries_[i]);
  return names;
}

// The result is kept per config for the whole run: a set shared by several entries has its
// conditions evaluated once, when the first of them comes up.
bool Schedule::set_allows(const SetKey& s, World& w) {
  for (std::size_t k = 0; k < sets_.size(); ++k) {
    if (!(sets_[k].set == s) || sets_[k].conditions.empty()) continue;
    auto it = std::find_if(set_results_.begin(), set_results_.end(), [&](const auto& p) { return p.first == k; });
    bool ok;
    if (it != set_results_.end()) {
      ok = it->second;
    } else {
      ok = true;
      // The call stands left of && so that an earlier false does not skip it.
      for (Condition& c : sets_[k].conditions) ok = c.evaluate(w) && ok;
      set_results_.emplace_back(k, ok);
    }
    if (!ok) return false;
  }
  return true;
}

void Schedule::run_node(SystemConfigs& n, World& w) {
  // Every condition is evaluated, so timers in later ones keep ticking.
  bool ok = true;
  for (Condition& c : n.conditions) ok = c.evaluate(w) && ok;
  if (!ok) return;
  if (n.system) {
    if (n.system->run(w) && n.system->has_deferred()) pending_.push_back(n.system.get());
    return;
  }
  for (SystemConfigs& m : n.members) {
    run_node(m, w);
    if (n.chained) flush(w);
  }
}

void Schedule::flush(World& w) {
  if (pending_.empty()) return;
  w.increment_change_tick();
  // Applying may run code that records into other queues; swap first.
  std::vector<System*> now;
  now.swap(pending_);
  for (System* s : now) s->apply_deferred(w);
}

void Schedule::run(World& w) {
  if (dirty_) build();
  set_results_.clear();
  for (std::size_t i : order_) {
    SystemConfigs& e = entries_[i];
    bool allowed = true;
    for (const SetKey& s : e.sets) allowed = set_allows(s, w) && allowed;
    if (!allowed) continue;
    // Comes after the set conditions, which therefore do not see commands still pending; a refused
    // entry leaves those for a later flush.
    if (flush_before_[i]) flush(w);
    run_node(e, w);
  }
  flush(w);
}

}  // namespace engine
