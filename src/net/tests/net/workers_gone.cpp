// The web-service workers and the network thread belong to the resources
// that start them and are joined when those go. At the end of the test
// process none of them may be left running (a joined thread leaves the task
// list a moment after its join, hence the short wait).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool worker_alive() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("kelvo-account") || name.starts_with("kelvo-server-l") || name.starts_with("kelvo-net"))
      return true;
  }
  return false;
}

class WorkersGone : public ::testing::Environment {
 public:
  void TearDown() override {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (worker_alive()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "a worker thread is still running at the end of the tests";
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const workers_gone = ::testing::AddGlobalTestEnvironment(new WorkersGone);

}  // namespace
