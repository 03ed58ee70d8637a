/*
 * Summarises how cepstral coefficients and frame levels change across the STFT frames of one
 * event. init makes sure MSTFT and MMFCC exist, takes sizes and the filter bank from them,
 * precomputes the DCT cosine table and allocates every buffer. processData reads MSTFT's
 * magnitudes, fills levels and coefs frame by frame and reduces them into features. It rewrites
 * every output, so resetData only marks the feature stale.
 */
#include "features/frame_stats.h"

#include "features/mfcc.h"
#include "features/stft.h"

#include <cmath>

namespace classification {

void MFrameStats::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  extractor->initFeature("MSTFT");
  extractor->initFeature("MMFCC");
  auto* stft = static_cast<MSTFT*>(extractor->getBase("MSTFT"));
  mfcc = static_cast<MMFCC*>(extractor->getBase("MMFCC"));
  // Stride of one frame in MSTFT's output: the NFFT/2 + 1 non-redundant bins of a real FFT, e.g.
  // 257 for NFFT 512.
  bins = stft->getNFFT() / 2 + 1;
  numFrames = stft->getNumFrames();
  // At least one frame is required because processData divides by the frame count.
  if (numFrames < 1)
    settings.fail("FeatureExtractor/MSTFT/NFFT", "gives no STFT frame per event; the feature MFrameStats needs one");
  numFilters = mfcc->getNumFilters();
  const std::vector<int>& indices = settings.mfcc.indices;
  // E is MMFCC's output count, so only the first E entries of indices are read below.
  numCoefs = mfcc->getNumFeatSequence();  // MMFCC checked the indices against the bank
  numFeatSequence = outputs(numCoefs);
  features = new float[static_cast<size_t>(numFeatSequence)]();
  cosines = new double[static_cast<size_t>(numCoefs) * static_cast<size_t>(numFilters)];
  logBank = new double[static_cast<size_t>(numFilters)];
  coefs = new double[static_cast<size_t>(numFrames) * static_cast<size_t>(numCoefs)];
  levels = new double[static_cast<size_t>(numFrames)];
  for (int c = 0; c < numCoefs; ++c) {
    // Indices are 1-based. Index 1 gives n = 0, a row of 2.0 that just doubles the summed log
    // energies, which is why that coefficient's mean follows the level.
    const int n = indices[static_cast<size_t>(c)] - 1;
    // The factor 2 and the (i + 0.5) phase follow FFTW's unnormalised REDFT10, the transform MMFCC
    // uses for the coefficient of the same index.
    for (int i = 0; i < numFilters; ++i)
      cosines[static_cast<size_t>(c) * numFilters + i] = 2.0 * std::cos(M_PI * n * (i + 0.5) / numFilters);
  }
  initialized = true;
}

