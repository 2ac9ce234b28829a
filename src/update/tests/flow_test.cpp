// The update flow and modal in a headless app: install location, start-up
// sweep, when the offer opens, what each page shows, the buttons, the restart.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/update/apply.hpp"
#include "update/tests/support.hpp"

namespace {

using namespace update_test;
using game::AppState;
using kelvo::testing::TempDir;

// Creates the missing parent directories first, since opening a file for writing does not; an
// existing file is replaced.
void touch(const fs::path& p, std::string_view bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Builds the texts expected on the offer page, in the order fill_panel spawns them, with button
// labels in brackets. The running version is written out as 0.3.6, so this line has to change
// together with GAME_VERSION.
std::vector<std::string> offer_page(std::string_view version, std::optional<std::string> note, bool multiplayer) {
  std::vector<std::string> t{"Update available", fmt::format("You're on v0.3.6. v{} is out.", version)};
  if (multiplayer) t.push_back("Multiplayer needs the latest version — game rules may differ between releases.");
  if (note) {
    t.push_back(*note);
    t.push_back("[Open downloads]");
  } else {
    t.push_back("[Update now]");
  }
  t.push_back(multiplayer ? "[Back to menu]" : "[Later]");
  return t;
}

// Runs the same files through both kinds of install: the ready one loses its two leftovers at
// start-up and the development build keeps them.
TEST(UpdateInstall, ReadyInstallSweepsLeftoversAtStartDevelopmentBuildNeverDoes) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain asset files" : "bundle");
    TempDir dir;
    touch(dir / "assets.bundle", "installed");
    touch(dir / "assets.bundle.kelvo-old", "old");
    touch(dir / "sub" / "file.kelvo-new", "half-built");
    // The executable itself is not created: the expected install directory is simply the parent of
    // this path.
    FlowApp f(dir / "kelvo-dawn", plain);
    const Install& install = *f.world().resource<Install>();
    if (plain) {
      EXPECT_EQ(install, (Install{BlockReason::DevelopmentBuild, {}}));
    } else {
      EXPECT_EQ(install, (Install{std::nullopt, dir.path()}));
    }
    f.step();
    // The expected value is the loop variable itself: a leftover still exists exactly when the
    // install is a development build.
    EXPECT_EQ(fs::exists(dir / "assets.bundle.kelvo-old"), plain);
    EXPECT_EQ(fs::exists(dir / "sub" / "file.kelvo-new"), plain);
    // The installed file must survive the sweep in both cases, although one leftover's name begins
    // with its name.
    EXPECT_TRUE(fs::exists(dir / "assets.bundle"));
    // Nothing is probed in a development build; the probe of a ready one is gone.
    EXPECT_FALSE(fs::exists(dir / ".kelvo-write-test"));
  }
}

// Without a captured path there is no parent directory to derive, so the expected directory is
// empty.
TEST(UpdateInstall, NoExecutablePathIsLocationNotFound) {
  FlowApp f(std::nullopt);
  EXPECT_EQ(*f.world().resource<Install>(), (Install{BlockReason::LocationNotFound, {}}));
}

// Follows the automatic opening from a release found during play, through the first menu frame, to
// a close that must last.
TEST(UpdateOffer, OpensOnceOnTheFirstMenuFrameAfterANewerReleaseIsKnown) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn", false, AppState::InGame);
  f.step();
  // The release becomes known while in_menus is false, so open_on_startup has no chance to spend
  // its single opening.
  f.set_status(available("0.4.0", "https://example.invalid/r.json"));
  f.step();
  f.step();
  // The chain does not run in the game: nothing opens, nothing is drawn.
  EXPECT_EQ(f.modal(), Modal{});
  EXPECT_TRUE(f.roots().empty());
  f.go(AppState::MainMenu);
  // The values stand for open, from_multiplayer and startup_done, in that order; the automatic
  // opening sets the first and the last.
  EXPECT_EQ(f.modal(), (Modal{true, false, true}));
  EXPECT_EQ(f.texts(), offer_page("0.4.0", std::nullopt, false));
  f.press(Action::Later);
  // Later clears open but leaves startup_done set, which is what keeps the offer closed in the
  // menu changes below.
  EXPECT_EQ(f.modal(), (Modal{false, false, true}));
  EXPECT_TRUE(f.roots().empty());
  // Back in the menus later: closed stays closed.
  f.go(AppState::ServerList);
  f.go(AppState::MainMenu);
  EXPECT_FALSE(f.modal().open);
  EXPECT_TRUE(f.roots().empty());
}

