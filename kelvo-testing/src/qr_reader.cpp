#include "kelvo/testing/qr_reader.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

extern char** environ;

namespace kelvo::testing {

std::string read_qr_code(const std::filesystem::path& png) {
  // Started with an argument vector (the path is never read by a shell); its
  // standard output read through a pipe, its complaints dropped.
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string path = png.string();
  std::vector<char*> argv{const_cast<char*>("zbarimg"), const_cast<char*>("--raw"), const_cast<char*>("-q"),
                          path.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "zbarimg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  if (spawned == 0) {
    std::array<char, 512> buf;
    for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(out[0]);
  // One line per code found: the first.
  if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace kelvo::testing
