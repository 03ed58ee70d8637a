/*
 * Makes altered copies of a recording and describes the background noise to lay under each. Every
 * copy function seeds its own 64-bit Mersenne Twister from the seed and the copy number, so the
 * same seed and k reproduce the same copy. It scales the samples to a drawn peak level and delays
 * them by a drawn number of leading zeros. It returns them with a Background description rather
 * than with noise mixed in. backgroundNoise later turns that description into samples, either
 * looping a borrowed room recording or generating white, pink or brown noise scaled to the
 * requested RMS.
 */
#include "tools/augmentation.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace classification {

std::vector<float> backgroundNoise(const Background& b, size_t count, int fs) {
  if (b.kind == Background::Recorded) {
    std::vector<float> out(count, 0.0f);
    // A missing or empty recording yields silence of the requested length instead of indexing an
    // empty vector.
    if (!b.recording || b.recording->empty()) return out;
    const std::vector<float>& r = *b.recording;
    // The index wraps with the offset, so the recording loops: with 100 samples and offset 95,
    // out[5] reads r[0].
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(r[(b.offset + i) % r.size()] * b.gain);
    return out;
  }
  // Generated kinds draw from a generator seeded with b.seed, so the same Background reproduces
  // the same noise.
  std::mt19937_64 rng(b.seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> y(count);
  // Pink: Paul Kellett's economy filter; brown: a leaky integrator whose
  // leak sets a high-pass near 20 Hz.
  double p0 = 0, p1 = 0, p2 = 0, brown = 0;
  // Per-sample leak of the brown integrator: at fs 48000 it is 1 - 2π·20/48000 ≈ 0.99738, so old
  // values decay. fs must exceed about 126 for the leak to stay positive.
  const double leak = 1.0 - 2 * 3.141592653589793 * 20.0 / fs;
  for (size_t i = 0; i < count; ++i) {
    const double w = white(rng);
    switch (b.kind) {
      case Background::White:
      case Background::Recorded:  // handled above
        y[i] = w;
        break;
      case Background::Pink:
        p0 = 0.99765 * p0 + w * 0.0990460;
        p1 = 0.96300 * p1 + w * 0.2965164;
        p2 = 0.57000 * p2 + w * 1.0526913;
        y[i] = p0 + p1 + p2 + w * 0.1848;
        break;
      case Background::Brown:
        brown = leak * brown + w;
        y[i] = brown;
        break;
    }
  }
  // The noise is scaled after generation so its RMS equals b.rms whatever the filter's gain: a sum
  // of squares of 400 over 100 samples is RMS 2, so b.rms 0.01 gives scale 0.005.
  double sq = 0;
  for (double v : y) sq += v * v;
  // A zero count or an all-zero signal gives scale 0, and so silence, without dividing by zero.
  const double scale = count && sq > 0 ? b.rms / std::sqrt(sq / count) : 0.0;
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(y[i] * scale);
  return out;
}

Augmented augment(const std::vector<float>& samples, int k, int nBlock, uint64_t seed) {
  // Mixing k into the seed gives each copy number a different stream from the same seed.
  std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(k));
  std::uniform_real_distribution<double> peakDb(-36.0, -6.0), snrDb(0.0, 40.0);
  double peak = 0, sq = 0;
  for (float v : samples) {
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
    sq += static_cast<double>(v) * v;
  }
  // Gain that puts the peak at the drawn level: peak 0.5 and a draw of -12 dB give 10^-0.6 / 0.5 ≈
  // 0.502. Silent input keeps gain 1.
  const double gain = peak > 0 ? std::pow(10.0, peakDb(rng) / 20.0) / peak : 1.0;
  // RMS of the scaled signal, from the unscaled sum of squares times the gain.
  const double rms = samples.empty() ? 0.0 : gain * std::sqrt(sq / samples.size());
  // The noise RMS sits the drawn SNR below the signal's RMS: 20 dB gives one tenth of it.
  const double noiseRms = rms * std::pow(10.0, -snrDb(rng) / 20.0);
  // The shift runs from 0 to nBlock - 1 samples; an nBlock of 1 or less gives shift 0.
  std::uniform_int_distribution<int> shiftDist(0, std::max(0, nBlock - 1));
  const int shift = shiftDist(rng);
  static const Background::Kind kinds[] = {Background::White, Background::Pink, Background::Brown};
  // The copy is longer by the shift, with the leading samples zero. The background's seed is the
  // next draw from the same generator, so it too follows from seed and k.
  Augmented out{std::vector<float>(samples.size() + static_cast<size_t>(shift), 0.0f),
                {kinds[k % 3], noiseRms, rng()}};
  for (size_t i = 0; i < samples.size(); ++i)
    out.samples[i + static_cast<size_t>(shift)] = static_cast<float>(samples[i] * gain);
  return out;
}

