#pragma once
// A small release producer for tests: cuts a directory with the updater's own
// chunker into a recipe and a chunk store, and serves both from a loopback
// HTTP server ("/recipes/{name}.json", "/chunks/{xx}/{name}").

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/update/recipe.hpp"

namespace kelvo::testing {

class ReleaseStore {
 public:
  // Every regular file below `dir`, in the scan's order, cut into chunks that
  // join the store; a file with its owner's execute bit is `executable`.
  update::Recipe cut_release(const std::filesystem::path& dir, std::string_view version,
                             std::string_view chunk_base) ;
  // Serves `text` at "/recipes/{name}.json".
  void publish(std::string_view name, std::string text);

  // The HTTP handler of the store; unknown paths get 404.
  HttpReply serve(const HttpRequestSeen& request);

  // The chunk names requested so far (every request, repeats included).
  std::vector<std::string> chunk_requests() const;
  std::size_t chunk_count() const;
  // Replaces a chunk's bytes in the store (to serve wrong content).
  void corrupt(const std::string& name, std::string bytes);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> chunks_;
  std::map<std::string, std::string> documents_;
  std::vector<std::string> chunk_requests_;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes `bytes` to `path`, creating its parent directories.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);
// Deterministic pseudo-random bytes (no cut point is rare in them).
std::string random_bytes(std::size_t n, std::uint64_t seed);

// Every regular file below `dir` with its contents, by relative path.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);

}  // namespace kelvo::testing
