// The UI drawn with Mesa's software rasteriser (SDL's offscreen driver) by
// the whole app: UI entities laid out by the UI plugin, drawn by its pass in
// the renderer's pass list, the window read back after it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "ui_test_window.hpp"

namespace engine::ui {
namespace {

using namespace std::chrono_literals;
using render::Image;

// The probe coordinates in the tests are pixels of this window, so a smaller size could push some
// of them outside the picture.
constexpr int W = 640, H = 400;

// Channels are ints, not bytes, so expected colours can be written as braced arithmetic such as
// {(49 + dx) * 4, ...} without a narrowing error.
struct Rgba {
  int r, g, b, a;
};

// GoogleTest builds a new fixture for each TEST_F, so each test gets its own App and no entity,
// image or atlas content carries over from another test.
class UiRender : public ::testing::Test {
 protected:
  UiRender() {
    app.add_plugins(TransformPlugin{}, ui_test::offscreen_window(W, H), AssetPlugin{KELVO_SOURCE_DIR "/assets"},
                    render::RenderPlugin{}, UiPlugin{});
    // Asks for the window to be read back once the UI's draw pass has run, so the picture holds
    // the UI together with whatever was drawn beneath it.
    grab = ui_test::grab_after(app, UiPass::Draw);
  }

  World& world() { return app.world(); }

  // A backdrop node under everything, standing for the picture the UI goes over.
  void backdrop(Color c) {
    // The very low global z-index keeps the backdrop under nodes that leave theirs at the default,
    // whatever the order of spawning. A probe that finds this colour therefore means that nothing
    // covered that pixel.
    world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0), .width = percent(100),
                       .height = percent(100)},
                  BackgroundColor{c}, GlobalZIndex{-1000}, Pickable::ignore());
  }

  // One frame of the app, read back (top row first).
  Image frame() {
    app.update(16ms);
    // An EXPECT rather than an ASSERT, because GoogleTest's fatal checks return without a value
    // and cannot be used in a function that returns an Image.
    EXPECT_EQ(grab->picture.width, static_cast<std::uint32_t>(W));
    // Returned by value, so a test can keep one frame's picture while later calls to frame()
    // replace the grabbed one.
    return grab->picture;
  }

  // Coordinates count from the top-left pixel. They must not be negative, since the cast to
  // unsigned would turn -1 into a huge index.
  static Rgba at(const Image& img, int x, int y) {
    auto p = img.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2], p[3]};
  }
  // Compares red, green and blue only. The alpha in the wanted colours is there to complete the
  // struct and is not checked. `where` labels the failure, as many probes share these three lines.
  static void expect_near(Rgba got, Rgba want, int tol, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tol) << where;
    EXPECT_NEAR(got.g, want.g, tol) << where;
    EXPECT_NEAR(got.b, want.b, tol) << where;
  }

  Handle<Image> add_image(Image img) { return world().resource_mut<Assets<Image>>()->add(std::move(img)); }

  App app;
  // Filled during app.update(), so its picture means nothing before the first frame().
  std::shared_ptr<ui_test::Grab> grab;
};

// A 64-pixel skin stand-in: every pixel says where it came from (red: x × 4,
// green: y × 4), so a drawn pixel names its source texel.
Image coded_skin() {
  // The largest coordinate gives 63 * 4 = 252, so the codes fit a byte without wrapping and
  // neighbouring texels differ by 4. That is more than the tolerance of 1 in the slice test, so a
  // shift by a single texel is noticed.
  Image img = Image::blank(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &img.data[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = 128;
      p[3] = 255;
    }
  }
  return img;
}

