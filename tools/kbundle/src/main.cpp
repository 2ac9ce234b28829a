// kbundle: packs an installation directory into assets.bundle, and lists or
// prints entries of a bundle through the game's own reader.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kbundle/writer.hpp"
#include "kelvo/vfs/bundle.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "uso:\n"
    "  kbundle pack [--encrypt] [--key HEX | --key-file FILE] [--level N] [--store] ROOT OUT [SUBDIR...]\n"
    "      impacchetta i file sotto ROOT (o solo sotto le SUBDIR di ROOT) in OUT,\n"
    "      con le chiavi relative a ROOT; --encrypt cifra con la chiave incorporata\n"
    "  kbundle ls [--key HEX | --key-file FILE] BUNDLE\n"
    "      elenca dimensione, byte memorizzati, compressione e chiave di ogni voce\n"
    "  kbundle cat [--key HEX | --key-file FILE] BUNDLE KEY\n"
    "      scrive il contenuto della voce KEY sullo standard output\n";

// Shared by the three commands, though `encrypt`, `store` and `level` matter to pack alone.
// `positional` holds ROOT, OUT and the SUBDIRs for pack, BUNDLE for ls, BUNDLE and KEY for cat.
struct Args {
  bool encrypt = false;
  bool store = false;
  int level = 9;
  std::optional<std::string> key_hex;
  std::optional<fs::path> key_file;
  std::vector<std::string> positional;
};

// Exit status 2 marks a wrong command line; `report` returns 1 for work that failed.
int usage_error(std::string_view what) {
  fmt::print(stderr, "kbundle: {}\n{}", what, USAGE);
  return 2;
}

int report(const kelvo::Error& e) {
  fmt::print(stderr, "kbundle: {}\n", e.chain());
  return 1;
}

// Starts at argv[2], since main takes argv[1] as the command. On failure it returns nullopt and
// leaves the reason in `error`, which main prints above the usage text.
std::optional<Args> parse(int argc, char** argv, std::string& error) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument and advances the loop's own `i`, so the value is not parsed again as
    // an argument. With `--level 5 ROOT`, `i` moves on to 5 and the loop continues at ROOT.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = fmt::format("{} vuole un valore", name);
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--encrypt") {
      a.encrypt = true;
    } else if (arg == "--store") {
      a.store = true;
    } else if (arg == "--key") {
      if (!(a.key_hex = value(arg))) return std::nullopt;
      // Giving a key is enough to encrypt; `--encrypt` is needed only for the built-in key.
      a.encrypt = true;
    } else if (arg == "--key-file") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      a.key_file = *v;
      a.encrypt = true;
    } else if (arg == "--level") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      char* end = nullptr;
      long n = std::strtol(v->c_str(), &end, 10);
      // Rejects an empty value, trailing characters and anything outside 1 to 22. "9x" leaves
      // `end` on the x, and a number too big for long comes back as LONG_MAX and fails the range
      // check.
      if (end == v->c_str() || *end != '\0' || n < 1 || n > 22) {
        error = fmt::format("livello zstd non valido: {}", *v);
        return std::nullopt;
      }
      a.level = static_cast<int>(n);
    } else if (arg.starts_with("--")) {
      error = fmt::format("opzione sconosciuta: {}", arg);
      return std::nullopt;
    } else {
      a.positional.emplace_back(arg);
    }
  }
  return a;
}

// The reader's key: the one given, else the built-in one (dropped by the
// reader when the bundle is not encrypted).
kelvo::Result<std::optional<vfs::Key>> reader_key(const Args& a) {
  if (a.key_hex || a.key_file) {
    auto k = kbundle::load_key(a.key_hex, a.key_file);
    if (!k) return std::unexpected(std::move(k.error()));
    return std::optional<vfs::Key>(*k);
  }
  // A built-in key that fails to load becomes "no key" instead of an error, unlike a bad key given
  // by the user; Bundle::open then decides.
  auto k = kbundle::load_key(std::nullopt, std::nullopt);
  return k ? std::optional<vfs::Key>(*k) : std::nullopt;
}

int cmd_pack(const Args& a) {
  if (a.positional.size() < 2) return usage_error("pack vuole ROOT e OUT");
  kbundle::PackOptions opt;
  opt.level = a.level;
  opt.compress = !a.store;
  if (a.encrypt) {
    auto k = kbundle::load_key(a.key_hex, a.key_file);
    if (!k) return report(k.error());
    opt.key = *k;
  }
  // The count check above makes begin() + 2 valid. With exactly two arguments `only` is empty and
  // the whole of ROOT is packed.
  std::vector<fs::path> only(a.positional.begin() + 2, a.positional.end());
  auto n = kbundle::pack_dir(a.positional[0], a.positional[1], opt, only);
  if (!n) return report(n.error());
  fmt::print(stderr, "kbundle: {} file in {}{}\n", *n, a.positional[1], opt.key ? " (cifrato)" : "");
  return 0;
}

int cmd_ls(const Args& a) {
  if (a.positional.size() != 1) return usage_error("ls vuole BUNDLE");
  auto key = reader_key(a);
  if (!key) return report(key.error());
  auto b = vfs::Bundle::open(a.positional[0], *key);
  if (!b) return report(b.error());
  for (const std::string& k : b->keys()) {
    const vfs::BundleEntry* e = b->entry(k);
    fmt::print("{:>12} {:>12} {} {}\n", e->size, e->stored_len, e->compressed ? "z" : "-", k);
  }
  return 0;
}

int cmd_cat(const Args& a) {
  if (a.positional.size() != 2) return usage_error("cat vuole BUNDLE e KEY");
  auto key = reader_key(a);
  if (!key) return report(key.error());
  auto b = vfs::Bundle::open(a.positional[0], *key);
  if (!b) return report(b.error());
  auto bytes = b->read(a.positional[1]);
  if (!bytes && bytes.error().is_not_found()) {
    fmt::print(stderr, "kbundle: {} non contiene la voce {}\n", a.positional[0], a.positional[1]);
    return 1;
  }
  if (!bytes) return report(bytes.error());
  std::size_t off = 0;
  // fwrite may take only part of the data, so each pass resumes at `off`. An empty entry skips the
  // loop and prints nothing.
  while (off < bytes->size()) {
    std::size_t n = std::fwrite(bytes->data() + off, 1, bytes->size() - off, stdout);
    if (n == 0) return report(kelvo::Error("scrittura sullo standard output non riuscita"));
    off += n;
  }
  // Output may still sit in stdio's buffer; flushing here turns a late write failure into exit
  // status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("manca il comando");
  std::string_view cmd = argv[1];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    fmt::print("{}", USAGE);
    return 0;
  }
  std::string error;
  // Options are parsed before the command name is checked, so a bad option is reported ahead of an
  // unknown command.
  auto args = parse(argc, argv, error);
  if (!args) return usage_error(error);
  if (cmd == "pack") return cmd_pack(*args);
  if (cmd == "ls") return cmd_ls(*args);
  if (cmd == "cat") return cmd_cat(*args);
  return usage_error(fmt::format("comando sconosciuto: {}", cmd));
}
