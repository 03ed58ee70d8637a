/*
 * Sums the STFT power of all frames into one spectrum of NFFT/2 + 1 bins and scales it to sum to
 * 1, the spectrum MMFCC reads. init takes NFFT and Overlap from MSTFT and derives the frame count
 * the same way MSTFT does. processData adds squared magnitudes onto features, so resetData zeroes
 * them before each event.
 */
#include "features/welch.h"

#include "features/stft.h"

namespace classification {

void MWelch::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  extractor->initFeature("MSTFT");
  auto* base = static_cast<MSTFT*>(extractor->getBase("MSTFT"));
  nfft = base->getNFFT();
  overlap = base->getOverlap();
  const CaptureKeys& capture = settings.capture;
  numFeatSequence = nfft / 2 + 1;
  features = new float[static_cast<size_t>(numFeatSequence)]();
  numFrames = stftFrameCount(capture.nBlock, capture.nEvent, nfft, overlap);
  initialized = true;
}

void MWelch::processData() {
  const float* magnitudes = extractor->getBase(baseName)->getFeatures();
  const int bins = nfft / 2 + 1;
  for (int f = 0; f < numFrames; ++f) {
    const float* frame = magnitudes + static_cast<size_t>(f) * bins;
    for (int k = 0; k < bins; ++k) {
      const double m = frame[k];
      features[k] = static_cast<float>(static_cast<double>(features[k]) + m * m);
    }
  }
  normalizeSequence();
  needsProcessing = false;
}

void MWelch::normalizeSequence() {
  float sum = 0.0f;
  for (int k = 0; k < numFeatSequence; ++k) sum += features[k];
  // Bin 0 is included; bin powers 1 and 3 become 0.25 and 0.75.
  for (int k = 0; k < numFeatSequence; ++k) features[k] = features[k] / sum;
}

void MWelch::resetData() {
  for (int k = 0; k < numFeatSequence; ++k) features[k] = 0.0f;
  needsProcessing = true;
}

void MWelch::reset() {
  if (!initialized) return;
  delete[] features;
  features = nullptr;
}

}  // namespace classification
