// The editor's own file prompt, used where zenity is missing: a modal popup
// with a path field, answered through the dialog backend.

#include <gtest/gtest.h>

#include "editor/path_prompt.hpp"
#include "imgui_harness.hpp"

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

}  // namespace
}  // namespace composite_editor
