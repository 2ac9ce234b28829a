#include "kelvo/engine/render/plugin.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/window/window.hpp"

namespace engine::render {

namespace {
auto logger() { return kelvo::log::get("engine::render"); }
}  // namespace

// Encodes and writes PNG files off the frame thread.
class ScreenshotWriter {
 public:
  ~ScreenshotWriter() { wait(); }
  void write(std::filesystem::path path, Image image) {
    std::lock_guard lock(mutex_);
    threads_.push_back(kelvo::spawn_named("screenshot", [this, path = std::move(path), image = std::move(image)] {
      if (auto r = write_png(path, image); !r) {
        logger()->error("screenshot {} not saved: {}", path.string(), r.error().chain());
        ++failed_;
      } else {
        ++written_;
      }
    }));
  }
  void wait() {
    std::vector<std::thread> t;
    {
      std::lock_guard lock(mutex_);
      t.swap(threads_);
    }
    for (auto& th : t) th.join();
  }
  std::uint64_t written() const { return written_; }
  std::uint64_t failed() const { return failed_; }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint64_t> written_{0}, failed_{0};
};

void Gizmos::aabb(const Aabb& box, const glm::mat4& m, glm::vec4 color) {
  glm::vec3 c[8];
  for (int i = 0; i < 8; ++i) {
    const glm::vec3 s{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    c[i] = glm::vec3(m * glm::vec4(box.center + box.half_extents * s, 1.0f));
  }
  const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) line(c[e[0]], c[e[1]], color);
}

void RenderPlugin::build(App& app) {
  app.init_resource<RenderUploads>();
  app.init_resource<RenderFrame>();
  app.init_resource<Gizmos>();
  app.init_resource<ScreenshotRequests>();
  app.init_resource<RenderDiagnostics>();
  app.init_resource<CpuMeshes>();
  app.init_asset<Mesh>();
  app.init_asset<Image>();
  app.init_asset<Material>();
  auto* backend = app.world().resource<window::WindowBackend>();
  if (!backend || !backend->context) {
    logger()->info("no window: rendering is off");
  } else {
    backend->context->make_current();
    auto r = Renderer::create();
    if (!r) {
      app.fail(fmt::format("cannot start the renderer: {}", r.error().chain()));
      return;
    }
    app.insert_resource(RendererResource{backend->context, std::shared_ptr<Renderer>(std::move(*r)), std::make_shared<ScreenshotWriter>()});
  }
  app.add_systems(Last, chain<sync_render_assets, extract_render_frame>().in_set(RenderSystems::Extract));
  app.add_systems(Last, system<render_frame>().in_set(RenderSystems::Draw).after(RenderSystems::Extract));
}

void render_frame(World& world) {
  const auto start = std::chrono::steady_clock::now();
  auto* uploads = world.resource_untracked<RenderUploads>();
  auto* frame = world.resource_untracked<RenderFrame>();
  auto* gizmos = world.resource_untracked<Gizmos>();
  auto* shots = world.resource_untracked<ScreenshotRequests>();
  auto* diag = world.resource_untracked<RenderDiagnostics>();
  auto* rr = world.resource_untracked<RendererResource>();
  auto* backend = world.resource_untracked<window::WindowBackend>();
  if (!uploads || !frame || !gizmos || !shots || !diag) return;
  if (!rr || !rr->renderer || !backend || !backend->context) {
    *uploads = RenderUploads{};
    frame->frame.items.clear();
    gizmos->lines.clear();
    for (const auto& p : shots->primary_window) logger()->warn("no window to take screenshot {} of", p.string());
    *shots = ScreenshotRequests{};
    return;
  }
  Renderer& r = *rr->renderer;
  backend->context->make_current();
  for (AssetKey k : uploads->removed_meshes) r.remove_mesh(k);
  for (AssetKey k : uploads->removed_images) r.remove_image(k);
  for (AssetKey k : uploads->removed_materials) r.remove_material(k);
  for (const auto& [k, img] : uploads->images) {
    if (auto ok = r.set_image(k, img); !ok) logger()->error("image {}: {}", k, ok.error().chain());
  }
  for (const auto& [k, mesh] : uploads->meshes) r.set_mesh(k, mesh);
  for (const auto& [k, mat] : uploads->materials) {
    if (auto ok = r.set_material(k, mat); !ok) logger()->error("material {}: {}", k, ok.error().chain());
  }
  *uploads = RenderUploads{};
  auto [w, h] = backend->context->drawable_size();
  frame->frame.lines = std::move(gizmos->lines);
  gizmos->lines.clear();
  diag->last = r.render(frame->frame, {w, h});
  // Read back before presenting: the back buffer is undefined after a swap.
  if (!shots->primary_window.empty()) {
    auto img = r.read_window({w, h});
    for (const auto& p : shots->primary_window) {
      if (!img) {
        logger()->error("screenshot {} not taken: {}", p.string(), img.error().chain());
        continue;
      }
      logger()->info("screenshot -> {}", p.string());
      rr->writer->write(p, *img);
    }
  }
  for (const auto& [key, p] : shots->images) {
    auto img = r.read_image(key);
    if (!img) {
      logger()->error("screenshot {} of image {} not taken: {}", p.string(), key, img.error().chain());
      continue;
    }
    rr->writer->write(p, std::move(*img));
  }
  *shots = ScreenshotRequests{};
  backend->context->swap();
  frame->frame.items.clear();
  frame->frame.lines.clear();
  diag->frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++diag->frames;
  diag->screenshots_written = rr->writer->written();
  diag->screenshots_failed = rr->writer->failed();
}

void flush_screenshots(World& world) {
  auto* rr = world.resource_untracked<RendererResource>();
  if (!rr || !rr->writer) return;
  rr->writer->wait();
  if (auto* diag = world.resource_untracked<RenderDiagnostics>()) {
    diag->screenshots_written = rr->writer->written();
    diag->screenshots_failed = rr->writer->failed();
  }
}

}  // namespace engine::render
