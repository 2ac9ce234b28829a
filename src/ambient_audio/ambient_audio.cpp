#include "ambient_audio/ambient_audio.hpp"

#include "ambient_audio/catalog.hpp"
#include "ambient_audio/jobs.hpp"
#include "ambient_audio/layers.hpp"
#include "ambient_audio/mixer.hpp"
#include "ambient_audio/music.hpp"
#include "ambient_audio/probes.hpp"
#include "ambient_audio/sfx.hpp"
#include "sky/clock.hpp"

namespace ambient_audio {

std::string_view name_of(AmbientLayer layer) {
  constexpr std::array<std::string_view, 10> names{"Birds",     "Cicadas",   "Seagulls",     "WindTrees",
                                                   "LightRain", "HeavyRain", "Thunderstorm", "SeaShore",
                                                   "NormalRiver", "BigRiver"};
  return names[static_cast<std::size_t>(layer)];
}

void AmbientAudioPlugin::build(engine::App& app) {
  // Each only when absent: a value inserted before (a test's, another
  // plugin's) stays as it is.
  app.init_resource<layers::AudioMixSettings>()
      .init_resource<music::MusicDirector>()
      .init_resource<music::MusicState>()
      .init_resource<catalog::SoundCatalog>()
      .init_resource<probes::StereoProbes>()
      .init_resource<probes::WorldContext>()
      .init_resource<probes::ProbeTileCache>()
      .init_resource<mixer::AmbientMixer>()
      .init_resource<ProbeTimer>()
      .init_resource<sfx::VoiceSfxState>()
      .init_resource<jobs::JobSfxState>();
  app.add_message<sfx::PlayVoiceSfx>();

  app.add_systems(engine::Startup, engine::system<&catalog::load_catalog>());
  // The player's volumes first, so every sound of the frame plays at them.
  app.add_systems(engine::Update, engine::system<&layers::apply_player_volumes>());
  // One chain after the clock's: each frame's mix and music hear the probes
  // and the game time of that same frame, and the fades the director's
  // decision of that frame.
  app.add_systems(engine::Update, engine::chain<&sample_probes_throttled, &mixer::tick_ambient_mixer,
                                                &music::tick_music_director, &music::apply_music_fades>()
                                      .after(sky::ClockSystems::Advance));
  app.add_systems(engine::Update, engine::chain<&sfx::queue_voice_sfx, &sfx::dispatch_voice_sfx>());
  app.add_systems(engine::Update, engine::group<&jobs::attach_spatial_listener, &jobs::tick_job_sfx>());
}

}  // namespace ambient_audio
