#include "net/config_dir.hpp"

#include <sys/stat.h>

#include <fstream>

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

}  // namespace
