#pragma once
// The OpenGL 4.5 renderer: GPU caches of meshes, images and materials, and the
// frame as an ordered list of passes (see pass.hpp): shadow cascades, opaque
// and cut-out geometry (instanced), transparent geometry back to front, gizmo
// lines, bloom, tonemapping with FXAA, screenshots, and whatever passes
// plugins add at their places.
//
// Games draw through the ECS (components.hpp): mesh and material handles on
// entities, extracted by the render plugin into a `Frame` once per frame. The
// `Frame` and this class are that extraction's internal form; the renderer's
// own tests and benchmarks drive them directly. All calls need the GL context
// current.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/render/screen_effects.hpp"
#include "kelvo/engine/render/shader.hpp"
#include "kelvo/engine/world.hpp"

namespace engine {
class World;
}

namespace engine::render {

class PassList;

enum class Tonemapping : std::uint8_t { None, ReinhardLuminance, AcesFitted };
enum class ShadowFilter : std::uint8_t { Hardware2x2, Gaussian };

struct BloomSettings {
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;
  float low_frequency_boost_curvature = 0.95f;
  float high_pass_frequency = 1.0f;
  float prefilter_threshold = 0.0f;
  float prefilter_threshold_softness = 0.0f;
  // Additive: the glow is added to the scene. Else energy-conserving: the
  // scene is blended towards the glow by `intensity`, so bright spots give up
  // what they spread.
  bool additive = true;
  std::uint32_t max_mip_dimension = 512;
  // How far each step up the chain reaches along x and y: (1, 1) spreads the
  // glow evenly, (2, 1) draws it out sideways.
  glm::vec2 scale{1.0f, 1.0f};
};

// Edge sensitivities on a five-step scale: Low, Medium, High, Ultra, Extreme.
enum class Sensitivity : std::uint8_t { Low, Medium, High, Ultra, Extreme };
struct FxaaSettings {
  Sensitivity edge_threshold = Sensitivity::High;
  Sensitivity edge_threshold_min = Sensitivity::High;
};

struct DistanceFog {
  glm::vec4 color{0.5f, 0.6f, 0.7f, 1.0f};  // linear rgb; a: strength at full fog
  enum class Falloff : std::uint8_t { Linear, Exponential } falloff = Falloff::Linear;
  float start = 50.0f;
  float end = 500.0f;
  float density = 0.01f;  // exponential
};

// A rectangle of a view's target in pixels, (0, 0) at its top-left corner.
struct Viewport {
  glm::uvec2 position{0};
  glm::uvec2 size{0};
  bool operator==(const Viewport&) const = default;
};

// Every render layer: what a frame built by hand draws by default.
inline constexpr std::uint64_t kAllLayers = ~std::uint64_t{0};

struct ViewDesc {
  // The camera entity the view was extracted from, for passes that read its
  // settings; none for frames built by hand.
  std::optional<Entity> camera_entity;
  CameraView camera;                 // viewport_size is filled from the target
  PerspectiveProjection projection;  // aspect is filled from the target
  // Set: the view is a box instead of the perspective frustum.
  std::optional<OrthographicProjection> orthographic;
  std::optional<AssetKey> target_image;  // none: the window
  // The part of the target the view draws into; none: all of it. A rectangle
  // reaching past the target is cut to it.
  std::optional<Viewport> viewport;
  // Items whose layers meet these are drawn (bit n: layer n).
  std::uint64_t layers = kAllLayers;
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};  // linear
  // Off: the view draws over what its viewport already shows, covering only
  // where it has something to draw.
  bool clear = true;
  bool hdr = true;
  Tonemapping tonemapping = Tonemapping::ReinhardLuminance;
  // Scales every light (sun, points, ambient) into the picture: lights are
  // given in physical units, the sun at thousands of lux. Emissive and unlit
  // colours are taken as they are.
  float exposure = 1.0f;
  std::optional<BloomSettings> bloom;
  std::optional<FxaaSettings> fxaa;
  // Set: temporal anti-aliasing instead of FXAA, the projection moved by
  // `jitter` (pixels) and textures sampled `mip_bias` levels finer.
  std::optional<TemporalAntiAliasing> taa;
  glm::vec2 jitter{0.0f};
  float mip_bias = 0.0f;
  // The prepasses: normals (and their depth) before the opaque pass, and the
  // motion of the items listed in `Frame::moved`.
  bool normal_prepass = false;
  bool motion_vector_prepass = false;
  // Needs the normal prepass's depth and normals, which it draws when the
  // view lacks them.
  std::optional<ScreenSpaceAmbientOcclusion> ssao;
  std::optional<DistanceFog> fog;
  ShadowFilter shadow_filter = ShadowFilter::Hardware2x2;
  bool gizmos = true;
};

