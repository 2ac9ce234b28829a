// The sound family: every stand-in recording synthesised from a few plain
// parts (swept tones, filtered noise, decaying partials) with fixed seeds, so
// the same files come out of every run. Loops are made seamless either by
// starting and ending in silence, by envelopes whose periods divide the loop,
// or, for noise, by folding the tail back over the head in a crossfade.

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include <fmt/format.h>

#include "standins/sounds.hpp"
#include "standins/standins.hpp"

namespace standins::sounds {
namespace {

// Turns a table of recipes into sound files. `write` walks the table, calls each entry's maker for
// a buffer of mono float samples, has `encode` turn that into file bytes in memory, and hands them
// to `write_asset`, stopping at the first failure. The makers layer shared generators (noise,
// sweeps, strikes, notes) with `add_at` or sample by sample, and each ends in `normalize`, so
// gains inside a maker set only the balance of its layers, while the last peak sets its level. All
// changing state is local to a call, so the order of the table does not affect the samples.
constexpr double TAU = 2.0 * std::numbers::pi;

// Rounded, not truncated: a product that lands just under a whole number, as binary fractions can,
// would otherwise lose a sample. Times must not be negative, as the result is unsigned.
std::size_t frames(double seconds) { return static_cast<std::size_t>(std::lround(seconds * RATE)); }
double time_of(std::size_t i) { return static_cast<double>(i) / RATE; }

// A xorshift generator. The state must never be zero: shifts and exclusive-ors keep zero at zero,
// and `next` would then return -1 for ever.
struct Noise {
  std::uint64_t x;
  float next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The top 53 bits, as many as a double holds exactly, become a fraction in [0, 1), which is
    // then stretched to run from -1 to 1.
    return static_cast<float>(static_cast<double>(x >> 11) * 0x1.0p-53 * 2.0 - 1.0);
  }
};

std::vector<float> white(std::size_t n, std::uint64_t seed) {
  Noise r{seed};
  std::vector<float> out(n);
  for (float& s : out) s = r.next();
  return out;
}

// One-pole filters; `hz` is the corner.
void lowpass(std::vector<float>& x, double hz) {
  // The share of the gap to the input that is closed on each sample. It stays between 0 and 1 for
  // a positive corner, so the filter cannot run away: a corner at a tenth of RATE gives 1 -
  // exp(-0.628), about 0.47.
  const auto a = static_cast<float>(1.0 - std::exp(-TAU * hz / RATE));
  float y = 0.0f;
  // The one assignment both advances the filter's memory and overwrites the sample, so the filter
  // works in place.
  for (float& s : x) s = y += a * (s - y);
}
void highpass(std::vector<float>& x, double hz) {
  // What the lowpass keeps is taken away from the signal. It needs a copy, since `lowpass`
  // overwrites its input and the original is still wanted for the subtraction.
  std::vector<float> low = x;
  lowpass(low, hz);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] -= low[i];
}

// Noise of `seconds` that loops: made longer, its extra tail is crossfaded
// (equal power) over the head, so the last sample runs into the first.
std::vector<float> looping_noise(double seconds, std::uint64_t seed, double low_hz, double high_hz) {
  // A corner of 0 skips that filter. `seconds` must be at least the 0.25 s fade, or the fold would
  // read samples it has already changed.
  const std::size_t n = frames(seconds);
  const std::size_t fade = frames(0.25);
  // Filtered at full length before the fold, so the tail carries on from sample n - 1 with the
  // filters' memory intact. The filters' start from rest falls in the head, where the fade weighs
  // it least.
  std::vector<float> x = white(n + fade, seed);
  if (high_hz > 0.0) lowpass(x, high_hz);
  if (low_hz > 0.0) highpass(x, low_hz);
  for (std::size_t i = 0; i < fade; ++i) {
    const double w = static_cast<double>(i) / static_cast<double>(fade);
    // At i = 0 the weights are 0 and 1, so x[0] becomes x[n], the natural successor of the last
    // sample kept. Halfway both are 0.707, and their squares still add up to 1, which holds the
    // loudness of unrelated noise steady.
    x[i] = static_cast<float>(x[i] * std::sin(w * TAU / 4.0) + x[n + i] * std::cos(w * TAU / 4.0));
  }
  x.resize(n);
  return x;
}

