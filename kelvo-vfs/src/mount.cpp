/*
 * Decides once per process where assets come from and answers reads and listings from there.
 * init_with runs init under a once flag and publishes the result through g_vfs; get mounts on
 * demand, while bundle_path only looks. init enters the installation root before it considers a
 * bundle, because plain files are read relative to the current directory. Reads, listings and
 * directory tests try the bundle under the normalized key first and turn to the disk when the
 * bundle does not know it.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/vfs/vfs.hpp"

// The built-in key is a build setting (two CMake cache variables), never a
// literal here: a packaging build sets its own pair.
#if !defined(KELVO_BUNDLE_KEY_HEX) || !defined(KELVO_BUNDLE_KEY_MASK)
#error "KELVO_BUNDLE_KEY_HEX and KELVO_BUNDLE_KEY_MASK must be defined by the build"
#endif

namespace vfs {

namespace fs = std::filesystem;

namespace {

// Constant-initialised, so it is ready before any dynamic initialiser runs.
constinit kelvo::log::Logger logger("kelvo_vfs");

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Must hold before hex_bytes is called, which does not look for the -1 that hex_value gives for
// other characters.
constexpr bool is_hex_key(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

// Two digits make a byte, the high half first: "1f" gives 1 << 4 | 15, which is 31.
constexpr Key hex_bytes(std::string_view s) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) {
    k[i] = static_cast<std::uint8_t>(hex_value(s[2 * i]) << 4 | hex_value(s[2 * i + 1]));
  }
  return k;
}

// The mask is checked when the program is built; the key text is parsed at run
// time, and a text that does not parse only leaves the process without a key.
static_assert(is_hex_key(KELVO_BUNDLE_KEY_MASK), "KELVO_BUNDLE_KEY_MASK must be 64 hexadecimal digits");
constexpr Key KEY_MASK = hex_bytes(KELVO_BUNDLE_KEY_MASK);

// The code points with the Unicode White_Space property; the zero-width space U+200B is not among
// them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence s[pos, pos+len), or nothing.
std::optional<char32_t> decode_at(std::string_view s, std::size_t pos, std::size_t len) {
  // The validity check covers exactly len bytes, so the shifts below can rely on proper
  // continuation bytes. E3 80 80 then gives 3 << 12, which is U+3000.
  if (pos + len > s.size() || !kelvo::is_valid_utf8(s.substr(pos, len))) return std::nullopt;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return static_cast<char32_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F));
    case 3: return static_cast<char32_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    case 4:
      return static_cast<char32_t>((b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F));
  }
  return std::nullopt;
}

// 0 marks a byte that cannot start a sequence, such as a continuation byte.
std::size_t sequence_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Trims whole code points and stops at the first one that is malformed or not white space, so
// broken bytes stay in the text and parse_hex_key rejects them.
std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = sequence_len(static_cast<unsigned char>(s[0]));
    auto c = n == 0 ? std::nullopt : decode_at(s, 0, n);
    if (!c || !is_white_space(*c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Walks back over at most three continuation bytes to find the lead byte. For a text ending in
    // E3 80 80 it stops at E3 with n = 3, which matches the length that E3 announces.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = s.size() - start;
    auto c = sequence_len(static_cast<unsigned char>(s[start])) == n ? decode_at(s, start, n) : std::nullopt;
    if (!c || !is_white_space(*c)) break;
    s.remove_suffix(n);
  }
  return s;
}

// The error_code overload keeps this from throwing; a path that cannot be examined counts as
// absent.
bool file_on_disk(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool dir_on_disk(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Guards the build, while g_vfs can be read without it; that is how bundle_path looks without
// mounting.
std::once_flag g_once;
std::atomic<const Vfs*> g_vfs{nullptr};  // never freed: readers on any thread may outlive main

// Read at start-up, before anything could replace the executable.
[[maybe_unused]] const bool g_exe_primed = (executable_path(), true);

}  // namespace

// A function-local static, so the call made during static initialisation already gets a finished
// value. A failed lookup is kept as well and not tried again.
const std::optional<fs::path>& executable_path() {
  static const std::optional<fs::path> exe = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }();
  return exe;
}

// A leading separator is kept, repeated and trailing ones vanish: "./a\b//c/" becomes "a/b/c", and
// "." becomes the empty key, the bundle's root. Since ".." is not resolved, "a/../b" does not find
// an entry stored as "b".
std::string normalize_path(const fs::path& path) {
  const std::string& s = path.native();
  std::string out;
  if (!s.empty() && (s[0] == '/' || s[0] == '\\')) out.push_back('/');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find_first_of("/\\", i);
    if (j == std::string::npos) j = s.size();
    std::string_view comp(s.data() + i, j - i);
    if (!comp.empty() && comp != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += kelvo::to_utf8_lossy(comp);
    }
    i = j + 1;
  }
  return out;
}

fs::path disk_path(const fs::path& path) {
  std::string s = path.native();
  std::replace(s.begin(), s.end(), '\\', '/');
  return fs::path(std::move(s));
}

// The order matters, since init takes the first match. For /opt/k/bin/app the list is /opt/k/bin,
// /opt/k/Resources and the current directory, which is read anew on each call.
std::vector<fs::path> candidate_roots() {
  std::vector<fs::path> roots;
  if (const auto& exe = executable_path()) {
    fs::path dir = exe->parent_path();
    roots.push_back(dir);
    roots.push_back(dir.parent_path() / "Resources");
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) roots.push_back(cwd);
  return roots;
}

// Counts bytes after trimming. The length is tested first, so 62 digits are reported as too short
// and 64 characters with a "g" among them as not hexadecimal.
kelvo::Result<Key> parse_hex_key(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  if (t.size() != 64) return kelvo::failf("chiave di {} caratteri esadecimali, attesi {}", t.size(), 64);
  if (!is_hex_key(t)) return kelvo::fail("chiave non esadecimale");
  return hex_bytes(t);
}

// Without a key an unencrypted bundle still opens; an encrypted one is refused by Bundle::open,
// and init falls back to plain files.
std::optional<Key> builtin_key() {
  auto text = parse_hex_key(KELVO_BUNDLE_KEY_HEX);
  if (!text) return std::nullopt;
  Key k = *text;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] ^= KEY_MASK[i];
  return k;
}

Vfs init(const VfsConfig& config) {
  std::optional<fs::path> root;
  for (const fs::path& r : candidate_roots()) {
    // Either mark is enough, so an earlier candidate with only an assets folder wins over a later
    // one with a bundle.
    if (file_on_disk(r / "assets.bundle") || dir_on_disk(r / "assets")) {
      root = r;
      break;
    }
  }
  if (root) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || cwd != *root) {
      // A root we cannot enter leaves relative paths where they were.
      if (::chdir(root->c_str()) != 0) logger->debug("chdir {} non riuscito", root->string());
    }
  }

  // Tested after the directory change, because plain files need the root as current directory too.
  if (kelvo::env_present("KELVO_NO_BUNDLE")) return Vfs{std::nullopt, std::string("KELVO_NO_BUNDLE")};

  // The configured path comes first, then KELVO_BUNDLE, then the candidates. A relative path is
  // resolved against the directory entered above, not the one the process started in.
  fs::path bundle_path;
  if (config.bundle_path) {
    bundle_path = *config.bundle_path;
  } else if (auto env = kelvo::env_bytes("KELVO_BUNDLE")) {
    // The path as it stands: a name that is not UTF-8 is still that file.
    if (!file_on_disk(*env)) return Vfs{};
    bundle_path = *env;
  } else {
    bool found = false;
    // Asked again after the directory change, so the last candidate is now the root if it could be
    // entered.
    for (const fs::path& r : candidate_roots()) {
      if (file_on_disk(r / "assets.bundle")) {
        bundle_path = r / "assets.bundle";
        found = true;
        break;
      }
    }
    if (!found) return Vfs{};
  }

  std::optional<Key> key = config.key ? config.key : builtin_key();
  auto bundle = Bundle::open(bundle_path, key);
  if (!bundle) return Vfs{std::nullopt, bundle.error().chain()};
  return Vfs{std::move(*bundle), std::nullopt};
}

void init_with(VfsConfig config) {
  // Threads that arrive during the build wait for it to finish. The release store pairs with the
  // acquire load in bundle_path, which does not pass through the once flag.
  std::call_once(g_once, [&] { g_vfs.store(new Vfs(init(config)), std::memory_order_release); });
}

const Vfs& get() {
  // Once this returns g_vfs is set, so the pointer below is never null.
  init_with({});
  return *g_vfs.load(std::memory_order_acquire);
}

std::optional<std::filesystem::path> bundle_path() {
  const Vfs* v = g_vfs.load(std::memory_order_acquire);
  if (v == nullptr || !v->bundle) return std::nullopt;
  return v->bundle->path();
}

std::string describe(const Vfs& vfs) {
  if (vfs.bundle) return fmt::format("bundle {} ({} file)", vfs.bundle->path().string(), vfs.bundle->len());
  if (vfs.fallback_reason) return fmt::format("filesystem ({})", *vfs.fallback_reason);
  return "filesystem";
}

std::string describe() { return describe(get()); }

void init_and_announce() {
  init_with({});
  // Straight to standard error, bare, not through a logger: it is the first
  // line of every mode's output, before anything else runs, and the runs'
  // readers (the end-to-end tests among them) know a run's start by it; a
  // logger's time and level in front would move it.
  fmt::print(stderr, "[asset] {}\n", describe());
  std::fflush(stderr);
}

kelvo::Result<Bytes> read(const fs::path& path) { return read_from(get(), path); }

kelvo::Result<std::vector<fs::path>> list_dir(const fs::path& path) { return list_dir_from(get(), path); }

bool is_dir(const fs::path& path) { return is_dir_in(get(), path); }

kelvo::Result<Bytes> read_from(const Vfs& v, const fs::path& path) {
  if (v.bundle) {
    std::string key = normalize_path(path);
    if (v.bundle->contains(key)) return v.bundle->read(key);
  }
  // The disk gets the caller's path, not the key, so the system resolves ".." and names keep their
  // original bytes.
  return kelvo::read_file(disk_path(path));
}

kelvo::Result<std::vector<fs::path>> list_dir_from(const Vfs& v, const fs::path& path) {
  if (v.bundle) {
    // The bundle gives paths in key form, the disk gives the caller's path joined with each name:
    // for "./data" that is "data/a" against "./data/a".
    if (auto children = v.bundle->read_dir(normalize_path(path))) return std::move(*children);
  }
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, Close> dir(::opendir(disk_path(path).c_str()));
  if (!dir) return kelvo::fail(kelvo::Error::io(std::error_code(errno, std::generic_category())));
  return list_entries(path, [&]() -> kelvo::Result<std::optional<std::string>> {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    // Copied, because the next readdir may overwrite the entry.
    if (const dirent* e = ::readdir(dir.get())) return std::string(e->d_name);
    if (errno != 0) return kelvo::fail(kelvo::Error::io(std::error_code(errno, std::generic_category())));
    return std::nullopt;
  });
}

kelvo::Result<std::vector<fs::path>> list_entries(const fs::path& path, const DirRead& next) {
  std::vector<fs::path> out;
  int failed = 0;  // in a row
  for (;;) {
    auto name = next();
    if (!name) {
      logger->warn("voce di {} illeggibile, saltata: {}", path.string(), name.error().chain());
      // Seven failures in a row are skipped and the eighth ends the listing; any successful read
      // in between starts the count again.
      if (++failed < DIR_FAILED_READS) continue;
      return kelvo::fail(kelvo::Error(fmt::format("elenco di {} interrotto", path.string()), std::move(name.error())));
    }
    failed = 0;
    if (!*name) break;
    if (**name == "." || **name == "..") continue;
    out.push_back(path / **name);
  }
  // Directory reads come in no fixed order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_dir_in(const Vfs& v, const fs::path& path) {
  // A miss in the bundle is not final, so a directory that exists only on disk is found, as in
  // list_dir_from.
  if (v.bundle && v.bundle->has_dir(normalize_path(path))) return true;
  return dir_on_disk(disk_path(path));
}

}  // namespace vfs
