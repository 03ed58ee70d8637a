/*
 * Builds, initialises and runs the feature registry. initFE creates an object for every feature in
 * the map, then initialises each name listed in the settings. A feature's init can call
 * initFeature for its bases, as the descriptors do for MSTFT, and the isInitialized check sets up
 * a shared base only once. processEvent concatenates the outputs of the features in use, computing
 * each one lazily, then marks every initialised feature stale for the next event.
 */
#include "features/feature.h"

#include "features/descriptors.h"
#include "features/fftw_lock.h"
#include "features/frame_stats.h"
#include "features/mfcc.h"
#include "features/msps.h"
#include "features/shape.h"
#include "features/stft.h"
#include "features/welch.h"

#include <cstring>
#include <stdexcept>

#include <fftw3.h>

namespace classification {

int stftFrameCount(int nBlock, int nEvent, int nfft, bool overlap) {
  const int k = nBlock / nfft;
  // Integer division: nBlock 1000 with nfft 256 gives k = 3 and drops the remaining 232 samples,
  // and an nfft above nBlock gives k = 0.
  return overlap ? 2 * k * nEvent - 1 : k * nEvent;
}

MFeatureExtractor::MFeatureExtractor(const FeatureSettings& s) {
  try {
    initFE(s);
  } catch (...) {
    resetFE();  // the destructor does not run for a failed constructor
    throw;
  }
  initialized = true;
}

std::mutex& fftwPlannerMutex() {
  // A function-local static is built on first use, so every caller gets the same mutex regardless
  // of the initialisation order of translation units.
  static std::mutex m;
  return m;
}

namespace {
unsigned plannerFlags = FFTW_MEASURE;
}  // namespace

unsigned fftwPlannerFlags() { return plannerFlags; }
void setFftwPlannerFlags(unsigned flags) { plannerFlags = flags; }

MFeatureExtractor::~MFeatureExtractor() { resetFE(); }

void MFeatureExtractor::createFeatureMap() {
  featureMap["MSTFT"] = new MSTFT();
  featureMap["MWelch"] = new MWelch();
  featureMap["MMFCC"] = new MMFCC();
  featureMap["MCentroid"] = new MCentroid();
  featureMap["MFlux"] = new MFlux();
  featureMap["MSR"] = new MSR();
  featureMap["MSPS"] = new MSPS();
  featureMap["MSpectralShape"] = new MSpectralShape();
  featureMap["MFrameStats"] = new MFrameStats();
}

void MFeatureExtractor::initFE(const FeatureSettings& s) {
  // Tear down whatever an earlier (possibly failed) initialisation built.
  resetFE();
  settings = s;
  createFeatureMap();
  featureVectorLength = 0;
  for (const std::string& name : settings.use) {
    auto it = featureMap.find(name);
    if (it == featureMap.end()) throw std::invalid_argument("unknown feature " + name);
    initFeature(name);
    usedFeatures.push_back(it->second);
    usedNames.push_back(name);
    // processEvent sizes and fills the vector from this total, in configuration order.
    featureVectorLength += it->second->getNumFeatSequence();
  }
  initialized = true;
}

void MFeatureExtractor::initFeature(const std::string& name) {
  if (name == "AudioSignal") return;
  auto it = featureMap.find(name);
  if (it == featureMap.end()) return;
  if (!it->second->isInitialized()) it->second->init(settings, this);
}

MFeature* MFeatureExtractor::getBase(const std::string& name) {
  auto it = featureMap.find(name);
  return it == featureMap.end() ? nullptr : it->second;
}

void MFeatureExtractor::processEvent(MEvent* event) {
  currentEvent = event;
  float* vector = new float[static_cast<size_t>(featureVectorLength)];
  float* next = vector;
  for (MFeature* f : usedFeatures) {
    const float* out = f->getFeatures();
    const int n = f->getNumFeatSequence();
    if (n > 0) std::memcpy(next, out, sizeof(float) * static_cast<size_t>(n));
    next += n;
  }
  event->setFeatures(vector);
  // This runs after the whole vector is built, so a base shared by several features is computed
  // once per event. Features that are not in use but were initialised as bases are reset too.
  for (auto& [name, f] : featureMap)
    if (f && f->isInitialized()) f->resetData();
}

void MFeatureExtractor::resetFE() {
  for (auto& [name, f] : featureMap) delete f;
  featureMap.clear();
  usedFeatures.clear();
  usedNames.clear();
  featureVectorLength = 0;
}

}  // namespace classification
