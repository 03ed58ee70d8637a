/*
 * Reduces all STFT frames of an event to the twelve statistics listed with the class. init
 * precomputes, per bin, the deviation of log10 frequency from its mean, the sum of their squares
 * and the band index. processData scans every frame for flatness, the loudest frame and the summed
 * spectrum, then the loudest frame for peak and tonality. It then overwrites the summed spectrum
 * in place with its shares, so resetData zeroes it before each event.
 */
#include "features/shape.h"

#include "features/stft.h"

#include <cmath>
#include <limits>

namespace classification {

void MSpectralShape::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  extractor->initFeature("MSTFT");
  auto* base = static_cast<MSTFT*>(extractor->getBase("MSTFT"));
  nfft = base->getNFFT();
  numFrames = base->getNumFrames();
  fs = settings.capture.fs;
  const char* nfftNode = "FeatureExtractor/MSTFT/NFFT";
  // The log-frequency slope needs two bins besides bin 0.
  if (nfft < 4) settings.fail(nfftNode, "must be at least 4 for the feature MSpectralShape");
  if (numFrames < 1)
    settings.fail(nfftNode, "gives no STFT frame per event; the feature MSpectralShape needs one");

  const int bins = nfft / 2 + 1;
  numFeatSequence = kOutputs;
  features = new float[kOutputs]();
  summed = new double[static_cast<size_t>(bins)]();
  logFreqDev = new double[static_cast<size_t>(bins)]();
  band = new int[static_cast<size_t>(bins)]();
  double meanLog = 0.0;
  for (int k = 1; k < bins; ++k) meanLog += std::log10(frequency(k));
  meanLog /= bins - 1;
  logFreqSpread = 0.0;
  for (int k = 1; k < bins; ++k) {
    logFreqDev[k] = std::log10(frequency(k)) - meanLog;
    logFreqSpread += logFreqDev[k] * logFreqDev[k];
    int b = 0;
    while (b < kBands - 1 && frequency(k) >= kBandEdges[b]) ++b;
    band[k] = b;
  }
  initialized = true;
}

void MSpectralShape::processData() {
  const float* magnitudes = extractor->getBase(baseName)->getFeatures();
  const int bins = nfft / 2 + 1;
  const double K = bins - 1;

  // Per frame: flatness, and the loudest frame; S accumulated on the way.
  double flatnessSum = 0.0, flatnessMin = std::numeric_limits<double>::infinity();
  double loudestPower = -1.0;
  int loudest = 0;
  for (int t = 0; t < numFrames; ++t) {
    const float* frame = magnitudes + static_cast<size_t>(t) * bins;
    double power = 0.0, logSum = 0.0;
    for (int k = 1; k < bins; ++k) {
      const double p = static_cast<double>(frame[k]) * frame[k];
      summed[k] += p;
      power += p;
      // exp of the mean natural log is the geometric mean, compared below with the arithmetic
      // mean; a silent frame gives e / e = 1.
      logSum += std::log(p + kPowerFloor);
    }
    const double flatness = std::exp(logSum / K) / (power / K + kPowerFloor);
    flatnessSum += flatness;
    if (flatness < flatnessMin) flatnessMin = flatness;
    // Starting loudestPower at -1 makes even a silent first frame the loudest.
    if (power > loudestPower) {
      loudestPower = power;
      loudest = t;
    }
  }
  features[0] = static_cast<float>(flatnessSum / numFrames);
  features[1] = static_cast<float>(flatnessMin);

  const float* frame = magnitudes + static_cast<size_t>(loudest) * bins;
  double peakPower = 0.0;
  int peak = 0;  // stays 0 Hz for a silent frame
  for (int k = 1; k < bins; ++k) {
    const double p = static_cast<double>(frame[k]) * frame[k];
    if (p > peakPower) {
      peakPower = p;
      peak = k;
    }
  }
  features[4] = static_cast<float>(frequency(peak));
  // A frame with all its power in one of K = 256 bins gives 10 log10(256), about 24.1 dB.
  features[5] = static_cast<float>(10.0 * std::log10((peakPower + kPowerFloor) / (loudestPower / K + kPowerFloor)));

  // Shares of the summed spectrum; all 0 for a silent event.
  double total = 0.0;
  for (int k = 1; k < bins; ++k) total += summed[k];
  // scale 0 turns a silent event's shares into zeros instead of dividing by zero.
  const double scale = total > 0.0 ? 1.0 / total : 0.0;
  double centroid = 0.0, slope = 0.0, running = 0.0, rollOff = 0.0;
  double shares[kBands] = {0.0, 0.0, 0.0, 0.0};
  bool rolledOff = total <= 0.0;
  for (int k = 1; k < bins; ++k) {
    const double p = summed[k] * scale;
    // summed now holds the shares p[k], which the spread loop below uses as weights.
    summed[k] = p;
    centroid += frequency(k) * p;
    // logFreqDev has zero mean, so this sum divided by logFreqSpread is already the least-squares
    // slope without centring the dB values.
    slope += logFreqDev[k] * 10.0 * std::log10(p + kShareFloor);
    shares[band[k]] += p;
    running += p;
    // Shares 0.5, 0.3, 0.2 on bins 1 to 3 give running sums 0.5, 0.8, 1.0, so the roll-off is bin
    // 3's frequency.
    if (!rolledOff && running >= kRollOff) {
      rollOff = frequency(k);
      rolledOff = true;
    }
  }
  // Rounding can leave the running sum a hair below the threshold.
  if (!rolledOff) rollOff = frequency(bins - 1);
  double spread = 0.0;
  for (int k = 1; k < bins; ++k) {
    const double d = frequency(k) - centroid;
    spread += summed[k] * d * d;
  }
  features[2] = static_cast<float>(std::sqrt(spread));
  features[3] = static_cast<float>(slope / logFreqSpread);
  for (int b = 0; b < kBands; ++b) features[6 + b] = static_cast<float>(std::log10(shares[b] + kShareFloor));
  features[10] = static_cast<float>(centroid);
  features[11] = static_cast<float>(rollOff);
  needsProcessing = false;
}

void MSpectralShape::resetData() {
  for (int k = 0; k <= nfft / 2; ++k) summed[k] = 0.0;
  for (int i = 0; i < kOutputs; ++i) features[i] = 0.0f;
  needsProcessing = true;
}

void MSpectralShape::reset() {
  if (!initialized) return;
  delete[] features;
  delete[] summed;
  delete[] logFreqDev;
  delete[] band;
  features = nullptr;
  summed = logFreqDev = nullptr;
  band = nullptr;
}

}  // namespace classification