// Scales up as well as down: a loudest sample of 2.5 and a peak of 0.5 multiply everything by 0.2.
// Silence is left alone, as it would divide by zero.
void normalize(std::vector<float>& x, float peak) {
  float m = 0.0f;
  for (float s : x) m = std::max(m, std::abs(s));
  if (m > 0.0f)
    for (float& s : x) s *= peak / m;
}

// Mixes by adding and never lengthens `into`: whatever of the part would run past the end is
// dropped.
void add_at(std::vector<float>& into, const std::vector<float>& part, double at_seconds, float gain = 1.0f) {
  const std::size_t start = frames(at_seconds);
  for (std::size_t i = 0; i < part.size() && start + i < into.size(); ++i) into[start + i] += part[i] * gain;
}

// A tone sweeping from f0 to f1 (Hz) with a sine-shaped swell, plus a few
// harmonics at the given weights.
std::vector<float> sweep(double seconds, double f0, double f1, std::initializer_list<double> harmonics = {1.0},
                         double vibrato_hz = 0.0, double vibrato_depth = 0.0) {
  std::vector<float> out(frames(seconds));
  double phase = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(out.size());
    // The depth is a share of the current pitch: 0.03 at 1000 Hz swings between 970 and 1030 Hz.
    const double f = (f0 + (f1 - f0) * u) * (1.0 + vibrato_depth * std::sin(TAU * vibrato_hz * time_of(i)));
    // The phase is summed step by step because the pitch moves. Multiplying the current frequency
    // by the elapsed time would bend the sweep beyond f1.
    phase += TAU * f / RATE;
    double s = 0.0;
    int k = 1;
    // The first weight belongs to the fundamental, the next to twice its frequency, and so on. All
    // multiply one phase, so they stay locked together through the glide.
    for (double h : harmonics) s += h * std::sin(phase * k++);
    out[i] = static_cast<float>(s * std::sin(u * std::numbers::pi));
  }
  return out;
}

// Decaying partials (Hz, time constant in seconds), as a struck object.
std::vector<float> strike(double seconds, std::initializer_list<std::pair<double, double>> partials) {
  std::vector<float> out(frames(seconds));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = time_of(i);
    double s = 0.0;
    for (auto [hz, tau] : partials) s += std::sin(TAU * hz * t) * std::exp(-t / tau);
    // The 2 ms ramp softens the onset. Nothing forces the end to silence: a partial is still at
    // exp(-seconds / tau) there, so the length should span several time constants.
    out[i] = static_cast<float>(s * std::min(1.0, t / 0.002));
  }
  return out;
}

std::vector<float> noise_burst(double seconds, std::uint64_t seed, double low_hz, double high_hz, double attack,
                               double tau) {
  std::vector<float> x = white(frames(seconds), seed);
  if (high_hz > 0.0) lowpass(x, high_hz);
  if (low_hz > 0.0) highpass(x, low_hz);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = time_of(i);
    // Rises in a straight line to 1 at `attack`, and only then decays, to about 0.37 one `tau`
    // later. `attack` is a divisor and must be above zero.
    x[i] *= static_cast<float>(std::min(1.0, t / attack) * std::exp(-std::max(0.0, t - attack) / tau));
  }
  return x;
}

// A swell over the whole loop: `floor` at its ends, 1 in its middle, `cycles` times.
void swell(std::vector<float>& x, double floor, int cycles) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(x.size());
    // With floor 0.1 and 2 cycles the gain is 0.1 at the start, 1 at a quarter, 0.1 again at the
    // half. `cycles` is whole so that the gain at the end meets the gain at the start.
    x[i] *= static_cast<float>(floor + (1.0 - floor) * (0.5 - 0.5 * std::cos(TAU * cycles * u)));
  }
}

// ---- ambient layers ----------------------------------------------------------

