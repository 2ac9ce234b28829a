// Arbitrary bytes as a bundle file: opened without and with a key, then every
// entry read and every directory listed. Nothing may crash, read out of bounds
// or allocate what the file does not hold.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kelvo/vfs/bundle.hpp"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kelvo-fuzz-bundle-" +
           std::to_string(::getpid());
  }();
  return path;
}

void exercise(const vfs::Bundle& b) {
  for (const std::string& key : b.keys()) {
    (void)b.read(key);
    (void)b.read_dir(key);
    auto slash = key.rfind('/');
    (void)b.read_dir(slash == std::string::npos ? std::string() : key.substr(0, slash));
  }
  (void)b.read_dir("");
  (void)b.read("not/in/the/index");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != size) return 0;

  // The seeds' encrypted bundle is written with this key (kbundle --key 0108..d3da).
  vfs::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  if (auto b = vfs::Bundle::open(path, std::nullopt)) exercise(*b);
  if (auto b = vfs::Bundle::open(path, key)) exercise(*b);
  return 0;
}
