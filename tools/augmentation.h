// Augmentation: altered copies of a recording as a microphone in a room
// would hear it, so that a model does not learn the clean studio copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace classification {

// Background noise: generated white, pink (-3 dB per octave) or brown
// (-6 dB per octave, high-passed near 20 Hz so it does not drift) at an RMS,
// or a recording of the user's room from an offset on (looped), times a
// gain. With floor, the extractor's faint fixed white floor stays under it; a
// room copy has none, since live input never has one.
struct Background {
  enum Kind { White, Pink, Brown, Recorded } kind;
  double rms;  // generated kinds; for Recorded the recording's RMS times the gain
  uint64_t seed;
  bool floor = true;
  const std::vector<float>* recording = nullptr;  // Recorded: not owned
  size_t offset = 0;
  double gain = 1.0;
};
std::vector<float> backgroundNoise(const Background& b, size_t count, int fs);

struct Augmented {
  std::vector<float> samples;
  Background background;
};

// Altered copy number k of a recording (the earlier scheme, kept for
// comparison): its peak at a level between -36 and -6 dBFS, a small time
// shift, and the background (kind k % 3) at a signal-to-noise ratio between
// 0 and 40 dB (recording's RMS over the noise's), over the white floor.
Augmented augment(const std::vector<float>& samples, int k, int nBlock, uint64_t seed);

// Levels of the room copies, dBFS: the background's RMS and the event's peak
// are drawn independently, as in a room the sound's loudness does not follow
// the hum's.
constexpr double kRoomBackgroundDb[2] = {-75.0, -45.0};
constexpr double kRoomPeakDb[2] = {-30.0, -3.0};
constexpr double kQuietRoomDb[2] = {-80.0, -65.0};
// The held-out noisy test copy: a busy room.
constexpr double kNoisyBackgroundDb[2] = {-55.0, -40.0};
constexpr double kNoisyPeakDb[2] = {-25.0, -6.0};

// A recorded room is used at its own level, give or take this much (dB).
constexpr double kRecordedRoomDb = 6.0;

// Room copy number k: pink or brown background at an absolute level and no
// white floor. Copy 0 keeps the recording's own level in a quiet room; the
// others draw the peak level and the background level and shift by up to a
// block. With recordings of the user's room (rooms; an empty one is
// silence), every odd copy sits in one of them instead, at an excerpt and a
// level drawn around its own: the hum, the fan and the street of the room
// the model will listen in.
Augmented roomCopy(const std::vector<float>& samples, int k, int nBlock, uint64_t seed,
                   const std::vector<std::vector<float>>& rooms = {});

// A room copy drawn as copies 1.. are but from a seed of its own, for
// testing only (never trained on).
Augmented roomTestCopy(const std::vector<float>& samples, int nBlock, uint64_t seed);

// The recording in a busy room, for testing only (never trained on).
Augmented noisyTestCopy(const std::vector<float>& samples, uint64_t seed);

}  // namespace classification