std::vector<float> birds() {
  // The chirps last 0.09 s and start at least 0.11 s apart, so they stay separate. The last is
  // over by 3.21 s, which leaves the seam silent.
  std::vector<float> out(frames(4.0));
  for (double at : {0.30, 0.42, 0.53, 1.60, 1.72, 2.90, 3.01, 3.12})
    add_at(out, sweep(0.09, 2800.0, 4300.0, {1.0, 0.2}), at);
  add_at(out, sweep(0.22, 4100.0, 2600.0, {1.0, 0.15}), 2.2, 0.7f);
  normalize(out, 0.5f);
  return out;
}

std::vector<float> birds_2() {
  std::vector<float> out(frames(4.0));
  // A falling run: each chirp starts 70 ms after the one before and 150 Hz lower, the sixth at
  // 0.85 s going from 3150 to 2550 Hz.
  for (int k = 0; k < 6; ++k) add_at(out, sweep(0.05, 3900.0 - 150.0 * k, 3300.0 - 150.0 * k), 0.5 + 0.07 * k);
  for (int k = 0; k < 4; ++k) add_at(out, sweep(0.12, 2400.0, 3600.0, {1.0, 0.3}), 2.4 + 0.2 * k, 0.8f);
  normalize(out, 0.45f);
  return out;
}

std::vector<float> cicadas() {
  // Periods that divide the loop (45 Hz pulses, 4.8 and 5.3 kHz carriers over
  // 3 s): the buzz runs straight through the seam.
  std::vector<float> out(frames(3.0));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = time_of(i);
    // A sine of half the pulse rate, made positive, peaks 45 times a second. The fourth power
    // narrows the peaks into separate clicks: 0.707 drops to 0.25.
    const double pulse = std::pow(std::abs(std::sin(std::numbers::pi * 45.0 * t)), 4.0);
    out[i] = static_cast<float>((std::sin(TAU * 4800.0 * t) + 0.6 * std::sin(TAU * 5300.0 * t)) * pulse);
  }
  swell(out, 0.5, 1);
  normalize(out, 0.35f);
  return out;
}

std::vector<float> seagulls() {
  std::vector<float> out(frames(5.0));
  for (double at : {0.4, 0.85, 3.0}) add_at(out, sweep(0.35, 1450.0, 880.0, {1.0, 0.5, 0.25}, 9.0, 0.03), at);
  add_at(out, sweep(0.2, 1500.0, 1200.0, {1.0, 0.4}), 3.5, 0.7f);
  normalize(out, 0.5f);
  return out;
}

std::vector<float> wind_trees() {
  std::vector<float> low = looping_noise(6.0, 11, 0.0, 450.0);
  std::vector<float> rustle = looping_noise(6.0, 12, 2000.0, 6000.0);
  swell(rustle, 0.1, 2);
  // Filtering takes a different amount from each layer, so both are brought to the same peak
  // first; only then does the 0.5 below mean half. Both must have the same length, since one index
  // reads the two.
  normalize(low, 1.0f);
  normalize(rustle, 1.0f);
  for (std::size_t i = 0; i < low.size(); ++i) low[i] += 0.5f * rustle[i];
  swell(low, 0.55, 1);
  normalize(low, 0.45f);
  return low;
}

// Rain: a hiss and drops, each drop a tick of a few milliseconds.
std::vector<float> rain(double seconds, std::uint64_t seed, double low_hz, double high_hz, float hiss, int drops,
                        float drop_level) {
  std::vector<float> out = looping_noise(seconds, seed, low_hz, high_hz);
  // Levelled before the drops go in, so their strength against the hiss does not depend on how
  // much the filters removed.
  normalize(out, hiss);
  // A sequence of its own, apart from the hiss; the added 1 keeps the state from zero when the
  // seed is 0.
  Noise r{seed * 7 + 1};
  const std::vector<float> tick = noise_burst(0.012, seed + 3, 3000.0, 0.0, 0.0005, 0.003);
  for (int k = 0; k < drops; ++k) {
    // Drops end before the loop does.
    const double at = (0.5 + 0.5 * r.next()) * (seconds - 0.02);
    // Each drop draws its time first and its level second, the level between 0.4 and 1 of
    // `drop_level`. Another draw or a changed order would move all the drops that follow.
    add_at(out, tick, at, drop_level * (0.4f + 0.6f * std::abs(r.next())));
  }
  return out;
}

