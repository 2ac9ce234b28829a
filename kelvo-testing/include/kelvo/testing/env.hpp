#pragma once
// Scoped changes of process-wide state a test makes: an environment variable
// and the current directory, each restored when the object goes.

#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::testing {

// Sets (or unsets, with nullopt) a variable for the life of the object, or
// only saves it (name alone); set() and unset() change it meanwhile.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name);
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& value);
  void unset();

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Restores the current directory when a test has moved it.
class CwdGuard {
 public:
  CwdGuard();
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace kelvo::testing
