/*
 * Checks the signed-in account's record on disk, from the exact bytes and rights of a save,
 * through parsing and loading, to its removal at sign-out. Tests that call `save` or `sign_out`
 * first point XDG_CONFIG_HOME into a temporary folder, because neither takes a path; the others
 * hand `load` a folder or `from_json` a text. Log captures check what is said and that the token
 * is not part of a failed save's message.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/account.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using net::StoredAccount;

constexpr std::string_view TARGET = "kelvo_game::net::account";

TEST(AccountFile, WrittenExactlyAndOwnerOnly) {
  kelvo::testing::TempDir dir("net-account");
  kelvo::testing::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  // The quote, backslash and line feed must come out escaped, while the ë stays as raw UTF-8.
  const StoredAccount a{"t\"ok\\en\n", "Zoë"};
  net::Account::save(a);
  const fs::path file = dir / "kelvo" / "kelvo-game" / "account.json";
  EXPECT_EQ(kelvo::read_text_file(file).value(),
            "{\n  \"token\": \"t\\\"ok\\\\en\\n\",\n  \"username\": \"Zoë\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the rights alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(net::account::load(file.parent_path()), a);
}

TEST(AccountFile, Reading) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<StoredAccount> want;
  };
  // Unknown keys and a missing username are tolerated, but a missing, empty, repeated or
  // non-string token yields no account at all.
  const std::vector<Case> cases = {
      {"both keys", R"({"token": "abc", "username": "ann"})", StoredAccount{"abc", "ann"}},
      {"no username", R"({"token": "abc"})", StoredAccount{"abc", ""}},
      {"other keys", R"({"username": "ann", "expires": 5, "token": "abc"})", StoredAccount{"abc", "ann"}},
      {"empty token", R"({"token": "", "username": "ann"})", std::nullopt},
      {"no token", R"({"username": "ann"})", std::nullopt},
      {"key twice", R"({"token": "a", "token": "b"})", std::nullopt},
      {"not a string", R"({"token": 5})", std::nullopt},
      {"null token", R"({"token": null})", std::nullopt},
      {"keys in capitals", R"({"Token": "abc"})", std::nullopt},
      {"trailing text", R"({"token": "abc"} {})", std::nullopt},
      {"not UTF-8", "{\"token\": \"a\xff\"}", std::nullopt},
      {"array", R"(["abc", "ann"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(net::account::from_json(c.text), c.want);
  }
}

TEST(AccountFile, LoadLogsOnlyAStoredAccount) {
  kelvo::testing::TempDir dir("net-account");
  net_test::LogCapture log(TARGET);
  EXPECT_FALSE(net::account::load(dir.path()));
  std::ofstream(dir / "account.json") << R"({"token": ""})";
  EXPECT_FALSE(net::account::load(dir.path()));
  EXPECT_EQ(log.text(), "");
  // Loading leaves a record it cannot use exactly as it was.
  EXPECT_EQ(kelvo::read_text_file(dir / "account.json").value(), R"({"token": ""})");

  // Opening the stream truncates the earlier text. With no username stored, the logged line ends
  // right after "come ".
  std::ofstream(dir / "account.json") << R"({"token": "secret-token"})";
  EXPECT_TRUE(net::account::load(dir.path()));
  EXPECT_EQ(log.text(), "info [account] connesso come \n");
}

TEST(AccountFile, SignOutForgetsEverything) {
  kelvo::testing::TempDir dir("net-account");
  kelvo::testing::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  net::Account a;
  a.stored = StoredAccount{"abc", "ann"};
  net::Account::save(*a.stored);
  a.login.v = net::LoginState::Failed{"x"};
  // Copies of a stop_source share one stop state, so this one still shows the request after
  // `a.cancel` has been emptied.
  std::stop_source worker;
  a.cancel = worker;
  a.events = rt::channel<net::LoginEvent>().second;
  a.offline = true;

  a.sign_out();
  EXPECT_FALSE(fs::exists(dir / "kelvo" / "kelvo-game" / "account.json"));
  EXPECT_FALSE(a.stored);
  EXPECT_TRUE(a.login.is_idle());
  EXPECT_TRUE(worker.stop_requested());
  EXPECT_FALSE(a.cancel);
  EXPECT_FALSE(a.events);
  // Being offline is not part of the sign-in, so it survives.
  EXPECT_TRUE(a.offline);

  // Nothing on disk: no complaint either.
  net_test::LogCapture log(TARGET);
  a.sign_out();
  EXPECT_EQ(log.text(), "");
}

TEST(AccountFile, SaveFailureIsOnlyLogged) {
  kelvo::testing::TempDir dir("net-account");
  // A regular file in place of the configuration folder makes creating anything below it fail,
  // whatever rights the test runs with.
  std::ofstream(dir / "blocker") << "x";
  kelvo::testing::ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "blocker").string());
  net_test::LogCapture log(TARGET);
  net::Account::save(StoredAccount{"secret-token", "ann"});
  EXPECT_TRUE(log.text().starts_with("warning [account] salvataggio fallito: ")) << log.text();
  EXPECT_EQ(log.text().find("secret-token"), std::string::npos);
}

}  // namespace
