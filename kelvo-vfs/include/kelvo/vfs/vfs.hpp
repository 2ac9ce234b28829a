#pragma once
// The mount: the one read-only file system through which every asset and world
// data file of the process is read. It is built once, the first time anything
// asks for it, and never changes afterwards. Building it finds the installation
// root (the directory holding assets.bundle or an assets folder), makes it the
// current directory, and opens the bundle when there is one; every failure ends
// in plain files read from disk, with a reason that the description shows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/vfs/bundle.hpp"

namespace vfs {

struct VfsConfig {
  // Used unchanged when present, without the search and without KELVO_BUNDLE.
  std::optional<std::filesystem::path> bundle_path;
  // Replaces the built-in key when present.
  std::optional<Key> key;
};

struct Vfs {
  std::optional<Bundle> bundle;
  // Why plain files are read although a bundle was wanted.
  std::optional<std::string> fallback_reason;
};

// Mounts with this configuration unless the process has mounted already, in
// which case the configuration is dropped.
void init_with(VfsConfig config);

// The process-wide mount, built with the empty configuration on first use.
const Vfs& get();

// The path of the bundle the process has mounted; none while plain files are
// read or nothing is mounted yet. Never mounts.
std::optional<std::filesystem::path> bundle_path();

// The build itself: finds the root, changes the current directory, opens the
// bundle. Never fails. Callers want init_with or get; this is the step they run once.
Vfs init(const VfsConfig& config);

// The one-line description of the mount (mounting if needed).
std::string describe();
std::string describe(const Vfs& vfs);

// Mounts with the empty configuration and prints "[asset] {}" with the
// description on standard error: the first thing every application mode does.
void init_and_announce();

// The bundle key for a path: components split at "/" and "\", "." dropped,
// ".." kept, joined with "/". Pure and total.
std::string normalize_path(const std::filesystem::path& path);

// Where the installation root is sought, in order: the executable's directory,
// its parent joined with "Resources", the current directory.
std::vector<std::filesystem::path> candidate_roots();

// The running executable's path, read once from /proc/self/exe and kept (a
// self-update later replaces the file the link points at).
const std::optional<std::filesystem::path>& executable_path();

// The built-in bundle key, or nothing when its hexadecimal text does not parse.
std::optional<Key> builtin_key();

// 32 bytes from 64 hexadecimal digits (white space around them is ignored).
kelvo::Result<Key> parse_hex_key(std::string_view text);

// Reads a whole file through the mount: when a bundle is mounted and its index
// holds the path's key, the bundle's bytes or error are final; otherwise the
// file is read from disk relative to the current directory (the root).
kelvo::Result<Bytes> read(const std::filesystem::path& path);

// The entries of a directory through the mount: the bundle's children when the
// bundle knows the directory, else the directory on disk; sorted either way.
kelvo::Result<std::vector<std::filesystem::path>> list_dir(const std::filesystem::path& path);

// Whether the path is a directory of the mounted bundle or, failing that, an
// existing directory on disk. Never fails: anything unexaminable is false.
bool is_dir(const std::filesystem::path& path);

// One read of a directory on disk: the next entry's name, none at the end,
// or the error of a read that failed.
using DirRead = std::function<kelvo::Result<std::optional<std::string>>()>;
// Reads that may fail before the listing counts as cut short: a read that
// fails and is followed by more entries lost at most that entry, while one
// that keeps failing cannot move on.
inline constexpr int DIR_FAILED_READS = 8;
// The entries of a directory from its reads, as list_dir gives them: the
// path joined with each name ("." and ".." left out), sorted. A failed read
// skips that entry with a warning; DIR_FAILED_READS failures in a row fail
// the listing rather than hand back part of it as the whole.
kelvo::Result<std::vector<std::filesystem::path>> list_entries(const std::filesystem::path& path, const DirRead& next);

// The same three against a given mount (the functions above use get()).
kelvo::Result<Bytes> read_from(const Vfs& vfs, const std::filesystem::path& path);
kelvo::Result<std::vector<std::filesystem::path>> list_dir_from(const Vfs& vfs, const std::filesystem::path& path);
bool is_dir_in(const Vfs& vfs, const std::filesystem::path& path);

// The path used for the disk: backslashes become "/" (they separate
// components in the keys, so the disk must agree), nothing else changes.
std::filesystem::path disk_path(const std::filesystem::path& path);

}  // namespace vfs
