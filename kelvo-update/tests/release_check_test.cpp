/*
 * Checks the path from a release service's reply to an update status. Version texts are parsed
 * strictly and ordered, `decide` compares the reply's version with the running one, and
 * `receive_result` hands the outcome of a background check to its caller through a channel. The
 * service address and the switch that disables the check come from environment variables, which
 * belong to the whole process, so the tests that set them clear them again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kelvo/update/release_check.hpp"

namespace check = update::check;
using check::LatestResponse;
using check::UpdateStatus;

// Numbers must fit 64 bits: 18446744073709551615 parses and the next integer does not. Leading
// zeros are refused in the three main numbers and in numeric pre-release parts (`1.2.3-01`), but
// allowed in build metadata (`+build.007`).
TEST(SemVer, ParsesOnlyStrictVersions) {
  const char* valid[] = {"0.3.6", "0.0.0", "10.20.30", "1.2.3-rc.1", "1.2.3-0.a-b.7", "1.2.3+build.007",
                         "1.2.3-alpha+001", "18446744073709551615.0.0"};
  const char* invalid[] = {"",        "0.4",     "v0.4.0",  "0.4.0.1",  "01.2.3",  "1.02.3", "1.2.03",
                           " 1.2.3",  "1.2.3 ",  "1.2.3-",  "1.2.3+",   "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
                           "1.2.3+a..b", "18446744073709551616.0.0", "1.2.-3", "-1.2.3", "1.2.3x"};
  for (const char* v : valid) EXPECT_TRUE(check::parse_semver(v)) << v;
  for (const char* v : invalid) EXPECT_FALSE(check::parse_semver(v)) << v;
}

TEST(SemVer, ComparisonFollowsPrecedenceThenBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  };
  // The pre-release rows pin one rule each: a longer list of parts wins when the rest is equal,
  // numbers rank below words, numbers compare by value (2 before 11), and words compare by byte,
  // so `B` comes before `a`.
  const Case cases[] = {
      {"0.3.7", "0.3.6", 1},
      {"0.4.0", "0.3.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.3.6", "0.3.6", 0},
      {"0.3.6-rc.1", "0.3.6", -1},
      {"0.3.7-rc.1", "0.3.6", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-B", "1.0.0-a", -1},
      {"10.0.0", "9.0.0", 1},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
      // Build metadata is not ignored: a version with it ranks above the same without.
      {"0.3.6+7", "0.3.6", 1},
      {"0.3.6", "0.3.6+7", -1},
  };
  for (const Case& c : cases) {
    auto a = check::parse_semver(c.a);
    auto b = check::parse_semver(c.b);
    // Both values are dereferenced next, so a version that fails to parse must end the test here.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto ord = check::compare(*a, *b);
    int sign = ord < 0 ? -1 : ord > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

TEST(ReleaseCheck, DecisionAgainstTheRunningVersion) {
  const UpdateStatus no_result{UpdateStatus::NoResult{}};
  const UpdateStatus up_to_date{UpdateStatus::UpToDate{}};
  auto available = [](std::string v, std::optional<std::string> recipe = {}, std::optional<std::string> notes = {}) {
    return UpdateStatus{UpdateStatus::Available{std::move(v), std::move(recipe), std::move(notes)}};
  };
  struct Case {
    LatestResponse reply;
    UpdateStatus expected;
  };
  const Case cases[] = {
      {{"0.4.0", {}, {}}, available("0.4.0")},
      {{"0.4.0", "https://r.example/r.json", "new things"}, available("0.4.0", "https://r.example/r.json", "new things")},
      {{"0.3.6", {}, {}}, up_to_date},
      {{"0.3.5", {}, {}}, up_to_date},
      {{"0.3.6-rc.1", {}, {}}, up_to_date},
      {{"0.3.7-rc.1", {}, {}}, available("0.3.7-rc.1")},
      {{"0.3.6+7", {}, {}}, available("0.3.6+7")},
      // White space around the version is trimmed for the comparison only.
      {{" 0.3.7 ", {}, {}}, available(" 0.3.7 ")},
      {{"\u00a00.3.7\t", {}, {}}, available("\u00a00.3.7\t")},
      {{"v0.4.0", {}, {}}, no_result},
      {{"0.4", {}, {}}, no_result},
      {{"0.04.0", {}, {}}, no_result},
      {{std::nullopt, "https://r.example/r.json", {}}, no_result},
  };
  for (const Case& c : cases) EXPECT_EQ(check::decide(c.reply), c.expected) << c.reply.version.value_or("(none)");
  // The offered version is valid here, so the unreadable running version alone must lead to no
  // result.
  EXPECT_EQ(check::decide({"0.3.7", {}, {}}, "not a version"), no_result);
}

TEST(ReleaseCheck, PlatformPathAndServiceAddress) {
  EXPECT_EQ(check::latest_path(), "/api/release/latest?platform=linux-x86_64");

  struct Case {
    const char* value;  // nullptr: unset
    std::string base;
    bool dev;
  };
  const std::string builtin = "https://" + std::string(update::service_host());
  // A blank value or one that is not UTF-8 falls back to the built-in address. In an accepted
  // value only the trailing slashes are removed; the leading space of the fifth row stays.
  const Case cases[] = {
      {nullptr, builtin, false},
      {"", builtin, false},
      {"  \t", builtin, false},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080", true},
      {" https://x.example/base/", " https://x.example/base", true},
      {"\xff\xfe", builtin, false},
  };
  for (const Case& c : cases) {
    // Every row sets or clears the variable itself, so no row depends on the one before it.
    if (c.value) ::setenv(check::API_URL_VAR, c.value, 1);
    else ::unsetenv(check::API_URL_VAR);
    auto s = check::WebService::from_env();
    EXPECT_EQ(s.base_url, c.base) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(s.dev_override, c.dev);
  }
  ::unsetenv(check::API_URL_VAR);
}

TEST(ReleaseCheck, DisabledByTheVariableWhateverItsValue) {
  for (const char* value : {"", "0", "1"}) {
    ::setenv(check::DISABLE_VAR, value, 1);
    // The service would not answer at all; no thread may even try.
    check::WebService nowhere{"http://127.0.0.1:1", true};
    // The empty string and "0" must disable the check as well: what counts is that the variable is
    // present.
    EXPECT_FALSE(check::spawn_check(nowhere)) << '"' << value << '"';
  }
  ::unsetenv(check::DISABLE_VAR);
}

TEST(ReleaseCheck, ChannelGivesOneResultThenFinishes) {
  {
    auto [tx, rx] = rt::channel<UpdateStatus>(1);
    EXPECT_FALSE(check::receive_result(rx).finished);  // nothing yet
    tx.try_send({UpdateStatus::UpToDate{}});
    // Replacing the sender drops it, as happens when the checking thread ends. The status queued
    // before that must still be delivered.
    tx = {};
    auto r = check::receive_result(rx);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, UpdateStatus{UpdateStatus::UpToDate{}});
  }
  {
    // The thread ended without sending: finished, and no status to publish.
    auto [tx, rx] = rt::channel<UpdateStatus>(1);
    tx = {};
    auto r = check::receive_result(rx);
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.status);
  }
}
