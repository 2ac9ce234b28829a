// The file dialogs: requests served one at a time, the chosen file opened or
// saved, failures and cancels; and zenity started as a real child process.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "editor/dialogs.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A dialog the test closes by hand.
struct FakeState {
  // Each show() appends one entry, so the size counts the dialogs opened so far and the index
  // tells the first from the second.
  std::vector<DialogSpec> shown;
  // Reset by show(), so a test has to set it after the frame that opens the dialog, not before.
  bool closed = false;
  // Empty means the user cancelled. It is read only once `closed` is set, so a value left from an
  // earlier dialog does no harm while the next one is open.
  std::optional<fs::path> choice;
};
class FakeDialog final : public PendingDialog {
 public:
  explicit FakeDialog(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  // The two optionals answer different questions: an empty outer one means the dialog is still
  // open, a full outer one holding an empty inner one means it was cancelled, and both full means
  // a file was chosen.
  std::optional<std::optional<fs::path>> poll() override {
    if (!s_->closed) return std::nullopt;
    // The whole optional becomes the inner value, so even an empty choice comes back as a full
    // outer optional, and a cancel is not mistaken for a dialog that is still open.
    return s_->choice;
  }

 private:
  std::shared_ptr<FakeState> s_;
};
class FakeBackend final : public DialogBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  std::unique_ptr<PendingDialog> show(const DialogSpec& request) override {
    // The spec is copied because the tests look at it after the call that passed it has returned.
    s_->shown.push_back(request);
    // Without this, the flag left by a first dialog would end the second one at its first poll.
    s_->closed = false;
    return std::make_unique<FakeDialog>(s_);
  }

 private:
  std::shared_ptr<FakeState> s_;
};

// An app whose one added system is service_dialogs, so each frame() runs a single round of request
// and poll. The backend and the test hold the same FakeState, through which a test sees what was
// shown and decides how it ends.
struct DialogApp {
  // Declared first and so destroyed last: the app is gone before its folder.
  kelvo::testing::TempDir dir;
  std::shared_ptr<FakeState> fake = std::make_shared<FakeState>();
  engine::App app;
  DialogApp() {
    Dialogs d;
    d.backend = std::make_shared<FakeBackend>(fake);
    // Only the path is set and nothing is created here, which lets a test check that serving a
    // request makes the folder.
    d.folder = dir / "assets/composites";
    app.insert_resource(std::move(d));
    app.insert_resource(DialogReq::None);
    app.insert_resource(Doc::untitled());
    app.add_systems(engine::Update, engine::system<service_dialogs>());
  }
  Doc& doc() { return *app.world().resource_mut<Doc>(); }
  DialogReq& req() { return *app.world().resource_mut<DialogReq>(); }
  void frame() { app.update(16ms); }
  // Nothing happens until the next frame() polls the dialog. Call it after the frame that showed
  // the dialog, since show() clears `closed` again.
  void close_with(std::optional<fs::path> choice) {
    fake->choice = std::move(choice);
    fake->closed = true;
  }
};

TEST(EditorDialogs, OpeningAChosenFileReplacesTheDocument) {
  DialogApp a;
  composite::CompositeDef def = composite::CompositeDef::new_document();
  def.name = "field";
  const fs::path file = a.dir / "field.json";
  ASSERT_TRUE(composite::save(file, def));
  // An index into the old document, which would point at the wrong part, or at none, once another
  // one is loaded.
  a.doc().selected = 2;
  a.doc().active_palette = 0;
  a.req() = DialogReq::Open;
  a.frame();
  ASSERT_EQ(a.fake->shown.size(), 1u);
  EXPECT_EQ(a.fake->shown[0].kind, DialogReq::Open);
  EXPECT_EQ(a.fake->shown[0].folder, a.dir / "assets/composites");
  EXPECT_TRUE(fs::is_directory(a.dir / "assets/composites")) << "the starting folder is made";
  // The request is taken when its dialog is shown, not when it closes; otherwise the same dialog
  // would be asked for again.
  EXPECT_EQ(a.req(), DialogReq::None);
  a.frame();  // still open: nothing changes
  EXPECT_EQ(a.doc().def.name, "untitled");
  a.close_with(file);
  a.frame();
  EXPECT_EQ(a.doc().def.name, "field");
  EXPECT_EQ(a.doc().path, file);
  EXPECT_FALSE(a.doc().selected || a.doc().active_palette);
  EXPECT_TRUE(a.doc().needs_rebuild);
}