// The view's projection for a target `aspect` wide per unit of height.
glm::mat4 clip_from_view(const ViewDesc& view, float aspect);
ViewSpread spread_of(const ViewDesc& view, float aspect);

struct DrawItem {
  AssetKey mesh = 0;
  AssetKey material = 0;
  glm::mat4 world_from_local{1.0f};
  bool casts_shadows = true;
  // Culling box in local space; none: the mesh's own bounds.
  std::optional<Aabb> aabb;
  // Breaks ties in the transparent sort so equal distances keep a stable order.
  std::uint64_t order = 0;
  // Items of a higher rank are drawn after those of a lower one in their
  // phase (`DrawRank`).
  std::int32_t rank = 0;
  // Forms of its material the item's program takes (`Material::forms`).
  std::uint32_t forms = 0;
  // The render layers the item is on (bit n: layer n): views draw it, and it
  // casts shadows in them, when their layers meet these.
  std::uint64_t layers = kAllLayers;
  // Skinned: `joint_count` matrices from `joint_first` in `Frame::joints`, the
  // palette mapping bind-pose positions into the item's local space (see
  // `compute_joint_matrices`). Skinned items are drawn one by one with their
  // material's `SKINNED` program variant; without an `aabb` their culling box
  // is the mesh box moved by every joint.
  std::uint32_t joint_first = 0;
  std::uint32_t joint_count = 0;
  bool skinned() const { return joint_count > 0; }
};

struct SunLight {
  glm::vec3 direction{0.0f, -1.0f, 0.0f};  // travel direction of the light
  glm::vec3 color{1.0f};
  float illuminance = 3.0f;  // scale of `color` in the shader
  bool shadows = false;
  float depth_bias = 0.02f;  // world units
  float normal_bias = 1.8f;  // texels
  CascadeShadowConfig cascades;
  std::uint64_t layers = kAllLayers;  // the views it lights (bit n: layer n)
};

struct PointLightDesc {
  glm::vec3 position{0.0f};
  glm::vec3 color{1.0f};
  float intensity = 1.0f;
  float range = 20.0f;
  std::uint64_t layers = kAllLayers;  // the views it lights (bit n: layer n)
};

struct LightsDesc {
  // A view is lit by the first sun, this one or one of `more_suns`, that
  // shares a layer with it.
  std::optional<SunLight> sun;
  std::vector<SunLight> more_suns;
  glm::vec3 ambient_color{1.0f};
  float ambient_brightness = 0.1f;
  std::vector<PointLightDesc> points;  // the first 8 sharing a layer with a view light it
  int shadow_map_size = 2048;
};

// An item that moved or bent since the last frame, as it stood then: what
// its motion vectors are drawn from. Items not listed moved with the world.
struct PreviousTransform {
  std::size_t item = 0;  // in `Frame::items`
  glm::mat4 world_from_local{1.0f};
  // Skinned items: last frame's palette in `Frame::joints` (none: this frame's).
  std::uint32_t joint_first = 0;
  std::uint32_t joint_count = 0;
};

struct GizmoLine {
  glm::vec3 a{0.0f};
  glm::vec3 b{0.0f};
  glm::vec4 color{1.0f};  // linear
};

// Takes a captured picture instead of the file: on a worker thread, once the
// pixels are read back (top row first), for a caller that converts and
// writes the picture itself.
using ScreenshotSink = std::function<void(Image)>;

// A PNG file of the window (no image) or of an image's texture, written off
// the frame thread; with a sink, the picture handed to it instead.
struct ScreenshotRequest {
  std::optional<AssetKey> image;
  std::filesystem::path path;
  ScreenshotSink sink{};
};

struct Frame {
  std::vector<ViewDesc> views;  // drawn in order
  std::vector<DrawItem> items;
  // The joint palettes of skinned items, one after another.
  std::vector<glm::mat4> joints;
  // Items drawn otherwise than last frame, for views with motion vectors.
  std::vector<PreviousTransform> moved;
  LightsDesc lights;
  std::vector<GizmoLine> lines;
  std::vector<ScreenshotRequest> screenshots;  // taken after every view is drawn
  // Off: every entity drawn by its own call (benchmarks and comparisons).
  bool instancing = true;
  // Seconds the app has run, wrapped every hour so a 32-bit float keeps
  // millisecond steps: what shaders animate by (`view.time.x`).
  float time = 0.0f;

