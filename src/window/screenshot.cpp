#include "window/screenshot.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace screenshot {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::screenshot");

void make_folder() {
  std::error_code ec;
  std::filesystem::create_directories("screenshots", ec);  // a failure shows when the file is written
}

}  // namespace

std::string key_path(std::uint32_t n) { return fmt::format("screenshots/kelvo-{:03}.png", n); }

double env_delay(std::string_view value, double fallback, double floor) {
  // A number may carry its sign either way ("+10" is ten seconds); from_chars
  // takes only the minus.
  std::string_view digits = value;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  float v = 0.0f;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || std::isnan(v)) return fallback;
  return std::max(static_cast<double>(v), floor);
}

double autoshot_delay(std::string_view value) { return env_delay(value, 6.0, 1.0); }

void screenshot_on_key(engine::Res<input::InputState> input,
                       std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
                       engine::Local<std::uint32_t> counter) {
  if (!input->is_just_pressed(input::InputAction::screenshot)) return;
  const std::uint32_t n = *counter;
  make_folder();
  const std::string path = key_path(n);
  *counter = n + 1;
  logger->info("screenshot -> {}", path);
  if (requests) (*requests)->save_primary_window_to(path);
}

void auto_screenshot(engine::Res<engine::Time> time, engine::Res<camera::OrbitCam> cam,
                     std::optional<engine::Res<ChunkCounters>> chunks,
                     std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
                     engine::Local<bool> taken) {
  static const std::optional<std::string> value = kelvo::env_var("KELVO_AUTOSHOT");
  if (!value || *taken) return;
  if (!(time->elapsed_secs() > autoshot_delay(*value))) return;
  *taken = true;
  const camera::CamBasis b = camera::basis(*cam);
  const glm::dvec3 p = camera::camera_position(*cam, b);
  std::array<std::uint64_t, 3> counts{0, 0, 0};
  if (chunks && (*chunks)->read) counts = (*chunks)->read();
  logger->info("autoshot: cam pos [{}, {}, {}] (|pos|={:.0f}) alt={:.0f} tilt={:.2f} visibili={} cache={} loading={}",
               p.x, p.y, p.z, glm::length(p), cam->distance, camera::total_tilt(*cam), counts[0], counts[1], counts[2]);
  make_folder();
  if (requests) (*requests)->save_primary_window_to("screenshots/auto.png");
}

void ScreenshotPlugin::build(engine::App& app) {
  app.add_systems(engine::Update, engine::system<screenshot_on_key>(), engine::system<auto_screenshot>());
}

}  // namespace screenshot
