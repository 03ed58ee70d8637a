#pragma once

#include "features/feature.h"

namespace classification {

// Twelve statistics of the spectral shape of the whole event, from the STFT
// magnitudes |X_t[k]| (frames t, bins k = 0 ... K, K = NFFT/2, bin frequency
// f_k = k Fs / NFFT). Bin 0 is left out everywhere: it carries the
// microphone's offset rather than the sound, and has no logarithm of its
// frequency. With P_t[k] = |X_t[k]|^2, S[k] = sum_t P_t[k] the summed power
// spectrum and p[k] = S[k] / sum_j S[j] its shares (all 0 for a silent event):
//
//   0  flatness mean   mean over frames of exp(mean_k ln(P_t[k] + e)) / (mean_k P_t[k] + e)
//   1  flatness min    the smallest of those per-frame values
//   2  bandwidth, Hz   sqrt(sum_k p[k] (f_k - centroid)^2)
//   3  slope, dB/decade least-squares slope of 10 log10(p[k] + r) over log10(f_k)
//   4  peak, Hz        f_k of the largest P_t[k] in the loudest frame (largest sum_k P_t[k]; the
//                      first of equals, for frames and bins alike)
//   5  tonality, dB    10 log10((max_k P_t[k] + e) / (mean_k P_t[k] + e)) in that frame
//   6-9 band shares    log10(sum of p[k] over the band + r), bands [0, 500), [500, 2000),
//                      [2000, 8000) and [8000, Fs/2] Hz
//   10 centroid, Hz    sum_k f_k p[k]
//   11 roll-off, Hz    the lowest f_k at which the running sum of p reaches 0.85
//
// Sums and means over k run over 1 ... K. All in double precision, stored as
// floats. Floors keep every entry finite: e = kPowerFloor (absolute, in the
// units of P, far below the quantisation noise of 16-bit audio) and
// r = kShareFloor (relative to unit total). A silent event gives flatness 1,
// bandwidth, peak, centroid and roll-off 0 Hz, slope 0, tonality 0 dB and
// shares -10. White noise has a per-frame flatness of about
// exp(-0.5772) = 0.56 (each bin's power scatters exponentially), a pure tone
// near 0.
class MSpectralShape : public MFeature {
 public:
  static constexpr int kOutputs = 12;
  static constexpr int kBands = 4;
  static constexpr double kPowerFloor = 1e-12;
  static constexpr double kShareFloor = 1e-10;
  static constexpr double kRollOff = 0.85;
  // Upper band edges in Hz; the last band runs to Fs/2.
  static constexpr double kBandEdges[kBands - 1] = {500.0, 2000.0, 8000.0};

  MSpectralShape() : MFeature("MSTFT") {}
  ~MSpectralShape() override { reset(); }
  void processData() override;
  void init(const FeatureSettings& settings, MFeatureExtractor* extractor) override;
  void resetData() override;
  void reset() override;

 private:
  double frequency(int k) const { return static_cast<double>(k) * fs / nfft; }

  int nfft = 0;
  int fs = 0;
  int numFrames = 0;
  double* summed = nullptr;     // S[k], K + 1 entries
  double* logFreqDev = nullptr; // log10(f_k) minus its mean over k = 1 ... K
  double logFreqSpread = 0.0;   // sum of the squared deviations
  int* band = nullptr;          // band of each bin
};

}  // namespace classification