// With a 15-pixel border the 64-pixel image splits into 15 + 34 + 15 each way. Corners must map
// one texel to one pixel at each panel size, and the top side must repeat its 34-pixel strip.
TEST_F(UiRender, NineSliceCornersStayUnscaledAtThreeSizes) {
  backdrop(Color::srgb(0, 0, 1));
  Handle<Image> skin = add_image(coded_skin());
  const ImageMode slice =
      ImageMode::sliced(TextureSlicer::uniform(15, SliceScaleMode::tile(1.0f), SliceScaleMode::stretch()));
  // Spawned once without a size and resized in the loop, so each later frame also checks that a
  // changed Node is laid out and sliced again.
  Entity panel = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(10), .top = px(20)},
                               ImageNode{skin, WHITE, slice});
  // The first size equals the image's own, so nothing has to stretch or repeat. The other two grow
  // the panel by different amounts along each axis.
  for (glm::vec2 size : {glm::vec2(64, 64), glm::vec2(150, 100), glm::vec2(290, 200)}) {
    world().get_mut<Node>(panel)->width = px(size.x);
    world().get_mut<Node>(panel)->height = px(size.y);
    const Image img = frame();
    // x1 and y1 are exclusive: a 64-pixel panel at x 10 covers pixels 10 to 73, and x1 is 74.
    const int x0 = 10, y0 = 20, x1 = 10 + static_cast<int>(size.x), y1 = 20 + static_cast<int>(size.y);
    const std::string where = std::to_string(static_cast<int>(size.x)) + "x" + std::to_string(static_cast<int>(size.y));
    // Each corner pixel shows its own texel of the image's corner.
    for (int dy = 0; dy < 15; dy += 2) {
      // Steps of two take offsets 0, 2, ... 14, so both the first and the last pixel of the
      // 15-pixel corner are probed.
      for (int dx = 0; dx < 15; dx += 2) {
        expect_near(at(img, x0 + dx, y0 + dy), {dx * 4, dy * 4, 128, 255}, 1, where + " top-left");
        // The far corner starts at texel 64 - 15 = 49. At dx = 14 the expected red is (49 + 14) *
        // 4 = 252, the image's last column.
        expect_near(at(img, x1 - 15 + dx, y1 - 15 + dy), {(49 + dx) * 4, (49 + dy) * 4, 128, 255}, 1,
                    where + " bottom-right");
      }
    }
    // The top side repeats its 34-pixel strip at the image's scale.
    if (size.x >= 15 + 34 + 34 + 15) {
      // The guard needs 98 pixels of width, room for two whole strips between the corners, so the
      // 64-pixel panel skips this. At 150 the middle is 120 pixels wide, about three and a half
      // strips.
      for (int k = 0; k < 34; k += 5) {
        const Rgba first = at(img, x0 + 15 + k, y0 + 3);
        // Row 3 of the image gives green 3 * 4 = 12, and the strip starts at texel 15, so k = 5
        // expects red 20 * 4 = 80. A stretched side would show texels closer together and miss
        // these values.
        expect_near(first, {(15 + k) * 4, 12, 128, 255}, 1, where + " side");
        expect_near(at(img, x0 + 15 + 34 + k, y0 + 3), first, 1, where + " second tile");
      }
    }
    // Nothing outside the panel.
    expect_near(at(img, x1 + 1, y1 + 1), {0, 0, 255, 255}, 0, where + " outside");
  }
}

// Rebuilds the expected picture on the CPU from the draw list and the glyph atlas, then compares
// it with the pixels the GPU path produced. Layout is not judged here, only that each listed glyph
// is drawn at its own rectangle from its own atlas texels.
TEST_F(UiRender, TextIsDrawnWhereItsGlyphsAre) {
  Entity root = world().spawn(Node{.width = percent(100), .height = percent(100), .padding = UiRect::all(px(10))},
                              BackgroundColor{WHITE});
  world().spawn(Node{}, Text{"Hold · KELVO"}, TextFont{.font_size = 32}, TextColor{BLACK}, Parent{root});
  const Image img = frame();
  // Read after frame(), because the update is what fills the draw list and puts the glyphs into
  // the atlas.
  const auto& list = world().resource<UiDrawData>()->list;
  const GlyphAtlas& atlas = world().resource<UiFonts>()->library().atlas();
  // Black over white: each pixel keeps the white that the glyphs over it let
  // through (neighbouring bitmaps may overlap).
  std::vector<float> expected(W * H, 255.0f);
  std::vector<int> dark_in;
  int glyphs = 0;
  for (const Instance& in : list.instances()) {
    // info.x holds the kind of instance. Others, such as the white background of the root, have no
    // atlas bitmap to look up.
    if (in.info.x != static_cast<std::uint32_t>(InstanceKind::Glyph)) continue;
    ++glyphs;
    const auto& page = atlas.pages()[in.info.y];
    // Turns the normalised uv back into a texel index. Rounding matters: a product that comes out
    // as 36.9999 would be truncated to the texel before the right one.
    const int ax = static_cast<int>(std::lround(in.uv.x * GlyphAtlas::PAGE_SIZE));
    const int ay = static_cast<int>(std::lround(in.uv.y * GlyphAtlas::PAGE_SIZE));
    // rect holds the left and top edge in x and y and the exclusive right and bottom edge in z and
    // w.
    for (int y = static_cast<int>(in.rect.y); y < static_cast<int>(in.rect.w); ++y) {
      for (int x = static_cast<int>(in.rect.x); x < static_cast<int>(in.rect.z); ++x) {
        // The offset inside the rectangle is used unchanged as the offset inside the atlas page,
        // so this expects glyphs drawn at scale one. The page holds one coverage value per texel,
        // row after row.
        const int cov = page.pixels[static_cast<std::size_t>(ay + y - static_cast<int>(in.rect.y)) * GlyphAtlas::PAGE_SIZE +
                                    static_cast<std::size_t>(ax + x - static_cast<int>(in.rect.x))];
        // Black ink with coverage c leaves 1 - c / 255 of what is below. Coverage 51 takes 255 to
        // 204, and a second glyph with 51 on the same pixel takes it to about 163.
        expected[static_cast<std::size_t>(y) * W + x] *= 1.0f - static_cast<float>(cov) / 255.0f;
      }
    }
  }
  // A second pass, since a pixel's expected value is final only after all glyphs that overlap it
  // have been multiplied in.
  for (const Instance& in : list.instances()) {
    if (in.info.x != static_cast<std::uint32_t>(InstanceKind::Glyph)) continue;
    int dark = 0;
    for (int y = static_cast<int>(in.rect.y); y < static_cast<int>(in.rect.w); ++y) {
      for (int x = static_cast<int>(in.rect.x); x < static_cast<int>(in.rect.z); ++x) {
        const Rgba p = at(img, x, y);
        // Fatal, so one misplaced glyph does not report a failure for each of its pixels. Red
        // alone is enough because black on white gives only greys.
        ASSERT_NEAR(p.r, expected[static_cast<std::size_t>(y) * W + x], 3) << x << "," << y;
        dark += p.r < 128;
      }
    }
    // Guards against an empty result: with a blank atlas the expected picture would be plain white
    // and would match a plain white window.
    EXPECT_GT(dark, 10) << "glyph at " << in.rect.x;
  }
  EXPECT_EQ(glyphs, 10);  // the spaces draw nothing
  // The text block starts at the padding and has white all around.
  expect_near(at(img, 5, 5), {255, 255, 255, 255}, 0, "margin");
  expect_near(at(img, 300, 200), {255, 255, 255, 255}, 0, "below");
}

