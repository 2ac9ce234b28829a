#include "net/config_dir.hpp"

#include <cstdlib>
#include <string_view>

#include "kelvo/base/file.hpp"

namespace net {

namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or nothing.
const char* absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return nullptr;
  return v;
}

}  // namespace

fs::path user_dir() {
  if (const char* xdg = absolute_env("XDG_CONFIG_HOME")) return fs::path(xdg) / "kelvo" / "kelvo-game";
  if (const char* home = absolute_env("HOME")) return fs::path(home) / ".config" / "kelvo" / "kelvo-game";
  return fs::path(".kelvo");
}

kelvo::Result<void> create_user_dir(const fs::path& dir) { return kelvo::create_private_directories(dir); }

kelvo::Result<void> write_user_file(const fs::path& path, std::string_view bytes, bool secret) {
  // A failure to make the directory shows again, better worded, in the write.
  (void)create_user_dir(path.parent_path());
  kelvo::WriteOptions options;
  if (secret) options.mode = fs::perms::owner_read | fs::perms::owner_write;
  return kelvo::write_file_atomic(path, bytes, options);
}

}  // namespace net
