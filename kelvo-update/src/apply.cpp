/*
 * Brings a directory to a release by rebuilding each changed file from content-named chunks next
 * to the installed one, then swapping the results in by rename. A chunk comes from an installed
 * file, an in-memory cache or the download callback, and is hashed against its name when read or
 * downloaded. install_release drives this: rebuild_file writes the new files while the installed
 * ones stay as they are, and install swaps them afterwards. The swap is two renames, so an
 * interruption can leave a target missing; sweep_leftovers puts the set-aside copy back.
 */
#include "kelvo/update/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"

namespace update::apply {

namespace fs = std::filesystem;

namespace {

std::string os_message(int err) { return std::generic_category().message(err); }

// Owns one descriptor and closes it on scope exit; a negative value owns nothing. Copying is
// deleted because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write() may take less than it was given: of 100 bytes it may accept 60, and the loop goes on
// with the last 40. A signal before any byte is written just repeats the call.
Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelvo::fail(os_message(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view short_name(std::string_view name) { return name.substr(0, 12); }

// The chunk's bytes from the installed file the index names, when they still
// carry that name; nothing on any failure.
std::optional<std::string> read_local(const chunk::ChunkLocation& loc, std::string_view name) {
  Fd f(::open(loc.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string bytes(loc.len, '\0');
  auto r = kelvo::pread_exact(f.fd, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), loc.offset);
  if (r.status != kelvo::PreadStatus::Ok) return std::nullopt;
  // The index may be older than the file, so the bytes must still hash to the name; otherwise the
  // caller gets the chunk elsewhere.
  if (chunk::hash_bytes(as_bytes(bytes)) != name) return std::nullopt;
  return bytes;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

}  // namespace

const std::string* ChunkCache::find(std::string_view name) const {
  auto it = bytes_.find(std::string(name));
  return it == bytes_.end() ? nullptr : &it->second;
}

// Keeps a downloaded chunk only when the recipe lists its hash more than once: two uses are kept,
// a single use is dropped at once to save memory.
void ChunkCache::offer(const Recipe& recipe, const std::string& name, std::string bytes) {
  // Uses are counted on the first offer only, so one cache must serve one recipe.
  if (!counted_) {
    for (const FileRecipe& f : recipe.files)
      for (const recipe::Chunk& c : f.chunks) ++uses_[c.hash];
    counted_ = true;
  }
  auto it = uses_.find(name);
  if (it != uses_.end() && it->second > 1) bytes_.insert_or_assign(name, std::move(bytes));
}

// Appends to the whole name instead of replacing the extension, so the result stays in the same
// directory and a rename between the two never crosses file systems.
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// Creates a real file, so a read-only mount or a missing directory fails as well as missing
// permissions.
bool write_test(const fs::path& dir) {
  fs::path probe = dir / WRITE_TEST_NAME;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  remove_quietly(probe);
  return true;
}

Result<void> rebuild_file(const Recipe& recipe, const FileRecipe& file, const fs::path& new_path,
                          const chunk::ChunkIndex& index, const DownloadFn& download, ChunkCache& cache,
                          const std::function<void(std::uint64_t)>& on_downloaded) {
  Fd out(::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.fd < 0) return kelvo::fail(os_message(errno));
  // The mode given to open() is reduced by the umask and ignored for a file that already exists;
  // fchmod sets the exact bits.
  if (file.executable && ::fchmod(out.fd, 0755) != 0) return kelvo::fail(os_message(errno));

  for (const recipe::Chunk& c : file.chunks) {
    if (auto it = index.find(c.hash); it != index.end()) {
      // A failed local read is no error: the chunk falls through to the cache, then to the
      // download.
      if (auto bytes = read_local(it->second, c.hash)) {
        if (auto w = write_all(out.fd, as_bytes(*bytes)); !w) return w;
        continue;
      }
    }
    if (const std::string* cached = cache.find(c.hash)) {
      if (auto w = write_all(out.fd, as_bytes(*cached)); !w) return w;
      continue;
    }
    auto got = download(c.hash);
    if (!got) {
      return kelvo::failf("chunk {} da {}: {}", short_name(c.hash), recipe.chunk_url(c.hash), got.error().message());
    }
    // Checked before progress is reported and before anything is written, so a wrong chunk reaches
    // neither the file nor the cache.
    if (chunk::hash_bytes(as_bytes(*got)) != c.hash)
      return kelvo::failf("chunk {}: il contenuto non corrisponde al suo nome", short_name(c.hash));
    if (on_downloaded) on_downloaded(c.len);
    if (auto w = write_all(out.fd, as_bytes(*got)); !w) return w;
    // Last, because the bytes are moved away here.
    cache.offer(recipe, c.hash, std::move(*got));
  }
  // Flushed before the caller may rename this file over an installed one.
  if (::fsync(out.fd) != 0) return kelvo::fail(os_message(errno));
  // Taken out of the guard first, so the descriptor is closed once and an error from close() can
  // still be reported.
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return kelvo::fail(os_message(errno));
  return {};
}

// The old file is moved aside, not overwritten, so a process that has it open keeps its contents.
Result<void> install(const fs::path& new_path, const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    fs::path old = with_suffix(target, OLD_SUFFIX);
    remove_quietly(old);
    if (::rename(target.c_str(), old.c_str()) != 0)
      return kelvo::failf("non riesco a spostare {}: {}", target.string(), os_message(errno));
  }
  if (::rename(new_path.c_str(), target.c_str()) != 0)
    return kelvo::failf("non riesco a installare {}: {}", target.string(), os_message(errno));
  return {};
}

void discard_new_files(const std::vector<Pending>& pending) {
  for (const Pending& p : pending) remove_quietly(p.new_path);
}

void sweep_leftovers(const fs::path& dir) {
  // Names are collected first, so the tree is not changed while it is being walked.
  std::vector<fs::path> found;
  auto walked = chunk::walk_files(dir, [&](const fs::path& p, const struct stat&) {
    if (chunk::is_leftover_name(p.filename().native())) found.push_back(p);
  });
  if (!walked) return;
  for (const fs::path& p : found) {
    const std::string& s = p.native();
    if (s.ends_with(OLD_SUFFIX)) {
      fs::path target(s.substr(0, s.size() - OLD_SUFFIX.size()));
      struct stat ts {};
      // A set-aside file whose target is gone means the swap stopped between its two renames, so
      // it goes back. lstat counts a dangling link as present.
      if (::lstat(target.c_str(), &ts) != 0 && errno == ENOENT) {
        ::rename(p.c_str(), target.c_str());
        continue;
      }
    }
    remove_quietly(p);
  }
}

Result<std::size_t> install_release(const Recipe& recipe, const fs::path& dir, const chunk::ChunkIndex& index,
                                    const DownloadFn& download, const InstallHooks& hooks) {
  // Build phase: nothing installed changes until every changed file is rebuilt and verified.
  std::vector<Pending> pending;
  ChunkCache cache;
  // The file being rebuilt; with the ones before it, it goes whatever way the
  // build phase is left, an exception (memory running out) included.
  fs::path building;
  try {
    for (const FileRecipe& f : recipe.files) {
      // This loop looks at the flag only between files, and the install phase does not look at it.
      if (hooks.cancel && hooks.cancel->load()) {
        discard_new_files(pending);
        return kelvo::fail("aggiornamento annullato");
      }
      if (chunk::is_current(dir, f)) continue;
      fs::path target = chunk::local_path(dir, f.path);
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return kelvo::fail(ec.message());
      fs::path new_path = with_suffix(target, NEW_SUFFIX);
      // A copy, since new_path is moved into pending below; if that push throws, the handler still
      // knows the name.
      building = new_path;
      if (auto r = rebuild_file(recipe, f, new_path, index, download, cache, hooks.on_downloaded); !r) {
        remove_quietly(new_path);
        discard_new_files(pending);
        return std::unexpected(std::move(r.error()));
      }
      // Each chunk was checked alone; this hash of the finished file also covers their order and
      // completeness.
      auto h = chunk::hash_file(new_path);
      if (!h) return std::unexpected(std::move(h.error()));
      if (*h != f.hash) {
        remove_quietly(new_path);
        discard_new_files(pending);
        return kelvo::failf("{}: ricomposto male (hash {}, atteso {})", f.path, *h, f.hash);
      }
      pending.push_back({std::move(new_path), std::move(target)});
      building.clear();
    }
  } catch (...) {
    if (!building.empty()) remove_quietly(building);
    discard_new_files(pending);
    throw;
  }

  // Install phase: no rollback; a later run finds the swapped files current.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (hooks.on_install) hooks.on_install(i, pending.size());
    if (auto r = install(pending[i].new_path, pending[i].target); !r) return std::unexpected(std::move(r.error()));
  }
  // Must come before save_local: stale_files compares against the previous recipe stored in the
  // directory.
  for (const fs::path& stale : chunk::stale_files(recipe, dir)) remove_quietly(stale);
  if (auto r = recipe.save_local(dir); !r) return std::unexpected(std::move(r.error()));
  return pending.size();
}

}  // namespace update::apply