void MFrameStats::processData() {
  const float* magnitudes = extractor->getBase(baseName)->getFeatures();
  const std::vector<MMFCC::melFilter*>& filters = mfcc->getFilters();
  // Starting at -HUGE_VAL lets the first frame win; the strict > below keeps the earliest of equal
  // levels.
  double loudest = -HUGE_VAL;
  int loudestFrame = 0;
  for (int t = 0; t < numFrames; ++t) {
    const float* frame = magnitudes + static_cast<size_t>(t) * bins;
    double power = 0.0;
    for (int k = 1; k < bins; ++k) power += static_cast<double>(frame[k]) * frame[k];
    // The floor keeps a silent frame finite: zero power gives 10 log10(1e-10) = -100 dB.
    levels[t] = 10.0 * std::log10(power + kPowerFloor);
    if (levels[t] > loudest) {
      loudest = levels[t];
      loudestFrame = t;
    }
    for (int i = 0; i < numFilters; ++i) {
      const MMFCC::melFilter* f = filters[static_cast<size_t>(i)];
      double e = 0.0;
      // Weights are stored from startBin on. A filter with endBin < startBin runs no iteration, so
      // its log energy is log10(kPowerFloor) = -10.
      for (int k = f->startBin; k <= f->endBin; ++k) {
        const double m = frame[k];
        e += m * m * f->weights[k - f->startBin];
      }
      logBank[i] = std::log10(e + kPowerFloor);
    }
    double* out = coefs + static_cast<size_t>(t) * numCoefs;
    for (int c = 0; c < numCoefs; ++c) {
      const double* cs = cosines + static_cast<size_t>(c) * numFilters;
      double sum = 0.0;
      for (int i = 0; i < numFilters; ++i) sum += logBank[i] * cs[i];
      out[c] = sum;
    }
  }

  const double T = numFrames;
  for (int c = 0; c < numCoefs; ++c) {
    double mean = 0.0, deltaMean = 0.0;
    for (int t = 0; t < numFrames; ++t) mean += coefs[static_cast<size_t>(t) * numCoefs + c];
    mean /= T;
    // The differences telescope, so deltaMean is (last - first) / (T - 1): coefficients 1, 3, 4
    // give differences 2, 1 and a mean of 1.5. With one frame it stays 0.
    for (int t = 1; t < numFrames; ++t)
      deltaMean += coefs[static_cast<size_t>(t) * numCoefs + c] - coefs[static_cast<size_t>(t - 1) * numCoefs + c];
    if (numFrames > 1) deltaMean /= T - 1;
    double var = 0.0, deltaVar = 0.0;
    for (int t = 0; t < numFrames; ++t) {
      const double d = coefs[static_cast<size_t>(t) * numCoefs + c] - mean;
      var += d * d;
    }
    for (int t = 1; t < numFrames; ++t) {
      const double d =
          coefs[static_cast<size_t>(t) * numCoefs + c] - coefs[static_cast<size_t>(t - 1) * numCoefs + c] - deltaMean;
      deltaVar += d * d;
    }
    features[c] = static_cast<float>(mean);
    features[numCoefs + c] = static_cast<float>(std::sqrt(var / T));
    // Divided by T - 1, the number of differences; a single frame has none and gives 0.
    features[2 * numCoefs + c] = static_cast<float>(numFrames > 1 ? std::sqrt(deltaVar / (T - 1)) : 0.0);
  }

  double levelMean = 0.0;
  for (int t = 0; t < numFrames; ++t) levelMean += levels[t];
  levelMean /= T;
  double levelVar = 0.0;
  for (int t = 0; t < numFrames; ++t) levelVar += (levels[t] - levelMean) * (levels[t] - levelMean);
  float* envelope = features + 3 * numCoefs;
  for (int q = 0; q < kQuarters; ++q) {
    // Integer division splits the frames, and from + 1 keeps every quarter non-empty. For 6 frames
    // the quarters are [0,1), [1,3), [3,4), [4,6); for 2 frames they are [0,1), [0,1), [1,2),
    // [1,2).
    const int from = q * numFrames / kQuarters;
    const int to = std::max(from + 1, (q + 1) * numFrames / kQuarters);
    double sum = 0.0;
    for (int t = from; t < to; ++t) sum += levels[t];
    // Relative to the loudest frame, so no quarter's mean exceeds 0 dB and overall gain cancels
    // unless the floor matters.
    envelope[q] = static_cast<float>(sum / (to - from) - loudest);
  }
  envelope[kQuarters] = static_cast<float>(loudestFrame / T);
  envelope[kQuarters + 1] = static_cast<float>(std::sqrt(levelVar / T));
  needsProcessing = false;
}

void MFrameStats::resetData() { needsProcessing = true; }

void MFrameStats::reset() {
  if (!initialized) return;
  delete[] features;
  delete[] cosines;
  delete[] logBank;
  delete[] coefs;
  delete[] levels;
  features = nullptr;
  cosines = logBank = coefs = levels = nullptr;
  initialized = false;
}

}  // namespace classification
