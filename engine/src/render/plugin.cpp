/*
 * Connects the renderer to the app: build registers the resources, loaders and per-frame systems,
 * and finish creates the renderer once a window context exists. Each frame the extraction systems
 * fill the upload queue and the extracted frame, then render_frame applies the queue to the GPU,
 * draws and swaps. Passes added by plugins wait in a pending list until render_frame hands them
 * over. Without a renderer or a window, the queued work is dropped instead.
 */
#include "kelvo/engine/render/plugin.hpp"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/gizmo_config.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/window/window.hpp"
#include "plugin_internal.hpp"

namespace engine::render {

namespace {

constinit kelvo::log::Logger logger("engine::render");

// Shader files through the app's default asset source, below "shaders/"; each
// file is read once.
ShaderResolver asset_shader_resolver(const AssetReader* reader) {
  // Held by shared pointer so that copies of the returned function share one cache. The reader is
  // kept as a raw pointer and must outlive them all.
  auto cache = std::make_shared<std::unordered_map<std::string, std::string>>();
  return [reader, cache](std::string_view name) -> kelvo::Result<std::string> {
    // The name is checked before it becomes part of a path.
    if (auto ok = check_shader_name(name); !ok) return std::unexpected(ok.error());
    const std::string key(name);
    if (auto it = cache->find(key); it != cache->end()) return it->second;
    const std::filesystem::path path = std::filesystem::path("shaders") / key;
    auto r = reader->read(path);
    if (!r) return kelvo::failf("shader \"{}\": {}", name, r.error().chain());
    auto bytes = (*r)->read_to_end();
    if (!bytes) return kelvo::failf("shader \"{}\": {}", name, bytes.error().chain());
    std::string text(bytes->begin(), bytes->end());
    // Only successful reads are stored, so a failed one is tried again on the next request.
    cache->emplace(key, text);
    return text;
  };
}

}  // namespace

void Gizmos::aabb(const Aabb& box, const glm::mat4& m, glm::vec4 color) {
  glm::vec3 c[8];
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the sign on x, y and z: corner 5 is (+, -, +). Corners are
    // transformed one by one, so a rotated box stays a box around its contents rather than growing
    // to fit the axes.
    const glm::vec3 s{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    c[i] = glm::vec3(m * glm::vec4(box.center + box.half_extents * s, 1.0f));
  }
  // Each edge joins two corners whose numbers differ in one bit: the first four run along x, the
  // next four along y, the last four along z.
  const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) line(c[e[0]], c[e[1]], color);
}

// Works before or after the renderer exists, because the pass only joins a queue here. The
// reference stays good once the pass moves to the renderer, as the move transfers the pointer and
// not the config.
PassConfig& add_render_pass(App& app, std::string name, std::shared_ptr<RenderPass> pass) {
  return app.world().init_resource<detail::RenderPasses>().pending.add(std::move(name), std::move(pass));
}

namespace {

// Pictures read by path through the asset server: colour textures, in sRGB.
class ImageLoader final : public AssetLoader<Image> {
 public:
  std::vector<std::string> extensions() const override { return {"png", "jpg", "jpeg"}; }
  kelvo::Result<Image> load(std::span<const std::uint8_t> bytes, LoadContext&) override {
    auto image = decode_image(bytes);
    if (!image) return std::unexpected(image.error());
    image->generate_mips = true;
    return std::move(*image);
  }
};

// Before the extraction takes the frame's lines.
void drop_disabled_gizmos(std::optional<Res<GizmoConfig>> config, ResMut<Gizmos> gizmos) {
  // Reads first and clears without flagging a change, so systems watching Gizmos are not woken by
  // this. A missing config counts as enabled.
  if (config && !(*config)->enabled && !gizmos.read().lines.empty()) gizmos.bypass_change_detection().lines.clear();
}

}  // namespace

void RenderPlugin::build(App& app) {
  app.init_resource<ExtractedFrame>();
  app.init_resource<detail::PendingUploads>();
  app.init_resource<Gizmos>();
  app.init_resource<ScreenshotRequests>();
  app.init_resource<RenderDiagnostics>();
  app.init_resource<detail::RenderPasses>();
  app.init_resource<MeshBounds>();
  app.init_resource<detail::MotionHistory>();
  app.init_asset<Mesh>();
  app.init_asset<Image>();
  app.init_asset<Material>();
  app.register_asset_loader<Image>(std::make_shared<ImageLoader>());
  // The order matters: the lines must be dropped before extract_render_frame takes them.
  app.add_systems(Last, chain<add_screen_effect_companions, advance_temporal_jitter, sync_render_assets,
                              drop_disabled_gizmos, extract_render_frame, extract_screen_effects,
                              extract_previous_transforms>()
                            .in_set(RenderSystems::Extract));
  // Drawing must follow extraction, which fills the frame and the upload queue that render_frame
  // consumes.
  app.add_systems(Last, system<render_frame>().in_set(RenderSystems::Draw).after(RenderSystems::Extract));
}

