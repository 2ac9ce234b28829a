// Chunk downloads and the release check against a loopback web service.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/update/http.hpp"
#include "kelvo/update/release_check.hpp"

using namespace std::chrono_literals;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
namespace check = update::check;
using check::UpdateStatus;

namespace {

// Has the 64-character length of a chunk name. Its first two characters are also the folder in the
// request path, as in /chunks/3f/3faaa…
const std::string NAME = "3f" + std::string(62, 'a');

HttpReply status(int code, std::string body = {}) {
  HttpReply r;
  r.status = code;
  r.body = std::move(body);
  return r;
}

// Location is passed on untouched, so tests can give absolute addresses, rooted paths or relative
// ones.
HttpReply redirect(std::string location) {
  HttpReply r = status(302);
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// Stands in for the real sleep: it records each requested wait and returns at once, so retries
// cost no time. The function from fn() holds a pointer to this object, so a Waits must outlive the
// client that uses it.
struct Waits {
  std::vector<std::chrono::milliseconds> seen;
  update::http::Sleep fn() {
    return [this](std::chrono::milliseconds d) { seen.push_back(d); };
  }
};

update::Recipe recipe_with_base(std::string base) {
  update::Recipe r;
  r.chunk_base = std::move(base);
  return r;
}

}  // namespace

TEST(ChunkDownload, ThreeAttemptsWithGrowingWaitsThenTheLastError) {
  LoopbackHttpServer server([](const HttpRequestSeen&) { return status(404, "no"); });
  Waits waits;
  // The 400 ms passed here is the first wait, and it doubles for the next one. Three attempts have
  // two gaps, so 400 and 800 are recorded and nothing follows the last failure.
  update::http::ChunkClient client(recipe_with_base(server.url("/chunks//")), 5s, 400ms, waits.fn());
  auto r = update::http::download_with_retries(client, NAME);
  ASSERT_FALSE(r);
  const std::string url = server.url("/chunks/3f/" + NAME);
  EXPECT_EQ(r.error().message(), url + ": status code 404");
  EXPECT_EQ(waits.seen, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/chunks/3f/" + NAME);  // one "/" whatever the base ends with
    EXPECT_EQ(req.header("user-agent"), "kelvo-updater/0.1.0");
    EXPECT_FALSE(req.header("authorization"));
  }
}

TEST(ChunkDownload, ATimedOutAttemptIsRetriedAndRedirectsAreFollowed) {
  std::atomic<int> n{0};
  // Requests to /moved/ return before the counter, so n counts attempts and not redirect hops.
  // Attempt one is held for 10 s against the client's 300 ms limit and times out; attempt two gets
  // the redirect and then the bytes.
  LoopbackHttpServer server([&](const HttpRequestSeen& req) {
    if (req.target.starts_with("/moved/")) return status(200, "chunk bytes");
    if (n++ == 0) {
      HttpReply slow = status(200, "too late");
      slow.delay = 10s;
      return slow;
    }
    return redirect("/moved/" + NAME);
  });
  Waits waits;
  update::http::ChunkClient client(recipe_with_base(server.url("/c")), 300ms, 400ms, waits.fn());
  auto r = update::http::download_with_retries(client, NAME);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "chunk bytes");
  // A single wait shows that following the redirect belongs to the second attempt and does not
  // count as a retry.
  EXPECT_EQ(waits.seen, (std::vector<std::chrono::milliseconds>{400ms}));

  // An empty body with status 200 is an empty chunk (the caller's name check refuses it).
  LoopbackHttpServer empty([](const HttpRequestSeen&) { return status(200); });
  update::http::ChunkClient client2(recipe_with_base(empty.url()), 5s, 0ms, waits.fn());
  auto e = update::http::download_with_retries(client2, NAME);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());

  // A store that is not there: every attempt fails, the last error is given.
  update::http::ChunkClient nowhere(recipe_with_base(""), 5s, 0ms, waits.fn());
  EXPECT_FALSE(update::http::download_with_retries(nowhere, NAME));
}