  std::span<const glm::mat4> joints_of(const DrawItem& item) const {
    if (std::size_t{item.joint_first} + item.joint_count > joints.size()) return {};
    return {joints.data() + item.joint_first, item.joint_count};
  }
  // Appends `palette` to `joints` as the item's.
  void set_joints(DrawItem& item, std::span<const glm::mat4> palette) {
    item.joint_first = static_cast<std::uint32_t>(joints.size());
    item.joint_count = static_cast<std::uint32_t>(palette.size());
    joints.insert(joints.end(), palette.begin(), palette.end());
  }
};

struct ViewStats {
  std::uint32_t visible_items = 0;
  std::uint32_t draw_calls = 0;  // main passes, not shadow or post
  std::uint32_t shadow_draw_calls = 0;
  // Visible items drawn with the view's distance fog: of those that take
  // it, the ones whose pixels may lie past where it starts.
  std::uint32_t fogged_items = 0;
};

struct FrameStats {
  std::vector<ViewStats> views;
};

// Where shader sources come from: `shaders` when set (the render plugin reads
// them through the asset source), else the files below `shader_root`.
struct RendererOptions {
  ShaderResolver shaders;
  std::filesystem::path shader_root;
};

class Renderer {
 public:
  static kelvo::Result<std::unique_ptr<Renderer>> create(const RendererOptions& options = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Uploads (or replaces) a mesh; an empty mesh is kept but never drawn.
  void set_mesh(AssetKey key, const Mesh& mesh);
  void remove_mesh(AssetKey key);
  bool has_mesh(AssetKey key) const;
  // Uploads (or replaces) an image. Its pixels may be empty for a render target.
  kelvo::Result<void> set_image(AssetKey key, const Image& image);
  void remove_image(AssetKey key);
  // Compiles the material's program when new and uploads its blocks.
  kelvo::Result<void> set_material(AssetKey key, const Material& material);
  void remove_material(AssetKey key);

  // Runs the pass list over the frame's views; items with a missing mesh or
  // material are skipped. `world` is handed to passes (none outside an app).
  FrameStats render(const Frame& frame, glm::ivec2 window_size, const World* world = nullptr);

  // The ordered passes; a plugin adds its own at a named place.
  PassList& passes();

  // With `keep`, every item is drawn with its material's full program: the
  // distance fog's shaders even where it lies wholly nearer than the fog's
  // start, and none of the material's forms (`Material::forms`,
  // `near_form`). The picture is the same: what a comparison of the two
  // measures against.
  void keep_full_programs(bool keep);

  // For passes: a program from shader files of the shader source (cached, so
  // asking every frame is cheap); `defines` as in `compose_shader`.
  kelvo::Result<std::uint32_t> program(std::string_view vertex, std::string_view fragment,
                                       const std::vector<std::string>& defines = {});
  // A compute program from one shader file (cached like `program`).
  kelvo::Result<std::uint32_t> compute_program(std::string_view compute, const std::vector<std::string>& defines = {});
  // How many programs have been built: each set of shader files and
  // definitions once, whatever the definitions' order.
  std::size_t program_count() const;
  // Draws one triangle covering the target with the current program
  // (`engine/fullscreen.vert` gives it a `v_uv`).
  void draw_fullscreen_triangle();
  // Binds an image's texture and sampler to a texture unit; false when the
  // image is not on the GPU.
  bool bind_image(AssetKey key, std::uint32_t unit) const;
  // How an image on the GPU asked to be magnified (linear when it is not on
  // the GPU): drawing code with samplers of its own keeps a pixel-art or QR
  // image sharp.
  FilterMode image_mag_filter(AssetKey key) const;
  // A texture name showing a 2D image's stored values as they are (an sRGB
  // image's bytes undecoded), filtered linearly and complete without a
  // sampler object: for drawing code of others (ImGui) that binds textures by
  // name. None when the image is not on the GPU or not 2D. Valid until the
  // image is replaced or removed.
  std::optional<std::uint32_t> display_texture(AssetKey key);

  // Screenshot files written or failed so far; waiting for the ones still
  // being written (tests, shutdown).
  std::uint64_t screenshots_written() const;
  std::uint64_t screenshots_failed() const;
  void wait_for_screenshots();

  // 8-bit RGBA contents (top row first) of an image's texture, e.g. an
  // off-screen camera's target, or of the window's back buffer.
  kelvo::Result<Image> read_image(AssetKey key);
  kelvo::Result<Image> read_window(glm::ivec2 window_size);

  struct Impl;

 private:
  Renderer() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::render
