// Generated recordings for the tests of the tools, written as the tools read
// them.
#pragma once

#include "tests/support/testconfig.h"
#include "files/audiofile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace sctest {

// Quiet noise with bursts at the given times: noise bursts, or 800 Hz tones
// where tonal[i] is set.
inline std::vector<float> burstSignal(double seconds, int fs, const std::vector<double>& times,
                                      const std::vector<bool>& tonal = {}, double length = 0.08,
                                      double decay = 30.0) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(seconds * fs));
  for (float& v : x) v = 0.001f * u(rng);
  for (size_t i = 0; i < times.size(); ++i) {
    const size_t start = static_cast<size_t>(times[i] * fs);
    for (size_t n = 0; n < static_cast<size_t>(length * fs) && start + n < x.size(); ++n) {
      const double env = 0.5 * std::exp(-decay * n / fs);
      const double s = (i < tonal.size() && tonal[i]) ? std::sin(2 * M_PI * 800 * n / fs) : u(rng);
      x[start + n] += static_cast<float>(env * s);
    }
  }
  return x;
}

// A mono WAV file in dir through the tools' own writer; its path.
inline std::string writeWav(const TempDir& dir, const std::string& name, const std::vector<float>& x, int fs) {
  std::string error;
  const std::string path = dir.path() + "/" + name;
  EXPECT_TRUE(classification::writeWavFile(path, x.data(), static_cast<long>(x.size()), fs, error)) << error;
  return path;
}

// Interleaved frames written by libsndfile in the given format; its path.
inline std::string writeSound(const TempDir& dir, const std::string& name, const std::vector<float>& data,
                              int channels, int fs, int format) {
  SF_INFO info{};
  info.samplerate = fs;
  info.channels = channels;
  info.format = format;
  const std::string path = dir.path() + "/" + name;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_TRUE(f) << sf_strerror(nullptr);
  if (!f) return path;
  EXPECT_EQ(sf_writef_float(f, data.data(), static_cast<sf_count_t>(data.size() / channels)),
            static_cast<sf_count_t>(data.size() / channels));
  sf_close(f);
  return path;
}

}  // namespace sctest
