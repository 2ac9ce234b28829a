// The client's self-update over loopback: the release check publishes what a
// loopback web service answers, and the flow brings an installation of
// release A to release B through the modal's buttons, then restarts into it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kelvo/testing/env.hpp"
#include "kelvo/update/chunk.hpp"
#include "release_producer.hpp"
#include "update/check.hpp"
#include "update/tests/support.hpp"

namespace {

using namespace update_test;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
using kelvo::testing::random_bytes;
using kelvo::testing::ReleaseStore;
using kelvo::testing::ScopedEnv;
using kelvo::testing::snapshot;
using kelvo::testing::TempDir;
using kelvo::testing::write_bytes;

// Release A installed in a temporary directory (as an earlier update left it)
// and release B in a loopback store.
struct Releases {
  // Members are destroyed in reverse order, so the server goes before the store and the two
  // atomics that its handler reads through `this`. Keep it declared after them.
  TempDir root;
  fs::path install = root / "install";
  ReleaseStore store;
  std::atomic<int> recipe_requests{0};
  std::atomic<bool> recipe_missing{false};
  LoopbackHttpServer server{[this](const HttpRequestSeen& req) {
    if (req.target.starts_with("/recipes/")) {
      // Counted before the 404 is chosen, so a refused recipe request counts too; requests for
      // other paths, such as the chunks, never do.
      ++recipe_requests;
      if (recipe_missing) return HttpReply{404, {}, "not here"};
    }
    return store.serve(req);
  }};
  update::Recipe recipe_b;

  Releases() {
    const std::string exe = random_bytes(1 << 20, 1);
    write_bytes(root / "a" / "kelvo-dawn", exe);
    write_bytes(root / "a" / "assets.bundle", random_bytes(3 << 20, 2));
    write_bytes(root / "a" / "dropped.txt", "only in A");
    std::string exe_b = exe;
    // XOR with a non-zero value always changes the byte, so B's executable differs from A's in
    // this one place. Together the trees hold a changed file, an unchanged one, one dropped and
    // one added in a new folder.
    exe_b[1000] ^= 0x5a;
    write_bytes(root / "b" / "kelvo-dawn", exe_b);
    fs::permissions(root / "b" / "kelvo-dawn", fs::perms(0755));
    // `copy_file` does not create folders: `b` has to exist already, made by the write of its
    // executable above.
    fs::copy_file(root / "a" / "assets.bundle", root / "b" / "assets.bundle");
    write_bytes(root / "b" / "docs" / "added.txt", "new in B");
    const auto recipe_a = store.cut_release(root / "a", "0.3.6", server.url("/chunks/"));
    recipe_b = store.cut_release(root / "b", "0.4.0", server.url("/chunks/"));
    store.publish("b", recipe_b.to_json());
    fs::copy(root / "a", install, fs::copy_options::recursive);
    // Saved into the install only, after the copy, so the recipe file is not part of the release
    // tree `a`.
    EXPECT_TRUE(recipe_a.save_local(install));
  }
};

TEST(UpdateFlowLoopback, UpdateNowBringsTheInstallToTheNewReleaseAndRestartsIt) {
  Releases rel;
  FlowApp f(rel.install / "kelvo-dawn");
  f.set_status(available("0.4.0", rel.server.url("/recipes/b.json")));
  f.step();
  ASSERT_EQ(f.texts().back(), "[Later]");
  // Two presses in one frame and one in the next: one job.
  f.world().spawn(engine::ui::Interaction::None, Action::UpdateNow);
  // `press` marks every entity carrying the action, here the modal's button and the spawned one,
  // which makes two presses in one frame. The spawned entity lies outside the modal's tree, so the
  // second call still has something to press if the page has changed by then.
  f.press(Action::UpdateNow);
  f.press(Action::UpdateNow);
  ASSERT_EQ(f.phase().kind, JobPhase::Kind::Running);
  std::vector<std::string> pages;
  // The predicate notes the modal's first text whenever it differs from the last one noted, so a
  // page shown for many frames is listed once. Stopping on Failed as well reports an error at once
  // instead of waiting out the time limit.
  ASSERT_TRUE(f.run_until([&] {
    auto t = f.texts();
    if (!t.empty() && (pages.empty() || pages.back() != t.front())) pages.push_back(t.front());
    return !f.calls->restarts.empty() || f.phase().kind == JobPhase::Kind::Failed;
  })) << "no restart";
  ASSERT_EQ(f.phase(), JobPhase::done()) << f.phase().message;
  // One recipe request for three presses shows that the later ones started no second job.
  EXPECT_EQ(rel.recipe_requests.load(), 1);
  // The done phase can be seen while the worker still counts as running, so its end is awaited
  // before the files are read.
  ASSERT_TRUE(f.run_until([&] { return !f.job().worker_running(); }));
  EXPECT_EQ(pages, (std::vector<std::string>{"Updating", "Updated"}));

  // Every file is B's, the dropped one gone, the local copy B's recipe.
  auto files = snapshot(rel.install);
  for (const auto& file : rel.recipe_b.files) {
    ASSERT_TRUE(files.contains(file.path)) << file.path;
    EXPECT_EQ(update::chunk::hash_bytes(kelvo::testing::bytes_of(files.at(file.path))), file.hash) << file.path;
  }
  EXPECT_FALSE(files.contains("dropped.txt"));
  EXPECT_EQ(files.at(".kelvo-recipe.json"), rel.recipe_b.to_json());

  ASSERT_EQ(f.calls->restarts.size(), 1u);
  EXPECT_EQ(f.calls->restarts[0].executable, rel.install / "kelvo-dawn");
  EXPECT_EQ(f.calls->restarts[0].working_dir, rel.install);
  // The fake platform only records the restart, so the old process's side is checked here: the app
  // asked to exit, and with success.
  auto exit = f.app.take_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->is_success());

