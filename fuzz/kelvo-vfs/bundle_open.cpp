// Arbitrary bytes as a bundle file: opened without and with a key, then every
// entry read and every directory listed. Nothing may crash, read out of bounds
// or allocate what the file does not hold. The file is an in-memory one
// (memfd), opened by its /proc path like any other file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvo/vfs/bundle.hpp"

namespace {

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
  static const int fd = ::memfd_create("kelvo-fuzz-bundle", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }

  // The seeds' encrypted bundle is written with this key (kbundle --key 0108..d3da).
  vfs::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  if (auto b = vfs::Bundle::open(path, std::nullopt)) exercise(*b);
  if (auto b = vfs::Bundle::open(path, key)) exercise(*b);
  return 0;
}
