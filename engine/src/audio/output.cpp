// The output side: the voices the mixer holds, fed from the frame thread
// through a short locked hand-over, and played by SDL's audio thread or, on
// the null output, by the frame thread itself.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "kelvo/base/log.hpp"
#include "kelvo/engine/audio/audio.hpp"

namespace engine::audio {
namespace {

constinit kelvo::log::Logger logger("engine::audio");

// Frames per device buffer: about 21 ms at 48 kHz.
constexpr int DEVICE_BUFFER_FRAMES = 1024;

}  // namespace

struct AudioOutput::Shared {
  AudioBackend backend = AudioBackend::Null;
  SDL_AudioDeviceID device = 0;

  // Handed over under the lock.
  std::mutex m;
  std::vector<Voice> incoming;
  std::vector<std::uint64_t> ended;
  std::atomic<std::size_t> count{0};

  // The mixing side's own (the device thread, or the frame thread for null).
  std::vector<Voice> voices;
  MixReport report;
  std::vector<float> scratch;
  double carry = 0.0;

  void render(float* out, std::size_t frames) {
    {
      std::lock_guard lock(m);
      for (Voice& v : incoming) voices.push_back(std::move(v));
      incoming.clear();
    }
    report.ended.clear();
    mix(voices, std::span<float>(out, frames * 2), report);
    count.store(voices.size(), std::memory_order_relaxed);
    if (!report.ended.empty()) {
      std::lock_guard lock(m);
      ended.insert(ended.end(), report.ended.begin(), report.ended.end());
    }
  }

  static void SDLCALL fill(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Shared*>(user);
    self->render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / (2 * sizeof(float)));
  }

  bool open_device() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      logger->warn("no audio output ({}): sounds play silently", SDL_GetError());
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(DEVICE_RATE);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = &Shared::fill;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
      logger->warn("no audio device ({}): sounds play silently", SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    logger->info("audio: driver {}, {} Hz stereo", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?",
                 DEVICE_RATE);
    SDL_PauseAudioDevice(device, 0);
    return true;
  }

  ~Shared() {
    if (device != 0) {
      SDL_CloseAudioDevice(device);  // waits for the audio thread
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }
};

AudioOutput::AudioOutput(AudioBackend backend) : shared_(std::make_unique<Shared>()) {
  if (backend == AudioBackend::Device && shared_->open_device()) shared_->backend = AudioBackend::Device;
}

AudioOutput::~AudioOutput() = default;
AudioOutput::AudioOutput(AudioOutput&&) noexcept = default;
AudioOutput& AudioOutput::operator=(AudioOutput&&) noexcept = default;

AudioBackend AudioOutput::backend() const { return shared_->backend; }

void AudioOutput::play(Voice voice) {
  std::lock_guard lock(shared_->m);
  shared_->incoming.push_back(std::move(voice));
}

std::vector<std::uint64_t> AudioOutput::take_ended() {
  std::lock_guard lock(shared_->m);
  return std::exchange(shared_->ended, {});
}

void AudioOutput::advance(double seconds) {
  if (shared_->backend != AudioBackend::Null || !(seconds > 0.0)) return;
  // Whole frames, the fraction kept for the next frame, so playback keeps
  // pace with the frame clock exactly.
  const double exact = seconds * DEVICE_RATE + shared_->carry;
  const double whole = std::floor(exact);
  shared_->carry = exact - whole;
  // A frame that stalled for minutes does not mix minutes of sound.
  auto frames = static_cast<std::size_t>(std::min(whole, 60.0 * DEVICE_RATE));
  if (shared_->voices.empty()) {
    std::lock_guard lock(shared_->m);
    if (shared_->incoming.empty()) return;
  }
  shared_->scratch.resize(2 * DEVICE_BUFFER_FRAMES);
  while (frames > 0) {
    const std::size_t n = std::min<std::size_t>(frames, DEVICE_BUFFER_FRAMES);
    shared_->render(shared_->scratch.data(), n);
    frames -= n;
  }
}

std::size_t AudioOutput::voice_count() const {
  std::lock_guard lock(shared_->m);
  return shared_->count.load(std::memory_order_relaxed) + shared_->incoming.size();
}

}  // namespace engine::audio