TEST(EditorDialogs, AFileThatCannotBeReadOrACancelLeavesTheDocument) {
  struct Case {
    const char* what;
    std::optional<const char*> content;  // none: cancelled
    std::size_t logged;
  };
  // A cancel is no error and logs nothing, while each failed read logs one line. All three must
  // leave the name and the rebuild flag alone.
  for (const Case c : {Case{"cancelled", std::nullopt, 0}, Case{"not json", "{ nope", 1}, Case{"missing", "", 1}}) {
    DialogApp a;
    kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
    a.doc().def.name = "kept";
    a.req() = DialogReq::Open;
    a.frame();
    std::optional<fs::path> choice;
    if (c.content) {
      choice = a.dir / "chosen.json";
      // Tests the first character: with an empty text no file is written, so the chosen path does
      // not exist. The temporary stream closes at the end of the statement, which puts the text on
      // disk before the dialog ends.
      if (**c.content) std::ofstream(*choice) << *c.content;
    }
    a.close_with(choice);
    a.frame();
    EXPECT_EQ(a.doc().def.name, "kept") << c.what;
    EXPECT_FALSE(a.doc().needs_rebuild) << c.what;
    EXPECT_EQ(log.count("apertura fallita: "), c.logged) << c.what << log.text();
  }
}

TEST(EditorDialogs, SaveAsProposesTheNameAndSavesToTheChoice) {
  DialogApp a;
  a.doc().def.name = "tower";
  a.req() = DialogReq::SaveAs;
  a.frame();
  ASSERT_EQ(a.fake->shown.size(), 1u);
  EXPECT_EQ(a.fake->shown[0].kind, DialogReq::SaveAs);
  EXPECT_EQ(a.fake->shown[0].suggested_name, "tower.json");
  const fs::path file = a.dir / "assets/composites/tower.json";
  a.close_with(file);
  a.frame();
  EXPECT_EQ(a.doc().path, file);
  // Reads the file back, as the path alone would not show that anything was written.
  EXPECT_EQ(composite::load(file)->name, "tower");
}

// A composite's name is no path: whatever it holds, the proposed file lies in
// the dialog's folder.
TEST(EditorDialogs, TheProposedNameNeverLeadsOutOfTheFolder) {
  // Slashes, backslashes and line breaks each become an underscore while dots stay, so
  // "../../etc/tower" loses three slashes and gives ".._.._etc_tower.json". With its suffix ".."
  // turns into "...json", an ordinary file name and no longer the parent folder.
  const std::pair<std::string, std::string> cases[] = {
      {"../../etc/tower", ".._.._etc_tower.json"},
      {"/tmp/x", "_tmp_x.json"},
      {"a\\b", "a_b.json"},
      {"line\nbreak", "line_break.json"},
      {"", "untitled.json"},
      {"..", "...json"},
  };
  for (const auto& [name, proposed] : cases) {
    SCOPED_TRACE(name);
    DialogApp a;
    a.doc().def.name = name;
    a.req() = DialogReq::SaveAs;
    a.frame();
    ASSERT_EQ(a.fake->shown.size(), 1u);
    EXPECT_EQ(a.fake->shown[0].suggested_name, proposed);
    // Normalising folds any ".." by text alone, without touching the disk. An unchanged
    // "../../etc/tower" would end in the "etc" folder beside "assets", and an absolute "/tmp/x"
    // would replace the folder altogether, so either would fail the parent check.
    const fs::path start = (a.fake->shown[0].folder / a.fake->shown[0].suggested_name).lexically_normal();
    EXPECT_EQ(start.parent_path(), (a.dir / "assets/composites").lexically_normal());
  }
}

