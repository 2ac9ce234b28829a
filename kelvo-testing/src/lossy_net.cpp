/*
 * Moves the calling thread into a network namespace of its own, whose incoming UDP packets are
 * lost at a chosen rate. `enter` keeps a descriptor of the old namespace and one of the new, then
 * sets up loopback and an nftables chain through child processes, which start in the thread's
 * current namespace. `set_loss` steps into the namespace, replaces the rule and steps back. The
 * destructor moves only the thread that runs it, so the object must be destroyed on the thread
 * that entered.
 */
#include "kelvo/testing/lossy_net.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

extern char** environ;

namespace kelvo::testing {

namespace {

constexpr const char* TABLE = "kelvo_loss";

// Packets are dropped on their way in: a sender sees no error, as with a
// packet lost on the way.
//
// Runs a command found on PATH by argument vector, in the calling thread's
// namespaces (a spawned child takes those of the thread that spawns it).
std::expected<void, std::string> run(std::initializer_list<const char*> args) {
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  std::string line;
  for (const char* a : args) line += (line.empty() ? "" : " ") + std::string(a);
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
    return std::unexpected(line + ": " + std::strerror(rc));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(line + ": waitpid: " + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // -1 stands for a child ended by a signal. 127 is how a spawned child reports that its program
    // could not be executed, when posix_spawnp itself returned 0.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return std::unexpected(line + (code == 127 ? ": not found" : ": exit status " + std::to_string(code)));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<LossyNetwork>, std::string> LossyNetwork::enter(unsigned percent) {
  // Namespaces belong to threads: /proc/self would name the main thread's, not the caller's.
  int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return std::unexpected(std::string("/proc/thread-self/ns/net: ") + std::strerror(errno));
  if (::unshare(CLONE_NEWNET) != 0) {
    std::string why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    ::close(home);
    return std::unexpected(why);
  }
  int ns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  // Saved because the allocation on the next line may change errno.
  const int open_errno = errno;
  // The object owns both descriptors from here on, so each early return below closes them and goes
  // home through the destructor.
  std::unique_ptr<LossyNetwork> net(new LossyNetwork(home, ns));
  if (ns < 0) return std::unexpected(std::string("/proc/thread-self/ns/net: ") + std::strerror(open_errno));
  // Loopback starts down in a new namespace.
  auto made = run({"ip", "link", "set", "lo", "up"});
  if (made) made = run({"nft", "add", "table", "inet", TABLE});
  if (made) made = run({"nft", "add", "chain", "inet", TABLE, "in", "{ type filter hook input priority 0 ; }"});
  if (made) made = net->set_loss(percent);
  if (!made) return std::unexpected(made.error());
  return net;
}

std::expected<void, std::string> LossyNetwork::set_loss(unsigned percent) {
  // The rules are changed from inside, whichever thread asks.
  int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (here < 0) return std::unexpected(std::string("/proc/thread-self/ns/net: ") + std::strerror(errno));
  if (::setns(ns_, CLONE_NEWNET) != 0) {
    std::string why = std::string("setns: ") + std::strerror(errno);
    ::close(here);
    return std::unexpected(why);
  }
  // Emptied first so that rules do not pile up; at 0 percent the chain stays empty and nothing is
  // dropped.
  auto r = run({"nft", "flush", "chain", "inet", TABLE, "in"});
  const std::string share = std::to_string(percent);
  if (r && percent >= 100) {
    r = run({"nft", "add", "rule", "inet", TABLE, "in", "meta", "l4proto", "udp", "drop"});
  } else if (r && percent > 0) {
    // The generator gives 0 to 99, so "< 5" drops about 5 packets in 100.
    r = run({"nft", "add", "rule", "inet", TABLE, "in", "meta", "l4proto", "udp", "numgen", "random", "mod", "100",
             "<", share.c_str(), "drop"});
  }
  ::setns(here, CLONE_NEWNET);
  ::close(here);
  return r;
}

LossyNetwork::~LossyNetwork() {
  ::setns(home_, CLONE_NEWNET);
  ::close(home_);
  if (ns_ >= 0) ::close(ns_);
}

}  // namespace kelvo::testing
