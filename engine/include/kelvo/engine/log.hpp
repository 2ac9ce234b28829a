#pragma once
// The engine's logger, for the engine's own .cpp files. Headers log through
// `log_line` / `log_warn` / `log_error` in world.hpp instead, so that spdlog
// stays out of every file that includes the ECS.

#include "kelvo/base/log.hpp"

namespace engine {

inline constinit kelvo::log::Logger logger("engine");

}  // namespace engine
