// The icon renderer without a GPU: which description files it takes and
// under which names, the camera's fit with its margin and its floors, and
// the frame steps of one job (meshes, settling, the request, the file) with
// their log lines, down to the exit.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "devtools/icon_render.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace devtools::icon_render {
namespace {

using namespace std::chrono_literals;
const char* const TARGET = "kelvo_game::plugins::icon_render";

void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

constexpr std::string_view EMPTY = R"({"version": 1, "name": "x", "origin": [0, 0, 0], "slots": [], "palettes": [], "parts": []})";

std::vector<std::string> names_of(const std::vector<std::pair<std::string, composite::CompositeDef>>& list) {
  std::vector<std::string> out;
  for (const auto& [n, d] : list) out.push_back(n);
  return out;
}

TEST(IconList, TakesJsonFilesInPathOrderByTheirStemsAndOnlyTheNamedOnes) {
  kelvo::testing::TempDir dir("kelvo-icons-list");
  for (const char* f : {"house.json", "a.json", "b.json", "LOUD.JSON", "x.json.bak", ".json", "notes.txt"})
    write(dir.path() / f, EMPTY);
  write(dir.path() / "broken.json", "{");
  kelvo::testing::LogCapture log(TARGET);
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, {"a", "b", "house"}},
      {{"a", "b"}, {"a", "b"}},
      {{"house", "House", ""}, {"house"}},
      {{"nothing"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of(list_composites(dir.path(), c.names)), c.want);
  EXPECT_EQ(log.count("[icons] broken: "), 1u) << log.text();
  EXPECT_EQ(log.count("info [icons] 3 composite da renderizzare"), 1u) << log.text();
  EXPECT_EQ(log.count("info [icons] 0 composite da renderizzare"), 1u) << log.text();
  log.clear();
  EXPECT_TRUE(list_composites(dir.path() / "missing", {}).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("error [icons] impossibile leggere ")) << log.lines()[0];
}

TEST(IconList, AnEntryThatIsNoDescriptionIsRefusedByNameAndTheListGoesOn) {
  kelvo::testing::TempDir dir("kelvo-icons-entries");
  for (const char* f : {"a.json", "d.json"}) write(dir.path() / f, EMPTY);
  std::filesystem::create_symlink(dir.path() / "nowhere.json", dir.path() / "b.json");
  std::filesystem::create_directory(dir.path() / "c.json");
  kelvo::testing::LogCapture log(TARGET);
  EXPECT_EQ(names_of(list_composites(dir.path(), {})), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(log.count("error [icons] b: "), 1u) << log.text();
  EXPECT_EQ(log.count("error [icons] c: "), 1u) << log.text();
  EXPECT_EQ(log.count("info [icons] 2 composite da renderizzare"), 1u) << log.text();
}

// The observer of a captured icon: what it writes, and the one line it logs
// when it cannot; a written icon is not announced here (the driver says so
// when it finds the file).
TEST(IconSave, WritesTheCaptureOrSaysWhyNot) {
  kelvo::testing::TempDir dir("kelvo-icons-save");
  engine::render::Image picture = engine::render::Image::solid(4, 2, 200, 100, 50, 128);
  engine::render::Image half = engine::render::Image::blank(4, 2, engine::render::ImageFormat::R16Float);
  struct Case {
    const char* what;
    engine::render::Image captured;
    std::filesystem::path path;
    std::string line;  // the one line logged, empty when none
  };
  const std::filesystem::path missing = dir.path() / "no folder" / "x.png";
  const Case cases[] = {
      {"written", picture, dir.path() / "ok.png", ""},
      {"not 8-bit RGBA", half, dir.path() / "half.png", "error [icons] conversione immagine fallita: "},
      {"no folder to write in", picture, missing, "error [icons] salvataggio " + missing.string() + " fallito: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::LogCapture log(TARGET);
    save_icon(c.path)(c.captured);
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines().empty()) << log.text();
      auto back = engine::render::read_png(c.path);
      ASSERT_TRUE(back) << back.error().chain();
      EXPECT_EQ(back->width, 4u);
      EXPECT_EQ(back->height, 2u);
      EXPECT_EQ(back->pixel_rgba8(3, 1), (std::array<std::uint8_t, 4>{200, 100, 50, 128}));
    } else {
      ASSERT_EQ(log.lines().size(), 1u) << log.text();
      EXPECT_TRUE(log.lines()[0].starts_with(c.line)) << log.lines()[0];
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
  }
}

TEST(IconFit, FramesTheBoxWithItsMarginAndFloors) {
  const Fit unit = fit_camera(glm::vec3(-0.5f), glm::vec3(0.5f));
  const float d = std::sqrt(3.0f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(unit.transform.translation[i], 2.0f * d * VIEW_DIRECTION[i], 1e-5f);
  EXPECT_NEAR(unit.projection.far, 10.0f * d, 1e-5f);
  EXPECT_EQ(unit.projection.near, 0.0f);
  // Every corner lies inside the view, the widest one 12 % in from its edge.
  const glm::quat inv = glm::inverse(unit.transform.rotation);
  float widest = 0.0f;
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 c(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
    const glm::vec3 v = inv * (c - unit.transform.translation);
    widest = std::max({widest, std::abs(v.x), std::abs(v.y)});
    EXPECT_LT(v.z, 0.0f) << "in front of the camera";
  }
  EXPECT_NEAR(unit.projection.height, 2.0f * widest * 1.12f, 1e-5f);

  // A point: the camera 0.002 away, far plane 0.01, a view of the floor size.
  const Fit point = fit_camera(glm::vec3(1, 2, 3), glm::vec3(1, 2, 3));
  EXPECT_NEAR(glm::length(point.transform.translation - glm::vec3(1, 2, 3)), 0.002f, 1e-6f);
  EXPECT_NEAR(point.projection.far, 0.01f, 1e-7f);
  EXPECT_NEAR(point.projection.height, 2.0f * 0.001f * 1.12f, 1e-7f);
}

// The renderer's two systems over a fake mesh appearing under the job's root.
struct IconApp {
  engine::App app;
  engine::World& w = app.world();
  kelvo::testing::TempDir dir{"kelvo-icons-run"};

  explicit IconApp(std::size_t composites) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()}, engine::TransformPlugin{});
    app.insert_resource(engine::Assets<engine::render::Image>{});
    app.insert_resource(engine::render::MeshBounds{});
    IconGen gen;
    gen.icons_dir = dir.path() / "icons";
    // Frame counts alone: these frames come far faster than any floor of wall time.
    gen.wait_floor = {};
    for (std::size_t i = 0; i < composites; ++i) gen.composites.emplace_back("c" + std::to_string(i), composite::CompositeDef{});
    app.insert_resource(std::move(gen));
    app.add_plugins(IconRenderPlugin{});
  }
  IconGen& gen() { return *w.resource_mut<IconGen>(); }
  void frame() { app.update(16ms); }
  // A mesh of the given box under the current job's root.
  void add_mesh(glm::vec3 lo, glm::vec3 hi) {
    engine::Handle<engine::render::Mesh> h = w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(
        engine::render::Mesh::cube(0.5f));
    w.resource_mut<engine::render::MeshBounds>()->boxes[h.id().value] = engine::render::Aabb::from_min_max(lo, hi);
    const engine::Entity e = w.spawn(engine::Transform{}, engine::GlobalTransform{}, engine::render::Mesh3d{h});
    w.set_parent(e, gen().current->root);
  }
};

