/*
 * Ties entities that play sounds to the voices of the audio output. start_audio_players turns a
 * player whose source has loaded into a Voice and gives the entity an AudioSink with the same id
 * and shared control. update_spatial_gains then writes new ear gains into that control, which the
 * mixer reads. finish_ended_voices collects the ids of voices that ended and applies each entity's
 * playback mode.
 */
#include <algorithm>
#include <cctype>
#include <cmath>

#include "kelvo/engine/audio/audio.hpp"

namespace engine::audio {
namespace {

// Ids start at 1 and are not reused. Relaxed order is enough, as only uniqueness matters.
std::uint64_t next_voice_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A frame index of a time in the source, rounded to whole frames so that a
// voice at its own pace never interpolates.
double frame_at(double seconds, const AudioSource& src) {
  // NaN, infinite and negative times all give frame 0, and times past the end give the frame
  // count. At 48 kHz, 0.5 s is frame 24000.
  if (!std::isfinite(seconds) || seconds <= 0.0) return 0.0;
  return std::min(std::floor(seconds * src.sample_rate + 0.5), static_cast<double>(src.frames()));
}

std::optional<std::pair<const SpatialListener*, const GlobalTransform*>> first_listener(
    const Query<const SpatialListener&, const GlobalTransform&>& listeners) {
  for (auto [l, at] : listeners) return std::make_pair(&l, &at);
  return std::nullopt;
}

EarGains gains_for(const PlaybackSettings& s, const GlobalTransform* at,
                   const Query<const SpatialListener&, const GlobalTransform&>& listeners) {
  if (!s.spatial) return {};
  const auto listener = first_listener(listeners);
  // Without a listener a spatial sound is silent, but its voice still runs and ends on time.
  if (!listener) return {0.0f, 0.0f};
  const glm::vec3 emitter = at ? at->translation() : glm::vec3(0.0f);
  return listener_gains(*listener->first, *listener->second, emitter, s.spatial_scale.value_or(glm::vec3(1.0f)));
}

// Once and Loop leave the sink in place, which keeps start_audio_players from starting the sound
// again. Remove has to take the player off along with the sink for the same reason.
void end_playback(Commands& commands, Entity e, PlaybackMode mode) {
  switch (mode) {
    case PlaybackMode::Despawn:
      commands.despawn(e);
      break;
    case PlaybackMode::Remove:
      commands.entity(e).remove<AudioPlayer>().remove<PlaybackSettings>().remove<AudioSink>();
      break;
    case PlaybackMode::Once:
    case PlaybackMode::Loop:
      break;
  }
}

}  // namespace

kelvo::Result<AudioSource> AudioLoader::load(std::span<const std::uint8_t> bytes, LoadContext& ctx) {
  std::string ext = ctx.path().extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".m4a") return kelvo::fail("m4a (AAC) sounds cannot be decoded here");
  auto decoded = decode_audio(bytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()).context(ctx.path().generic_string()));
  return decoded;
}

EarGains listener_gains(const SpatialListener& listener, const GlobalTransform& at, glm::vec3 emitter,
                        glm::vec3 scale) {
  return spatial_gains(emitter, at.transform_point(listener.left_ear), at.transform_point(listener.right_ear), scale);
}

void finish_ended_voices(ResMut<AudioOutput> output, Res<Time> time,
                         Query<Entity, const AudioSink&, const PlaybackSettings*> sinks, Commands commands) {
  AudioOutput& out = output.bypass_change_detection();
  // Advancing comes first so that voices the null output finishes in this step are collected right
  // below. With a device this call does nothing.
  out.advance(time->delta_secs_f64());
  std::vector<std::uint64_t> ended = out.take_ended();
  if (ended.empty()) return;
  // Sorted for the binary search per sink; an id whose sink is already gone matches nothing.
  std::sort(ended.begin(), ended.end());
  for (auto [e, sink, settings] : sinks) {
    if (!std::binary_search(ended.begin(), ended.end(), sink.voice())) continue;
    end_playback(commands, e, settings ? settings->mode : PlaybackMode::Once);
  }
}

