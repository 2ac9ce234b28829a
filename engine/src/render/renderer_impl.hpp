#pragma once
// What the renderer and its own passes share: the GPU caches, the program
// variants, the per-frame item preparation and the per-view data.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/render/draw_order.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/renderer.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "screen_effect_targets.hpp"

namespace engine::render {

constexpr GLuint kViewBinding = 0;
constexpr GLuint kLightsBinding = 1;
constexpr GLuint kMaterialBinding = 2;
constexpr GLuint kAmbientOcclusionUnit = 6;
constexpr GLuint kShadowUnit = 7;
constexpr GLuint kInstanceBinding = 8;
constexpr GLuint kJointsBinding = 0;  // shader storage
constexpr int kCascades = 3;
constexpr int kMaxPointLights = 8;

// The render module's logger, shared by the renderer and its passes.
inline constinit kelvo::log::Logger logger("engine::render");

struct GpuMesh {
  GlVertexArray vao;
  std::vector<GlBuffer> buffers;
  GlBuffer index_buffer;
  GLsizei count = 0;  // indices or vertices
  bool indexed = false;
  bool vertex_colors = false;
  std::uint32_t forms = 0;  // `Mesh::forms`
  GLenum mode = GL_TRIANGLES;
  Aabb aabb;
  bool empty = true;
};

struct GpuImage {
  GlTexture texture;
  GlSampler sampler;
  GLenum target = GL_TEXTURE_2D;
  GLenum internal_format = GL_SRGB8_ALPHA8;
  std::uint32_t width = 0, height = 0, layers = 1;
  GlFramebuffer fbo;  // created when first rendered into
  GlTexture display;  // a view of `texture` for `Renderer::display_texture`, made on first use
  FilterMode mag_filter = FilterMode::Linear;  // as the image asked
  float lod_bias = 0.0f;                        // on `sampler`
};

struct ProgramKey {
  std::string vertex, fragment;
  std::vector<std::string> defines;
  bool compute = false;  // `vertex` names the compute stage; no fragment stage
  auto operator<=>(const ProgramKey&) const = default;
};

// What an item and its view add to a material's own program: each bit is a
// definition the shaders test at compile time, so no program carries a branch
// or a varying its draw does not use.
enum VariantBit : std::uint32_t {
  kSkinned = 1u << 0,          // SKINNED
  kVertexColors = 1u << 1,     // VERTEX_COLORS: the mesh has colours
  kSun = 1u << 2,              // SUN
  kSunShadows = 1u << 3,       // SUN_SHADOWS
  kGaussianShadows = 1u << 4,  // SHADOW_FILTER_GAUSSIAN
  kPointLights = 1u << 5,      // POINT_LIGHTS
  kDistanceFog = 1u << 6,      // DISTANCE_FOG
  kShadowCaster = 1u << 7,     // the cut-out depth-only program instead of the main one
  kAmbientOcclusion = 1u << 8, // AMBIENT_OCCLUSION: the view's occlusion in the ambient term
  kPrepass = 1u << 9,          // the cut-out normal prepass program instead of the main one
  kNearForm = 1u << 10,        // the material's near form (`Material::near_form`)
};
// Bits kFormShift and up: the material's forms the item takes (`Material::forms`).
constexpr std::uint32_t kFormShift = 16;

// The definitions a material fixes in every program of its own, and those
// the variant bits add.
std::vector<std::string> material_defines(const Material& m);
void add_variant_defines(std::uint32_t bits, std::vector<std::string>& defines);

struct GpuMaterial {
  Material material;
  ProgramKey key;  // the material's shaders and its own definitions
  // Its programs apply the view's distance fog (MATERIAL_FOG among them).
  bool takes_fog = false;
  // Its vertex stage is not the standard one: it may move vertices.
  bool own_vertex_stage = false;
  // The item forms bits its `forms` give meaning to.
  std::uint32_t form_mask = 0;
  // Variant bits to program (0: the variant does not build; logged once).
  std::vector<std::pair<std::uint32_t, GLuint>> variants;
  GlBuffer standard_block;
  std::vector<std::pair<GLuint, GlBuffer>> blocks;  // binding point, buffer
  bool transparent() const {
    return material.standard.alpha_mode == AlphaMode::Blend || material.standard.alpha_mode == AlphaMode::Add;
  }
};

struct ViewTargets {
  int width = 0, height = 0;
  bool hdr = true;
  GlTexture color;  // scene colour
  GlTexture depth;
  GlFramebuffer scene_fbo;
  // The other scene colour (with the same depth) that a post-processing pass
  // writes into before the two change places; made on first use.
  GlTexture color_next;
  GlFramebuffer scene_fbo_next;
  GlTexture ldr[2];
  GlFramebuffer ldr_fbo[2];
  std::vector<GlTexture> bloom;
  std::vector<GlFramebuffer> bloom_fbo;
  std::vector<glm::ivec2> bloom_size;
  std::uint32_t bloom_max_dim = 0;
  ScreenEffectTargets effects;
  // A pass read the display picture last frame (`post_process` after
  // tonemapping): the tone curve then leaves its picture in ldr[1], where
  // that pass reads it, rather than in the output, which the pass would
  // first have to copy back out.
  bool display_read = false;
};

// An item of this frame with what every view and cascade needs of it.
struct Prepared {
  const GpuMesh* mesh = nullptr;  // none: not drawable
  GpuMaterial* material = nullptr;
  Aabb box;                      // culling box in local space
  std::size_t joint_offset = 0;  // bytes into the joint buffer
};

struct Visible {
  std::size_t index;
  const GpuMesh* mesh;
  const GpuMaterial* material;
  GLuint program;
  float distance;  // view depth of the item's origin
  BoxDistance box{};  // opaque items: from the eye to their box
};

// Consecutive instances drawn by one call.
struct Batch {
  const GpuMesh* mesh;
  const GpuMaterial* material;
  GLuint program;
  GLuint first;
  GLsizei count;
  std::size_t skinned_item;  // npos: not skinned
};
constexpr std::size_t kNotSkinned = static_cast<std::size_t>(-1);

struct ViewData {
  Renderer::Impl* renderer = nullptr;
  ViewTargets* targets = nullptr;
  std::uint32_t variant = 0;  // view bits of the variant (sun, shadows, lights, fog)
  const SunLight* sun = nullptr;  // the view's sun, if any
  std::vector<const PointLightDesc*> points;  // the view's point lights
  // Under temporal anti-aliasing the drawing projection carries this frame's
  // jitter (pixels); the unjittered one is what motion is measured in.
  glm::mat4 clip_from_world{1.0f}, view_from_world{1.0f}, unjittered_clip_from_world{1.0f};
  bool temporal = false;
  glm::vec2 jitter{0.0f};
  Frustum frustum;
  // Visible items: opaque and cut-out batched by program, material and mesh,
  // nearest first within a batch; transparent ones back to front.
  std::vector<Visible> opaque, transparent;
  std::vector<Cascade> cascades;  // empty without sun shadows
  GLuint bloom_texture = 0;       // the glow, when the bloom pass made one
  bool tonemapped = false;        // the display picture is made (in the output unless held)
  // The display picture is in ldr[1] and not yet in the output: the next
  // `post_process` reads it there, and `bind_output` or the view's end
  // first copies it out.
  bool display_held = false;
  bool display_read = false;  // a pass has read the display picture this frame
  // What the tone curve grades the display picture with (`grade_display`).
  ViewContext::DisplayGrading grading;
  // The output keeps 8 bits a channel, as ldr[1] does: a picture held there
  // and copied out is the one the tone curve would have written.
  bool output_8bit = true;
  // Made by this frame's prepasses, when they ran (else 0).
  GLuint prepass_depth = 0, prepass_normal = 0;
  GLuint occlusion = 0;  // ambient occlusion with its surface depth, for the opaque pass
  GLuint motion = 0;     // the moved items' motion
  // Temporal anti-aliasing writes its picture once, into the history, which
  // then is the view's picture until a pass makes the next one
  // (`post_process`, which reads it there) or draws into the scene
  // (`bind_scene`, which first copies it into the scene colour): the history
  // stays as it was resolved. 0 when the picture is the scene colour.
  GLuint held_picture = 0;
  GLuint held_framebuffer = 0;
  // The view's picture so far, for a pass that reads it without making a
  // next one (bloom, tonemapping).
  GLuint picture() const { return held_picture ? held_picture : targets->color.id(); }
};

class ScreenshotWriter;

struct Renderer::Impl {
  ShaderResolver resolve;
  std::map<ProgramKey, GlProgram> programs;
  bool keep_full_programs = false;  // `Renderer::keep_full_programs`
  std::unordered_map<AssetKey, GpuMesh> meshes;
  std::unordered_map<AssetKey, GpuImage> images;
  std::unordered_map<AssetKey, GpuMaterial> materials;
  std::map<std::pair<std::optional<AssetKey>, int>, ViewTargets> targets;
  PassList passes;
  std::shared_ptr<ScreenshotWriter> screenshots;

