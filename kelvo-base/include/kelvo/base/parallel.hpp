#pragma once
// A batch of independent jobs spread over threads that live only for the
// batch: the start-up builds per cube face, a batch of path searches, the
// world generator's tiles.

#include <cstddef>
#include <functional>
#include <string_view>

namespace kelvo {

// The one way to spread a batch of independent jobs over threads: job(i) for
// every i below `jobs`, on up to `threads` threads of its own (named `name`;
// "" leaves them unnamed), each taking the next index until none is left.
// Returns once every thread has been joined. A thread whose job throws takes
// no more jobs; the others finish the batch, and then the first exception (or
// the system's refusal of a thread) is rethrown here. With no thread asked
// for, the caller runs them.
void run_jobs(std::size_t jobs, unsigned threads, std::string_view name, const std::function<void(std::size_t)>& job);

}  // namespace kelvo