TEST_F(UiRender, RoundedCornersAndBordersLeaveTheCornersTransparent) {
  backdrop(Color::srgb(0, 0, 1));
  // Covers x 20 to 119 and y 20 to 79, with the top-left arc centred on (40, 40). The centre of
  // pixel (21, 21) is about 26.2 from there, outside the radius of 20. Pixel (26, 26) is about
  // 19.1 away, just inside.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(20), .top = px(20), .width = px(100),
                     .height = px(60)},
                BackgroundColor{Color::srgb(1, 0, 0)}, BorderRadius::px(20));
  // Only the first radius is set, so the top-left corner is round and the other three must keep
  // their border right into the corner.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(150), .top = px(20), .width = px(100),
                     .height = px(60), .border = UiRect::all(px(4))},
                BackgroundColor{Color::srgb(1, 1, 1)}, BorderColor{Color::srgb(0, 1, 0)},
                BorderRadius{px(20), px(0), px(0), px(0)});
  // A circle: 50 % radii, border only.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(20), .top = px(120), .width = px(44),
                     .height = px(44), .border = UiRect::all(px(2))},
                BorderColor{Color::srgb(1, 1, 1)}, BorderRadius::all(percent(50)));
  const Image img = frame();
  const Rgba blue{0, 0, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, white{255, 255, 255, 255};
  struct Probe {
    int x, y;
    Rgba want;
    const char* what;
  } probes[] = {
      {21, 21, blue, "rounded corner, outside the arc"},
      {118, 78, blue, "opposite rounded corner"},
      {70, 50, red, "centre"},
      {70, 21, red, "top edge between the arcs"},
      {26, 26, red, "inside the arc"},
      {151, 21, blue, "bordered box's rounded corner"},
      {248, 21, green, "square corner keeps its border"},
      {248, 78, green, "bottom-right border"},
      {200, 22, green, "top border"},
      {200, 50, white, "fill inside the border"},
      {21, 121, blue, "circle's corner"},
      {42, 142, blue, "circle's inside (no fill)"},
      {42, 120, white, "circle's ring at the top"},
      {20, 142, white, "circle's ring at the left"},
  };
  // The tolerance of 40 leaves room for edge smoothing, while the colours being told apart differ
  // by a full 255 in at least one channel.
  for (const Probe& p : probes) expect_near(at(img, p.x, p.y), p.want, 40, p.what);
}

