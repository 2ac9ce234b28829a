/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked or be interrupted by a signal.
 */
#include "kelvo/base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kelvo {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno).context("getrandom"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelvo
