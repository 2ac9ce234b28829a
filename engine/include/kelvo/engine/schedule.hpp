#pragma once
// A schedule: an ordered list of system configurations. Order is the
// registration order, adjusted by `before`/`after` constraints on named sets
// (a stable topological order). Commands are applied after each member of a
// chain, before an entry that is ordered after others runs (so it sees what
// they recorded), and at the end of the run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/engine/system.hpp"

namespace engine {

struct ScheduleLabel {
  TypeKey type = nullptr;
  std::int64_t value = 0;
  std::string_view name;
  bool operator==(const ScheduleLabel& o) const { return type == o.type && value == o.value; }
};

class Schedule {
 public:
  explicit Schedule(std::string name) : name_(std::move(name)) {}
  void add(SystemConfigs c);
  void configure_set(SetConfig c);
  void run(World& w);
  const std::string& name() const { return name_; }
  std::size_t entry_count() const { return entries_.size(); }
  // Names of the top-level entries' systems in run order (tests, diagnostics).
  std::vector<std::string> ordered_names();

 private:
  void build();
  void run_node(SystemConfigs& n, World& w);
  bool set_allows(const SetKey& s, World& w);
  void flush(World& w);

  std::string name_;
  std::vector<SystemConfigs> entries_;
  std::vector<SetConfig> sets_;
  std::vector<std::size_t> order_;
  std::vector<bool> flush_before_;  // per entry
  bool dirty_ = true;
  std::vector<System*> pending_;
  std::vector<std::pair<std::size_t, bool>> set_results_;  // per run: set config index -> result
};

}  // namespace engine