  // The next start sweeps the old copies away and keeps B.
  FlowApp next(rel.install / "kelvo-dawn");
  next.step();
  auto after = snapshot(rel.install);
  for (const auto& [path, bytes] : after) EXPECT_FALSE(path.ends_with(".kelvo-old")) << path;
  // B has three files and the local recipe copy makes four, so a stray leftover fails here even
  // under another name.
  EXPECT_EQ(after.size(), rel.recipe_b.files.size() + 1);
}

TEST(UpdateFlowLoopback, AFailedJobLeavesTheInstallAndOffersTryAgain) {
  Releases rel;
  // The snapshot includes the local recipe copy, so the later comparison covers it as well as the
  // release's files.
  const auto before = snapshot(rel.install);
  rel.recipe_missing = true;
  FlowApp f(rel.install / "kelvo-dawn");
  f.set_status(available("0.4.0", rel.server.url("/recipes/b.json")));
  f.step();
  f.press(Action::UpdateNow);
  ASSERT_TRUE(f.run_until([&] { return f.phase().kind == JobPhase::Kind::Failed; }));
  auto texts = f.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Update failed");
  EXPECT_TRUE(texts[1].starts_with("⚠ ")) << texts[1];
  EXPECT_NE(texts[1].find("404"), std::string::npos) << texts[1];
  EXPECT_EQ(snapshot(rel.install), before);
  // The first worker has to be over before the button is pressed again, so that the retry meets an
  // idle job.
  ASSERT_TRUE(f.run_until([&] { return !f.job().worker_running(); }));

  // "Try again" starts a new job, which now succeeds.
  rel.recipe_missing = false;
  // The button is found by its action, not its label: "Try again" carries `UpdateNow` too.
  f.press(Action::UpdateNow);
  ASSERT_TRUE(f.run_until([&] { return !f.calls->restarts.empty() || f.phase().kind == JobPhase::Kind::Failed; }));
  EXPECT_EQ(f.phase(), JobPhase::done()) << f.phase().message;
  // The refused request and the retry's make two.
  EXPECT_EQ(rel.recipe_requests.load(), 2);
  ASSERT_TRUE(f.run_until([&] { return !f.job().worker_running(); }));
}

// The check plugin's one answer, from a loopback web service.
TEST(UpdateCheckLoopback, PublishesTheAnswerOnceOrNothingWhenTurnedOff) {
  LoopbackHttpServer web([](const HttpRequestSeen& req) {
    // The whole target is compared, query included, so a check that names another path or platform
    // gets a 404 and publishes no offer.
    if (req.target != "/api/release/latest?platform=linux-x86_64") return HttpReply{404, {}, ""};
    return HttpReply{200, {{"content-type", "application/json"}},
                     R"({"version":"0.4.0","recipe":"https://example.invalid/r.json"})"};
  });
  ScopedEnv api("KELVO_API_URL", web.url());
  // The variable's presence turns the check off, not its value: even "0" does.
  for (std::optional<std::string> off : {std::optional<std::string>{}, std::optional<std::string>{""},
                                         std::optional<std::string>{"0"}}) {
    SCOPED_TRACE(off ? "off: \"" + *off + "\"" : "on");
    ScopedEnv disable("KELVO_NO_UPDATE_CHECK", off);
    LogCapture log("kelvo_game::plugins::update_check");
    engine::App app;
    app.add_plugins(update_check::UpdateCheckPlugin{});
    app.update(std::chrono::milliseconds(16));
    if (off) {
      EXPECT_FALSE(app.world().contains_resource<update_check::UpdateChannel>());
      EXPECT_NE(log.text().find("info [update] controllo disattivato da KELVO_NO_UPDATE_CHECK"), std::string::npos);
      EXPECT_TRUE(app.world().resource<UpdateStatus>()->is_no_result());
      continue;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The channel resource exists while an answer is pending and is gone once it has been taken
    // in. The short sleep gives the request real time, since the 16 ms steps are only simulated.
    while (app.world().contains_resource<update_check::UpdateChannel>() && std::chrono::steady_clock::now() < end) {
      app.update(std::chrono::milliseconds(16));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app.world().contains_resource<update_check::UpdateChannel>());
    EXPECT_EQ(*app.world().resource<UpdateStatus>(), available("0.4.0", "https://example.invalid/r.json"));
    EXPECT_NE(log.text().find("info [update] disponibile la 0.4.0 (hai la 0.3.6)"), std::string::npos);
  }
}

}  // namespace
