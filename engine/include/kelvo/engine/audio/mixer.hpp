#pragma once
// The mixer: a plain function that adds the playing voices into one stereo
// buffer. It runs on the output's thread (or, without a device, on the frame
// thread), and knows nothing of the ECS: a voice is a source, a position and
// the controls it shares with its sink.
//
// Each voice reads its controls once per buffer, so a volume set on the sink
// is heard from the next buffer; the gain moves to the new value in a ramp
// across that buffer (no click), and a new voice starts at its gain at once.
//
// Spatial law (ours): the emitter and the two ears are placed at their global
// positions times the voice's spatial scale. Each ear hears the sound with
// gain min(1, 1/d²) of its scaled distance d, times a pan term from the
// difference of the two distances: p = (d_left − d_right) / (distance between
// the ears), clamped to −1..1 (+1: the sound is on the right). The nearer ear
// keeps its gain; the farther one is lowered to 1 − 0.75·|p|, so a sound to
// one side is still heard, a quarter as loud, in the other ear.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/engine/audio/source.hpp"

namespace engine::audio {

// What a sink and the mixer share. One atomic per control: the frame thread
// writes, the mixer reads at the start of each buffer.
struct VoiceControl {
  std::atomic<float> volume{1.0f};
  std::atomic<float> speed{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> stop{false};
  // Per-ear gains of a spatial voice (1 for a plain one), set by the frame.
  std::atomic<float> gain_left{1.0f};
  std::atomic<float> gain_right{1.0f};
  // Written by the mixer: the voice has ended, and how far it got (seconds).
  std::atomic<bool> finished{false};
  std::atomic<double> position{0.0};
};

struct Voice {
  // Reported back when the voice ends.
  std::uint64_t id = 0;
  std::shared_ptr<const AudioSource> source;
  // The sink's end: when nobody holds the control any more, the voice is
  // dropped without a report (its entity or sink is gone).
  std::weak_ptr<VoiceControl> control;
  // In source frames: where it plays, and the stretch it plays (a loop
  // repeats [begin, end)).
  double position = 0.0;
  double begin = 0.0;
  double end = 0.0;
  bool looping = false;

  // The gains the previous buffer ended at (the start of the next ramp).
  float last_left = 0.0f;
  float last_right = 0.0f;
  bool started = false;
};

// Ids of the voices that ended in one call (a one-shot that reached its end,
// or a voice asked to stop), in voice order.
struct MixReport {
  std::vector<std::uint64_t> ended;
};

// Clears `out` (interleaved left, right) and adds every voice into it.
// Voices that end are reported and removed from `voices`; so are those whose
// control is gone, unreported.
void mix(std::vector<Voice>& voices, std::span<float> out, MixReport& report);

struct EarGains {
  float left = 1.0f;
  float right = 1.0f;
  bool operator==(const EarGains&) const = default;
};

// The spatial law above, for an emitter and the two ears in world space.
EarGains spatial_gains(glm::vec3 emitter, glm::vec3 left_ear, glm::vec3 right_ear, glm::vec3 scale);

}  // namespace engine::audio
