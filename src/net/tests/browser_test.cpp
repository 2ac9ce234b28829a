#include "net/browser.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Browser, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://x.invalid/link?code=AB", true},
      {"HTTP://x.invalid/", true},
      {"http://127.0.0.1:8080/a", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"x.invalid/link", false},
      {"https://x.invalid/ --help", false},
      {"https://x.invalid/\n", false},
      {"-https://x.invalid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::vector<std::string>> launched;
    auto launch = [&](const std::vector<std::string>& argv) -> kelvo::Result<void> {
      launched.push_back(argv);
      return {};
    };
    auto r = net::browser::open(c.url, launch);
    EXPECT_EQ(r.has_value(), c.opened);
    if (c.opened) {
      EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", c.url}}));
    } else {
      EXPECT_TRUE(launched.empty());
      EXPECT_TRUE(r.error().message().starts_with("indirizzo non aperto: "));
    }
  }
}

TEST(Browser, LaunchFailureIsReported) {
  auto r = net::browser::spawn_detached({"/nonexistent/kelvo-no-such-program"});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().chain().find("kelvo-no-such-program"), std::string::npos) << r.error().chain();
}

}  // namespace
