#pragma once

#include "features/feature.h"

namespace classification {

// How the cepstrum moves through the event, where MMFCC sees only its
// average: per STFT frame t the power spectrum |X_t[k]|^2 goes through
// MMFCC's filter bank, e_t[i] = log10(bank energy + kPowerFloor), and its
// DCT-II (2 sum_i e_t[i] cos(pi n (i + 1/2) / N), as MMFCC's transform) is
// taken at MMFCC's configured indices (E of them). With L_t = 10 log10 of
// the frame's power plus kPowerFloor (bin 0 left out, as in MSpectralShape):
//
//   0 ... E-1      mean over frames of each coefficient
//   E ... 2E-1     its standard deviation (over T frames)
//   2E ... 3E-1    standard deviation of its frame-to-frame difference (0 for one frame)
//   3E ... 3E+3    envelope: mean L_t over each quarter of the frames minus max_t L_t, dB
//                  (a quarter without a frame of its own takes the frame it starts in)
//   3E+4           position of the loudest frame, t / T (0 for the first)
//   3E+5           standard deviation of L_t, dB
//
// All but the index 1 coefficient's mean, if configured, are independent of
// the level as long as the floor does not count. Every buffer is made in
// init; an event allocates nothing.
class MFrameStats : public MFeature {
 public:
  static constexpr double kPowerFloor = 1e-10;
  static constexpr int kQuarters = 4;

  MFrameStats() : MFeature("MSTFT") {}
  ~MFrameStats() override { reset(); }
  void processData() override;
  void init(const FeatureSettings& settings, MFeatureExtractor* extractor) override;
  void resetData() override;
  void reset() override;

  // Outputs for E coefficients.
  static int outputs(int coefficients) { return 3 * coefficients + kQuarters + 2; }

 private:
  class MMFCC* mfcc = nullptr;
  int bins = 0;
  int numFrames = 0;
  int numFilters = 0;
  int numCoefs = 0;
  double* cosines = nullptr;  // numCoefs x numFilters
  double* logBank = nullptr;  // numFilters
  double* coefs = nullptr;    // numFrames x numCoefs
  double* levels = nullptr;   // numFrames, dB
};

}  // namespace classification
