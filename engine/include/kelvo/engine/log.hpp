#pragma once
// The engine's spdlog logger, for the engine's own .cpp files. Headers log
// through `log_line` / `log_warn` / `log_error` in world.hpp instead, so that
// spdlog stays out of every file that includes the ECS.

#include <spdlog/spdlog.h>

namespace engine {

spdlog::logger& log();

}  // namespace engine
