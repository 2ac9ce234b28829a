#include "sky/lut_grading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/engine/render/gl.hpp"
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

// The GL points of the pass's bindings.
constexpr GLuint SOURCE_UNIT = 0;
constexpr GLuint TABLE_UNITS[3] = {2, 3, 4};
constexpr GLuint GRADING_BLOCK = 6;

render::GlSampler linear_clamped() {
  render::GlSampler s = render::make_sampler();
  glSamplerParameteri(s.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(s.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(s.id(), axis, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(s.id(), GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(s.id(), GL_TEXTURE_MAX_LOD, 32.0f);
  return s;
}

// The pass's block: the switch and the weights of the blend's second and
// third tables.
struct BlendBlock {
  float enabled = 0.0f;
  float weight1 = 0.0f;
  float weight2 = 0.0f;
  float spare = 0.0f;
};

class LutPass final : public render::RenderPass {
 public:
  kelvo::Result<void> init(render::Renderer& r) override {
    for (int n = 1; n <= 3; ++n) {
      auto p = r.program("engine/fullscreen.vert", "lut_grade.frag", {fmt::format("LUT_TABLES {}", n)});
      if (!p) return std::unexpected(p.error());
      programs_[n - 1] = *p;
    }
    renderer_ = &r;
    screen_sampler_ = linear_clamped();
    lut_sampler_ = linear_clamped();
    block_ = render::make_buffer(nullptr, sizeof(BlendBlock));
    return {};
  }

  void run(render::ViewContext& view) override {
    const engine::World* world = view.frame.world;
    if (!world || !view.desc.camera_entity) return;
    const LutGrading* grading = world->get<LutGrading>(*view.desc.camera_entity);
    const LutImages* images = world->resource<LutImages>();
    if (!grading || !images || !(grading->enabled >= 0.001f) || !view.desc.hdr) return;
    const LutBlend blend = blend_of(*grading, *images);
    if (blend.count < 1) return;
    // Binding the tables leaves the picture alone: a table not on the GPU
    // yet skips the view before anything is swapped.
    for (int i = 0; i < blend.count; ++i) {
      const GLuint unit = TABLE_UNITS[i];
      if (!blend.tables[i].valid() || !renderer_->bind_image(blend.tables[i].id().value, unit)) return;
      glBindSampler(unit, lut_sampler_.id());
    }
    const BlendBlock block{grading->enabled, blend.weights[1], blend.weights[2], 0.0f};
    glNamedBufferSubData(block_.id(), 0, sizeof(BlendBlock), &block);
    const render::ViewContext::PostProcess pp = view.post_process();
    glUseProgram(programs_[blend.count - 1]);
    glBindTextureUnit(SOURCE_UNIT, pp.source);
    glBindSampler(SOURCE_UNIT, screen_sampler_.id());
    glBindBufferBase(GL_UNIFORM_BUFFER, GRADING_BLOCK, block_.id());
    renderer_->draw_fullscreen_triangle();
    glBindSampler(SOURCE_UNIT, 0);
    for (int i = 0; i < blend.count; ++i) glBindSampler(TABLE_UNITS[i], 0);
  }

 private:
  // Indexed by the number of tables less one.
  std::array<GLuint, 3> programs_{};
  render::Renderer* renderer_ = nullptr;
  render::GlSampler screen_sampler_, lut_sampler_;
  render::GlBuffer block_;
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
  render::add_render_pass(app, "lut_grade", lut_pass()).after(render::CorePass::Tonemap);
}

}  // namespace sky::lut_grading