  GlVertexArray empty_vao;
  GlBuffer instance_buffer;
  std::size_t instance_capacity = 0;  // bytes
  GlBuffer joint_buffer;
  std::size_t joint_capacity = 0;  // bytes
  std::size_t storage_alignment = 256;
  GlBuffer view_ubo, lights_ubo;
  GlTexture shadow_map;
  GlFramebuffer shadow_fbo[kCascades];
  int shadow_size = 0;
  GlTexture dummy_shadow;
  // 1x1 stand-ins bound where a material's image is not on the GPU (yet), one
  // per texture target a shader may sample, so nothing a previous draw bound
  // shows through: white (a factor of one), and a flat normal for normal maps.
  GlTexture neutral_2d, neutral_2d_array, neutral_3d, flat_normal;
  GlSampler post_sampler;
  Std140Layout view_l, lights_l;

  // Reused every frame.
  ViewData view_data;
  std::vector<Prepared> prepared;
  std::vector<glm::mat4> palette;
  std::vector<glm::mat4> instances;

  kelvo::Result<GLuint> program(const ProgramKey& key);
  // The material's program for the variant bits (built on first use; a
  // variant that does not build is logged once and its items are skipped).
  GLuint variant(GpuMaterial& m, std::uint32_t bits);

  // The program and material a draw loop bound last.
  struct DrawState {
    GLuint program = 0;
    const GpuMaterial* material = nullptr;
  };
  // Binds the program and the material's blocks, textures and raster state,
  // each only when it differs from what the loop bound before.
  void use(DrawState& state, GLuint program, const GpuMaterial& material) const;