// Covers the offer raised on request: its second button closes the modal and also asks for the
// main menu.
TEST(UpdateOffer, RaisedByMultiplayerLeadsBackToTheMenu) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn", false, AppState::ServerList);
  // Marks the automatic opening as spent, so the known release draws nothing until the flags are
  // written by hand.
  f.world().resource_mut<Modal>()->startup_done = true;
  f.set_status(available("0.4.0", "https://example.invalid/r.json"));
  f.step();
  EXPECT_TRUE(f.roots().empty());
  // What the main menu's Multiplayer action writes.
  *f.world().resource_mut<Modal>() = Modal{true, true, true};
  f.step();
  EXPECT_EQ(f.texts(), offer_page("0.4.0", std::nullopt, true));
  f.press(Action::BackToMenu);
  // The flags are already cleared at the press, one frame before the state itself changes.
  EXPECT_EQ(f.modal(), (Modal{false, false, true}));
  f.step();  // the request is applied by the next frame's transition
  EXPECT_EQ(f.state(), AppState::MainMenu);
  EXPECT_TRUE(f.roots().empty());
  // Requested also when the app is in the main menu already.
  *f.world().resource_mut<Modal>() = Modal{true, true, true};
  f.step();
  f.press(Action::BackToMenu);
  // The state would read MainMenu with or without a request here, so the pending value is checked
  // instead.
  EXPECT_TRUE(f.world().resource<engine::NextState<AppState>>()->pending == AppState::MainMenu);
  EXPECT_FALSE(f.modal().open);
}