// The store's redirects resolve as the web resolves them: a relative
// Location against the chunk's own folder.
TEST(ChunkDownload, RelativeRedirectsFollowTheChunksPath) {
  // From /store/3f/ the first Location leads to /store/3f/v2/. From there "../../" climbs back to
  // /store/, giving /store/mirror/. The second hop must resolve against the redirected address,
  // not the original one; a path resolved in another way gets 404.
  LoopbackHttpServer server([](const HttpRequestSeen& req) {
    if (req.target == "/store/3f/" + NAME) return redirect("v2/" + NAME);
    if (req.target == "/store/3f/v2/" + NAME) return redirect("../../mirror/" + NAME);
    if (req.target == "/store/mirror/" + NAME) return status(200, "chunk bytes");
    return status(404);
  });
  Waits waits;
  update::http::ChunkClient client(recipe_with_base(server.url("/store")), 5s, 0ms, waits.fn());
  auto r = update::http::download_with_retries(client, NAME);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "chunk bytes");
  // Three requests are one attempt with two hops. A retry would add more, so this also shows that
  // the first attempt succeeded.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(ReleaseCheck, FetchFollowsUpToThreeRequestsOverHttpsOnly) {
  const std::string path = check::latest_path();
  // Number of redirects sent before the body. The first answer is itself a redirect, hence the
  // minus one below: 2 sends the client to /hop1, then /hop0, which replies, making three
  // requests. It is atomic because the server's handler reads it while the test changes it between
  // fetches.
  std::atomic<int> redirects_before_reply{2};
  std::string final_body = R"({"version":"0.4.0","recipe":"https://r.example/0.4.0.json","notes":"hi","other":[1]})";
  LoopbackHttpServer server([&](const HttpRequestSeen& req) {
    if (req.target.starts_with("/hop")) {
      int left = std::stoi(req.target.substr(4));
      if (left > 0) return redirect("/hop" + std::to_string(left - 1));
      return status(200, final_body);
    }
    if (req.target == "/plain") return redirect("http://example.invalid/x");
    // The body would parse as a release, so this case also shows that the status code decides
    // before the body is looked at.
    if (req.target == "/missing") return status(404, R"({"version":"9.9.9"})");
    if (req.target == "/busy") return status(503);
    return redirect("/hop" + std::to_string(redirects_before_reply.load() - 1));
  });
  check::WebService dev{server.url(), true, 5s};

  // Two redirects, then the reply.
  auto ok = check::fetch_latest(dev, path);
  ASSERT_TRUE(ok) << ok.error().message();
  // The reply's "other" field is absent here: unknown fields are skipped and do not cause an
  // error.
  EXPECT_EQ(*ok, (check::LatestResponse{"0.4.0", "https://r.example/0.4.0.json", "hi"}));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, path);
  for (const auto& req : seen) {
    EXPECT_EQ(req.header("user-agent"), "kelvo-dawn/0.3.6");
    EXPECT_FALSE(req.header("authorization"));
  }

  // Three redirects in a row.
  redirects_before_reply = 3;
  // The chain is now /hop2, /hop1, /hop0, so the third answer is still a redirect and the fetch
  // gives up without asking for /hop0. The error names the path the fetch started from, not the
  // hop where it stopped.
  auto too_many = check::fetch_latest(dev, path);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "troppi redirect a partire da /api/release/latest?platform=linux-x86_64");

  struct Case {
    const char* name;
    check::WebService service;
    std::string path;
    std::string error;
  };
  // The loopback override covers only the local server: dev has it set, yet the redirect to
  // example.invalid over plain http is still refused. Both refusals name the redirect's target,
  // not the address first asked.
  const Case cases[] = {
      {"redirect to plain http elsewhere", dev, "/plain", "indirizzo non sicuro (serve https): http://example.invalid/x"},
      {"plain loopback http without the override", {server.url(), false, 5s}, "/x",
       "indirizzo non sicuro (serve https): " + server.url("/hop1")},
      {"not found", dev, "/missing", server.url("/missing") + ": status code 404"},
      {"unavailable", dev, "/busy", server.url("/busy") + ": status code 503"},
  };
  // Back to 2 before the loop: the second case expects /hop1 in its error, and the bodies further
  // down can be reached only within the three-request limit.
  redirects_before_reply = 2;
  for (const Case& c : cases) {
    auto r = check::fetch_latest(c.service, c.path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }

  struct Body {
    std::string body;
    std::string error;
  };
  // Columns count from 1 and point at the character where parsing stopped: the closing quote of
  // the second "version" is the 28th, the 4 is the 12th and the stray x is the 21st. Empty input
  // has consumed nothing, so it reports column 0.
  const Body bodies[] = {
      {R"({"version":"1.0.0","version":"1.0.0"})", "duplicate field `version` at line 1 column 28"},
      {R"({"version":4})", "invalid type: integer `4`, expected a string at line 1 column 12"},
      {R"({"version":"1.0.0"} x)", "trailing characters at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Body& b : bodies) {
    // The handler captured final_body by reference, so this assignment changes what /hop0 sends
    // next. The previous fetch has already returned, so no reply is being built from the string
    // meanwhile.
    final_body = b.body;
    auto r = check::fetch_latest(dev, path);
    ASSERT_FALSE(r) << b.body;
    EXPECT_EQ(r.error().message(), b.error);
  }
  final_body = "{}";
  auto empty = check::fetch_latest(dev, path);
  ASSERT_TRUE(empty);
  // An object without fields parses without error; it is decide() that turns the missing version
  // into NoResult.
  EXPECT_EQ(check::decide(*empty), UpdateStatus{UpdateStatus::NoResult{}});
}

TEST(ReleaseCheck, TheCheckThreadSendsOneStatus) {
  std::string body = R"({"version":"0.4.0"})";
  LoopbackHttpServer server([&](const HttpRequestSeen& req) {
    if (req.target == check::latest_path()) return status(200, body);
    return status(404);
  });
  // Polls every 2 ms because the status comes from another thread. After 30 s it returns the
  // unfinished result instead of hanging, so callers must check finished before they trust the
  // status.
  auto wait_for_result = [](rt::Receiver<UpdateStatus>& rx) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto r = check::receive_result(rx);
      if (r.finished || std::chrono::steady_clock::now() > deadline) return r;
      std::this_thread::sleep_for(2ms);
    }
  };
  ::unsetenv(check::DISABLE_VAR);
  auto running = check::spawn_check({server.url(), true, 5s});
  ASSERT_TRUE(running);
  auto got = wait_for_result(running->rx);
  ASSERT_TRUE(got.finished);
  // The body carries only a version, so the other two values of Available stay empty.
  EXPECT_EQ(got.status, (UpdateStatus{UpdateStatus::Available{"0.4.0", std::nullopt, std::nullopt}}));

  // A failed fetch publishes NoResult.
  auto failed = check::spawn_check({server.url("/nowhere"), true, 5s});
  ASSERT_TRUE(failed);
  auto nothing = wait_for_result(failed->rx);
  ASSERT_TRUE(nothing.finished);
  // The /nowhere prefix makes the request miss the one path the handler knows, so the fetch ends
  // in 404. The fault itself does not reach the receiver; it sees an ordinary finished result.
  EXPECT_EQ(nothing.status, UpdateStatus{UpdateStatus::NoResult{}});

  // Each thread ends once it has sent: its channel closes.
  for (auto* c : {&*running, &*failed}) {
    auto closed = wait_for_result(c->rx);
    // Finished without a status means the channel closed. Checking both parts tells this apart
    // from a second status and from a poll that ran out of time.
    EXPECT_TRUE(closed.finished && !closed.status);
  }
}
