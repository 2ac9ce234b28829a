// The unit clips: idle, walking, running, a punch, mining, digging, gathering
// and the carrying arms, each the stand-in skeleton with one animation whose
// last key equals its first, so it loops without a jump. Swings are sampled
// sines; the punch is keyed by hand.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "kelvo/base/error.hpp"
#include "standins/glb.hpp"
#include "standins/skeleton.hpp"
#include "standins/standins.hpp"

namespace standins {

namespace {

// Builds one animation asset per motion on a freshly added skeleton. Table rows of swings and an
// optional pelvis bob become keyed channels by sampling a sine, while the punch takes its angles
// from hand-written lists. The writer at the end makes a new document for each clip and adds the
// skeleton first, because the channels need the node numbers that step returns. The first failed
// write ends the run.
constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
constexpr int SAMPLES = 16;  // keys per cycle of a swing

// A bone turning about one axis by offset + amplitude · sin(2π(t/T + phase)),
// degrees.
struct Swing {
  std::string_view bone;
  glm::vec3 axis;
  float offset = 0.0f;
  float amplitude = 0.0f;
  // Fraction of a cycle, not radians: 0.5 puts a limb opposite its partner, 0.25 starts the swing
  // at its peak.
  float phase = 0.0f;
  int cycles = 1;  // whole cycles per clip
};

// The pelvis rising and falling: centimetres added to its bind height.
struct Bob {
  // Here cycles comes before phase, the reverse of Swing. The clip table fills both by position,
  // so a swapped pair would still look plausible.
  float offset = 0.0f;
  float amplitude = 0.0f;
  int cycles = 1;
  float phase = 0.0f;
};

struct Clip {
  std::string_view file;
  std::string_view name;
  float seconds;
  std::vector<Swing> swings;
  std::optional<Bob> bob;
};

// Gives keys + 1 times, both ends included: 1 second with 16 keys runs 0, 0.0625 and so on to 1.
// The value loops below must also run to k <= keys so that times and values pair up. keys must be
// above zero.
std::vector<float> key_times(float seconds, int keys) {
  std::vector<float> t;
  for (int k = 0; k <= keys; ++k) t.push_back(seconds * static_cast<float>(k) / static_cast<float>(keys));
  return t;
}

// u is the position in the clip from 0 to 1. With offset 1, amplitude 1.5, phase 0.25 and 2
// cycles, u = 0 gives 2.5 and u = 0.25 gives -0.5.
float wave(float offset, float amplitude, float phase, int cycles, float u) {
  return offset + amplitude * std::sin(TAU * (static_cast<float>(cycles) * u + phase));
}

// The bone name must be one the skeleton knows, since the lookup is dereferenced unchecked, and
// the axis must not be zero, since it is normalised.
glb::Channel swing_channel(const skeleton::Nodes& nodes, const Swing& s, float seconds) {
  glb::Channel c{.node = nodes.bones[*skeleton::index_of(s.bone)], .path = glb::Path::Rotation};
  // Keys grow with the cycles, so a faster swing keeps 16 samples per wave: 2 cycles give 32 steps
  // and 33 keys. The floor of 1 keeps the division by keys valid.
  const int keys = SAMPLES * std::max(s.cycles, 1);
  c.times = key_times(seconds, keys);
  for (int k = 0; k <= keys; ++k) {
    // The last key is computed from u = 0 again so the loop closes exactly.
    const float u = k == keys ? 0.0f : static_cast<float>(k) / static_cast<float>(keys);
    const float deg = wave(s.offset, s.amplitude, s.phase, s.cycles, u);
    c.values.push_back(glb::rotation_key(glm::angleAxis(glm::radians(deg), glm::normalize(s.axis))));
  }
  return c;
}

glb::Channel bob_channel(const skeleton::Nodes& nodes, const Bob& b, float seconds) {
  glb::Channel c{.node = nodes.bones[*skeleton::index_of("pelvis")], .path = glb::Path::Translation};
  const int keys = SAMPLES * std::max(b.cycles, 1);
  c.times = key_times(seconds, keys);
  // An animated translation replaces the node's own, so the bind position is added to every key;
  // without it the pelvis would drop to its parent's origin.
  const glm::vec3 bind = skeleton::bones()[*skeleton::index_of("pelvis")].bind;
  for (int k = 0; k <= keys; ++k) {
    const float u = k == keys ? 0.0f : static_cast<float>(k) / static_cast<float>(keys);
    // The trailing zero only fills the fourth component, which rotations need and a translation
    // does not.
    c.values.emplace_back(bind + glm::vec3(0.0f, wave(b.offset, b.amplitude, b.phase, b.cycles, u), 0.0f), 0.0f);
  }
  return c;
}

// A positive turn about X carries +Y towards +Z, so a part hanging along -Y moves towards -Z.
const glm::vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};

// Swing rows read bone, axis, offset, amplitude, phase, cycles. An amplitude of 0 holds a fixed
// pose. Knee offsets exceed their amplitudes so the bend never changes sign: the running calf
// spans 20 to 90 degrees.
std::vector<Clip> clips() {
  return {
      {"animations/idle.glb", "idle", 3.0f,
       {{"spine_02", X, 0, 2},
        {"head", Y, 0, 14, 0.25f},
        {"UpperArm_L", Z, 4, 3},
        {"UpperArm_R", Z, -4, 3},
        {"lowerarm_l", X, -8, 4},
        {"lowerarm_r", X, -8, 4, 0.5f}},
       Bob{0, 0.6f, 2}},
      {"animations/walking.glb", "walking", 1.0f,
       {{"thigh_l", X, -2, 26},
        {"thigh_r", X, -2, 26, 0.5f},
        {"calf_l", X, 18, 16, 0.3f},
        {"calf_r", X, 18, 16, 0.8f},
        {"foot_l", X, 0, 10, 0.1f},
        {"foot_r", X, 0, 10, 0.6f},
        {"UpperArm_L", X, 0, 22, 0.5f},
        {"UpperArm_R", X, 0, 22},
        {"lowerarm_l", X, -15, 8, 0.5f},
        {"lowerarm_r", X, -15, 8},
        {"spine_01", Y, 0, 5}},
       Bob{1.0f, 1.5f, 2, 0.25f}},
      {"animations/running.glb", "running", 0.66f,
       {{"thigh_l", X, -12, 45},
        {"thigh_r", X, -12, 45, 0.5f},
        {"calf_l", X, 55, 35, 0.3f},
        {"calf_r", X, 55, 35, 0.8f},
        {"UpperArm_L", X, -10, 38, 0.5f},
        {"UpperArm_R", X, -10, 38},
        {"lowerarm_l", X, -85, 10},
        {"lowerarm_r", X, -85, 10, 0.5f},
        {"spine_01", X, 14, 2, 0, 2}},
       Bob{-2.0f, 3.5f, 2, 0.25f}},
      {"animations/mining.glb", "mining", 1.2f,
       {{"UpperArm_L", X, -100, 60, 0.25f},
        {"UpperArm_R", X, -100, 60, 0.25f},
        {"lowerarm_l", X, -20, 12, 0.25f},
        {"lowerarm_r", X, -20, 12, 0.25f},
        {"spine_01", X, 10, 15, -0.25f},
        {"thigh_l", X, -15, 0},
        {"thigh_r", X, 10, 0}},
       std::nullopt},
      {"animations/digging.glb", "digging", 1.4f,
       {{"UpperArm_L", X, -35, 15},
        {"UpperArm_R", X, -35, 15},
        {"lowerarm_l", X, -40, 10},
        {"lowerarm_r", X, -40, 10},
        {"spine_01", X, 30, 15, -0.25f},
        {"thigh_l", X, -20, 5},
        {"calf_l", X, 20, 5}},
       Bob{-2.0f, 2.0f}},
      {"animations/gathering.glb", "gathering", 1.6f,
       {{"spine_01", X, 35, 6},
        {"spine_02", X, 10, 3},
        {"thigh_l", X, -55, 0},
        {"thigh_r", X, -55, 0},
        {"calf_l", X, 85, 0},
        {"calf_r", X, 85, 0},
        {"foot_l", X, -30, 0},
        {"foot_r", X, -30, 0},
        {"UpperArm_L", X, -45, 25},
        {"UpperArm_R", X, -45, 25, 0.5f},
        {"head", X, 15, 5}},
       Bob{-22.0f, 1.0f}},
      // Upper body only: the legs belong to the walking or standing clip
      // blended under it.
      {"animations/carrying_arm_only.glb", "carrying_arm_only", 1.0f,
       {{"spine_03", X, -6, 1.5f, 0, 2},
        {"clavicle_l", Z, 8, 0},
        {"clavicle_r", Z, -8, 0},
        {"UpperArm_L", X, -50, 3, 0, 2},
        {"UpperArm_R", X, -50, 3, 0, 2},
        {"lowerarm_l", X, -55, 3, 0, 2},
        {"lowerarm_r", X, -55, 3, 0, 2},
        {"Hand_L", Z, -20, 0},
        {"Hand_R", Z, 20, 0},
        {"head", X, -4, 2, 0, 2}},
       std::nullopt},
  };
}

// The punch: guard, a jab of the right arm, back to guard, a second jab.
glb::Animation punch(const skeleton::Nodes& nodes) {
  constexpr float T = 2.2333f;
  // All channels share these eight times, so each list of degrees below needs eight values, the
  // last equal to the first.
  const std::vector<float> times = {0.0f, 0.35f, 0.55f, 0.85f, 1.25f, 1.45f, 1.75f, T};
  auto keys = [&](std::string_view bone, glm::vec3 axis, std::vector<float> degrees) {
    glb::Channel c{.node = nodes.bones[*skeleton::index_of(bone)], .path = glb::Path::Rotation, .times = times};
    for (float d : degrees) c.values.push_back(glb::rotation_key(glm::angleAxis(glm::radians(d), axis)));
    return c;
  };
  glb::Animation a{.name = "fight_punching"};
  a.channels.push_back(keys("UpperArm_R", X, {-55, -60, -95, -60, -55, -95, -60, -55}));
  // The forearm opens from -110 to -5 degrees at 0.55 and 1.45 seconds, the two moments the jabs
  // land.
  a.channels.push_back(keys("lowerarm_r", X, {-110, -110, -5, -110, -110, -5, -110, -110}));
  a.channels.push_back(keys("UpperArm_L", X, {-60, -60, -60, -65, -60, -60, -65, -60}));
  a.channels.push_back(keys("lowerarm_l", X, {-115, -115, -110, -115, -115, -110, -115, -115}));
  a.channels.push_back(keys("spine_03", Y, {0, 5, -18, 0, 5, -18, 0, 0}));
  a.channels.push_back(keys("thigh_l", X, {-20, -20, -25, -20, -20, -25, -20, -20}));
  a.channels.push_back(keys("thigh_r", X, {15, 15, 18, 15, 15, 18, 15, 15}));
  return a;
}

}  // namespace

kelvo::Result<void> write_clips(const std::filesystem::path& assets) {
  // make receives the nodes of this very document and returns its animation, so table clips and
  // the punch share one path to disk.
  auto write_one = [&](std::string_view file, auto make) -> kelvo::Result<void> {
    glb::Document doc;
    const skeleton::Nodes nodes = skeleton::add_skeleton(doc);
    doc.animations.push_back(make(nodes));
    return write_asset(assets, file, glb::write(doc));
  };
  for (const Clip& clip : clips()) {
    auto done = write_one(clip.file, [&](const skeleton::Nodes& nodes) {
      glb::Animation a{.name = std::string(clip.name)};
      for (const Swing& s : clip.swings) a.channels.push_back(swing_channel(nodes, s, clip.seconds));
      if (clip.bob) a.channels.push_back(bob_channel(nodes, *clip.bob, clip.seconds));
      return a;
    });
    // Clips written before a failure stay on disk.
    if (!done) return done;
  }
  return write_one("animations/fight_punching.glb", punch);
}

}  // namespace standins
