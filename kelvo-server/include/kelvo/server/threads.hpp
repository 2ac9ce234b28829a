#pragma once
// The long-running threads the server starts itself (the start-up builds of
// the navigation data). Each is stoppable: its body gets a stop token, ends
// soon after a stop is asked and keeps whatever data it holds until it ends.
// Whoever owns the group (the server handle) stops and joins every thread by
// dropping it; nothing the server starts is left detached.

#include "kelvo/base/thread.hpp"

namespace server {

using ThreadGroup = kelvo::ThreadGroup;

}  // namespace server