// The GPU keeps the last list it was given: a frame that changes some
// quads sends those alone, one that changes nothing sends nothing. What is
// drawn must be the list of each frame all the same.
TEST_F(UiRender, EachFrameShowsItsOwnChanges) {
  backdrop(Color::srgb(0, 0, 1));
  const Color colours[] = {Color::srgb(1, 0, 0), Color::srgb(0, 1, 0), Color::srgb(1, 1, 0), Color::srgb(0, 1, 1)};
  std::vector<Entity> boxes;
  for (int i = 0; i < 4; ++i) {
    // Boxes start at x 20, 140, 260 and 380 and are 80 wide, which puts their centres at 60 + 120
    // * i, the point box_at reads.
    boxes.push_back(world().spawn(Node{.position_type = PositionType::Absolute, .left = px(20.0f + 120.0f * i),
                                       .top = px(40), .width = px(80), .height = px(80)},
                                  BackgroundColor{colours[i]}));
  }
  Entity label = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(20), .top = px(200)},
                               Text{"1"}, TextFont{.font_size = 40}, TextColor{WHITE});
  auto box_at = [&](const Image& img, int i) { return at(img, 60 + 120 * i, 80); };
  const Rgba blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  const Rgba want[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
  // Gives the GPU its first full list, so each frame below is a change against a known state. The
  // picture itself is not needed.
  frame();

  // A box in the middle of the list is changed, so the checks on both sides of it would show an
  // update written to the wrong place.
  world().get_mut<BackgroundColor>(boxes[2])->color = WHITE;
  Image img = frame();
  for (int i : {0, 1, 3}) expect_near(box_at(img, i), want[i], 2, "untouched box " + std::to_string(i));
  expect_near(box_at(img, 2), white, 2, "recoloured box");

  // With nothing new to send, the picture has to come from the data kept since the previous frame.
  img = frame();  // nothing changed
  expect_near(box_at(img, 2), white, 2, "recoloured box, a frame later");
  expect_near(box_at(img, 3), want[3], 2, "last box, a frame later");

  // Two boxes change in one frame, one by position and one by colour. The moved box now covers y
  // 250 to 329, so its new centre is (180, 290).
  world().get_mut<Node>(boxes[1])->top = px(250);
  world().get_mut<BackgroundColor>(boxes[3])->color = Color::srgb(1, 0, 1);
  img = frame();
  expect_near(box_at(img, 1), blue, 2, "where the moved box was");
  expect_near(at(img, 180, 290), want[1], 2, "where it went");
  expect_near(box_at(img, 3), {255, 0, 255, 255}, 2, "box recoloured with the move");

  // Another digit (as many glyphs), then more glyphs than before.
  auto lit = [&](const Image& picture) {
    // Counts white pixels around the label. Needing both red and blue leaves out the blue
    // backdrop, and also the green box that was moved to y 250 and reaches into this area.
    int n = 0;
    for (int y = 200; y < 260; ++y)
      for (int x = 20; x < 200; ++x) n += at(picture, x, y).r > 128 && at(picture, x, y).b > 128;
    return n;
  };
  const int one = lit(img);
  // The glyph count stays at one, so the list keeps its length and only the glyph's data differs.
  // An 8 covers more pixels than a 1, which shows that the new digit is really drawn.
  world().get_mut<Text>(label)->value = "8";
  img = frame();
  EXPECT_GT(lit(img), one);
  // Now the list must grow. Asking for more than twice the pixels of the single 1 fails if the two
  // added glyphs are dropped.
  world().get_mut<Text>(label)->value = "888";
  img = frame();
  EXPECT_GT(lit(img), 2 * one);
  expect_near(box_at(img, 2), white, 2, "recoloured box at the end");
}