// Calls derive_view directly, without an app, to show that a job outside Idle wins over closed
// flags and a missing release.
TEST(UpdateModal, ViewFollowsTheJobFirstThenTheOffer) {
  const Install ready{std::nullopt, "/games/kelvo"};
  const UpdateStatus offer = available("0.4.0", "https://example.invalid/r.json");
  const Modal open{true, false, true};
  struct Case {
    const char* name;
    JobPhase phase;
    Modal modal;
    UpdateStatus status;
    ModalView view;
  };
  // The three running cases cover the percent limits: 0.999 is cut to 99, 1.7 is held at 100 and
  // -0.3 at 0. In the idle cases the offer needs both the open flag and a newer release.
  const Case cases[] = {
      {"closed offer", JobPhase::idle(), Modal{}, offer, {ModalView::Closed{}}},
      {"open offer", JobPhase::idle(), open, offer, {ModalView::Offer{"0.4.0", std::nullopt, false}}},
      {"open but up to date", JobPhase::idle(), open, UpdateStatus{UpdateStatus::UpToDate{}}, {ModalView::Closed{}}},
      {"open without a result", JobPhase::idle(), open, UpdateStatus{}, {ModalView::Closed{}}},
      {"running while closed", JobPhase::running("Installing…", 0.999f), Modal{}, offer,
       {ModalView::Updating{"Installing…", 99}}},
      {"running past the end", JobPhase::running("x", 1.7f), Modal{}, offer, {ModalView::Updating{"x", 100}}},
      {"running below zero", JobPhase::running("x", -0.3f), Modal{}, offer, {ModalView::Updating{"x", 0}}},
      {"done", JobPhase::done(), Modal{}, UpdateStatus{}, {ModalView::Updated{}}},
      {"failed", JobPhase::failed("ricetta illeggibile: x"), Modal{}, offer, {ModalView::Failed{"ricetta illeggibile: x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_view(c.phase, c.modal, c.status, ready), c.view) << c.name;
}

// Compares whole sentences, so a change of wording in offer_note has to be repeated here.
TEST(UpdateModal, OfferNoteByInstallAndRelease) {
  // The two releases differ in the recipe, the one release field offer_note reads; the text in the
  // third place has no effect on the note.
  const UpdateStatus::Available with{"0.4.0", "https://example.invalid/r.json", std::nullopt};
  const UpdateStatus::Available without{"0.4.0", std::nullopt, "notes"};
  struct Case {
    Install install;
    const UpdateStatus::Available* release;
    std::optional<std::string> note;
  };
  // The last case is blocked and also lacks a recipe: the block's sentence is expected, as the
  // install is judged first.
  const Case cases[] = {
      {{std::nullopt, "/games/kelvo"}, &with, std::nullopt},
      {{std::nullopt, "/games/kelvo"}, &without,
       "This release doesn't ship an in-game update. Download it from kelvo-dawn.invalid/download."},
      {{BlockReason::DevelopmentBuild, {}}, &with, "Development build: nothing to update."},
      {{BlockReason::NotWritable, "/opt/kelvo"}, &with,
       "Can't write to /opt/kelvo. Move the game somewhere you own, or download the new version from "
       "kelvo-dawn.invalid/download."},
      {{BlockReason::LocationNotFound, {}}, &without,
       "Can't tell where the game is installed. Download the new version from kelvo-dawn.invalid/download."},
  };
  for (const Case& c : cases) EXPECT_EQ(offer_note(c.install, *c.release), c.note);
}

// Leads one app through the offer, running, failed and finished pages by writing the job's phase
// by hand, with no worker behind it.
TEST(UpdateModal, PagesAndTheirButtons) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn", true);  // a development build
  f.world().resource_mut<Modal>()->startup_done = true;
  f.set_status(available("0.4.0", "https://example.invalid/r.json"));
  *f.world().resource_mut<Modal>() = Modal{true, false, true};
  f.step();
  // A blocked install never offers "Update now".
  EXPECT_EQ(f.texts(), offer_page("0.4.0", "Development build: nothing to update.", false));
  f.press(Action::UpdateNow);  // no such button; and a direct press is ignored too
  EXPECT_EQ(f.phase(), JobPhase::idle());

  // The offer is still open at this point, so the page changes only because the job comes first in
  // derive_view.
  f.job().phase = JobPhase::running("Downloading 1 MB of 12 MB", 0.4f);
  f.step();
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"Updating", "Downloading 1 MB of 12 MB",
                                                 "You can keep this window open — the game will restart on its own."}));
  f.job().phase = JobPhase::failed("aggiornamento annullato");
  // The expected text adds the warning sign in front of the job's own message, which is otherwise
  // shown unchanged.
  f.step();
  EXPECT_EQ(f.texts(), (std::vector<std::string>{
                           "Update failed", "⚠ aggiornamento annullato",
                           "Nothing was changed: the game you have is still the one that works.", "[Try again]",
                           "[Open downloads]", "[Later]"}));
  // The failure page stays through a change between the menus.
  f.go(AppState::ServerList);
  EXPECT_EQ(f.texts().front(), "Update failed");
  f.job().phase = JobPhase::done();
  f.job().dir.reset();  // no restart attempt from this test
  f.step();
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"Updated", "Restarting…"}));
}