std::vector<float> light_rain() {
  std::vector<float> out = rain(4.0, 21, 2500.0, 9000.0, 0.12f, 120, 0.5f);
  normalize(out, 0.35f);
  return out;
}

std::vector<float> heavy_rain() {
  std::vector<float> out = rain(4.0, 22, 400.0, 7000.0, 0.5f, 600, 0.4f);
  normalize(out, 0.6f);
  return out;
}

std::vector<float> thunderstorm() {
  std::vector<float> out = rain(8.0, 23, 400.0, 7000.0, 0.35f, 900, 0.3f);
  // A rumble that has died away before the loop ends.
  std::vector<float> rumble = white(frames(6.0), 24);
  // Two gentle filters in a row cut the highs more steeply than one, leaving mostly rumble.
  lowpass(rumble, 90.0);
  lowpass(rumble, 140.0);
  normalize(rumble, 1.0f);
  for (std::size_t i = 0; i < rumble.size(); ++i) {
    const double t = time_of(i);
    // An 80 ms rise, a 1.2 s decay, and a last half second that reaches zero at 6 s. Added at 1 s,
    // the rumble is over at 7 s of the 8.
    rumble[i] *= static_cast<float>(std::min(1.0, t / 0.08) * std::exp(-t / 1.2) * std::min(1.0, (6.0 - t) / 0.5));
  }
  add_at(out, rumble, 1.0, 1.2f);
  normalize(out, 0.8f);
  return out;
}

std::vector<float> sea_shore() {
  std::vector<float> wash = looping_noise(8.0, 31, 0.0, 700.0);
  std::vector<float> surf = looping_noise(8.0, 32, 1500.0, 0.0);
  normalize(wash, 1.0f);
  normalize(surf, 1.0f);
  for (std::size_t i = 0; i < wash.size(); ++i) {
    const double u = time_of(i) / 8.0;
    // Two waves a loop: the surf breaks on the crest.
    const double wave = std::pow(0.5 - 0.5 * std::cos(TAU * 2.0 * u), 2.0);
    // The surf follows the square of the wave, so it gathers at the crest. Midway in time between
    // trough and crest `wave` is 0.25: the wash is at 0.44 of its full level, the surf at a
    // sixteenth of its own.
    wash[i] = static_cast<float>(wash[i] * (0.25 + 0.75 * wave) + surf[i] * 0.4 * wave * wave);
  }
  normalize(wash, 0.55f);
  return wash;
}

std::vector<float> river(double low_hz, double high_hz, std::uint64_t seed, float peak, double depth) {
  std::vector<float> out = looping_noise(4.0, seed, low_hz, high_hz);
  // Babble: a few modulations with whole cycles in the 4 s loop.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double u = time_of(i) / 4.0;
    const double m = std::sin(TAU * 12 * u) + 0.7 * std::sin(TAU * 21 * u + 1.0) + 0.5 * std::sin(TAU * 31 * u + 2.0);
    // The three weights add up to 2.2, so the division keeps the swing within -1 to 1 and the gain
    // within 1 ± `depth`: 0.4 to 1.6 for a depth of 0.6.
    out[i] *= static_cast<float>(1.0 + depth * m / 2.2);
  }
  normalize(out, peak);
  return out;
}

std::vector<float> normal_river() { return river(300.0, 2500.0, 41, 0.4f, 0.6); }
std::vector<float> big_river() { return river(0.0, 600.0, 42, 0.6f, 0.25); }

// ---- music -----------------------------------------------------------------

double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// One note with a few partials, `attack` in, and out to silence at its end.
void add_note(std::vector<float>& out, int midi, double at, double seconds, double attack, float gain) {
  // MIDI numbering: 69 is 440 Hz and 12 steps halve or double it, so 57 is 220 Hz.
  const double hz = note_hz(midi);
  const std::size_t start = frames(at);
  const std::size_t n = frames(seconds);
  for (std::size_t i = 0; i < n && start + i < out.size(); ++i) {
    const double t = time_of(i);
    // The release is a quarter sine over the last 0.6 s. A note shorter than that is releasing
    // from its start: one of 0.45 s begins with that factor at sin(67.5°), about 0.92.
    const double env = std::min(1.0, t / attack) * std::sin(std::numbers::pi / 2.0 * std::min(1.0, (seconds - t) / 0.6));
    const double s = std::sin(TAU * hz * t) + 0.3 * std::sin(2.0 * TAU * hz * t) + 0.1 * std::sin(3.0 * TAU * hz * t);
    out[start + i] += static_cast<float>(s * env * gain);
  }
}

