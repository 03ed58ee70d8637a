// glibc's rand(): the additive feedback generator of random_r (degree 31,
// separation 3, seeded by a Park-Miller sequence, 310 outputs discarded).
// LIBLINEAR and libsvm shuffle with rand(), and Windows' own rand() is
// another generator: with this one the Windows trainer writes the model
// the Linux trainer writes from the same recordings.
#pragma once

#include <cstdint>

namespace classification {

class GlibcRandom {
 public:
  explicit GlibcRandom(unsigned seed = 1) { seed_(seed); }

  void seed_(unsigned seed) {
    if (seed == 0) seed = 1;
    state[0] = static_cast<int32_t>(seed);
    int64_t word = state[0];  // a seed above 2^31 - 1 starts negative
    for (int i = 1; i < kDegree; ++i) {
      const int64_t hi = word / 127773, lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      state[i] = static_cast<int32_t>(word);
    }
    front = kSeparation;
    rear = 0;
    for (int i = 0; i < 10 * kDegree; ++i) next();
  }

  // 0 ... 2^31 - 1.
  int next() {
    const uint32_t value = static_cast<uint32_t>(state[front]) + static_cast<uint32_t>(state[rear]);
    state[front] = static_cast<int32_t>(value);
    if (++front == kDegree) front = 0;
    if (++rear == kDegree) rear = 0;
    return static_cast<int>(value >> 1);
  }

 private:
  static constexpr int kDegree = 31, kSeparation = 3;
  int32_t state[kDegree] = {};
  int front = kSeparation, rear = 0;
};

}  // namespace classification
