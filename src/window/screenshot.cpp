#include "window/screenshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/float_text.hpp"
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

std::optional<std::uint32_t> next_key_number(const std::filesystem::path& folder) {
  constexpr std::string_view PREFIX = "kelvo-", SUFFIX = ".png";
  std::uint64_t next = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(PREFIX) || !name.ends_with(SUFFIX) || name.size() <= PREFIX.size() + SUFFIX.size()) continue;
    const std::string_view digits =
        std::string_view(name).substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
    std::uint64_t n = 0;
    const auto [at, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number past the last one (or past what 64 bits hold) counts as the last.
    if (err == std::errc::result_out_of_range) n = std::numeric_limits<std::uint64_t>::max() - 1;
    else if (err != std::errc{} || at != digits.data() + digits.size()) continue;
    next = std::max(next, n + 1);
  }
  if (next > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(next);
}

namespace {

constexpr std::uint64_t PAST_THE_LAST = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;

// The picture's name made ours before the renderer writes it: created
// empty, never over a file somebody holds (another client in the same
// folder, a picture of an earlier run), the next number on a clash. The
// number taken; nothing when none is left or the name cannot be created,
// either told in the log.
std::optional<std::uint32_t> claim_key_number(std::uint64_t from) {
  for (std::uint64_t n = from; n < PAST_THE_LAST; ++n) {
    const std::string path = key_path(static_cast<std::uint32_t>(n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return static_cast<std::uint32_t>(n);
    }
    if (errno == EEXIST) continue;
    const int err = errno;
    logger->warn("screenshot non salvato: {}: {}", path, std::generic_category().message(err));
    return std::nullopt;
  }
  logger->warn("screenshot non salvato: {} è l'ultimo numero, sposta le foto vecchie da screenshots/",
               key_path(std::numeric_limits<std::uint32_t>::max()));
  return std::nullopt;
}

}  // namespace

double env_delay(std::string_view value, double fallback, double floor) {
  const std::optional<float> v = kelvo::parse_decimal_f32(value);
  if (!v) return fallback;
  // "nan" is a number too, and the floor is the larger of the two.
  if (std::isnan(*v)) return floor;
  return std::max(static_cast<double>(*v), floor);
}

double autoshot_delay(std::string_view value) { return env_delay(value, 6.0, 1.0); }

void screenshot_on_key(engine::Res<input::InputState> input,
                       std::optional<engine::ResMut<engine::render::ScreenshotRequests>> requests,
                       engine::Local<std::optional<std::uint64_t>> counter) {
  if (!input->is_just_pressed(input::InputAction::screenshot)) return;
  make_folder();
  // The first picture of a run goes past those of earlier runs; every one
  // then claims its name, so a picture that appeared meanwhile is passed too.
  if (!*counter) {
    const std::optional<std::uint32_t> next = next_key_number("screenshots");
    *counter = next ? std::uint64_t{*next} : PAST_THE_LAST;
  }
  const std::optional<std::uint32_t> n = claim_key_number(**counter);
  if (!n) {
    counter->reset();  // the next press looks at the folder again: the player may have made room
    return;
  }
  *counter = std::uint64_t{*n} + 1;
  const std::string path = key_path(*n);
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
