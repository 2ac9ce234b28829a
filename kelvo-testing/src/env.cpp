/*
 * Puts environment variables and the working directory back when a guard leaves scope.
 */
#include "kelvo/testing/env.hpp"

#include <cstdlib>

namespace kelvo::testing {

// Keeps the pointer, not a copy: the name must outlive the guard.
ScopedEnv::ScopedEnv(const char* name) : name_(name) {
  // A variable set to an empty string counts as set and is restored as such.
  if (const char* old = std::getenv(name)) old_ = old;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : ScopedEnv(name) {
  if (value) {
    set(*value);
  } else {
    unset();
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

void ScopedEnv::set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
void ScopedEnv::unset() { ::unsetenv(name_); }

CwdGuard::CwdGuard() : saved_(std::filesystem::current_path()) {}

CwdGuard::~CwdGuard() {
  // The error code keeps the destructor from throwing if the folder is gone.
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

}  // namespace kelvo::testing