// Checks a linear gradient at both ends and in the middle, then a radial one at its centre and at
// a corner, where the coverage of the stops is known.
TEST_F(UiRender, GradientEndpointsAndOklabMidpoint) {
  backdrop(WHITE);
  const Color from = Color::srgb(1, 0, 0), to = Color::srgb(0, 0, 1);
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0), .width = px(200),
                     .height = px(40)},
                BackgroundGradient{LinearGradient{std::numbers::pi_v<float> / 2, {{from}, {to}}}});
  // The screen backdrop: a radial vignette, untouched inside 38 % of the ray.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(60), .width = px(320),
                     .height = px(180)},
                BackgroundGradient{RadialGradient{RadialGradient::Shape::Ellipse, percent(50), percent(50),
                                                  {{Color::srgba(0.20f, 0.13f, 0.06f, 0.0f), percent(38)},
                                                   {Color::srgba(0.18f, 0.12f, 0.05f, 0.28f), percent(72)},
                                                   {Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), percent(100)}}}},
                Pickable::ignore());
  const Image img = frame();
  expect_near(at(img, 0, 20), {255, 0, 0, 255}, 4, "start");
  expect_near(at(img, 199, 20), {0, 0, 255, 255}, 4, "end");
  // Half-way is the Oklab mix, not the sRGB average (128, 0, 128).
  const glm::vec3 mid = oklab_to_linear(glm::mix(glm::vec3(from.to_oklab()), glm::vec3(to.to_oklab()), 0.5f));
  // The clamp is needed because a mix in Oklab can land slightly outside the sRGB range, which a
  // screen colour cannot hold.
  const Rgba want{static_cast<int>(std::lround(std::clamp(linear_to_srgb(mid.x), 0.0f, 1.0f) * 255)),
                  static_cast<int>(std::lround(std::clamp(linear_to_srgb(mid.y), 0.0f, 1.0f) * 255)),
                  static_cast<int>(std::lround(std::clamp(linear_to_srgb(mid.z), 0.0f, 1.0f) * 255)), 255};
  expect_near(at(img, 100, 20), want, 6, "middle");
  // Rules out a plain sRGB mix, whose red would be about 128, separately from the tolerance around
  // the computed colour.
  EXPECT_GT(at(img, 100, 20).r, 128 + 10);

  // Backdrop: the centre keeps the white below; a corner darkens 62 % towards brown.
  expect_near(at(img, 160, 150), {255, 255, 255, 255}, 1, "backdrop centre");
  // The top-left pixel of the box, where the ellipse has reached its last stop, so the colour
  // there has alpha 0.62.
  const Rgba corner = at(img, 0, 60);
  // Mixes the stop with white in encoded sRGB values, not in linear light. For red, 0.12 * 0.62 +
  // 0.38 = 0.4544, or 116 of 255; green and blue come to 108 and 102.
  const auto blend = [](float c) { return static_cast<int>(std::lround((c * 0.62f + 1.0f * 0.38f) * 255)); };
  expect_near(corner, {blend(0.12f), blend(0.07f), blend(0.03f), 255}, 6, "backdrop corner");
}

TEST_F(UiRender, ImageTintsAboveOneBrighten) {
  backdrop(Color::srgb(0, 0, 1));
  Handle<Image> grey = add_image(Image::solid(8, 8, 100, 100, 100, 255));
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0), .width = px(40),
                     .height = px(40)},
                ImageNode{grey, WHITE, ImageMode::stretch()});
  // Each channel tests one case: a factor above one, exactly one and below one. If tints were
  // clamped to one, red would stay at 100 and fail the check for more than 130.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(50), .top = px(0), .width = px(40),
                     .height = px(40)},
                ImageNode{grey, Color::srgb(1.5f, 1.0f, 0.5f), ImageMode::stretch()});
  // An image that never loads shows nothing.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(100), .top = px(0), .width = px(40),
                     .height = px(40)},
                ImageNode{world().resource_mut<Assets<Image>>()->reserve_handle(), WHITE, ImageMode::stretch()});
  const Image img = frame();
  expect_near(at(img, 20, 20), {100, 100, 100, 255}, 1, "untinted");
  const Rgba tinted = at(img, 70, 20);
  EXPECT_GT(tinted.r, 130);
  EXPECT_NEAR(tinted.g, 100, 1);
  EXPECT_LT(tinted.b, 70);
  // Tolerance zero: a node whose handle has no image behind it must leave the backdrop exactly as
  // it was, with no placeholder colour.
  expect_near(at(img, 120, 20), {0, 0, 255, 255}, 0, "missing image");
}

TEST_F(UiRender, AnImageThatAsksForNearestFilteringStaysSharpScaledUp) {
  backdrop(Color::srgb(0, 0, 1));
  // Two columns, black and white, drawn 60 px wide: with nearest filtering
  // each half is one flat colour up to the seam; a linear image blends there.
  Image two = Image::blank(2, 1);
  two.data = {0, 0, 0, 255, 255, 255, 255, 255};
  // Copied before the filter is changed, so both images have the same pixels and differ only in
  // their sampler.
  Image smooth = two;
  two.sampler.mag_filter = two.sampler.min_filter = render::FilterMode::Nearest;
  for (auto [left, image] : {std::pair{0.0f, add_image(std::move(two))}, {100.0f, add_image(std::move(smooth))}})
    world().spawn(Node{.position_type = PositionType::Absolute, .left = px(left), .top = px(0), .width = px(60),
                       .height = px(10)},
                  ImageNode{image, WHITE, ImageMode::stretch()});
  const Image img = frame();
  // Each texel covers 30 pixels, so the seam lies between x 29 and x 30. Tolerance zero holds
  // right up to it, because nearest filtering never mixes the two texels.
  for (int x = 0; x < 30; ++x) expect_near(at(img, x, 5), {0, 0, 0, 255}, 0, "sharp, black half");
  for (int x = 30; x < 60; ++x) expect_near(at(img, x, 5), {255, 255, 255, 255}, 0, "sharp, white half");
  // The centre of this pixel lies at 25.5 / 60 * 2 = 0.85 texels, 0.35 past the centre of the
  // black one. A linear filter gives white a weight of 0.35 there, while nearest would give pure
  // black.
  const Rgba blended = at(img, 100 + 25, 5);
  EXPECT_GT(blended.r, 20) << "the linear image blends near its seam";
  EXPECT_LT(blended.r, 235);
}

