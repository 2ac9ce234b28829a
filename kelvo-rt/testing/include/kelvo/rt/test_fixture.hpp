#pragma once
// A GoogleTest fixture with a runtime of its own and a way to run a coroutine
// to its end with a generous limit (only a hang reaches it).

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "kelvo/rt/runtime.hpp"
#include "kelvo/rt/testing.hpp"

namespace rt::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = Runtime::create({.workers = 4});
    ASSERT_TRUE(r.has_value());
    rt_ = std::move(*r);
  }
  void TearDown() override { rt_.reset(); }

  // Runs `task` on the runtime and waits; a task still running after the
  // limit fails the test and ends the process instead of blocking the suite.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
    auto out = run_for(*rt_, std::move(task), limit);
    if (!out) {
      ADD_FAILURE() << "task did not finish within " << limit.count() << " s";
      std::abort();
    }
    return std::move(*out);
  }

  asio::any_io_executor ex() { return rt_->executor(); }

  std::unique_ptr<Runtime> rt_;
};

}  // namespace rt::testing
