#pragma once
// Sinks that every module logger writes to as well as standard error, added
// or removed at any time, also while other threads log. Each message carries
// its logger's name, for a sink that wants one module only.

#include <spdlog/common.h>

namespace kelvo::log {

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

}  // namespace kelvo::log