// Uses the root entity's identity to tell a rebuild from a frame in which nothing was redrawn.
TEST(UpdateModal, ProgressBarFillAndRebuildOnlyOnAWholePercentOrLabelChange) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn");
  // 0.421 becomes 42.1 and then 42. No release is set, so this page comes from the job alone.
  f.job().phase = JobPhase::running("Installing…", 0.421f);
  f.step();
  ASSERT_EQ(f.roots().size(), 1u);
  const engine::Entity root = f.roots()[0];
  // The fill is the only node with the accent background, inside the track.
  auto fill_width = [&] {
    // Returns the first match by colour; with no fill on screen the result is AUTO, which makes
    // the comparisons with a percentage fail.
    for (auto [e, bg, node] : f.world().query<engine::Entity, const engine::ui::BackgroundColor&,
                                             const engine::ui::Node&>())
      if (bg.color == engine::ui::Color::srgba(0.72f, 0.5f, 0.16f, 1.0f)) return node.width;
    return engine::ui::AUTO;
  };
  EXPECT_EQ(fill_width(), engine::ui::percent(42));
  // 42.8 is cut to 42 as well, so the view equals the drawn one and the same root must remain.
  f.job().phase = JobPhase::running("Installing…", 0.428f);
  f.step();
  EXPECT_EQ(f.roots(), std::vector<engine::Entity>{root});
  // 43 is a new whole percent: the old root must be gone, another one present and the fill wider.
  f.job().phase = JobPhase::running("Installing…", 0.43f);
  f.step();
  ASSERT_EQ(f.roots().size(), 1u);
  EXPECT_NE(f.roots()[0], root);
  EXPECT_FALSE(f.world().is_alive(root));
  EXPECT_EQ(fill_width(), engine::ui::percent(43));
}

// Sends the action under conditions that start_job must refuse, first with no recipe and then with
// a job already running.
TEST(UpdateActions, UpdateNowNeedsARecipeAReadyInstallAndNoRunningJob) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn");
  // Keeps the automatic opening out, so that the flags are those the test writes.
  f.world().resource_mut<Modal>()->startup_done = true;
  // A release without a recipe: the offer has the note and no "Update now";
  // a press of that action is ignored all the same.
  f.set_status(available("0.4.0", std::nullopt));
  *f.world().resource_mut<Modal>() = Modal{true, false, true};
  f.step();
  EXPECT_EQ(f.texts(), offer_page("0.4.0",
                                  "This release doesn't ship an in-game update. Download it from "
                                  "kelvo-dawn.invalid/download.",
                                  false));
  // The page has no such button, so one is made by hand: an interaction and an action on one
  // entity are all that handle_actions asks for.
  f.world().spawn(engine::ui::Interaction::None, Action::UpdateNow);
  f.press(Action::UpdateNow);
  EXPECT_EQ(f.phase(), JobPhase::idle());
  // A running job: a second start is refused without a message.
  f.job().phase = JobPhase::running("Installing…", 0.97f);
  f.set_status(available("0.4.0", "https://example.invalid/r.json"));
  // Recipe and install now both qualify, which leaves the running phase as the one reason for the
  // refusal.
  f.press(Action::UpdateNow);
  EXPECT_EQ(f.phase(), JobPhase::running("Installing…", 0.97f));
  // An empty receiver together with the unchanged phase shows that no worker was attached.
  EXPECT_FALSE(f.job().receiver);
}

// Shows what the reset inside set_aside does to a failed job: the phase and the cancel flag go,
// the directory stays.
TEST(UpdateActions, LaterOnTheFailurePageSetsTheJobAsideAndClosesTheModal) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn");
  f.world().resource_mut<Modal>()->startup_done = true;
  // The test keeps its own shared pointer, so the flag can still be read after the job has let go
  // of it.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  f.job().phase = JobPhase::failed("ricetta illeggibile: x");
  f.job().cancel = flag;
  f.job().dir = dir.path();
  f.step();
  f.press(Action::Later);
  EXPECT_EQ(f.phase(), JobPhase::idle());
  // The flag is raised before the job drops it, so a worker holding the other end would learn of
  // the cancellation.
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(f.job().cancel);
  // The kept directory starts nothing by itself, since restart_when_ready also requires the phase
  // Done.
  EXPECT_EQ(f.job().dir, std::optional<fs::path>(dir.path()));
  EXPECT_TRUE(f.roots().empty());
}