  void upload_instances(const std::vector<glm::mat4>& data);
  void upload_joints(const std::vector<glm::mat4>& palette);
  void bind_joints(const Prepared& p, const DrawItem& item) const;
  void bind_material(const GpuMaterial& m) const;
  static void apply_raster_state(const StandardMaterial& s);
  static void draw_mesh(const GpuMesh& mesh, GLsizei instances, GLuint base_instance);
  void fullscreen() const;
  bool bind_image(const Handle<Image>& image, GLuint unit) const;
  bool bind_image(AssetKey key, GLuint unit) const;
  // The image, or the neutral stand-ins when it is not on the GPU.
  void bind_image_or_neutral(const Handle<Image>& image, GLuint unit, bool normal_map = false) const;
  void ensure_shadow_map(int size);
  // The level-of-detail bias of every image's sampler (written only when it
  // changes, and on images uploaded since).
  void set_mip_bias(float bias);
  ViewTargets& targets_for(const std::optional<AssetKey>& image, std::size_t view_index, int w, int h, bool hdr);
  // After the view's last pass: a display picture still held goes into the
  // output, and what was read this frame is what the next one expects.
  static void finish_view(ViewContext& view);

  void prepare_items(const Frame& frame);
  // Culls and sorts the view's items and uploads its view and light blocks.
  void prepare_view(const Frame& frame, ViewContext& view);
  // Which cascades hold casters, for receivers to skip empty ones.
  void set_filled_cascades(std::uint32_t bits);
  FrameStats render(Renderer& self, const Frame& frame, glm::ivec2 window_size, const World* world);
};

// The size of the view's ambient occlusion (and of the prepass it reads).
glm::ivec2 ambient_occlusion_size(AmbientOcclusionQuality quality, glm::ivec2 view);

// A texture of one of a view's targets, complete without a sampler object so
// post-processing passes can read it as it is.
GlTexture view_texture(GLenum format, int w, int h, GLint filter);

// Writes `bytes` into a stream buffer, growing it (true) when they do not fit
// and else orphaning its storage so the driver need not wait for earlier draws.
bool upload_stream(GlBuffer& buffer, std::size_t& capacity, std::size_t minimum, const void* data,
                   std::size_t bytes);

// Instances of `items` (indices into the frame) grouped into draw calls:
// consecutive items sharing mesh, material and program join one instanced
// call unless skinned or instancing is off.
void batch_items(const Frame& frame, const std::vector<Visible>& items, std::vector<glm::mat4>& instances,
                 std::vector<Batch>& batches);

// The engine's passes.
std::shared_ptr<RenderPass> make_shadow_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_prepass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_ambient_occlusion_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_opaque_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_motion_vector_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_temporal_anti_aliasing_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_transparent_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_gizmo_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_bloom_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_tonemap_pass(Renderer::Impl& r);
std::shared_ptr<RenderPass> make_screenshot_pass(Renderer::Impl& r);

// Reads the window's back buffer or a 2D image's texture as 8-bit RGBA, top row first.
kelvo::Result<Image> read_window_pixels(glm::ivec2 size);
kelvo::Result<Image> read_image_pixels(const GpuImage& image);

}  // namespace engine::render