// The renderer starts once every plugin is in, so the shaders come from the
// asset source the app settled on.
void RenderPlugin::finish(App& app) {
  World& world = app.world();
  auto* backend = world.resource_untracked<window::WindowBackend>();
  // Returning here leaves RendererResource absent, which render_frame and flush_screenshots both
  // check for.
  if (!backend || !backend->context) {
    logger->info("no window: rendering is off");
    return;
  }
  if (!world.contains_resource<AssetServer>()) app.add_plugins(AssetPlugin{});
  const AssetReader* reader = world.resource<AssetServer>()->reader("");
  // Creating the renderer makes GL objects, which needs a current context on this thread.
  backend->context->make_current();
  RendererOptions options;
  options.shaders = asset_shader_resolver(reader);
  auto r = Renderer::create(options);
  if (!r) {
    app.fail(fmt::format("cannot start the renderer: {}", r.error().chain()));
    return;
  }
  app.insert_resource(detail::RendererResource{backend->context, std::shared_ptr<Renderer>(std::move(*r))});
}

void render_frame(World& world) {
  const auto start = std::chrono::steady_clock::now();
  auto* uploads = world.resource_untracked<detail::PendingUploads>();
  auto* extracted = world.resource_untracked<ExtractedFrame>();
  auto* diag = world.resource_untracked<RenderDiagnostics>();
  auto* passes = world.resource_untracked<detail::RenderPasses>();
  auto* rr = world.resource_untracked<detail::RendererResource>();
  auto* backend = world.resource_untracked<window::WindowBackend>();
  if (!uploads || !extracted || !diag) return;
  Frame& frame = extracted->frame;
  if (!rr || !rr->renderer || !backend || !backend->context) {
    // Without a renderer nothing else empties the queue, so it would grow every frame and keep the
    // shared assets alive.
    uploads->clear();
    for (const auto& s : frame.screenshots) {
      if (!s.image) logger->warn("no window to take screenshot {} of", s.path.string());
    }
    frame.screenshots.clear();
    return;
  }
  Renderer& r = *rr->renderer;
  backend->context->make_current();
  // Done before drawing, so passes added since the last frame already take part in this one.
  if (passes && !passes->pending.empty()) r.passes().append(std::move(passes->pending));
  // Removals go first, so a key that is both removed and uploaded in one frame ends up present
  // with its new contents.
  for (AssetKey k : uploads->removed_meshes) r.remove_mesh(k);
  for (AssetKey k : uploads->removed_images) r.remove_image(k);
  for (AssetKey k : uploads->removed_materials) r.remove_material(k);
  for (const auto& [k, img] : uploads->images) {
    // A failed upload is logged and the rest of the frame goes on; the queue is cleared below, so
    // it is not retried unless queued again.
    if (auto ok = r.set_image(k, *img); !ok) logger->error("image {}: {}", k, ok.error().chain());
  }
  for (const auto& [k, mesh] : uploads->meshes) r.set_mesh(k, *mesh);
  for (const auto& [k, mat] : uploads->materials) {
    if (auto ok = r.set_material(k, *mat); !ok) logger->error("material {}: {}", k, ok.error().chain());
  }
  uploads->clear();
  // Wrapped each hour while still a double, because a large float loses the small steps between
  // frames: 7325.5 seconds becomes 125.5. Anything animated by this time sees it jump back to zero
  // at the wrap.
  if (const auto* time = world.resource<Time>()) frame.time = static_cast<float>(std::fmod(time->elapsed_secs(), 3600.0));
  auto [w, h] = backend->context->drawable_size();
  diag->last = r.render(frame, {w, h}, &world);
  frame.screenshots.clear();
  backend->context->swap();
  // Measured after the swap, so any time the swap spends blocking is included.
  diag->frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++diag->frames;
  diag->screenshots_written = r.screenshots_written();
  diag->screenshots_failed = r.screenshots_failed();
}

// Waits for outstanding screenshots, then copies the counts again, since those stored by
// render_frame date from before the wait.
void flush_screenshots(World& world) {
  auto* rr = world.resource_untracked<detail::RendererResource>();
  if (!rr || !rr->renderer) return;
  rr->renderer->wait_for_screenshots();
  if (auto* diag = world.resource_untracked<RenderDiagnostics>()) {
    diag->screenshots_written = rr->renderer->screenshots_written();
    diag->screenshots_failed = rr->renderer->screenshots_failed();
  }
}

}  // namespace engine::render