// Presses the same button twice, first with a browser that opens and then with one that reports an
// error.
TEST(UpdateActions, OpenDownloadsGivesTheBrowserThePageAndLogsItsFailure) {
  TempDir dir;
  FlowApp f(dir / "kelvo-dawn");
  // The failure page has the download button without needing a release, so no status is set here.
  f.job().phase = JobPhase::failed("x");
  f.step();
  f.press(Action::OpenDownloads);
  EXPECT_EQ(f.calls->opened, std::vector<std::string>{"https://kelvo-dawn.invalid/download"});
  f.calls->browser_error = "xdg-open assente";
  // Capturing starts just before the second press, so the text compared below is that of the
  // failed opening.
  LogCapture log;
  f.press(Action::OpenDownloads);
  EXPECT_EQ(log.text(), "warning [update] impossibile aprire https://kelvo-dawn.invalid/download: xdg-open assente\n");
  // Opening the page leaves the job alone, so the failure page and its other buttons remain.
  EXPECT_EQ(f.phase(), JobPhase::failed("x"));
}

// Checks the path through restart_when_ready that succeeds: one start, the right command and a
// successful exit.
TEST(UpdateRestart, StartsTheCapturedExecutableFromTheInstallDirectoryAndExits) {
  TempDir dir;
  // The running process's path may name anything by now: the captured one counts.
  FlowApp f(dir / "bin" / "kelvo-dawn");
  // The file has to exist in the install directory; the next test shows the error given when it
  // does not.
  touch(dir / "kelvo-dawn");
  f.job().phase = JobPhase::done();
  f.job().dir = dir.path();
  f.step();
  ASSERT_EQ(f.calls->restarts.size(), 1u);
  // Only the file name of the captured path is used: bin/kelvo-dawn with this job directory gives
  // kelvo-dawn directly inside it.
  EXPECT_EQ(f.calls->restarts[0].executable, dir / "kelvo-dawn");
  EXPECT_EQ(f.calls->restarts[0].working_dir, dir.path());
  auto exit = f.app.take_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->is_success());
}

// Covers both points of failure, building the command and starting the process, which end in the
// same warning.
TEST(UpdateRestart, FailuresAreLoggedOnceAndTheAppKeepsRunning) {
  struct Case {
    const char* name;
    bool place_executable;
    std::optional<std::string> start_error;
    std::string reason;
  };
  // With the file missing, restart_command gives the error and start_process is not reached; with
  // the file present, the error comes from the start itself.
  const Case cases[] = {
      {"new executable missing", false, std::nullopt, "l'eseguibile nuovo non è dove me lo aspettavo"},
      {"start refused", true, "Permission denied", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FlowApp f(dir / "kelvo-dawn");
    if (c.place_executable) touch(dir / "kelvo-dawn");
    f.calls->restart_error = c.start_error;
    LogCapture log;
    f.job().phase = JobPhase::done();
    f.job().dir = dir.path();
    f.step();
    // Phase and directory are unchanged in this second frame, so RestartFired alone prevents
    // another try.
    f.step();
    // An exact match on a single line also proves that the second frame logged nothing.
    EXPECT_EQ(log.text(), "warning [update] " + c.reason + " — riavvia il gioco a mano\n");
    // A refused start is still recorded as a call, while a missing executable leaves the list
    // empty.
    EXPECT_EQ(f.calls->restarts.size(), c.place_executable ? 1u : 0u);
    // No exit may be requested, as the player would otherwise lose the running game with no new
    // one started.
    EXPECT_FALSE(f.app.take_exit());
    // The phase is still Done, so the page goes on showing the restart text after the failure.
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"Updated", "Restarting…"}));
  }
}

}  // namespace
