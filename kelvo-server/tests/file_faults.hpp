#pragma once
// File-system faults for the save tests: while a FileFaults lives, the file
// calls of the saves and loads (kelvo::file_calls) go through rules that
// make chosen calls fail as a full disk, a failing device, a refused
// permission or an immutable file would, only for paths below a folder.
// A rule fails the nth matching call (or every one), before the call, or,
// for a rename, after it happened (a lost answer). A failing readdir is a
// listing cut short part-way (the entries before it were read). The calls are counted
// too, so a test can first count the calls of a save and then fail each.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/file.hpp"

namespace server::testing {

enum class FileCall { Open, Write, Fsync, Close, Rename, Unlink, Mkdir, Stat, OpenDir, ReadDir };

inline constexpr FileCall ALL_FILE_CALLS[] = {FileCall::Open,  FileCall::Write,   FileCall::Fsync,  FileCall::Close,
                                             FileCall::Rename, FileCall::Unlink, FileCall::Mkdir, FileCall::Stat,
                                             FileCall::OpenDir, FileCall::ReadDir};

inline const char* file_call_name(FileCall c) {
  switch (c) {
    case FileCall::Open: return "open";
    case FileCall::Write: return "write";
    case FileCall::Fsync: return "fsync";
    case FileCall::Close: return "close";
    case FileCall::Rename: return "rename";
    case FileCall::Unlink: return "unlink";
    case FileCall::Mkdir: return "mkdir";
    case FileCall::Stat: return "stat";
    case FileCall::OpenDir: return "opendir";
    case FileCall::ReadDir: return "readdir";
  }
  return "?";
}

struct FaultRule {
  FileCall call = FileCall::Open;
  int err = EIO;
  // The matching call to fail, from 1; 0: every one.
  int nth = 0;
  // Only calls on paths that contain this (for a rename, its target).
  std::string path_part;
  // A rename that is carried out and then reported as failed.
  bool after = false;
};

class FileFaults {
 public:
  // Below `root` only; no rules: counting only.
  explicit FileFaults(const std::filesystem::path& root, std::vector<FaultRule> rules = {}) {
    {
      std::lock_guard guard(lock());
      state() = State{};
      state().root = root.string();
      state().rules = std::move(rules);
    }
    previous_ = kelvo::set_file_calls(&table());
  }
  ~FileFaults() {
    kelvo::set_file_calls(previous_);
    std::lock_guard guard(lock());
    state() = State{};
  }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  void set_rules(std::vector<FaultRule> rules) {
    std::lock_guard guard(lock());
    state().rules = std::move(rules);
    state().seen.clear();
  }
  // The calls on paths below the root, by kind, since the last reset.
  int count(FileCall c) const {
    std::lock_guard guard(lock());
    auto it = state().counts.find(c);
    return it == state().counts.end() ? 0 : it->second;
  }
  void reset_counts() {
    std::lock_guard guard(lock());
    state().counts.clear();
    state().seen.clear();
    state().failed = 0;
  }
  // Called, outside the rules' lock, before every call below the root.
  void on_call(std::function<void(FileCall, std::string_view path)> f) {
    std::lock_guard guard(lock());
    state().on_call = std::move(f);
  }
  // How many calls the rules failed.
  int failed() const {
    std::lock_guard guard(lock());
    return state().failed;
  }

 private:
  struct State {
    std::string root;
    std::vector<FaultRule> rules;
    std::map<FileCall, int> counts;
    std::map<std::size_t, int> seen;  // per rule: matching calls so far
    std::map<int, std::string> fds;   // open descriptors below the root
    std::map<DIR*, std::string> folders;  // open listings below the root
    int failed = 0;
    std::function<void(FileCall, std::string_view)> on_call;
  };
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static State& state() {
    static State s;
    return s;
  }

  enum class Verdict { Go, FailBefore, FailAfter };

  static bool below_root(std::string_view path) {
    const std::string& root = state().root;
    return !root.empty() && path.substr(0, root.size()) == root;
  }

  // Counts the call and tells what to do with it.
  static Verdict judge(FileCall call, std::string_view path, int& err) {
    std::function<void(FileCall, std::string_view)> hook;
    {
      std::lock_guard guard(lock());
      if (below_root(path)) hook = state().on_call;
    }
    if (hook) hook(call, path);
    std::lock_guard guard(lock());
    State& s = state();
    if (!below_root(path)) return Verdict::Go;
    ++s.counts[call];
    for (std::size_t i = 0; i < s.rules.size(); ++i) {
      const FaultRule& r = s.rules[i];
      if (r.call != call || (!r.path_part.empty() && path.find(r.path_part) == std::string_view::npos)) continue;
      const int n = ++s.seen[i];
      if (r.nth != 0 && n != r.nth) continue;
      ++s.failed;
      err = r.err;
      return r.after ? Verdict::FailAfter : Verdict::FailBefore;
    }
    return Verdict::Go;
  }
  static std::string fd_path(int fd) {
    std::lock_guard guard(lock());
    auto it = state().fds.find(fd);
    return it == state().fds.end() ? std::string() : it->second;
  }
  static int fail_with(int err) {
    errno = err;
    return -1;
  }