// Chords of four seconds each, every one ending in silence.
std::vector<float> chords(std::initializer_list<std::array<int, 4>> progression, double attack, bool arpeggio,
                          float peak) {
  std::vector<float> out(frames(4.0 * static_cast<double>(progression.size())));
  double at = 0.0;
  for (const auto& chord : progression) {
    // Held for the full four seconds even under broken chords, an octave below the number written:
    // 48 sounds as 36.
    add_note(out, chord[0] - 12, at, 4.0, attack, 0.6f);  // the bass
    for (int k = 1; k < 4; ++k) {
      if (arpeggio) {
        // The three upper notes start 0.25 s apart and repeat every second. The last starts at 3.5
        // s and ends at 3.95 s, inside its own chord.
        for (int beat = 0; beat < 4; ++beat) add_note(out, chord[k], at + 0.25 * (k - 1) + beat, 0.45, 0.02, 0.5f);
      } else {
        add_note(out, chord[k], at, 4.0, attack, 0.4f);
      }
    }
    at += 4.0;
  }
  normalize(out, peak);
  return out;
}

// Day: C major, I V vi IV, held.
std::vector<float> soundtrack_day() {
  return chords({{48, 60, 64, 67}, {55, 59, 62, 67}, {57, 60, 64, 69}, {53, 60, 65, 69}}, 0.3, false, 0.5f);
}
// The second day track: F major, played as broken chords.
std::vector<float> soundtrack_day_2() {
  return chords({{53, 65, 69, 72}, {58, 65, 70, 74}, {48, 64, 67, 72}, {53, 65, 69, 72}}, 0.02, true, 0.45f);
}
// Night: A minor, low and slow.
std::vector<float> soundtrack_night() {
  return chords({{45, 57, 60, 64}, {41, 57, 60, 65}, {48, 55, 60, 64}, {40, 56, 59, 64}}, 1.2, false, 0.35f);
}

// ---- barks, job sounds, chat ---------------------------------------------------

// A short voiced syllable: a buzz of harmonics gliding from f0 to f1.
std::vector<float> syllable(double seconds, double f0, double f1, double attack) {
  std::vector<float> out(frames(seconds));
  double phase = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = time_of(i);
    const double u = t / seconds;
    phase += TAU * (f0 + (f1 - f0) * u) / RATE;
    double s = 0.0;
    // Weights that lift the second and third harmonics: an open vowel.
    constexpr double weights[] = {0.6, 1.0, 0.8, 0.4, 0.25, 0.15, 0.1, 0.05};
    // The loop count must match the number of weights; weight k scales harmonic k + 1.
    for (int k = 0; k < 8; ++k) s += weights[k] * std::sin(phase * (k + 1));
    // The falling power brings the voice to almost nothing by the last sample, so the bark needs
    // no separate fade.
    out[i] = static_cast<float>(s * std::min(1.0, t / attack) * std::pow(1.0 - u, 1.5));
  }
  normalize(out, 0.7f);
  return out;
}

std::vector<float> select1() { return syllable(0.3, 180.0, 260.0, 0.03); }
std::vector<float> select2() { return syllable(0.28, 210.0, 300.0, 0.03); }
// These glide down with an 8 ms onset, where the two above glide up with a softer 30 ms one.
std::vector<float> moving1() { return syllable(0.35, 260.0, 170.0, 0.008); }
std::vector<float> moving2() { return syllable(0.32, 240.0, 150.0, 0.008); }

