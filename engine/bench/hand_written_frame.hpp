#pragma once
// The yardstick of the renderer's frame: the smallest plain OpenGL loop that
// draws the benchmark's image (10,000 cubes on a ground plane, a sun with three
// shadow cascades, an HDR target and ACES tonemapping into the window). No
// materials, no culling, no batching logic: shaders with the scene's constants
// and one instanced draw per mesh and pass.

#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>

#include "kelvo/engine/render/camera_math.hpp"

namespace bench {

struct HandWrittenScene {
  glm::mat4 world_from_view{1.0f};
  engine::render::PerspectiveProjection projection;
  std::vector<glm::mat4> cubes;  // world_from_local of each cube
  float cube_half_size = 0.4f;
  float ground_half_size = 120.0f;
  glm::vec3 base_color{0.3f, 0.6f, 0.3f};
  float perceptual_roughness = 0.5f;
  float reflectance = 0.5f;
  glm::vec3 sun_direction{0.0f, -1.0f, 0.0f};  // travel direction
  float sun_illuminance = 3.0f;
  float ambient = 0.1f;
  float depth_bias = 0.02f;
  float normal_bias = 1.8f;
  engine::render::CascadeShadowConfig cascades;
  int shadow_map_size = 2048;
};

class HandWrittenFrame {
 public:
  // Needs a current GL 4.5 context; aborts on a shader that does not build.
  explicit HandWrittenFrame(const HandWrittenScene& scene);
  ~HandWrittenFrame();
  // Draws into the default framebuffer of `width` x `height`.
  void draw(int width, int height);

 private:
  struct Gl;
  std::unique_ptr<Gl> gl_;
  HandWrittenScene scene_;
};

// Runs `engine_frame` and the hand-written frame alternately in each
// iteration, so both see the same machine load, each finished before the
// clock stops, then `present`. Reports engine_ms, hand_written_ms, their
// ratio, and mean_abs_diff: how far apart the engine's picture (RGBA, top row
// first, from `engine_picture`) and the hand-written one are (mean 8-bit step
// over every colour channel; 0 is the same image).
void compare_with_hand_written(benchmark::State& state, const std::function<void()>& engine_frame,
                               const std::function<std::vector<std::uint8_t>()>& engine_picture,
                               HandWrittenFrame& hand, const std::function<void()>& present);

}  // namespace bench
