// Engine images inside ImGui panels: a picture the app made, an off-screen
// camera's picture, and one whose pixels have not reached the GPU yet.

#include <gtest/gtest.h>

#include <imgui.h>

#include <array>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/testing/gl_render.hpp"

namespace engine::ui {
namespace {

using namespace std::chrono_literals;

struct Pictures {
  Handle<render::Image> shown;
  Handle<render::Image> waiting;
  Handle<render::Image> camera;
  ImVec2 shown_at{-1, -1};
  ImVec2 waiting_at{-1, -1};
  ImVec2 camera_at{-1, -1};
};

// A panel with the images, 64 pixels square, one under the other.
void picture_panel(ResMut<Pictures> p) {
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({120, 240});
  ImGui::Begin("Pictures", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::Image(imgui_image(p->shown), ImVec2(64, 64));
  p->shown_at = ImGui::GetItemRectMin();
  ImGui::Image(imgui_image(p->waiting), ImVec2(64, 64));
  p->waiting_at = ImGui::GetItemRectMin();
  ImGui::Image(imgui_image(p->camera), ImVec2(64, 64), {0, 1}, {1, 0});
  p->camera_at = ImGui::GetItemRectMin();
  ImGui::End();
}

TEST(ImGuiImages, AnEngineImageShowsInAPanelAsItsPixelsAre) {
  App app;
  kelvo::testing::add_offscreen_render_plugins(app, {.size = {160, 240}});
  app.add_plugins(UiPlugin{}, ImGuiPlugin{});
  auto grab = kelvo::testing::grab_after(app, UiPass::ImGui);
  // Four texels with values an sRGB decode would change: the panel shows the
  // stored bytes, as the picture would look saved.
  render::Image quarters = render::Image::blank(2, 2);
  quarters.data = {200, 40, 40, 255, 40, 200, 40, 255, 40, 40, 200, 255, 128, 128, 128, 255};
  auto& images = *app.world().resource_mut<Assets<render::Image>>();
  Pictures pictures{images.add(quarters), images.reserve_handle(), images.add(render::Image::blank(64, 64))};
  // The off-screen camera sees a red quad over the upper half of its picture.
  using namespace render;
  StandardMaterial red;
  red.base_color = {1, 0, 0, 1};
  red.unlit = true;
  app.world().spawn(Transform::from_xyz(0, 0.5f, 0), GlobalTransform{},
                    Mesh3d{app.world().resource_mut<Assets<Mesh>>()->add(Mesh::quad({1.0f, 0.5f}))},
                    MeshMaterial3d{app.world().resource_mut<Assets<Material>>()->add(Material::from_standard(red))});
  app.world().spawn(Transform::from_xyz(0, 0, 2.414f), GlobalTransform{}, Tonemapping::None,
                    Camera3d{.target_image = pictures.camera, .clear_color = {0, 0, 1, 1}});
  app.insert_resource(std::move(pictures));
  app.add_systems(Update, system<picture_panel>());
  app.update(16ms);
  app.update(16ms);
  ASSERT_TRUE(kelvo::testing::keep_picture(grab->picture, "imgui-image"));
  const Pictures& p = *app.world().resource<Pictures>();
  ASSERT_GE(p.shown_at.x, 0.0f);
  auto at = [&](ImVec2 origin, int dx, int dy) {
    return grab->picture.pixel_rgba8(static_cast<std::uint32_t>(origin.x) + dx, static_cast<std::uint32_t>(origin.y) + dy);
  };
  struct Quarter {
    int dx, dy;
    std::array<int, 3> rgb;
  };
  for (const Quarter& q : {Quarter{8, 8, {200, 40, 40}}, Quarter{56, 8, {40, 200, 40}}, Quarter{8, 56, {40, 40, 200}},
                           Quarter{56, 56, {128, 128, 128}}}) {
    const auto px = at(p.shown_at, q.dx, q.dy);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], q.rgb[k], 3) << "(" << q.dx << ", " << q.dy << ") channel " << k;
  }
  // The camera's picture the right way up.
  for (const Quarter& q : {Quarter{32, 8, {255, 0, 0}}, Quarter{32, 56, {0, 0, 255}}}) {
    const auto px = at(p.camera_at, q.dx, q.dy);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], q.rgb[k], 3) << "camera (" << q.dy << ") channel " << k;
  }
  // The image not on the GPU leaves the panel's own background: the same
  // colour as beside it.
  const auto waiting = at(p.waiting_at, 32, 32);
  const auto beside = at(p.waiting_at, 80, 32);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(waiting[k], beside[k], 2) << k;
}

}  // namespace
}  // namespace engine::ui