// A parchment tile with a dark rim and rounded corners, for the sample screen.
Image parchment(std::uint32_t n, float radius, bool raised) {
  Image img = Image::blank(n, n);
  // h is half the image and e the half-width of the inner square from which the rounding is
  // measured, with one pixel left free at the edge. For n = 64 and radius 13, h is 32 and e is 18.
  const float h = static_cast<float>(n) * 0.5f, e = h - 1.0f - radius;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      // Position of the pixel's centre relative to the middle of the image. In this scope px is a
      // number and hides the px() length helper.
      const float px = static_cast<float>(x) + 0.5f - h, py = static_cast<float>(y) + 0.5f - h;
      const float dx = std::abs(px) - e, dy = std::abs(py) - e;
      // Distance to the inner square, negative inside it. The hypot term makes the corners round,
      // as it measures diagonally once a pixel is beyond the square on both axes.
      const float box = std::min(std::max(dx, dy), 0.0f) + std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f));
      // Depth below the rounded outline, in pixels. With n = 64 and radius 13, column 62 on the
      // middle row gives 13 - 12.5 = 0.5, and column 63 gives -0.5 and is skipped.
      const float d = radius - box;
      if (d <= 0) continue;
      // The sine is mapped from -1..1 to 0..1 and mixes two paper tones. It depends only on the
      // pixel's position, so the texture is the same in each run.
      glm::vec3 c = glm::mix(glm::vec3(0.91f, 0.83f, 0.66f), glm::vec3(0.96f, 0.91f, 0.78f),
                             0.5f + 0.5f * std::sin(static_cast<float>(x) * 0.7f + static_cast<float>(y * y) * 0.13f));
      // The outermost 2.5 pixels replace the paper with a rim that goes from dark at the edge to
      // lighter inwards.
      if (d < 2.5f) c = glm::mix(glm::vec3(0.34f, 0.24f, 0.14f), glm::vec3(0.55f, 0.40f, 0.24f), d / 2.5f);
      // Must follow the rim, since it lightens the colour set there. Rows count from the top, so a
      // negative py is the upper half.
      if (raised && d < 2.5f && py < 0) c = glm::mix(c, glm::vec3(1.0f, 0.97f, 0.88f), 0.5f);
      std::uint8_t* p = &img.data[(y * n + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.x * 255);
      p[1] = static_cast<std::uint8_t>(c.y * 255);
      p[2] = static_cast<std::uint8_t>(c.z * 255);
      // Alpha rises over the first pixel of depth, so the outline is smooth: a depth of 0.5 gives
      // 127, and 1 or more is opaque.
      p[3] = static_cast<std::uint8_t>(std::clamp(d, 0.0f, 1.0f) * 255);
    }
  }
  return img;
}

