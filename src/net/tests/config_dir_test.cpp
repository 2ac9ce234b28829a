#include "net/config_dir.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "kelvo/base/file.hpp"

#include <gtest/gtest.h>

#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::ScopedEnv;

TEST(UserDir, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"/x/conf", "/home/p", "/x/conf/kelvo/kelvo-game"},
      {std::nullopt, "/home/p", "/home/p/.config/kelvo/kelvo-game"},
      {"", "/home/p", "/home/p/.config/kelvo/kelvo-game"},
      {"relative/conf", "/home/p", "/home/p/.config/kelvo/kelvo-game"},
      {"/x/conf", std::nullopt, "/x/conf/kelvo/kelvo-game"},
      {std::nullopt, std::nullopt, ".kelvo"},
      {"", "", ".kelvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.string());
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(net::user_dir(), c.want);
    EXPECT_EQ(net::user_dir(), net::user_dir());
  }
}

TEST(UserDir, CreatedOwnerOnlyBelowWhatExists) {
  kelvo::testing::TempDir dir("net-userdir");
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(net::create_user_dir(dir / "kelvo" / "kelvo-game").has_value());
  ASSERT_TRUE(net::create_user_dir(dir / "kelvo" / "kelvo-game").has_value());
  struct stat st {};
  for (const fs::path& p : {dir / "kelvo", dir / "kelvo" / "kelvo-game"}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::ofstream(dir / "file") << "x";
  auto blocked = net::create_user_dir(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message().find("file"), std::string::npos) << blocked.error().message();
}

std::string bytes_of(const fs::path& p) { return kelvo::read_text_file(p).value(); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The moment the kept names carry, held still: two keepings in a row meet on
// one name however the clock turns over between them.
constexpr std::time_t kKeptAt = 1798107300;  // 2026-12-24 10:15:00 UTC

// A file kept aside stays where it is: on a file system without second names
// it used to be moved, and a write of its replacement that then failed left
// the player with no file at all. Now it is copied, byte for byte and with
// its own rights, and a second keeping takes the next name.
TEST(KeepAside, TheFileStaysWhereItIsAndTheKeptCopyIsWhole) {
  struct Case {
    const char* what;
    int refusal;  // errno of the refused second name; 0: names work
    unsigned mode;
  };
  const Case cases[] = {
      {"second names", 0, 0600},
      {"no hard links on this file system", EPERM, 0600},
      {"another device", EXDEV, 0644},
      {"too many names", EMLINK, 0640},
      {"no link call at all", ENOSYS, 0600},
  };
  const std::string text(40000, 'x');  // more than one read's worth
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("net-keep");
    const fs::path file = dir / "settings.json";
    std::ofstream(file) << text;
    ::chmod(file.c_str(), c.mode);
    const net::MakeLink refuse = [&](const char* from, const char* to) {
      if (c.refusal == 0) return ::link(from, to);
      errno = c.refusal;
      return -1;
    };
    auto first = net::keep_aside_by(file, refuse, kKeptAt);
    ASSERT_TRUE(first) << first.error().message();
    auto second = net::keep_aside_by(file, refuse, kKeptAt);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(bytes_of(file), text) << "the file itself is still there";
    EXPECT_EQ(first->filename().string(), "settings.json.bad-20261224T101500Z");
    EXPECT_EQ(second->string(), first->string() + "-2");
    for (const fs::path& kept : {*first, *second}) {
      EXPECT_EQ(bytes_of(kept), text) << kept;
      EXPECT_EQ(mode_of(kept), c.mode) << kept;
    }
    // What the caller then writes in its place leaves the kept bytes alone.
    ASSERT_TRUE(kelvo::write_file_atomic(file, std::string_view("{}")));
    EXPECT_EQ(bytes_of(*first), text);
  }
  // When neither a name nor a copy can be made the caller hears it, and
  // nothing half-made is left beside the file.
  kelvo::testing::TempDir dir("net-keep");
  fs::create_directory(dir / "identity.key");
  const net::MakeLink refuse = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  EXPECT_FALSE(net::keep_aside_by(dir / "identity.key", refuse, kKeptAt));
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u);
}

// Where no second name can be made, something that is no file in the
// file's place (a pipe: the copy's open waited for a writer forever, in the
// save that keeps it) is refused at once, and nothing is left beside it.
TEST(KeepAside, WhatIsNoFileIsRefusedWithoutWaiting) {
  kelvo::testing::TempDir dir("net-keep");
  const fs::path pipe = dir / "settings.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const net::MakeLink refuse = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  auto kept = std::async(std::launch::async, [&] { return net::keep_aside_by(pipe, refuse, kKeptAt); });
  if (kept.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stalled copy go, so that the test ends.
    const int w = ::open(pipe.c_str(), O_WRONLY);
    if (w >= 0) ::close(w);
    (void)kept.get();
    FAIL() << "keeping a pipe aside waited for a writer";
  }
  auto got = kept.get();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("non è un file regolare"), std::string::npos) << got.error().message();
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u);
}

// A link to a file that is not there (its volume not mounted just now), the
// file's own or a folder's on its way: a write of the folder never puts a new
// file in its place, and the link stays as it is.
TEST(UserFile, ALinkToAMissingFileIsNotWrittenOver) {
  struct Case {
    const char* what;
    fs::path link;  // below the test folder
    fs::path file;  // what is written, below the test folder
  };
  const Case cases[] = {
      {"the file's link", "settings.json", "settings.json"},
      {"a link of a link", "account.json", "account.json"},
      {"the folder's link", "kelvo-game", "kelvo-game/settings.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("net-userfile");
    const fs::path target = dir / "volume" / "not-mounted";
    if (c.link == "account.json") {
      fs::create_symlink(target, dir / "hop");
      fs::create_symlink(dir / "hop", dir / c.link);
    } else {
      fs::create_symlink(target, dir / c.link);
    }
    const fs::path was = fs::read_symlink(dir / c.link);
    for (bool secret : {false, true}) {
      auto w = net::write_user_file(dir / c.file, "{}", secret);
      ASSERT_FALSE(w);
      EXPECT_NE(w.error().message().find("che non c'è"), std::string::npos) << w.error().message();
      EXPECT_TRUE(fs::is_symlink(dir / c.link));
      EXPECT_EQ(fs::read_symlink(dir / c.link), was);
      EXPECT_FALSE(fs::exists(dir / "volume"));
    }
  }
  // A link to a file that is there is no such link.
  kelvo::testing::TempDir dir("net-userfile");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "kelvo-game");
  ASSERT_TRUE(net::write_user_file(dir / "kelvo-game" / "settings.json", "{}", false));
  EXPECT_EQ(bytes_of(dir / "real" / "settings.json"), "{}");
}

}  // namespace
