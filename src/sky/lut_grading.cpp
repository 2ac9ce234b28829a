#include "sky/lut_grading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/render/plugin.hpp"

namespace sky::lut_grading {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::lut_grading");

namespace render = engine::render;

// The table's file as text, when it is there and UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!kelvo::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The grading goes into the tone curve's last draw: this pass only hands the
// view its tables and weights, before the tone curve runs.
class LutPass final : public render::RenderPass {
 public:
  void run(render::ViewContext& view) override {
    const engine::World* world = view.frame.world;
    if (!world || !view.desc.camera_entity) return;
    const LutGrading* grading = world->get<LutGrading>(*view.desc.camera_entity);
    const LutImages* images = world->resource<LutImages>();
    if (!grading || !images || !(grading->enabled >= 0.001f) || !view.desc.hdr) return;
    const LutBlend blend = blend_of(*grading, *images);
    if (blend.count < 1) return;
    render::ViewContext::DisplayGrading g;
    for (int i = 0; i < blend.count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      // A table not loaded yet leaves the view ungraded, as one not on the GPU does.
      if (!blend.tables[at].valid()) return;
      g.tables[at] = blend.tables[at].id().value;
      g.weights[at] = blend.weights[at];
    }
    g.count = blend.count;
    g.strength = grading->enabled;
    view.grade_display(g);
  }
};

}  // namespace

std::optional<render::Image> parse_cube(std::string_view text) {
  auto table = read_cube(text);
  if (!table) return std::nullopt;
  render::Image img;
  img.width = img.height = img.depth_or_layers = table->edge;
  img.dimension = render::ImageDimension::D3;
  img.format = render::ImageFormat::Rgba8Unorm;
  img.data = std::move(table->texels);
  img.sampler.mipmap_filter = render::FilterMode::Nearest;
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = render::AddressMode::ClampToEdge;
  return img;
}

LutBlend blend_of(const LutGrading& grading, const LutImages& images) {
  LutBlend out;
  auto add = [&](const engine::Handle<render::Image>& table, float weight) {
    if (weight <= 0.0f) return;
    // A table at full weight hides everything before it.
    if (weight >= 1.0f) out = LutBlend{};
    out.tables[static_cast<std::size_t>(out.count)] = table;
    out.weights[static_cast<std::size_t>(out.count)] = std::min(weight, 1.0f);
    ++out.count;
  };
  const float day = images.night == images.day ? 1.0f : grading.daylight_weight;
  add(images.night, 1.0f);
  add(images.day, day);
  add(images.space, grading.altitude_weight);
  out.weights[0] = 1.0f;
  return out;
}

float altitude_weight(double altitude) {
  const float t = static_cast<float>(std::clamp((altitude - 900.0) / 2900.0, 0.0, 1.0));
  return t * t * (3.0f - 2.0f * t);
}

float daylight_weight(float sin_elevation) {
  const float u = std::clamp((sin_elevation + 0.06f) / 0.2f, 0.0f, 1.0f);
  return u * u * (3.0f - 2.0f * u);
}

std::optional<LutImages> load_tables(engine::Assets<render::Image>& images, const std::filesystem::path& root) {
  auto table = [&](std::string_view path) -> std::optional<render::Image> {
    auto text = read_text(root / path);
    return text ? parse_cube(*text) : std::nullopt;
  };
  auto day = table(DAY_TABLE);
  if (!day) return std::nullopt;
  auto space = table(SPACE_TABLE);
  if (!space) return std::nullopt;
  auto night = table(NIGHT_TABLE);
  LutImages out;
  out.day = images.add(std::move(*day));
  out.night = night ? images.add(std::move(*night)) : out.day;
  out.space = images.add(std::move(*space));
  return out;
}

void toggle_lut(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<LutState> state) {
  for (const game::ConsoleCommand& c : commands.read()) {
    if (!c.get_if<game::ConsoleCommand::Lut>()) continue;
    state->enabled = !state.read().enabled;
    logger->info("[lut] grading {}", state.read().enabled ? "ON" : "OFF");
  }
}

void update_lut_grading(engine::Res<camera::OrbitCam> cam, engine::Res<game::GameClock> clock,
                        engine::Res<LutState> state,
                        engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                                      engine::Without<LutGrading>>
                            fresh,
                        engine::Query<engine::Mut<LutGrading>> graded, engine::Commands commands) {
  const glm::vec3 ground(static_cast<float>(std::sin(cam->lon) * std::cos(cam->lat)), static_cast<float>(std::sin(cam->lat)),
                         static_cast<float>(std::cos(cam->lon) * std::cos(cam->lat)));
  const float e = sun::sun_elevation(clock->time, ground);
  const LutGrading value{altitude_weight(cam->distance), state->enabled ? 1.0f : 0.0f, daylight_weight(std::sin(e)),
                         0.0f};
  for (engine::Entity camera : fresh) commands.entity(camera).insert(value);
  for (auto g : graded) *g = value;
}

std::shared_ptr<render::RenderPass> lut_pass() { return std::make_shared<LutPass>(); }

void LutGradingPlugin::build(engine::App& app) {
  app.init_asset<render::Image>();
  auto& images = *app.world().resource_untracked<engine::Assets<render::Image>>();
  auto tables = load_tables(images);
  if (!tables) {
    logger->info("[lut] assets/luts/*.cube assenti: grading spento");
    return;
  }
  app.insert_resource(std::move(*tables));
  app.insert_resource(LutState{});
  app.add_message<game::ConsoleCommand>();
  app.init_resource<game::GameClock>();
  app.add_systems(engine::Update, engine::chain<toggle_lut, update_lut_grading>());
  render::add_render_pass(app, "lut_grade", lut_pass())
      .after(render::CorePass::Bloom)
      .before(render::CorePass::Tonemap);
}

}  // namespace sky::lut_grading