// A screen built like the game's: backdrop, a settings panel, the HUD's unit
// bar with hotkey chips, a toast and the console, written as a PNG to look at.
TEST_F(UiRender, SampleScreenForReview) {
  const Handle<Image> panel = add_image(parchment(64, 13, false));
  const Handle<Image> button = add_image(parchment(48, 9, true));
  // The slice must hold the whole rounded corner, or the arc would be repeated along the sides.
  // The panel needs 1 + 13 = 14 pixels and gets 15; the button below needs 1 + 9 = 10 and gets 11.
  const ImageMode panel_slice =
      ImageMode::sliced(TextureSlicer::uniform(15, SliceScaleMode::tile(1.0f), SliceScaleMode::stretch()));
  const ImageMode button_slice =
      ImageMode::sliced(TextureSlicer::uniform(11, SliceScaleMode::tile(1.0f), SliceScaleMode::stretch()));
  const Color ink = Color::srgb(0.24f, 0.16f, 0.09f), muted = Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
  auto text = [&](Entity parent, const char* t, float size, Color c) {
    return world().spawn(Node{}, Text{t}, TextFont{.font_size = size}, TextColor{c}, Parent{parent});
  };

  // A 3-D scene under the UI, drawn and tonemapped in the same frame.
  auto* meshes = world().resource_mut<Assets<render::Mesh>>();
  auto* materials = world().resource_mut<Assets<render::Material>>();
  render::StandardMaterial grass, stone;
  grass.base_color = {0.25f, 0.45f, 0.18f, 1.0f};
  stone.base_color = {0.65f, 0.6f, 0.55f, 1.0f};
  const auto ground = meshes->add(render::Mesh::plane(40.0f));
  const auto cube = meshes->add(render::Mesh::cube(0.8f));
  const auto grass_mat = materials->add(render::Material::from_standard(grass));
  const auto stone_mat = materials->add(render::Material::from_standard(stone));
  world().spawn(Transform{}, GlobalTransform{}, render::Mesh3d{ground}, render::MeshMaterial3d{grass_mat});
  for (int i = 0; i < 7; ++i) {
    world().spawn(Transform::from_xyz(static_cast<float>(i) * 2.2f - 6.6f, 0.8f, -static_cast<float>(i % 3) * 2.0f),
                  GlobalTransform{}, render::Mesh3d{cube}, render::MeshMaterial3d{stone_mat});
  }
  world().spawn(Transform::from_xyz(0, 6, 12).looking_at({0, 0, 0}, {0, 1, 0}), GlobalTransform{},
                render::Camera3d{.clear_color = {0.35f, 0.55f, 0.85f, 1.0f}}, render::Hdr{},
                render::Tonemapping::AcesFitted);
  world().spawn(Transform{}.looking_at({-0.4f, -1.0f, -0.3f}, {0, 1, 0}), GlobalTransform{},
                render::DirectionalLight{.illuminance = 4.0f});

  // Centres the card across the window and starts it at the top, below 24 pixels of padding. The
  // position checks at the end of the test rest on these settings.
  Entity root = world().spawn(Node{.width = percent(100), .height = percent(100), .padding = UiRect::with_top(px(24)),
                                   .justify_content = JustifyContent::Center, .align_items = AlignItems::Start});
  // Absolute, so it takes no room in the root's row and the card stays centred.
  world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .top = px(0), .width = percent(100),
                     .height = percent(100)},
                BackgroundGradient{RadialGradient{RadialGradient::Shape::Ellipse, percent(50), percent(50),
                                                  {{Color::srgba(0.20f, 0.13f, 0.06f, 0.0f), percent(38)},
                                                   {Color::srgba(0.18f, 0.12f, 0.05f, 0.28f), percent(72)},
                                                   {Color::srgba(0.12f, 0.07f, 0.03f, 0.62f), percent(100)}}}},
                Pickable::ignore(), Parent{root});
  Entity card = world().spawn(Node{.width = px(300), .padding = UiRect{px(11.5), px(11.5), px(10), px(10)},
                                   .flex_direction = FlexDirection::Column, .row_gap = px(6)},
                              ImageNode{panel, WHITE, panel_slice}, Parent{root});
  text(card, "Settings", 24, ink);
  Entity section = text(card, "Graphics · Qualità", 12, Color::srgb(0.72f, 0.5f, 0.16f));
  // Set after spawning because the text helper always starts from a plain Node.
  world().get_mut<Node>(section)->margin = UiRect::with_top(px(4));
  auto stepper = [&](const char* label, const char* value) {
    text(card, label, 12, muted);
    Entity row = world().spawn(Node{.align_items = AlignItems::Center, .column_gap = px(8)}, Parent{card});
    for (const char* t : {"–", value, "+"}) {
      // Compares pointers, not characters. It works because the loop's list holds the very pointer
      // passed as value; a value spelled like one of the signs could share its literal and be
      // mistaken for it.
      const bool is_value = t == value;
      Entity b = world().spawn(Node{.width = px(is_value ? 96 : 34), .height = px(30),
                                    .justify_content = JustifyContent::Center, .align_items = AlignItems::Center},
                               Parent{row});
      // Only the two signs become buttons with a skin. The value between them stays plain text in
      // a wider cell.
      if (!is_value) world().insert(b, Button{}, ImageNode{button, WHITE, button_slice});
      text(b, t, is_value ? 15 : 16, ink);
    }
  };
  stepper("UI scale — size of HUD, menus and console", "125%");
  stepper("Pan speed", "1.25×");
  text(card, "Preset", 12, muted);
  Entity choice = world().spawn(Node{.height = px(34), .padding = UiRect::horizontal(px(9.5)),
                                     .justify_content = JustifyContent::SpaceBetween, .align_items = AlignItems::Center},
                                Button{}, ImageNode{button, WHITE, button_slice}, Parent{card});
  text(choice, "High", 15, ink);
  text(choice, "▾", 13, muted);
  Entity warn = text(card, "⚠ Shadows need a restart… ★ ♛ « » →", 12, Color::srgb(0.64f, 0.22f, 0.16f));
  (void)warn;
  Entity back = world().spawn(Node{.height = px(42), .justify_content = JustifyContent::Center,
                                   .align_items = AlignItems::Center},
                              Button{}, ImageNode{button, Color::srgb(1.05f, 0.82f, 0.74f), button_slice}, Parent{card});
  text(back, "Back", 16, Color::srgb(0.64f, 0.22f, 0.16f));

  // The HUD's unit bar at the bottom, with hotkey chips.
  Entity strip = world().spawn(Node{.position_type = PositionType::Absolute, .right = px(8), .bottom = px(60),
                                    .width = px(150), .justify_content = JustifyContent::Center,
                                    .align_items = AlignItems::End},
                               Pickable::ignore());
  // The strip is 150 wide. Two buttons need 23 of padding + 58 + 8 + 58 = 147, so a third no
  // longer fits and the four wrap into two rows.
  Entity bar = world().spawn(Node{.padding = UiRect{px(11.5), px(11.5), px(10), px(10)}, .flex_wrap = FlexWrap::Wrap,
                                  .row_gap = px(8), .column_gap = px(8)},
                             ImageNode{panel, WHITE, panel_slice}, Parent{strip});
  for (const char* t : {"Stop", "Hold", "Patrol", "Attack"}) {
    Entity b = world().spawn(Node{.width = px(58), .height = px(58), .padding = UiRect::all(px(5.5)),
                                  .flex_direction = FlexDirection::Column, .justify_content = JustifyContent::Center,
                                  .align_items = AlignItems::Center},
                             Button{}, ImageNode{button, WHITE, button_slice}, Parent{bar});
    text(b, t, 12, ink);
    // Absolute inside the button, so the chip sits in its top-right corner without pushing the
    // centred label aside.
    Entity chip = world().spawn(Node{.position_type = PositionType::Absolute, .right = px(3), .top = px(2),
                                     .padding = UiRect{px(4), px(4), px(1), px(1)}},
                                BackgroundColor{Color::srgba(0.26f, 0.18f, 0.1f, 0.92f)}, BorderRadius::px(4),
                                Parent{b});
    // The chip shows the label's first letter, such as S for Stop. The temporary string lives only
    // until the end of this statement.
    text(chip, std::string(1, t[0]).c_str(), 10, Color::srgb(0.97f, 0.93f, 0.82f));
  }
  // The console across the bottom edge.
  Entity console = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(0), .right = px(0),
                                      .bottom = px(0), .padding = UiRect::all(px(8))},
                                 BackgroundColor{Color::srgba(0, 0, 0, 0.72f)}, Pickable::ignore());
  text(console, "> /s_\n  /sky   /stats", 14, Color::srgba(0.6f, 1.0f, 0.7f, 0.95f));

  // Taken by the renderer's own screenshot, after the UI pass.
  const auto path = std::filesystem::path(KELVO_BINARY_DIR) / "ui_sample_screen.png";
  // Removes the picture of an earlier run, so the existence check below can only pass with a file
  // written by this one.
  std::filesystem::remove(path);
  // Has to be requested before frame(), as this test draws just one frame and the screenshot is
  // taken from it.
  world().resource_mut<render::ScreenshotRequests>()->save_primary_window_to(path);
  const Image img = frame();
  // Finishes pending screenshots first, since the next line expects the file to be on disk.
  render::flush_screenshots(world());
  ASSERT_TRUE(std::filesystem::exists(path));
  // The panel is on screen, centred at the top.
  const ComputedNode& c = *world().get<ComputedNode>(card);
  EXPECT_NEAR(c.center().x, W / 2.0f, 1.0f);
  EXPECT_EQ(c.position.y, 24.0f);
  // Reads 40 pixels below the card's top edge on its centre line. The parchment's red is above
  // 230, so a skin that failed to draw would be likely to show up here.
  EXPECT_GT(at(img, static_cast<int>(c.center().x), static_cast<int>(c.position.y) + 40).r, 150);
}

}  // namespace
}  // namespace engine::ui
