// Pictures of the window or of images, read back once every view is drawn
// (before the buffers are swapped) and written as PNG, or handed to their
// sinks, on worker threads.

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "kelvo/base/thread.hpp"
#include "renderer_impl.hpp"

namespace engine::render {

// Each picture gets a thread of its own, kept in threads_ until wait() joins it. The mutex guards
// that list alone; the counters are atomic because the workers raise them without the lock.
class ScreenshotWriter {
 public:
  // The join must come before the members go: the threads of write() use this object's counters,
  // and destroying a std::thread that is still joinable ends the program.
  ~ScreenshotWriter() { wait(); }
  void write(std::filesystem::path path, Image image) {
    std::lock_guard lock(mutex_);
    // The closure owns the path and the pixels, so the caller may go on while the PNG is encoded.
    threads_.push_back(kelvo::spawn_named("screenshot", [this, path = std::move(path), image = std::move(image)] {
      if (auto r = write_png(path, image); !r) {
        logger->error("screenshot {} not saved: {}", path.string(), r.error().chain());
        ++failed_;
      } else {
        ++written_;
      }
    }));
  }
  // What becomes of the picture is the sink's to say: it is counted neither
  // written nor failed here.
  void deliver(ScreenshotSink sink, Image image) {
    std::lock_guard lock(mutex_);
    // The sink runs on the worker, not on the thread that asked for the picture. The lambda is
    // mutable so that the pixels can be moved on to the sink.
    threads_.push_back(kelvo::spawn_named(
        "screenshot", [sink = std::move(sink), image = std::move(image)]() mutable { sink(std::move(image)); }));
  }
  void wait() {
    std::vector<std::thread> t;
    {
      std::lock_guard lock(mutex_);
      // The list is swapped out under the lock and joined without it, so pictures can still be
      // queued meanwhile. Those queued after the swap are left for the next wait().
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

namespace {

// Swaps row y with row height - 1 - y in place, for pixels of 4 bytes without row padding. With 5
// rows, 0 and 4 then 1 and 3 change places, and row 2 stays.
void flip_rows(Image& img) {
  const std::size_t row = std::size_t{img.width} * 4;
  for (std::uint32_t y = 0; y < img.height / 2; ++y) {
    std::swap_ranges(img.data.begin() + static_cast<std::ptrdiff_t>(y * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     img.data.begin() + static_cast<std::ptrdiff_t>((img.height - 1 - y) * row));
  }
}

class ScreenshotPass final : public RenderPass {
 public:
  explicit ScreenshotPass(Renderer::Impl& r) : r_(r) {}
  PassScope scope() const override { return PassScope::Frame; }

  void run_frame(FrameContext& ctx) override {
    for (const ScreenshotRequest& s : ctx.frame.screenshots) {
      kelvo::Result<Image> img = kelvo::fail("no image");
      if (s.image) {
        auto it = r_.images.find(*s.image);
        img = it == r_.images.end() ? kelvo::failf("no image {} on the GPU", *s.image) : read_image_pixels(it->second);
      } else {
        img = read_window_pixels(ctx.window_size);
      }
      // A picture that can't be read costs only its own request: it is logged, its sink is not
      // called, failed() does not count it, and the loop goes on.
      if (!img) {
        const std::string what = s.sink && s.image ? fmt::format("of image {}", *s.image) : s.path.string();
        logger->error("screenshot {} not taken: {}", what, img.error().chain());
        continue;
      }
      // A sink takes precedence: when one is set, no PNG is written, even if the request has a
      // path too.
      if (s.sink) {
        r_.screenshots->deliver(s.sink, std::move(*img));
        continue;
      }
      logger->info("screenshot -> {}", s.path.string());
      r_.screenshots->write(s.path, std::move(*img));
    }
  }

 private:
  Renderer::Impl& r_;
};

}  // namespace

kelvo::Result<Image> read_image_pixels(const GpuImage& g) {
  if (g.target != GL_TEXTURE_2D) return kelvo::fail("only 2D images can be read back");
  Image img = Image::blank(g.width, g.height, ImageFormat::Rgba8UnormSrgb);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads mip level 0. The buffer size passed along makes GL raise an error rather than write past
  // the end of the data.
  glGetTextureImage(g.texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(img.data.size()),
                    img.data.data());
  flip_rows(img);  // GL rows start at the bottom
  return img;
}

kelvo::Result<Image> read_window_pixels(glm::ivec2 size) {
  // Tested while still signed: a negative size would turn into a huge one in the casts below.
  if (size.x <= 0 || size.y <= 0) return kelvo::fail("the window has no pixels");
  Image img = Image::blank(static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y),
                           ImageFormat::Rgba8UnormSrgb);
  // The default framebuffer must be bound first, since GL_BACK names a buffer of that one only.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, img.data.data());
  flip_rows(img);
  // The default framebuffer may lack alpha: the picture is opaque.
  for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
  return img;
}

std::shared_ptr<RenderPass> make_screenshot_pass(Renderer::Impl& r) {
  // A writer that already exists is kept, along with its counts and running threads.
  if (!r.screenshots) r.screenshots = std::make_shared<ScreenshotWriter>();
  return std::make_shared<ScreenshotPass>(r);
}

std::uint64_t Renderer::screenshots_written() const { return impl_->screenshots ? impl_->screenshots->written() : 0; }
std::uint64_t Renderer::screenshots_failed() const { return impl_->screenshots ? impl_->screenshots->failed() : 0; }
void Renderer::wait_for_screenshots() {
  if (impl_->screenshots) impl_->screenshots->wait();
}

}  // namespace engine::render