std::vector<float> chop(double thump_hz, std::uint64_t seed, double noise_hz) {
  std::vector<float> out = noise_burst(0.3, seed, 200.0, noise_hz, 0.001, 0.025);
  // The same length as the burst, as the loop below indexes both. The second partial, at 2.3 times
  // the first (253 Hz over 110), is no whole multiple, which sounds like a knock and not a note.
  const std::vector<float> thump = strike(0.3, {{thump_hz, 0.06}, {thump_hz * 2.3, 0.03}});
  for (std::size_t i = 0; i < out.size(); ++i) out[i] += 0.8f * thump[i];
  normalize(out, 0.8f);
  return out;
}

std::vector<float> chop1() { return chop(110.0, 51, 4000.0); }
std::vector<float> chop2() { return chop(92.0, 52, 2500.0); }

std::vector<float> mine_stone() {
  std::vector<float> out = strike(0.5, {{1210.0, 0.12}, {2760.0, 0.08}, {4130.0, 0.05}, {615.0, 0.15}});
  // A 30 ms click of high noise on top of the ringing partials: the blow itself.
  add_at(out, noise_burst(0.03, 61, 2000.0, 0.0, 0.0005, 0.005), 0.0, 1.5f);
  normalize(out, 0.75f);
  return out;
}

std::vector<float> dig_clay() {
  std::vector<float> out = noise_burst(0.45, 71, 150.0, 1500.0, 0.05, 0.12);
  // Brought to full level first, so the 0.6 for the thud is a share of a known peak and not of
  // whatever the filters left.
  normalize(out, 1.0f);
  const std::vector<float> thud = strike(0.45, {{70.0, 0.08}});
  for (std::size_t i = 0; i < out.size(); ++i) out[i] += 0.6f * thud[i];
  normalize(out, 0.75f);
  return out;
}

std::vector<float> chat_chime() {
  std::vector<float> out(frames(0.5));
  add_at(out, strike(0.38, {{880.0, 0.15}, {1760.0, 0.06}}), 0.0);
  // Starts while the first strike still rings and ends exactly at 0.5 s, its slower partial still
  // at about 8 percent; the fade below takes that to zero.
  add_at(out, strike(0.38, {{1320.0, 0.15}, {2640.0, 0.06}}), 0.12);
  // Out to silence at the end.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] *= static_cast<float>(std::min(1.0, (0.5 - time_of(i)) / 0.05));
  normalize(out, 0.6f);
  return out;
}

// The format is chosen by the second field, not read from the path, so the extension must be kept
// in step by hand. The flag is true for the entries built to loop and false for the one-shots;
// `write` does not use it.
constexpr Sound SOUNDS[] = {
    {"sounds/animals/birds.ogg", Format::Ogg, true, birds},
    {"sounds/animals/birds_2.ogg", Format::Ogg, true, birds_2},
    {"sounds/animals/cicadas.ogg", Format::Ogg, true, cicadas},
    {"sounds/animals/seagulls.ogg", Format::Ogg, true, seagulls},
    {"sounds/weather/wind_trees.ogg", Format::Ogg, true, wind_trees},
    {"sounds/weather/light_rain.ogg", Format::Ogg, true, light_rain},
    {"sounds/weather/heavy_rain.ogg", Format::Ogg, true, heavy_rain},
    {"sounds/weather/thunderstorm.ogg", Format::Ogg, true, thunderstorm},
    {"sounds/sea/sea_shore.flac", Format::Flac, true, sea_shore},
    {"sounds/rivers/normal_river.ogg", Format::Ogg, true, normal_river},
    {"sounds/rivers/big_river.ogg", Format::Ogg, true, big_river},
    {"music/soundtrack_day.ogg", Format::Ogg, true, soundtrack_day},
    {"music/soundtrack_day_2.ogg", Format::Ogg, true, soundtrack_day_2},
    {"music/soundtrack_night.ogg", Format::Ogg, true, soundtrack_night},
    {"sounds/human/select1.wav", Format::Wav, false, select1},
    {"sounds/human/select2.wav", Format::Wav, false, select2},
    {"sounds/human/moving1.wav", Format::Wav, false, moving1},
    {"sounds/human/moving2.wav", Format::Wav, false, moving2},
    {"jobs/chop_wood/chop1.wav", Format::Wav, false, chop1},
    {"jobs/chop_wood/chop2.wav", Format::Wav, false, chop2},
    {"jobs/mine_stone_1.wav", Format::Wav, false, mine_stone},
    {"jobs/dig_clay_1.wav", Format::Wav, false, dig_clay},
    {"sounds/ui/chat.mp3", Format::Mp3, false, chat_chime},
};

