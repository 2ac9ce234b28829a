// The helpers every test folder leans on: a temporary directory is fresh,
// private and gone afterwards with what it held; scoped state comes back.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(TempDir, FreshPrivateAndRemovedWithItsContents) {
  fs::path kept;
  {
    kelvo::testing::TempDir a("kelvo-testing"), b("kelvo-testing");
    // The same prefix twice must still give two directories.
    ASSERT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    // The path must already be free of symbolic links.
    EXPECT_EQ(a.path(), fs::canonical(a.path()));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a.path().filename().string().rfind("kelvo-testing-", 0), 0u) << a.path();
    struct stat st {};
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nested, so that removal has to be recursive.
    fs::create_directories(a / "x" / "y");
    std::ofstream(a / "x" / "y" / "f") << "data";
    // Copied out, because `a` is gone when the path is checked.
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScopedState, EnvironmentAndCurrentDirectoryComeBack) {
  ::setenv("KELVO_TESTING_VAR", "before", 1);
  {
    // nullopt takes the variable away for the scope.
    kelvo::testing::ScopedEnv e("KELVO_TESTING_VAR", std::nullopt);
    EXPECT_EQ(std::getenv("KELVO_TESTING_VAR"), nullptr);
    e.set("during");
    EXPECT_STREQ(std::getenv("KELVO_TESTING_VAR"), "during");
  }
  // The value from before the guard returns, not the one `set` gave.
  EXPECT_STREQ(std::getenv("KELVO_TESTING_VAR"), "before");
  ::unsetenv("KELVO_TESTING_VAR");
  {
    kelvo::testing::ScopedEnv e("KELVO_TESTING_VAR", "set");
    EXPECT_STREQ(std::getenv("KELVO_TESTING_VAR"), "set");
  }
  // A variable that did not exist is removed again, not left empty.
  EXPECT_EQ(std::getenv("KELVO_TESTING_VAR"), nullptr);

  const fs::path start = fs::current_path();
  {
    kelvo::testing::TempDir d;
    // Declared after the directory and so destroyed before it: the process leaves the directory
    // before it is removed.
    kelvo::testing::CwdGuard guard;
    fs::current_path(d.path());
    EXPECT_EQ(fs::current_path(), d.path());
  }
  EXPECT_EQ(fs::current_path(), start);
}
