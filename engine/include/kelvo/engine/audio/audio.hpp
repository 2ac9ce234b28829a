#pragma once
// Audio playback on entities. An entity with an `AudioPlayer` (and optionally
// `PlaybackSettings`) starts playing once its source has loaded; only then
// does it get an `AudioSink`, the handle to the playing voice. What happens
// at the end follows the mode: `Once` keeps the entity and its sink (which
// reports `empty()`), `Loop` never ends, `Despawn` despawns the entity (with
// its descendants), `Remove` takes the player, settings and sink off it.
// Despawning the entity, or removing its sink, stops the sound.
//
// A source that failed to load (or a player without a source) plays as
// silence: it ends at once, so a `Despawn` entity goes and a `Once` one gets
// a sink that is already empty.
//
// Spatial voices are heard through the first `SpatialListener` with a
// `GlobalTransform`, placed by the law in mixer.hpp; without a listener they
// are silent.
//
// The output is SDL2's audio device on its own thread (SDL_AUDIODRIVER picks
// the driver: "dummy" in CI, "disk" writes a file), or the null output, which
// advances playback by each frame's time on the frame thread, for headless
// runs. A device that cannot be opened falls back to the null output.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/audio/mixer.hpp"
#include "kelvo/engine/audio/source.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"

namespace engine::audio {

// The asset loader of sounds (registered by AudioPlugin).
class AudioLoader final : public AssetLoader<AudioSource> {
 public:
  std::vector<std::string> extensions() const override { return {"wav", "ogg", "flac", "mp3", "m4a"}; }
  kelvo::Result<AudioSource> load(std::span<const std::uint8_t> bytes, LoadContext& ctx) override;
};

struct AudioPlayer {
  Handle<AudioSource> source;
};

enum class PlaybackMode { Once, Loop, Despawn, Remove };

struct PlaybackSettings {
  PlaybackMode mode = PlaybackMode::Once;
  float volume = 1.0f;  // linear
  float speed = 1.0f;
  bool paused = false;
  bool muted = false;
  bool spatial = false;
  // Multiplies the positions of the emitter and the ears (1 when absent).
  std::optional<glm::vec3> spatial_scale;
  // Where playback begins, and how long it plays (a loop repeats that stretch).
  std::optional<double> start_position;
  std::optional<double> duration;

  static PlaybackSettings once() { return {}; }
  static PlaybackSettings loop() { return with_mode(PlaybackMode::Loop); }
  static PlaybackSettings despawn() { return with_mode(PlaybackMode::Despawn); }
  static PlaybackSettings remove() { return with_mode(PlaybackMode::Remove); }
  bool operator==(const PlaybackSettings&) const = default;

 private:
  static PlaybackSettings with_mode(PlaybackMode m) {
    PlaybackSettings s;
    s.mode = m;
    return s;
  }
};

// The playing voice. Its setters reach the mixer at once (atomics it reads
// at the start of each buffer). Copies share the voice; it plays while any
// copy exists.
class AudioSink {
 public:
  AudioSink() = default;
  AudioSink(std::shared_ptr<VoiceControl> control, std::uint64_t voice)
      : control_(std::move(control)), voice_(voice) {}

  float volume() const { return control_ ? control_->volume.load() : 0.0f; }
  void set_volume(float v) {
    if (control_) control_->volume.store(v);
  }
  float speed() const { return control_ ? control_->speed.load() : 0.0f; }
  void set_speed(float s) {
    if (control_) control_->speed.store(s);
  }
  void pause() { set(&VoiceControl::paused, true); }
  void play() { set(&VoiceControl::paused, false); }
  bool is_paused() const { return get(&VoiceControl::paused); }
  void mute() { set(&VoiceControl::muted, true); }
  void unmute() { set(&VoiceControl::muted, false); }
  bool is_muted() const { return get(&VoiceControl::muted); }
  // Ends the sound as if it had reached its end.
  void stop() { set(&VoiceControl::stop, true); }
  // The sound has ended (or never could play).
  bool empty() const { return !control_ || control_->finished.load(); }
  // Seconds into the recording.
  double position() const { return control_ ? control_->position.load() : 0.0; }
  std::uint64_t voice() const { return voice_; }
  const std::shared_ptr<VoiceControl>& control() const { return control_; }

 private:
  void set(std::atomic<bool> VoiceControl::*f, bool v) {
    if (control_) ((*control_).*f).store(v);
  }
  bool get(std::atomic<bool> VoiceControl::*f) const { return control_ && ((*control_).*f).load(); }
  std::shared_ptr<VoiceControl> control_;
  std::uint64_t voice_ = 0;
};

// On the listening entity (a camera): its two ears in its own frame.
struct SpatialListener {
  glm::vec3 left_ear{-4.0f, 0.0f, 0.0f};
  glm::vec3 right_ear{4.0f, 0.0f, 0.0f};
  // Ears `gap` apart on the local x axis.
  static SpatialListener with_gap(float gap) { return {{-gap / 2.0f, 0.0f, 0.0f}, {gap / 2.0f, 0.0f, 0.0f}}; }
  bool operator==(const SpatialListener&) const = default;
};

enum class AudioBackend { Device, Null };

// Resource: where the voices play. Owns the device (closed, with its thread,
// when the resource goes).
class AudioOutput {
 public:
  struct Shared;

  explicit AudioOutput(AudioBackend backend);
  ~AudioOutput();
  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) noexcept;

  // What actually plays: Null when asked, or when no device could be opened.
  AudioBackend backend() const;
  // Hands a voice to the mixer; it is heard from the next buffer.
  void play(Voice voice);
  // Voices that ended since the last call.
  std::vector<std::uint64_t> take_ended();
  // Null output: mixes `seconds` of playback now (a device ignores this).
  void advance(double seconds);
  // Voices the mixer holds (tests, diagnostics).
  std::size_t voice_count() const;

 private:
  std::unique_ptr<Shared> shared_;
};

enum class AudioSystems { Start, Spatial, Finish };

// PreUpdate: advances the null output and applies the ends the mixer reported.
void finish_ended_voices(ResMut<AudioOutput> output, Res<Time> time,
                         Query<Entity, const AudioSink&, const PlaybackSettings*> sinks, Commands commands);
// PostUpdate, after transforms: starts loaded players, gives them their sinks.
void start_audio_players(Res<AssetServer> server, Res<Assets<AudioSource>> sources, ResMut<AudioOutput> output,
                         Query<Entity, const AudioPlayer&, const PlaybackSettings*, const GlobalTransform*,
                               Without<AudioSink>>
                             players,
                         Query<const SpatialListener&, const GlobalTransform&> listeners, Commands commands);
// PostUpdate, after transforms: the ear gains of every spatial voice.
void update_spatial_gains(Query<const AudioSink&, const PlaybackSettings&, const GlobalTransform&> sinks,
                          Query<const SpatialListener&, const GlobalTransform&> listeners);

// The ear gains of an emitter heard by a listener.
EarGains listener_gains(const SpatialListener& listener, const GlobalTransform& at, glm::vec3 emitter,
                        glm::vec3 scale);

struct AudioPlugin {
  AudioBackend backend = AudioBackend::Device;
  void build(App& app);
};

}  // namespace engine::audio
