#pragma once
// A network of the test's own in which packets get lost: a new network
// namespace for the calling thread, its loopback up, and an nftables rule
// dropping a share of the UDP packets sent on it. Sockets made and threads
// started by that thread while it is inside belong to the namespace (and
// stay in it); the thread goes back to its first namespace when the object
// goes, and the namespace vanishes with its last socket and thread, so
// nothing is left behind, not even by a crash. Making one needs the right to
// make namespaces (root) and the tools `ip` and `nft` (packages iproute2,
// nftables); tests skip with the reason when it fails.

#include <expected>
#include <memory>
#include <string>

namespace kelvo::testing {

class LossyNetwork {
 public:
  // Enters a new namespace dropping `percent` percent of the UDP packets,
  // each on its own, as they arrive (both directions: both pass the
  // loopback's input; a segmented batch arrives, and is lost, whole). The
  // error says why there is none.
  static std::expected<std::unique_ptr<LossyNetwork>, std::string> enter(unsigned percent);
  ~LossyNetwork();
  LossyNetwork(const LossyNetwork&) = delete;
  LossyNetwork& operator=(const LossyNetwork&) = delete;

  // Drops another share from now on (100: every UDP packet, a blackout; 0:
  // none). From any thread.
  std::expected<void, std::string> set_loss(unsigned percent);

 private:
  LossyNetwork(int home, int ns) : home_(home), ns_(ns) {}
  int home_;  // the entering thread's first namespace
  int ns_;    // the lossy one
};

}  // namespace kelvo::testing
