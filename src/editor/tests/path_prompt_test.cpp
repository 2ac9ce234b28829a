// The editor's own file prompt, used where zenity is missing: a modal popup
// with a path field, answered through the dialog backend.

#include <gtest/gtest.h>

#include <fstream>

#include "editor/path_prompt.hpp"
#include "imgui_harness.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {

struct Prompt {
  PathPrompt prompt;
  testing::ImGuiHarness ui{[this] { prompt.draw(); }};
  ImGuiID button(DialogReq kind, const char* label) {
    const ImGuiWindow* popup = ImGui::FindWindowByName(prompt_title(kind));
    return popup ? ImHashStr(label, 0, popup->ID) : 0;
  }
};

TEST(PathPrompt, OkAnswersWithThePathAndCancelWithNone) {
  struct Case {
    DialogReq kind;
    const char* press;
    std::optional<std::filesystem::path> answer;
  };
  const Case cases[] = {
      {DialogReq::SaveAs, "OK", std::filesystem::path("assets/composites/tower.json")},
      {DialogReq::SaveAs, "Cancel", std::nullopt},
      // A folder is no file to open.
      {DialogReq::Open, "OK", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    Prompt p;
    auto pending = p.prompt.show({c.kind, "assets/composites", "tower.json"});
    p.ui.frame();
    p.ui.frame();
    EXPECT_FALSE(pending->poll()) << "waiting for the user";
    auto at = p.ui.find(p.button(c.kind, c.press));
    ASSERT_TRUE(at);
    p.ui.click(*at);
    const auto answer = pending->poll();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
    EXPECT_FALSE(p.prompt.waiting());
  }
}

// Saving onto a file that is there already asks first: "Back" returns to the
// path, "Replace" answers with it. A new file needs no question.
TEST(PathPrompt, SaveAsOntoAnExistingFileAsksFirst) {
  kelvo::testing::TempDir dir;
  std::ofstream(dir / "tower.json") << "{}";
  Prompt p;
  auto pending = p.prompt.show({DialogReq::SaveAs, dir.path(), "tower.json"});
  auto press = [&](const char* label) {
    p.ui.frame();
    p.ui.frame();
    auto at = p.ui.find(p.button(DialogReq::SaveAs, label));
    ASSERT_TRUE(at) << label;
    p.ui.click(*at);
  };
  press("OK");
  EXPECT_FALSE(pending->poll()) << "the existing file is not written over unasked";
  press("Back");
  EXPECT_FALSE(pending->poll());
  press("OK");
  EXPECT_FALSE(pending->poll());
  press("Replace");
  const auto answer = pending->poll();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<std::filesystem::path>(dir / "tower.json"));

  Prompt fresh;
  auto new_file = fresh.prompt.show({DialogReq::SaveAs, dir.path(), "castle.json"});
  fresh.ui.frame();
  fresh.ui.frame();
  auto ok = fresh.ui.find(fresh.button(DialogReq::SaveAs, "OK"));
  ASSERT_TRUE(ok);
  fresh.ui.click(*ok);
  ASSERT_TRUE(new_file->poll());
  EXPECT_EQ(*new_file->poll(), std::optional<std::filesystem::path>(dir / "castle.json"));
}

}  // namespace
}  // namespace composite_editor