TEST(EditorDialogs, ARequestWaitsWhileADialogIsOpen) {
  DialogApp a;
  a.req() = DialogReq::Open;
  a.frame();
  // Made while the first dialog is open, this request has to stay in the resource over both frames
  // below instead of being dropped or shown on top.
  a.req() = DialogReq::SaveAs;
  a.frame();
  a.frame();
  EXPECT_EQ(a.fake->shown.size(), 1u);
  EXPECT_EQ(a.req(), DialogReq::SaveAs);
  a.close_with(std::nullopt);
  a.frame();  // the closing frame serves nothing new
  EXPECT_EQ(a.fake->shown.size(), 1u);
  a.frame();
  // Frame one showed Open, two and three waited, four took the cancel, and only this fifth one
  // serves the waiting SaveAs.
  ASSERT_EQ(a.fake->shown.size(), 2u);
  EXPECT_EQ(a.fake->shown[1].kind, DialogReq::SaveAs);
  EXPECT_EQ(a.fake->shown[1].suggested_name, "untitled.json");
  EXPECT_EQ(a.req(), DialogReq::None);
}

TEST(EditorDialogs, ZenityGetsOneArgumentPerOption) {
  // Without a suggested name the --filename argument ends in a slash, so it names the folder to
  // start in rather than a file.
  const DialogSpec open{DialogReq::Open, "assets/composites", {}};
  EXPECT_EQ(zenity_args(open), (std::vector<std::string>{"zenity", "--file-selection", "--filename=assets/composites/",
                                                          "--file-filter=Composite JSON | *.json"}));
  // A name with blanks and shell characters stays one argument.
  const DialogSpec save{DialogReq::SaveAs, "assets/composites", "my tower; rm -rf ~.json"};
  EXPECT_EQ(zenity_args(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--filename=assets/composites/my tower; rm -rf ~.json",
                                      "--file-filter=Composite JSON | *.json"}));
}

// The real backend against a stand-in zenity on PATH: its output is the
// choice, status 1 a cancel, and no program at all a cancel too.
TEST(EditorDialogs, TheZenityBackendReadsTheChildsAnswerWithoutBlocking) {
  kelvo::testing::TempDir dir;
  const auto write_zenity = [&](const std::string& body) {
    const fs::path script = dir / "bin/zenity";
    fs::create_directories(script.parent_path());
    // The stream is a temporary, closed before chmod and before any child starts; Linux refuses to
    // execute a file still open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body;
    ::chmod(script.c_str(), 0755);
  };
  // The child runs on its own: bounded by time, not by a count of polls.
  const auto wait_for = [](PendingDialog& d) {
    std::optional<std::optional<fs::path>> answer;
    if (!kelvo::testing::eventually([&] { return (answer = d.poll()).has_value(); }, kelvo::testing::WAIT_LIMIT, 10ms)) {
      ADD_FAILURE() << "the dialog never ended";
      // An empty choice looks just like a cancel, so the failure recorded above is what keeps a
      // hanging dialog from passing the cancel checks.
      return std::optional<fs::path>{};
    }
    return *answer;
  };
  kelvo::testing::ScopedEnv path("PATH", (dir / "bin").string());
  auto backend = zenity_backend();
  const DialogSpec request{DialogReq::SaveAs, "assets/composites", "a b.json"};

  // Prints back what follows --filename=, so the answer shows that the blank in "a b.json"
  // survived the launch. echo ends its output with a newline, which must not become part of the
  // path.
  write_zenity("for a in \"$@\"; do case \"$a\" in --filename=*) echo \"${a#--filename=}\";; esac; done\n");
  // The dialog is a temporary that lives until the whole expression ends, so it outlasts the
  // polling inside wait_for.
  EXPECT_EQ(wait_for(*backend->show(request)), fs::path("assets/composites/a b.json"));

  write_zenity("exit 1\n");
  EXPECT_EQ(wait_for(*backend->show(request)), std::nullopt);

  // Still open when the editor goes: dropping the dialog ends it.
  write_zenity("sleep 30\n");
  {
    auto open = backend->show(request);
    EXPECT_FALSE(open->poll());
  }

  fs::remove(dir / "bin/zenity");
  // Started only now, so that lines logged by the earlier runs cannot satisfy the check below.
  kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
  // The caller sees the same result as for a cancel; only the log tells that the program could not
  // be run.
  EXPECT_EQ(wait_for(*backend->show(request)), std::nullopt);
  EXPECT_TRUE(log.contains("zenity")) << log.text();
}

}  // namespace
}  // namespace composite_editor
