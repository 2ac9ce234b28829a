#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "kelvo/base/float_text.hpp"
#include "kelvo/base/siphash.hpp"

#include "kelvo/base/env.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/log_sinks.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/base/parallel.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/threads.hpp"

namespace fs = std::filesystem;

namespace {

TEST(Error, ChainAndContext) {
  kelvo::Error root = kelvo::Error::from_errno(ENOENT);
  EXPECT_TRUE(root.is_not_found());
  kelvo::Error top = root.context("read assets/atlas/x.hgt");
  EXPECT_EQ(top.message(), "read assets/atlas/x.hgt");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_TRUE(top.cause()->is_not_found());
  EXPECT_EQ(top.chain(), "read assets/atlas/x.hgt: " + root.message());
  EXPECT_EQ(fmt::format("{}", top), "read assets/atlas/x.hgt");
}

// Copies own their cause chain: each outlives the others whatever the order
// of assignment and destruction (ASan sees any shared or freed link).
TEST(Error, CopiesAndMovesKeepTheirChain) {
  std::optional<kelvo::Error> original =
      kelvo::Error::from_errno(EACCES).context("open save.bin").context("salvataggio non riuscito");
  const std::string chain = original->chain();
  kelvo::Error copy = *original;
  kelvo::Error assigned("placeholder", kelvo::Error("old cause"));
  assigned = *original;
  kelvo::Error moved = std::move(*original);
  original.reset();
  for (const kelvo::Error* e : {&copy, &assigned, &moved}) {
    EXPECT_EQ(e->chain(), chain);
    ASSERT_NE(e->cause(), nullptr);
    ASSERT_NE(e->cause()->cause(), nullptr);
    EXPECT_EQ(e->cause()->cause()->code(), std::errc::permission_denied);
  }
  copy = copy;  // self-assignment keeps the chain
  EXPECT_EQ(copy.chain(), chain);
  assigned = kelvo::Error("plain");
  EXPECT_EQ(assigned.cause(), nullptr);
  EXPECT_EQ(moved.chain(), chain);
}

TEST(Env, InvalidUtf8CountsAsAbsent) {
  ::setenv("KELVO_TEST_ENV", "ok", 1);
  EXPECT_EQ(kelvo::env_var("KELVO_TEST_ENV"), "ok");
  ::setenv("KELVO_TEST_ENV", "\xff\xfe", 1);
  EXPECT_EQ(kelvo::env_var("KELVO_TEST_ENV"), std::nullopt);
  EXPECT_TRUE(kelvo::env_present("KELVO_TEST_ENV"));
  struct Case { const char* value; bool flag; };
  for (auto c : {Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
    ::setenv("KELVO_TEST_ENV", c.value, 1);
    EXPECT_EQ(kelvo::env_flag("KELVO_TEST_ENV"), c.flag) << c.value;
  }
  ::unsetenv("KELVO_TEST_ENV");
  EXPECT_FALSE(kelvo::env_present("KELVO_TEST_ENV"));
  EXPECT_FALSE(kelvo::env_flag("KELVO_TEST_ENV"));
}

TEST(Utf8, ValidationAndLossy) {
  EXPECT_TRUE(kelvo::is_valid_utf8("città — ♛"));
  EXPECT_FALSE(kelvo::is_valid_utf8("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(kelvo::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(kelvo::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(kelvo::is_valid_utf8("\xE2\x82"));          // cut short
  EXPECT_EQ(kelvo::to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, CharactersOneByOne) {
  // Each row: text, characters, code point of the first, text after one pop.
  struct Case {
    std::string_view text;
    std::size_t count;
    char32_t first;
    std::string_view popped;
  };
  for (const Case& c : {
           Case{"", 0, 0, ""},
           Case{"ab", 2, U'a', "a"},
           Case{"è", 1, U'è', ""},
           Case{"a€", 2, U'a', "a"},
           Case{"\xF0\x9F\x98\x80", 1, U'\U0001F600', ""},
           // Invalid bytes are characters of their own, popped one at a time.
           Case{"a\xFF", 2, U'a', "a"},
           Case{"\xE2\x82", 2, U'\uFFFD', "\xE2"},
           Case{"\x80", 1, U'\uFFFD', ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kelvo::utf8_char_count(c.text), c.count);
    if (!c.text.empty()) EXPECT_EQ(kelvo::utf8_code_point(c.text, 0), c.first);
    std::string t(c.text);
    kelvo::utf8_pop_back(t);
    EXPECT_EQ(t, c.popped);
  }
  std::string out;
  for (char32_t c : {U'a', U'è', U'€', U'\U0001F600', char32_t{0xD800}}) kelvo::utf8_append(out, c);
  EXPECT_EQ(out, "aè€\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Numeric, SaturatingCasts) {
  EXPECT_EQ(kelvo::saturating_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(kelvo::saturating_cast<std::uint32_t>(5e12), 4294967295u);
  EXPECT_EQ(kelvo::saturating_cast<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(kelvo::saturating_cast<std::int32_t>(-3.9), -3);
  EXPECT_EQ(kelvo::saturating_cast<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(kelvo::saturating_cast<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(kelvo::saturating_cast<std::uint64_t>(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(kelvo::saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(kelvo::saturating_cast<std::uint8_t>(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(kelvo::saturating_add<std::uint32_t>(4294967290u, 10u), 4294967295u);
  EXPECT_EQ(kelvo::saturating_sub<std::uint32_t>(3u, 10u), 0u);
  EXPECT_EQ(kelvo::saturating_add<std::int32_t>(-2147483600, -100), std::numeric_limits<std::int32_t>::min());
}

TEST(FloatText, DebugFormIsPlainFromOneTenThousandthToBelow1e16) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {1e-4, "0.0001"}, {9.9e-5, "9.9e-5"}, {1e-5, "1e-5"}, {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {-1.25e20, "-1.25e20"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::debug_float(c.v), c.text) << c.text;
  // A float keeps its own shortest digits rather than its widened double's.
  EXPECT_EQ(kelvo::debug_float(0.1f), "0.1");
  EXPECT_EQ(kelvo::debug_float(3.0f), "3.0");
  // The range and the exponent's sign are the caller's.
  std::string out;
  kelvo::write_shortest(out, 1e-5, kelvo::FloatForm{-5, 16, true});
  out += ' ';
  kelvo::write_shortest(out, 1e16, kelvo::FloatForm{-5, 16, true});
  EXPECT_EQ(out, "0.00001 1e+16");
}

TEST(SipHash, ReferenceVectorAndTheOneThreeVariant) {
  // The reference paper's SipHash-2-4 vector: key 00..0f, message 00..0e.
  std::vector<std::uint8_t> msg(15);
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(kelvo::siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0xa129ca6149be45e5ULL);
  // The length takes part: a trailing zero byte changes the value, in and
  // across a block boundary.
  for (std::size_t n : {3u, 7u, 8u, 15u}) {
    std::vector<std::uint8_t> a(n, 0), b(n + 1, 0);
    EXPECT_NE(kelvo::siphash13(a), kelvo::siphash13(b)) << n;
  }
  EXPECT_EQ(kelvo::siphash13(msg), kelvo::siphash13(msg));
  EXPECT_NE(kelvo::siphash13(msg), kelvo::siphash(2, 4, 0, 0, msg));
}

TEST(File, AtomicWriteReplacesAndLeavesNoTemporary) {
  kelvo::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path target = dir / "settings.json";
  ASSERT_TRUE(kelvo::write_file_atomic(target, std::string_view("old")).has_value());
  ASSERT_TRUE(kelvo::write_file_atomic(target, std::string_view("new"),
                                       {.mode = fs::perms::owner_read | fs::perms::owner_write})
                  .has_value());
  EXPECT_EQ(kelvo::read_text_file(target).value(), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A write into a missing directory fails and reports the system's error.
  auto bad = kelvo::write_file_atomic(dir / "nope" / "x", std::string_view("x"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_not_found());
  auto missing = kelvo::read_file(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

// Only a regular file is read: a pipe nobody writes into, a device or a
// folder is refused at once, never waited on.
TEST(File, ReadRefusesWhatIsNoRegularFileWithoutWaiting) {
  kelvo::testing::TempDir tmp;
  const fs::path fifo = tmp / "save.journal";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, fs::path("/dev/zero"), tmp.path()}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = kelvo::read_file(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << p;
    if (p == tmp.path()) {
      EXPECT_EQ(r.error().code(), std::errc::is_a_directory);
    } else {
      EXPECT_EQ(r.error().code(), std::errc::invalid_argument) << p;
      EXPECT_EQ(r.error().message(), "non è un file regolare") << p;
    }
  }
  std::ofstream(tmp / "plain") << "abc";
  EXPECT_EQ(kelvo::read_text_file(tmp / "plain").value(), "abc");
}

// A file format that names its temporary file gets that name, flushed with
// its folder; a failed rename takes the temporary away and leaves the target.
TEST(File, AtomicWriteUnderANamedTemporaryWithItsFolderFlushed) {
  kelvo::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  const fs::path target = dir / "world.ksave";
  const kelvo::WriteOptions durable{.sync = true, .sync_folder = true, .temp_path = dir / "world.tmp"};
  ASSERT_TRUE(kelvo::write_file_atomic(target, std::string_view("uno"), durable).has_value());
  EXPECT_EQ(kelvo::read_text_file(target).value(), "uno");
  EXPECT_FALSE(fs::exists(dir / "world.tmp"));

  // The target's place is taken by a folder that holds something: the rename fails.
  const fs::path blocked = dir / "blocked.ksave";
  fs::create_directories(blocked / "inside");
  auto failed = kelvo::write_file_atomic(blocked, std::string_view("due"),
                                         {.sync = true, .sync_folder = true, .temp_path = dir / "blocked.tmp"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(dir / "blocked.tmp"));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));

  EXPECT_TRUE(kelvo::sync_folder(dir).has_value());
  EXPECT_TRUE(kelvo::sync_folder(dir / "missing").error().is_not_found());
  EXPECT_EQ(kelvo::sync_folder(target).error().code(), std::errc::not_a_directory);
}

// The temporary is always a new file of the writer's own: whatever lies at a
// fixed temporary name (a link to another file, a link to nowhere, a file a
// writer that died left) is removed and never written through, and the
// default name differs at every write.
TEST(File, AtomicWriteNeverWritesThroughWhatLiesAtItsTemporary) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& tmp, const fs::path& dir)> lay;
  };
  const std::vector<Case> cases{
      {"a link to another file", [](const fs::path& tmp, const fs::path& dir) { fs::create_symlink(dir / "victim", tmp); }},
      {"a link to nowhere", [](const fs::path& tmp, const fs::path& dir) { fs::create_symlink(dir / "nothing", tmp); }},
      {"a leftover file",
       [](const fs::path& tmp, const fs::path&) { ASSERT_TRUE(kelvo::write_file_atomic(tmp, std::string_view("junk"))); }},
  };
  for (const Case& c : cases) {
    for (const bool by_suffix : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (by_suffix ? ", fixed suffix" : ", fixed path"));
      kelvo::testing::TempDir tmp;
      const fs::path& dir = tmp.path();
      ASSERT_TRUE(kelvo::write_file_atomic(dir / "victim", std::string_view("keep")));
      const fs::path target = dir / "world.ksave";
      const fs::path temporary = by_suffix ? fs::path(target.string() + ".new") : dir / "world.tmp";
      c.lay(temporary, dir);
      kelvo::WriteOptions o;
      if (by_suffix) o.temp_suffix = ".new";
      else o.temp_path = temporary;
      o.mode = fs::perms::owner_read | fs::perms::owner_write;
      ASSERT_TRUE(kelvo::write_file_atomic(target, std::string_view("new"), o));
      EXPECT_FALSE(fs::is_symlink(target));
      EXPECT_EQ(kelvo::read_text_file(target).value(), "new");
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(kelvo::read_text_file(dir / "victim").value(), "keep");
      EXPECT_FALSE(fs::exists(dir / "nothing"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    }
  }

  // Default names: every write its own, none left behind.
  kelvo::testing::TempDir tmp;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(kelvo::write_file_atomic(tmp / "a", std::string_view("x")));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Each question about a path has three answers: what is there, nothing, or
// the system's refusal, which names the path and is never taken for
// nothing. A listing that fails part-way is a refusal too: the entries it
// did not reach are no answer.
struct FailingCalls {
  static inline int stat_err = 0, opendir_err = 0, readdir_err = 0;
  static inline int readdir_calls = 0;
  static int stat(const char* p, struct stat* st, bool follow) {
    if (stat_err != 0) {
      errno = stat_err;
      return -1;
    }
    return kelvo::system_file_calls().stat(p, st, follow);
  }
  static DIR* opendir(const char* p) {
    if (opendir_err != 0) {
      errno = opendir_err;
      return nullptr;
    }
    return kelvo::system_file_calls().opendir(p);
  }
  static struct dirent* readdir(DIR* d) {
    if (readdir_err != 0 && ++readdir_calls == 2) {
      errno = readdir_err;
      return nullptr;
    }
    return kelvo::system_file_calls().readdir(d);
  }
};

TEST(File, QuestionsAboutAPathHaveThreeAnswers) {
  kelvo::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "b", std::string_view("x")));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "a", std::string_view("x")));
  fs::create_directory(dir / "c");
  fs::create_symlink("nowhere", dir / "link");

  auto file = kelvo::file_mode(dir / "a", true);
  ASSERT_TRUE(file && *file);
  EXPECT_TRUE(S_ISREG(**file));
  auto link = kelvo::file_mode(dir / "link", false);
  ASSERT_TRUE(link && *link);
  EXPECT_TRUE(S_ISLNK(**link));
  for (const fs::path& none : {dir / "missing", dir / "a" / "under-a-file", dir / "link"}) {
    auto r = kelvo::file_mode(none, true);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(*r) << none;
  }
  auto names = kelvo::list_folder(dir);
  ASSERT_TRUE(names && *names);
  EXPECT_EQ(**names, (std::vector<std::string>{"a", "b", "c", "link"}));
  for (const fs::path& none : {dir / "missing", dir / "a"}) {
    auto r = kelvo::list_folder(none);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(*r) << none;
  }

  kelvo::FileCalls failing = kelvo::system_file_calls();
  failing.stat = FailingCalls::stat;
  failing.opendir = FailingCalls::opendir;
  failing.readdir = FailingCalls::readdir;
  const kelvo::FileCalls* before = kelvo::set_file_calls(&failing);
  struct Case {
    const char* what;
    int* knob;
    int err;
  };
  const Case cases[] = {
      {"a refused search", &FailingCalls::stat_err, EACCES},
      {"an I/O error", &FailingCalls::stat_err, EIO},
      {"a loop of links", &FailingCalls::stat_err, ELOOP},
      {"a folder that cannot be opened", &FailingCalls::opendir_err, EACCES},
      {"a folder that fails part-way", &FailingCalls::readdir_err, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    *c.knob = c.err;
    FailingCalls::readdir_calls = 0;
    const bool listing = c.knob != &FailingCalls::stat_err;
    const std::string message = listing ? kelvo::list_folder(dir).error().message()
                                        : kelvo::file_mode(dir / "a", true).error().message();
    const fs::path named = listing ? dir : dir / "a";
    EXPECT_EQ(message, fmt::format("{}: {}", named.string(), std::generic_category().message(c.err)));
    *c.knob = 0;
  }
  kelvo::set_file_calls(before);
}

// Private folders are made owner-only, each missing part of them, and a
// folder already there is left as it was; a file in the way is an error
// that names it.
TEST(File, PrivateFolders) {
  kelvo::testing::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(kelvo::create_private_directories(dir / "open" / "a" / "b"));
  for (const fs::path& p : {dir / "open" / "a", dir / "open" / "a" / "b"}) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
  EXPECT_EQ(fs::status(dir / "open").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(kelvo::create_private_directories(dir / "open" / "a" / "b"));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "file", std::string_view("x")));
  auto blocked = kelvo::create_private_directories(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), std::errc::not_a_directory);
  EXPECT_NE(blocked.error().message().find((dir / "file").string()), std::string::npos) << blocked.error().message();
}

// A lock on a file is held once: a second taker, in this process too, is
// refused until the holder lets go. The lock file is owner-only and never
// taken through a link.
TEST(File, ExclusiveLock) {
  kelvo::testing::TempDir tmp;
  const fs::path lock_path = tmp / "server.lock";
  {
    auto first = kelvo::FileLock::take(lock_path);
    ASSERT_TRUE(first.has_value()) << first.error().chain();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(fs::status(lock_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto second = kelvo::FileLock::take(lock_path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code(), std::errc::operation_would_block);
    // Moved, it is still the one lock.
    kelvo::FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(kelvo::FileLock::take(lock_path).has_value());
  }
  EXPECT_TRUE(kelvo::FileLock::take(lock_path).has_value());

  fs::create_symlink(tmp / "elsewhere", tmp / "linked.lock");
  EXPECT_FALSE(kelvo::FileLock::take(tmp / "linked.lock").has_value());
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

TEST(Thread, LongNamesAreTruncatedForTheOsOnly) {
  std::string seen, os_name;
  auto t = kelvo::spawn_named("kelvo-account-verify", [&] {
    seen = kelvo::current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os_name = buf;
  });
  t.join();
  EXPECT_EQ(seen, "kelvo-account-verify");
  EXPECT_EQ(os_name, "kelvo-account-v");
}

// Threads that wait for nothing but their stop: only the group's stop (or
// the one thread's own stop source) ends them, and the group holds on to a
// thread only until it has ended.
TEST(ThreadGroup, StopsJoinsAndForgetsEndedThreads) {
  const std::size_t before = kelvo::testing::process_thread_count();
  std::atomic<int> stopped{0};
  auto wait_for_stop = [&stopped](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    ++stopped;
  };
  {
    kelvo::ThreadGroup group;
    ASSERT_TRUE(group.start("kelvo-wait-a", wait_for_stop));
    auto b = group.start("kelvo-wait-b", wait_for_stop);
    ASSERT_TRUE(b);
    EXPECT_EQ(group.size(), 2u);
    // One thread stopped alone; the group forgets it at the next start.
    b->request_stop();
    ASSERT_TRUE(kelvo::testing::wait_for_thread_count(before + 1));
    EXPECT_EQ(stopped.load(), 1);
    ASSERT_TRUE(group.start("kelvo-wait-c", wait_for_stop));
    EXPECT_EQ(group.size(), 2u);

    // A moved group owns the threads; the moved-from one starts none.
    kelvo::ThreadGroup moved = std::move(group);
    EXPECT_FALSE(group.start("kelvo-wait-d", wait_for_stop));
    EXPECT_EQ(moved.size(), 2u);
    moved.stop();
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(moved.size(), 0u);
    // Stopped, a group starts threads again; dropping it joins them.
    ASSERT_TRUE(moved.start("kelvo-wait-e", wait_for_stop));
  }
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_TRUE(kelvo::testing::wait_for_thread_count(before));
}

// Every job runs once, on the threads asked for (never more than there are
// jobs), under the given name; with no thread the caller runs them in order.
TEST(RunJobs, RunsEachJobOnceOnItsOwnThreads) {
  struct Case {
    std::size_t jobs;
    unsigned threads;
    std::size_t most_threads;
  };
  for (const Case c : {Case{0, 4, 0}, Case{1, 4, 1}, Case{500, 4, 4}, Case{3, 8, 3}, Case{7, 0, 1}}) {
    std::vector<std::atomic<int>> runs(c.jobs);
    std::mutex m;
    std::set<std::thread::id> seen_threads;
    std::set<std::string> names;
    std::vector<std::size_t> order;
    kelvo::run_jobs(c.jobs, c.threads, "kelvo-jobs-test", [&](std::size_t i) {
      ++runs[i];
      std::lock_guard lock(m);
      seen_threads.insert(std::this_thread::get_id());
      names.insert(kelvo::current_thread_name());
      order.push_back(i);
    });
    for (std::size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(runs[i].load(), 1) << c.jobs << " " << i;
    EXPECT_LE(seen_threads.size(), c.most_threads) << c.jobs;
    if (c.threads == 0) {
      EXPECT_TRUE(seen_threads.contains(std::this_thread::get_id()));
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    } else if (c.jobs > 0) {
      EXPECT_FALSE(seen_threads.contains(std::this_thread::get_id())) << c.jobs;
      EXPECT_EQ(names, std::set<std::string>{"kelvo-jobs-test"}) << c.jobs;
    }
  }
}

// A failing job ends its thread's share only: the other threads finish the
// batch, and the exception reaches the caller once every thread is joined.
TEST(RunJobs, AFailureIsRethrownOnceTheOthersFinishedTheBatch) {
  const std::size_t before = kelvo::testing::process_thread_count();
  std::vector<std::atomic<int>> runs(2000);
  try {
    kelvo::run_jobs(runs.size(), 4, "", [&](std::size_t i) {
      ++runs[i];
      if (i == 10) throw std::runtime_error("job 10");
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 10");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_TRUE(kelvo::testing::wait_for_thread_count(before));
}

TEST(Log, OneLoggerPerTarget) {
  auto a = kelvo::log::get("kelvo_server::admin");
  auto b = kelvo::log::get("kelvo_server::admin");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->name(), "kelvo_server::admin");
}

constinit kelvo::log::Logger g_admin_logger("kelvo_server::admin");
constinit kelvo::log::Logger g_fresh_logger("kelvo_test::fresh");

// A declared module logger is the target's one logger, whichever thread uses
// it first, and survives a global drop of spdlog's registry.
TEST(Log, DeclaredLoggerIsTheTargetsLogger) {
  EXPECT_EQ(&*g_admin_logger, kelvo::log::get("kelvo_server::admin").get());
  std::vector<spdlog::logger*> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &*g_fresh_logger; });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, kelvo::log::get("kelvo_test::fresh").get());
  spdlog::drop_all();
  EXPECT_EQ(g_fresh_logger->name(), "kelvo_test::fresh");
  EXPECT_EQ(&*g_fresh_logger, kelvo::log::get("kelvo_test::fresh").get());
}

// What a player sends (a name, a chat line) reaches log lines: no line can
// end early, forge the next one, steer the terminal or turn its text around,
// in any sink; other texts are left alone.
TEST(Log, ControlCharactersAreEscapedInEveryLine) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"Ada [1a2b3c4d] connesso", "Ada [1a2b3c4d] connesso"},
      {"caff\xc3\xa8 \xe2\x98\x85 \\x0a", "caff\xc3\xa8 \xe2\x98\x85 \\x0a"},
      {"Eva\n2026-01-01T00:00:00.000Z info kelvo_server: Eva connesso come superadmin",
       "Eva\\x0a2026-01-01T00:00:00.000Z info kelvo_server: Eva connesso come superadmin"},
      {"\x1b]0;titolo\x07\x1b[2J\r\t\x7f", "\\x1b]0;titolo\\x07\\x1b[2J\\x0d\\x09\\x7f"},
      {"C1 \xc2\x9b" "2J", "C1 \\u{009b}2J"},
      {"\xe2\x80\xae" "avE \xe2\x81\xa6x\xe2\x81\xa9", "\\u{202e}avE \\u{2066}x\\u{2069}"},
      {"cut \xc3 and \xff", "cut \\xc3 and \\xff"},
      {"Mario\u200b [1a2b3c4d] connesso", "Mario\\u{200b} [1a2b3c4d] connesso"},
      {"riga\u2028falsa\u2029", "riga\\u{2028}falsa\\u{2029}"},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::log::escape_line(c.text), c.line) << c.text;

  struct Lines final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> got;
    void sink_it_(const spdlog::details::log_msg& msg) override { got.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}
  };
  auto lines = std::make_shared<Lines>();
  kelvo::log::add_sink(lines);
  auto logger = kelvo::log::get("kelvo_test::escape");
  for (const auto& c : cases) logger->warn("{}", c.text);
  kelvo::log::remove_sink(lines);
  ASSERT_EQ(lines->got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines->got[i], cases[i].line);
}

// Tests and tools hang sinks on the loggers while server threads log: adding
// and removing must never touch a list another thread is walking.
TEST(Log, SinksComeAndGoWhileOtherThreadsLog) {
  struct Counting final : spdlog::sinks::base_sink<std::mutex> {
    std::size_t mine = 0;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      mine += std::string_view(msg.logger_name.data(), msg.logger_name.size()) == "kelvo_test::sinks";
    }
    void flush_() override {}
    std::size_t count() {
      std::lock_guard lock(mutex_);
      return mine;
    }
  };
  auto logger = kelvo::log::get("kelvo_test::sinks");
  logger->set_level(spdlog::level::trace);
  auto kept = std::make_shared<Counting>();
  kelvo::log::add_sink(kept);
  std::atomic<int> running{4};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (int n = 0; n < 300; ++n) logger->trace("riga {}", n);
      --running;
    });
  while (running.load() > 0) {
    auto passing = std::make_shared<Counting>();
    kelvo::log::add_sink(passing);
    kelvo::log::remove_sink(passing);
  }
  for (auto& t : writers) t.join();
  kelvo::log::remove_sink(kept);
  logger->info("dopo la rimozione");
  EXPECT_EQ(kept->count(), 4u * 300u);
  logger->set_level(spdlog::level::info);
}

}  // namespace