  static int do_open(const char* path, int flags, mode_t mode) {
    int err = 0;
    if (judge(FileCall::Open, path, err) != Verdict::Go) return fail_with(err);
    const int fd = kelvo::system_file_calls().open(path, flags, mode);
    if (fd >= 0) {
      std::lock_guard guard(lock());
      if (below_root(path)) state().fds[fd] = path;
    }
    return fd;
  }
  static ssize_t do_read(int fd, void* buf, std::size_t n) { return kelvo::system_file_calls().read(fd, buf, n); }
  static ssize_t do_write(int fd, const void* buf, std::size_t n) {
    int err = 0;
    if (judge(FileCall::Write, fd_path(fd), err) != Verdict::Go) return fail_with(err);
    return kelvo::system_file_calls().write(fd, buf, n);
  }
  static int do_fsync(int fd) {
    int err = 0;
    if (judge(FileCall::Fsync, fd_path(fd), err) != Verdict::Go) return fail_with(err);
    return kelvo::system_file_calls().fsync(fd);
  }
  static int do_close(int fd) {
    int err = 0;
    const std::string path = fd_path(fd);
    {
      std::lock_guard guard(lock());
      state().fds.erase(fd);
    }
    // A close that fails has let the descriptor go all the same, as on Linux.
    const Verdict v = judge(FileCall::Close, path, err);
    const int r = kelvo::system_file_calls().close(fd);
    if (v != Verdict::Go) return fail_with(err);
    return r;
  }
  static int do_rename(const char* from, const char* to, unsigned flags) {
    int err = 0;
    const Verdict v = judge(FileCall::Rename, to, err);
    if (v == Verdict::FailBefore) return fail_with(err);
    const int r = kelvo::system_file_calls().rename(from, to, flags);
    if (v == Verdict::FailAfter && r == 0) return fail_with(err);
    return r;
  }
  static int do_unlink(const char* path) {
    int err = 0;
    if (judge(FileCall::Unlink, path, err) != Verdict::Go) return fail_with(err);
    return kelvo::system_file_calls().unlink(path);
  }
  static int do_mkdir(const char* path, mode_t mode) {
    int err = 0;
    if (judge(FileCall::Mkdir, path, err) != Verdict::Go) return fail_with(err);
    return kelvo::system_file_calls().mkdir(path, mode);
  }
  static int do_stat(const char* path, struct stat* st, bool follow) {
    int err = 0;
    if (judge(FileCall::Stat, path, err) != Verdict::Go) return fail_with(err);
    return kelvo::system_file_calls().stat(path, st, follow);
  }
  static DIR* do_opendir(const char* path) {
    int err = 0;
    if (judge(FileCall::OpenDir, path, err) != Verdict::Go) {
      errno = err;
      return nullptr;
    }
    DIR* d = kelvo::system_file_calls().opendir(path);
    if (d != nullptr) {
      std::lock_guard guard(lock());
      if (below_root(path)) state().folders[d] = path;
    }
    return d;
  }
  static std::string folder_path(DIR* d) {
    std::lock_guard guard(lock());
    auto it = state().folders.find(d);
    return it == state().folders.end() ? std::string() : it->second;
  }
  static struct dirent* do_readdir(DIR* d) {
    int err = 0;
    if (judge(FileCall::ReadDir, folder_path(d), err) != Verdict::Go) {
      errno = err;
      return nullptr;
    }
    return kelvo::system_file_calls().readdir(d);
  }
  static int do_closedir(DIR* d) {
    {
      std::lock_guard guard(lock());
      state().folders.erase(d);
    }
    return kelvo::system_file_calls().closedir(d);
  }

  static const kelvo::FileCalls& table() {
    static const kelvo::FileCalls calls{do_open,   do_read,  do_write, do_fsync,   do_close,   do_rename,
                                        do_unlink, do_mkdir, do_stat,  do_opendir, do_readdir, do_closedir};
    return calls;
  }

  const kelvo::FileCalls* previous_ = nullptr;
};

}  // namespace server::testing