TEST(IconDrive, StepsThroughMeshesSettlingTheRequestAndTheFile) {
  IconApp a(2);
  a.app.insert_resource(engine::Assets<engine::render::Mesh>{});
  kelvo::testing::LogCapture log(TARGET);
  a.frame();  // start-up, and the first job starts
  ASSERT_TRUE(a.gen().current);
  EXPECT_EQ(a.gen().current->name, "c0");
  EXPECT_TRUE(std::filesystem::is_directory(a.dir.path() / "icons"));
  EXPECT_TRUE(log.contains("info [icons] render 'c0'"));
  // The camera draws into the job's own image.
  for (auto [cam, tag] : a.w.query<const engine::render::Camera3d&, const IconCam&>())
    EXPECT_EQ(cam.target_image, a.gen().current->image);
  for (int i = 0; i < 5; ++i) a.frame();
  a.add_mesh(glm::vec3(-1, 0, -1), glm::vec3(1, 2, 1));
  a.frame();
  ASSERT_TRUE(a.gen().current->fitted);
  for (auto [t, p, tag] :
       a.w.query<const engine::Transform&, const engine::render::OrthographicProjection&, const IconCam&>()) {
    const Fit want = fit_camera(glm::vec3(-1, 0, -1), glm::vec3(1, 2, 1));
    EXPECT_NEAR(glm::length(t.translation - want.transform.translation), 0.0f, 1e-5f);
    EXPECT_NEAR(p.height, want.projection.height, 1e-5f);
  }
  // Thirty frames of settling, the request on the thirtieth.
  for (int i = 0; i < 29; ++i) a.frame();
  EXPECT_FALSE(a.gen().current->shot);
  a.frame();
  ASSERT_TRUE(a.gen().current->shot);
  // The file arrives: the next frame says so and ends the job.
  write(a.dir.path() / "icons" / "c0.png", "png");
  a.frame();
  EXPECT_FALSE(a.gen().current);
  EXPECT_TRUE(log.contains("info [icons] scritto " + (a.dir.path() / "icons" / "c0.png").string()));

  // The second composite's picture never comes: 180 frames, then the line.
  a.frame();
  ASSERT_TRUE(a.gen().current);
  a.add_mesh(glm::vec3(0), glm::vec3(1));
  a.frame();
  for (int i = 0; i < 30; ++i) a.frame();
  ASSERT_TRUE(a.gen().current->shot);
  for (int i = 0; i < 180; ++i) a.frame();
  EXPECT_TRUE(a.gen().current);
  a.frame();
  EXPECT_FALSE(a.gen().current);
  EXPECT_TRUE(log.contains("error [icons] 'c1': screenshot non salvato"));
  EXPECT_FALSE(a.app.take_exit());
  a.frame();
  EXPECT_TRUE(log.contains("info [icons] fatto: 2 icone"));
  const auto exit = a.app.take_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->is_success());
}

