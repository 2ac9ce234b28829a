#include "net/config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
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
    auto first = net::keep_aside_by(file, refuse);
    ASSERT_TRUE(first) << first.error().message();
    auto second = net::keep_aside_by(file, refuse);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(bytes_of(file), text) << "the file itself is still there";
    EXPECT_TRUE(first->filename().string().starts_with("settings.json.bad-")) << *first;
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
  EXPECT_FALSE(net::keep_aside_by(dir / "identity.key", refuse));
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u);
}

}  // namespace
