#pragma once
// Everything client code needs from the framework core.

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/diagnostics.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/schedule.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/world.hpp"
