/*
 * Builds releases for tests and answers HTTP requests for them. `cut_release` stores chunks under
 * their hash and returns the recipe, but does not publish it: the caller passes the recipe's text
 * to `publish` before a client can fetch it. One mutex guards the chunks, the documents and the
 * request log, which `serve` and the test's own calls share. The free functions write, read,
 * generate and list test files.
 */
#include "release_producer.hpp"

#include <sys/stat.h>
#include <unistd.h>


#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "kelvo/update/chunk.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

update::Recipe ReleaseStore::cut_release(const fs::path& dir, std::string_view version, std::string_view chunk_base) {
  update::Recipe recipe;
  recipe.recipe_version = 1;
  recipe.version = std::string(version);
  recipe.platform = "linux-x86_64";
  recipe.chunk_base = std::string(chunk_base);
  auto files = update::chunk::scan_files(dir);
  if (!files) throw std::runtime_error(files.error().message());
  for (const auto& f : *files) {
    update::FileRecipe fr;
    // Recipe paths must be relative with forward slashes, since `Recipe::parse` refuses absolute
    // ones.
    fr.path = f.path.lexically_relative(dir).generic_string();
    fr.len = f.size;
    // The file is read here for its whole hash and again for cutting, so the directory must not
    // change during the call.
    auto whole = update::chunk::hash_file(f.path);
    if (!whole) throw std::runtime_error(whole.error().message());
    fr.hash = *whole;
    struct stat st {};
    ::stat(f.path.c_str(), &st);
    fr.executable = (st.st_mode & S_IXUSR) != 0;
    auto cut = update::chunk::cut_file(f.path, [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
      std::string name = update::chunk::hash_bytes(bytes);
      fr.chunks.push_back({name, bytes.size()});
      // Hashing is done before the lock is taken, so requests wait only for the insertion.
      std::lock_guard lock(mutex_);
      // Equal chunks are stored once, though the recipe lists each occurrence. An existing entry
      // is left alone, so bytes replaced through `corrupt` survive a later `cut_release`.
      chunks_.try_emplace(name, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
    if (!cut) throw std::runtime_error(cut.error().message());
    recipe.files.push_back(std::move(fr));
  }
  return recipe;
}

void ReleaseStore::publish(std::string_view name, std::string text) {
  std::lock_guard lock(mutex_);
  documents_["/recipes/" + std::string(name) + ".json"] = std::move(text);
}

HttpReply ReleaseStore::serve(const HttpRequestSeen& request) {
  std::lock_guard lock(mutex_);
  HttpReply r;
  if (auto it = documents_.find(request.target); it != documents_.end()) {
    r.body = it->second;
    return r;
  }
  // "/chunks/{xx}/{name}" with xx the name's first two digits.
  if (request.target.starts_with("/chunks/") && request.target.size() == 8 + 3 + 64) {
    std::string name = request.target.substr(11);
    // Logged before the lookup, so requests answered with 404 are counted too.
    chunk_requests_.push_back(name);
    auto it = chunks_.find(name);
    if (it != chunks_.end() && request.target.substr(8, 2) == name.substr(0, 2)) {
      r.body = it->second;
      return r;
    }
  }
  r.status = 404;
  r.body = "not found";
  return r;
}

std::vector<std::string> ReleaseStore::chunk_requests() const {
  std::lock_guard lock(mutex_);
  return chunk_requests_;
}

std::size_t ReleaseStore::chunk_count() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

void ReleaseStore::corrupt(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  // The chunk keeps its name, so its content no longer matches the hash in the recipe. An unknown
  // name is added.
  chunks_[name] = std::move(bytes);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  // The remaining 0 to 7 bytes take one generator call each: for n = 10, one word fills bytes 0-7
  // and two more calls fill bytes 8 and 9.
  for (; i < n; ++i) out[i] = static_cast<char>(rng());
  return out;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // `is_regular_file` follows links, so links have to be excluded separately.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    out[it->path().lexically_relative(dir).generic_string()] = read_bytes(it->path());
  }
  return out;
}

}  // namespace kelvo::testing
