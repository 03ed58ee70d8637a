/*
 * Computes the three spectral descriptors from the shared STFT feature. init takes the flags from
 * the descriptor's own settings section and derives the frame count. For the slope it also
 * precomputes a pseudo-inverse of a first-degree Vandermonde matrix. For each event, processData
 * has the subclass's fillSequence produce one value per frame, then writes mean, sample variance
 * and slope into features in that order. resetData zeroes sequence and features before the next
 * event, and the accumulating code in fillSequence and the slope depends on that.
 */
#include "features/descriptors.h"

#include "features/pseudoinverse.h"
#include "features/stft.h"

#include <cmath>
#include <vector>

namespace classification {

void MSpectralDescriptor::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  extractor->initFeature("MSTFT");
  auto* base = static_cast<MSTFT*>(extractor->getBase("MSTFT"));
  nfft = base->getNFFT();
  polyDegree = 1;
  const DescriptorSettings& own = settings.descriptor(sectionName);
  useMean = own.mean;
  useVar = own.var;
  usePoly = own.poly;
  const std::string polyNode = std::string("FeatureExtractor/") + sectionName + "/Poly";
  numFeatSequence = (useMean ? 1 : 0) + (useVar ? 1 : 0) + (usePoly ? polyDegree : 0);
  const CaptureKeys& capture = settings.capture;
  nEvent = capture.nEvent;
  // For example, NBlock 1024, NFFT 256 and NEvent 3 give K = 4, which is 23 frames with Overlap
  // and 12 without.
  numFrames = stftFrameCount(capture.nBlock, nEvent, nfft, base->getOverlap());
  if (usePoly && numFrames < polyDegree + 1)
    settings.fail(polyNode, "the slope needs at least 2 STFT frames per event, the configuration gives " +
                            std::to_string(numFrames));
  // The fit's set-up costs numFrames^2 operations: beyond this a start takes minutes.
  if (usePoly && numFrames > kMaxSlopeFrames)
    settings.fail(polyNode, "the slope fit over " + std::to_string(numFrames) + " STFT frames is too large (at most " +
                            std::to_string(kMaxSlopeFrames) + "; a larger NFFT or a smaller NEvent gives fewer)");

  float* pinv = nullptr;
  if (usePoly) {
    const int columns = polyDegree + 1;
    std::vector<float> V(static_cast<size_t>(numFrames) * columns);
    // This fills a column-major numFrames x 2 matrix: column 0 holds 1s and column 1 holds t = 1
    // ... numFrames, so 3 frames give the columns [1 1 1] and [1 2 3].
    for (int t = 1; t <= numFrames; ++t)
      for (int p = 0; p < columns; ++p)
        V[static_cast<size_t>(t - 1) + static_cast<size_t>(p) * numFrames] =
            static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(p)));
    pinv = getPseudoInv(V.data(), numFrames, columns);
    if (!pinv) settings.fail(polyNode, "the slope fit has no unique solution");
  }
  // The checks and the fit come before any buffer is allocated, so a ConfigError thrown above
  // leaves no buffer behind.
  features = new float[static_cast<size_t>(numFeatSequence)]();
  sequence = new float[static_cast<size_t>(numFrames > 0 ? numFrames : 0)]();
  pseudoInverse = pinv;
  initialized = true;
}

void MSpectralDescriptor::processData() {
  fillSequence(extractor->getBase(baseName)->getFeatures());
  const int n = numFrames;
  int index = 0;
  float mean = 0.0f;
  if (useMean || useVar) {
    float sum = 0.0f;
    for (int t = 0; t < n; ++t) sum += sequence[t];
    mean = sum / static_cast<float>(n);
  }
  if (useMean) features[index++] = mean;
  if (useVar) {
    float v = 0.0f;
    for (int t = 0; t < n; ++t) {
      const double d = sequence[t] - mean;
      v = static_cast<float>(static_cast<double>(v) + d * d);
    }
    features[index++] = v / static_cast<float>(n - 1);
  }
  if (usePoly)
    for (int j = 1; j <= polyDegree; ++j)
      for (int t = 0; t < n; ++t)
        features[index + j - 1] += sequence[t] * pseudoInverse[static_cast<size_t>(j) * n + t];
  needsProcessing = false;
}

void MSpectralDescriptor::resetData() {
  for (int t = 0; t < numFrames; ++t) sequence[t] = 0.0f;
  for (int i = 0; i < numFeatSequence; ++i) features[i] = 0.0f;
  needsProcessing = true;
}

void MSpectralDescriptor::reset() {
  if (!initialized) return;
  delete[] sequence;
  delete[] features;
  delete[] pseudoInverse;
  sequence = features = pseudoInverse = nullptr;
}

void MCentroid::fillSequence(const float* magnitudes) {
  const int bins = nfft / 2 + 1;
  for (int t = 0; t < numFrames; ++t) {
    const float* frame = magnitudes + static_cast<size_t>(t) * bins;
    float denominator = 0.0f;
    for (int k = 0; k < bins; ++k) {
      sequence[t] += static_cast<float>(k) * frame[k];
      denominator += frame[k];
    }
    // Dividing by bins as well makes the value a fraction: bins 3 and frame [0, 0, 1] give 2 / (1
    // * 3) = 0.67.
    sequence[t] = sequence[t] / (denominator * static_cast<float>(bins));
  }
}

void MFlux::fillSequence(const float* magnitudes) {
  const int bins = nfft / 2 + 1;
  if (numFrames < 1) return;
  auto frameSum = [&](int t) {
    const float* frame = magnitudes + static_cast<size_t>(t) * bins;
    float s = 0.0f;
    for (int k = 0; k < bins; ++k) s += frame[k];
    return s;
  };
  float sumNow = frameSum(0);
  for (int t = 0; t + 1 < numFrames; ++t) {
    const float sumNext = frameSum(t + 1);
    const float* now = magnitudes + static_cast<size_t>(t) * bins;
    const float* next = now + bins;
    for (int k = 0; k < bins; ++k) {
      // Each spectrum is divided by its own sum, so only the shape of the spectrum changes the
      // flux, not its loudness.
      const float d = now[k] / sumNow - next[k] / sumNext;
      const double dd = d;
      sequence[t] = static_cast<float>(static_cast<double>(sequence[t]) + dd * dd);
    }
    sumNow = sumNext;
  }
}

void MSR::fillSequence(const float* magnitudes) {
  const int bins = nfft / 2 + 1;
  for (int t = 0; t < numFrames; ++t) {
    const float* frame = magnitudes + static_cast<size_t>(t) * bins;
    float energy = 0.0f;
    for (int k = 0; k < bins; ++k) {
      const double m = frame[k];
      energy = static_cast<float>(static_cast<double>(energy) + m * m);
    }
    // For squared magnitudes 1, 1, 1, 1 the energy is 4 and the limit 3.4. The running sum reaches
    // 4 at k = 3, so the frame gets 4 bins.
    const double limit = 0.85 * static_cast<double>(energy);
    // A silent frame gets 0 rather than a bin count, and so does a NaN energy, because NaN
    // compares false.
    if (!(limit > 0.0)) {
      sequence[t] = 0.0f;
      continue;
    }
    float running = 0.0f;
    int k = 0;
    for (; k < bins; ++k) {
      const double m = frame[k];
      running = static_cast<float>(static_cast<double>(running) + m * m);
      if (static_cast<double>(running) >= limit) break;
    }
    // Rounding can leave the running sum just below the limit after the last bin, and the count is
    // then capped at bins.
    if (k == bins) k = bins - 1;
    sequence[t] = static_cast<float>(k + 1);
  }
}

}  // namespace classification