void start_audio_players(Res<AssetServer> server, Res<Assets<AudioSource>> sources, ResMut<AudioOutput> output,
                         Query<Entity, const AudioPlayer&, const PlaybackSettings*, const GlobalTransform*,
                               Without<AudioSink>>
                             players,
                         Query<const SpatialListener&, const GlobalTransform&> listeners, Commands commands) {
  for (auto [e, player, settings_ptr, at] : players) {
    const PlaybackSettings settings = settings_ptr ? *settings_ptr : PlaybackSettings{};
    std::shared_ptr<const AudioSource> src;
    if (player.source.valid()) src = sources->get_shared(player.source.id());
    if (!src) {
      // An invalid handle counts as failed, since waiting for it would never end.
      const LoadState state = player.source.valid() ? server->load_state(player.source) : LoadState::Failed;
      if (state != LoadState::Failed) continue;  // still loading: it starts when it is there
      // Nothing will ever play: end at once, silently.
      auto control = std::make_shared<VoiceControl>();
      control->finished.store(true);
      if (settings.mode == PlaybackMode::Once || settings.mode == PlaybackMode::Loop) {
        // The sink's control is already finished and its id belongs to no voice. Having a sink
        // takes the entity out of this query, so the failed source is not tried again.
        commands.entity(e).insert(AudioSink(std::move(control), next_voice_id()));
      } else {
        end_playback(commands, e, settings.mode);
      }
      continue;
    }
    auto control = std::make_shared<VoiceControl>();
    control->volume.store(settings.volume);
    control->speed.store(settings.speed);
    control->paused.store(settings.paused);
    control->muted.store(settings.muted);
    // Set before the voice is handed over, because the mixer starts a new voice directly at its
    // target gains.
    const EarGains g = gains_for(settings, at, listeners);
    control->gain_left.store(g.left);
    control->gain_right.store(g.right);

    Voice v;
    v.id = next_voice_id();
    v.source = src;
    v.control = control;
    v.begin = frame_at(settings.start_position.value_or(0.0), *src);
    v.end = static_cast<double>(src->frames());
    // The duration counts from the start position: at 48 kHz, a start of 1 s and a duration of 2 s
    // give frames 48000 to 144000, or less if the source ends sooner.
    if (settings.duration) v.end = std::min(v.end, v.begin + frame_at(*settings.duration, *src));
    v.position = v.begin;
    v.looping = settings.mode == PlaybackMode::Loop;
    const std::uint64_t id = v.id;
    // The audio thread may pick the voice up at once. The local control pointer keeps the control
    // alive until the sink takes it over; otherwise the mixer would drop the voice as abandoned.
    output.bypass_change_detection().play(std::move(v));
    commands.entity(e).insert(AudioSink(std::move(control), id));
  }
}

void update_spatial_gains(Query<const AudioSink&, const PlaybackSettings&, const GlobalTransform&> sinks,
                          Query<const SpatialListener&, const GlobalTransform&> listeners) {
  for (auto [sink, settings, at] : sinks) {
    // Sounds that are not spatial keep the gains they started with.
    if (!settings.spatial || !sink.control()) continue;
    const EarGains g = gains_for(settings, &at, listeners);
    sink.control()->gain_left.store(g.left, std::memory_order_relaxed);
    sink.control()->gain_right.store(g.right, std::memory_order_relaxed);
  }
}

void AudioPlugin::build(App& app) {
  app.init_asset<AudioSource>();
  app.register_asset_loader<AudioSource>(std::make_shared<AudioLoader>());
  app.insert_resource(AudioOutput(backend));
  app.add_systems(PreUpdate, system<finish_ended_voices>().in_set(AudioSystems::Finish));
  // Both systems here read GlobalTransform, so they wait for propagation to bring it up to date.
  app.add_systems(PostUpdate, system<start_audio_players>().in_set(AudioSystems::Start).after(TransformSystems::Propagate));
  app.add_systems(PostUpdate, system<update_spatial_gains>()
                                  .in_set(AudioSystems::Spatial)
                                  .after(AudioSystems::Start)
                                  .after(TransformSystems::Propagate));
}

}  // namespace engine::audio
