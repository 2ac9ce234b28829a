#pragma once
// Installing an update: every changed file is rebuilt beside the installed one
// ("{target}.kelvo-new") from installed chunks, chunks downloaded earlier in
// the run and downloads, verified, and only when all are rebuilt swapped in
// (the installed file moves aside to "{target}.kelvo-old"). Also the write
// test of the install directory and the sweep of leftovers at start-up.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/update/recipe.hpp"

namespace update::apply {

inline constexpr std::string_view NEW_SUFFIX = ".kelvo-new";
inline constexpr std::string_view OLD_SUFFIX = ".kelvo-old";
inline constexpr std::string_view WRITE_TEST_NAME = ".kelvo-write-test";

// Fetches one chunk by name (the job passes the chunk download).
using DownloadFn = std::function<Result<std::string>(std::string_view name)>;

// Downloaded chunks that more than one entry of the recipe needs, kept for
// the rest of the run; chunks needed once are dropped once written.
class ChunkCache {
 public:
  const std::string* find(std::string_view name) const;
  // Keeps the bytes when the recipe names this chunk more than once.
  void offer(const Recipe& recipe, const std::string& name, std::string bytes);
  std::size_t size() const { return bytes_.size(); }

 private:
  std::unordered_map<std::string, std::string> bytes_;
  std::unordered_map<std::string_view, std::uint32_t> uses_;
  bool counted_ = false;
};

// A rebuilt file and the file it replaces.
struct Pending {
  std::filesystem::path new_path;
  std::filesystem::path target;
};

// The path with a suffix appended to its whole file name.
std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix);

// True when a file can be created in `dir` (the probe is removed again).
bool write_test(const std::filesystem::path& dir);

// Writes `file`'s bytes into `new_path` chunk by chunk, then flushes it to the
// device. A file marked executable gets mode 0755. `on_downloaded` receives
// the recipe length of every chunk that had to be downloaded.
Result<void> rebuild_file(const Recipe& recipe, const FileRecipe& file, const std::filesystem::path& new_path,
                          const chunk::ChunkIndex& index, const DownloadFn& download, ChunkCache& cache,
                          const std::function<void(std::uint64_t)>& on_downloaded);

// Moves the target aside (when it exists) and the new file into its place.
Result<void> install(const std::filesystem::path& new_path, const std::filesystem::path& target);

// Deletes the new file of every pending pair, ignoring failures.
void discard_new_files(const std::vector<Pending>& pending);

// Deletes every ".kelvo-old" and ".kelvo-new" file below `dir` (links are
// neither entered nor listed), ignoring failures. A ".kelvo-old" file whose
// target is missing holds the only copy of that file (a swap was cut short
// between its two renames): it is renamed back instead.
void sweep_leftovers(const std::filesystem::path& dir);

struct InstallHooks {
  // Read at the start of every recipe file of the build phase.
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t len)> on_downloaded;
  // Before the swap of pending pair `i` of `n`.
  std::function<void(std::size_t i, std::size_t n)> on_install;
};

// The install sequence: build phase, install phase, removal of the files the
// previous release installed and this one drops, then the local copy. Returns
// the number of files swapped in.
Result<std::size_t> install_release(const Recipe& recipe, const std::filesystem::path& dir,
                                    const chunk::ChunkIndex& index, const DownloadFn& download,
                                    const InstallHooks& hooks);

}  // namespace update::apply
