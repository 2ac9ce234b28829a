#pragma once
// Colour grading: the last colour step of the 3-D picture. The tone curve's
// last draw (after FXAA) looks every pixel up in three 3-D colour
// tables (.cube text files: the ground by day, by night, and the view from
// high up) and blends them by two weights computed every frame, the
// camera's altitude and the daylight at the point it orbits. "/lut" switches
// the grading off and on to compare.
//
// The tables are plain files relative to the working directory (the
// installation's root), never read from the bundle: an installation with
// only `assets.bundle` runs ungraded. Without the day or the space table
// nothing here is set up at all.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <glm/vec4.hpp>

#include "camera/orbit.hpp"
#include "game/world_messages.hpp"
#include "game_state/console_command.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "sky/cube_file.hpp"

namespace sky::lut_grading {

inline constexpr std::string_view DAY_TABLE = "assets/luts/village.cube";
inline constexpr std::string_view SPACE_TABLE = "assets/luts/space.cube";
inline constexpr std::string_view NIGHT_TABLE = "assets/luts/village_night.cube";  // optional
// One .cube text (cube_file.hpp) as a 3-D image of N × N × N texels, RGBA
// with 8 linear bits a channel, one level, filtered linearly and clamped at
// its edges; none when the text is refused. Reports nothing.
std::optional<engine::render::Image> parse_cube(std::string_view text);

// The share of the space table: 0 at or below 900 units, 1 from 3,800, smooth between.
float altitude_weight(double altitude);
// The share of the day table against the night one, from the sine of the
// sun's elevation: 0 at −0.06 and below, 1 from 0.14, smooth between.
float daylight_weight(float sin_elevation);

// Resource: the three tables' images; the night slot holds the day image
// when the night table is missing or refused.
struct LutImages {
  engine::Handle<engine::render::Image> day;
  engine::Handle<engine::render::Image> night;
  engine::Handle<engine::render::Image> space;
};

// Resource: "/lut"'s switch; on at start.
struct LutState {
  bool enabled = true;
};

// Component of every 3-D camera: the weights of the grading now.
struct LutGrading {
  float altitude_weight = 0.0f;
  float enabled = 0.0f;  // 1 on, 0 off (the pass skips the view below 0.001)
  float daylight_weight = 0.0f;
  float spare = 0.0f;
  bool operator==(const LutGrading&) const = default;
};

// The tables a grading samples, in blend order: the first as it is, each
// next one mixed over the ones before by its weight (`weights[i]` for
// `tables[i]`; `weights[0]` is 1). Only tables whose weight lies strictly
// between 0 and 1 are blended; one at weight 1 stands alone, one at 0 is
// left out, and the night slot holding the day image counts once. The full
// blend is night, day by the daylight, space by the altitude.
struct LutBlend {
  std::array<engine::Handle<engine::render::Image>, 3> tables{};
  std::array<float, 3> weights{};
  int count = 0;
  bool operator==(const LutBlend&) const = default;
};
LutBlend blend_of(const LutGrading& grading, const LutImages& images);

// The three tables read and parsed in the order day, space, night (a failed
// day table ends the reading, so does a failed space table); none without
// the day and the space tables. `root` is where the paths start.
std::optional<LutImages> load_tables(engine::Assets<engine::render::Image>& images,
                                     const std::filesystem::path& root = {});

// Every frame: each "/lut" flips the switch and says so.
void toggle_lut(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<LutState> state);
// Every frame, after the toggle: the weights into every 3-D camera's
// `LutGrading` (inserted where a camera has none yet).
void update_lut_grading(engine::Res<camera::OrbitCam> cam, engine::Res<game::GameClock> clock,
                        engine::Res<LutState> state,
                        engine::Query<engine::Entity, engine::With<engine::render::Camera3d>,
                                      engine::Without<LutGrading>>
                            fresh,
                        engine::Query<engine::Mut<LutGrading>> graded, engine::Commands commands);

// The pass that hands a view whose camera has a `LutGrading` that is on and
// an HDR picture its tables and weights (`ViewContext::grade_display`), before
// the tone curve; a view whose tables are not all on the GPU, and every other
// view, passes unchanged.
std::shared_ptr<engine::render::RenderPass> lut_pass();

// Reads the tables while the app is built; with both required ones, the
// resources, the two systems and the pass before tone mapping. Otherwise one
// line in the log and nothing else.
struct LutGradingPlugin {
  void build(engine::App& app);
};

}  // namespace sky::lut_grading