namespace {

double peakOf(const std::vector<float>& samples) {
  double peak = 0;
  for (float v : samples) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  return peak;
}

// A level drawn uniformly in dB between lo and hi; it advances the caller's generator.
double decibels(double lo, double hi, std::mt19937_64& rng) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

Augmented placed(const std::vector<float>& samples, double peakDb, double backgroundDb, Background::Kind kind,
                 int shift, std::mt19937_64& rng) {
  const double peak = peakOf(samples);
  // Gain that puts the peak at peakDb dBFS; silence keeps gain 1.
  const double gain = peak > 0 ? std::pow(10.0, peakDb / 20.0) / peak : 1.0;
  Augmented out{std::vector<float>(samples.size() + static_cast<size_t>(shift), 0.0f),
                {kind, std::pow(10.0, backgroundDb / 20.0), rng(), false}};
  for (size_t i = 0; i < samples.size(); ++i)
    out.samples[i + static_cast<size_t>(shift)] = static_cast<float>(samples[i] * gain);
  return out;
}

Background::Kind pinkOrBrown(std::mt19937_64& rng) {
  // Even odds of pink or brown. It takes one draw, which changes every later draw from rng.
  return std::uniform_int_distribution<int>(0, 1)(rng) ? Background::Brown : Background::Pink;
}

// Peak and background levels drawn over the room's ranges, shifted by up
// to a block.
Augmented inARoom(const std::vector<float>& samples, Background::Kind kind, int nBlock, std::mt19937_64& rng) {
  // Peak, background level and shift are drawn in this order, and placed then draws the background
  // seed. The order fixes which numbers each one gets from the stream.
  const double peakDb = decibels(kRoomPeakDb[0], kRoomPeakDb[1], rng);
  const double backgroundDb = decibels(kRoomBackgroundDb[0], kRoomBackgroundDb[1], rng);
  const int shift = std::uniform_int_distribution<int>(0, std::max(0, nBlock - 1))(rng);
  return placed(samples, peakDb, backgroundDb, kind, shift, rng);
}

}  // namespace

Augmented roomCopy(const std::vector<float>& samples, int k, int nBlock, uint64_t seed,
                   const std::vector<std::vector<float>>& rooms) {
  // Seeded from seed and k, so each copy number has a stream of its own.
  std::mt19937_64 rng(seed * 104729 + static_cast<uint64_t>(k) + 1);
  // The kind is drawn before the branch, so it is drawn whether or not a recorded room is used.
  const Background::Kind kind = pinkOrBrown(rng);
  // Odd copies take a recorded background when rooms are given; even copies, and every copy
  // without rooms, take generated noise.
  if (k % 2 && !rooms.empty()) {
    // Drawn from a generator of its own, so that the generated copies stay
    // as they are without recordings of the room.
    std::mt19937_64 own(seed * 86028121 + static_cast<uint64_t>(k));
    // One room is picked uniformly. Its address is stored in the copy, so rooms must outlive the
    // copy's use in backgroundNoise.
    const std::vector<float>& room = rooms[std::uniform_int_distribution<size_t>(0, rooms.size() - 1)(own)];
    const double peakDb = decibels(kRoomPeakDb[0], kRoomPeakDb[1], own);
    const int shift = std::uniform_int_distribution<int>(0, std::max(0, nBlock - 1))(own);
    // The -200 dB level is overwritten below by the recording's own RMS.
    Augmented out = placed(samples, peakDb, -200.0, Background::Recorded, shift, own);
    out.background.recording = &room;
    // A random start within the room recording; backgroundNoise loops from there.
    out.background.offset = room.empty() ? 0 : std::uniform_int_distribution<size_t>(0, room.size() - 1)(own);
    // Gain within ±kRecordedRoomDb dB of unity: ±6 dB gives about 0.50 to 2.0.
    out.background.gain = std::pow(10.0, decibels(-kRecordedRoomDb, kRecordedRoomDb, own) / 20.0);
    double sq = 0;
    for (float v : room) sq += static_cast<double>(v) * v;
    // rms records the looped recording's level after the gain; backgroundNoise does not read it
    // for Recorded.
    out.background.rms = room.empty() ? 0.0 : out.background.gain * std::sqrt(sq / static_cast<double>(room.size()));
    return out;
  }
  // Copy 0 keeps its own peak: peak 0.25 gives ownDb ≈ -12.04, so placed's gain comes out 1.
  // Silence takes -20 dB, which placed ignores, since a zero peak keeps gain 1. There is no shift.
  if (k == 0) {
    const double own = peakOf(samples);
    const double ownDb = own > 0 ? 20 * std::log10(own) : -20.0;
    return placed(samples, ownDb, decibels(kQuietRoomDb[0], kQuietRoomDb[1], rng), kind, 0, rng);
  }
  return inARoom(samples, kind, nBlock, rng);
}

Augmented roomTestCopy(const std::vector<float>& samples, int nBlock, uint64_t seed) {
  // Seeded by a formula of its own rather than roomCopy's, and drawn like roomCopy's copies 1
  // onward.
  std::mt19937_64 rng(seed * 32452843 + 5);
  const Background::Kind kind = pinkOrBrown(rng);
  return inARoom(samples, kind, nBlock, rng);
}

Augmented noisyTestCopy(const std::vector<float>& samples, uint64_t seed) {
  // No shift here, and both levels are drawn from the busy-room ranges.
  std::mt19937_64 rng(seed * 15485863 + 17);
  const Background::Kind kind = pinkOrBrown(rng);
  const double peakDb = decibels(kNoisyPeakDb[0], kNoisyPeakDb[1], rng);
  const double backgroundDb = decibels(kNoisyBackgroundDb[0], kNoisyBackgroundDb[1], rng);
  return placed(samples, peakDb, backgroundDb, kind, 0, rng);
}

}  // namespace classification