TEST(IconDrive, ACompositeWithoutMeshesIsDroppedAfterThreeHundredFrames) {
  IconApp a(1);
  a.app.insert_resource(engine::Assets<engine::render::Mesh>{});
  kelvo::testing::LogCapture log(TARGET);
  a.frame();
  const engine::Entity root = a.gen().current->root;
  for (int i = 0; i < 300; ++i) a.frame();
  EXPECT_TRUE(a.gen().current);
  a.frame();
  EXPECT_FALSE(a.gen().current);
  EXPECT_FALSE(a.w.is_alive(root));
  EXPECT_TRUE(log.contains("error [icons] 'c0': mesh non istanziate, salto"));
  a.frame();
  EXPECT_TRUE(log.contains("info [icons] fatto: 1 icone")) << "the count is the list's";
}

// The asset threads and the screenshot's writer may fall many frames behind
// on a loaded machine: within the floor of wall time neither wait gives up.
TEST(IconDrive, WithinTheWaitFloorALateMeshAndALateFileAreStillTaken) {
  IconApp a(1);
  a.app.insert_resource(engine::Assets<engine::render::Mesh>{});
  a.gen().wait_floor = std::chrono::hours(1);
  kelvo::testing::LogCapture log(TARGET);
  a.frame();
  for (std::uint32_t i = 0; i < MESH_WAIT_FRAMES + 10; ++i) a.frame();
  ASSERT_TRUE(a.gen().current) << "still waiting for the mesh";
  a.add_mesh(glm::vec3(0), glm::vec3(1));
  a.frame();
  for (int i = 0; i < 30; ++i) a.frame();
  ASSERT_TRUE(a.gen().current->shot);
  for (std::uint32_t i = 0; i < FILE_WAIT_FRAMES + 10; ++i) a.frame();
  ASSERT_TRUE(a.gen().current) << "still waiting for the file";
  write(a.dir.path() / "icons" / "c0.png", "png");
  a.frame();
  EXPECT_FALSE(a.gen().current);
  EXPECT_TRUE(log.contains("info [icons] scritto " + (a.dir.path() / "icons" / "c0.png").string())) << log.text();
  EXPECT_EQ(log.count("error [icons]"), 0u) << log.text();
}

}  // namespace
}  // namespace devtools::icon_render