// libsndfile writes through these into memory.
struct Sink {
  // The whole file so far; its size is the furthest byte written, wherever `pos` stands.
  std::vector<std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t sink_length(void* u) { return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes.size()); }
// Encoders may come back to fill in a header once the lengths are known, so the position must move
// freely. It stops at zero going back, but may pass the end.
sf_count_t sink_seek(sf_count_t offset, int whence, void* u) {
  auto* s = static_cast<Sink*>(u);
  sf_count_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? static_cast<sf_count_t>(s->bytes.size()) : 0;
  s->pos = std::max<sf_count_t>(0, base + offset);
  return s->pos;
}
sf_count_t sink_read(void* ptr, sf_count_t count, void* u) {
  auto* s = static_cast<Sink*>(u);
  // With the position past the end the remainder is negative, and the clamp turns that into a read
  // of 0 bytes.
  const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(s->bytes.size()) - s->pos, 0, count);
  if (n > 0) std::memcpy(ptr, s->bytes.data() + s->pos, static_cast<std::size_t>(n));
  s->pos += n;
  return n;
}
sf_count_t sink_write(const void* ptr, sf_count_t count, void* u) {
  auto* s = static_cast<Sink*>(u);
  const auto end = static_cast<std::size_t>(s->pos + count);
  // Grows only when needed, so rewriting a header keeps what follows: 4 bytes at position 4 of a
  // 100-byte file change bytes 4 to 7 and leave the size at 100. A gap left by a seek past the end
  // is filled with zeros.
  if (end > s->bytes.size()) s->bytes.resize(end);
  std::memcpy(s->bytes.data() + s->pos, ptr, static_cast<std::size_t>(count));
  s->pos += count;
  return count;
}
sf_count_t sink_tell(void* u) { return static_cast<Sink*>(u)->pos; }

int sf_format_of(Format f) {
  switch (f) {
    case Format::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case Format::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Format::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case Format::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  // Reached only by a value outside the enum. Zero is no valid libsndfile format, so opening fails
  // and `encode` reports it.
  return 0;
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const Sound> all() { return SOUNDS; }

kelvo::Result<std::vector<std::uint8_t>> encode(std::span<const float> samples, Format format) {
  Sink sink;
  SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
  SF_INFO info{};
  info.samplerate = RATE;
  // With one channel a frame is a single sample, so the frame counts below equal the sample
  // counts.
  info.channels = 1;
  info.format = sf_format_of(format);
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
  // There is no handle to ask after a failed open; a null one makes libsndfile give the error of
  // that open.
  if (!f) return kelvo::failf("libsndfile cannot write this format: {}", sf_strerror(nullptr));
  if (format == Format::Ogg) {
    double quality = 0.6;
    // On a scale from 0 to 1, and set before the first samples are written, when the encoder is
    // set up.
    sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  // Samples beyond ±1 are held at the limit when turned into integers instead of wrapping round to
  // the opposite sign.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t written = sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Copied before the close, which frees the handle the message is read from.
  const std::string error = sf_strerror(f);
  // Closing flushes the encoder's last data and completes the header through the callbacks, so
  // `sink.bytes` is a whole file only after this, and `sink` must live until then.
  sf_close(f);
  if (written != static_cast<sf_count_t>(samples.size())) return kelvo::failf("writing the samples: {}", error);
  // A member of a local is not moved by a plain return, so the move is spelled out to spare
  // copying the file.
  return std::move(sink.bytes);
}

kelvo::Result<void> write(const std::filesystem::path& assets) {
  for (const Sound& s : all()) {
    // The temporary vector of samples lives until the end of this statement, so the span `encode`
    // takes of it stays valid throughout the call.
    auto bytes = encode(s.make(), s.format);
    // The path is added here because `encode` does not know which sound it was given. Files
    // written before a failure are not removed here.
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(std::string(s.path)));
    if (auto done = write_asset(assets, s.path, *bytes); !done) return done;
  }
  return {};
}

}  // namespace standins::sounds
