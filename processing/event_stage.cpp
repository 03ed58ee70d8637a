#include "processing/event_stage.h"

#include "classifiers/openset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

namespace classification {

MEventStage::MEventStage(XmlNode* systemRoot, Mode mode) : extractor(systemRoot) {
  if (mode == Mode::Features) return;
  classifier = std::make_unique<MClassification>(systemRoot);
  // The diagnostic lines name labels 0 to 2 by this fixed table, whatever the
  // documents call the classes.
  classifier->setLabelNames({"Klatschen", "Klopfen", "Husten"});
  for (const MClassificator* model :
       std::initializer_list<const MClassificator*>{classifier->getActive(), classifier->getOpenSet()})
    if (model && model->getNumFeatures() > extractor.getFeatureVectorLength())
      throw ConfigError(model->getDimensionSource().document, model->getDimensionSource().element,
                "the model uses " + std::to_string(model->getNumFeatures()) +
                    " features but the feature extractor produces " +
                    std::to_string(extractor.getFeatureVectorLength()));
}

namespace {

int notFinite(const float* f, int n) {
  int bad = 0;
  for (int i = 0; i < n; ++i) bad += !std::isfinite(f[i]);
  return bad;
}

// Digital zeros made the quietest room there is: a fixed dither far below
// any microphone's noise (about -140 dBFS) on the zero samples only, so that
// the sound itself is described as it is.
void ditherZeros(float* x, int n) {
  uint32_t state = 0x9e3779b9u;
  for (int i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    if (x[i] == 0.0f) x[i] = 1e-7f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
}

}  // namespace

std::optional<ClassifiedRecord> MEventStage::process(MEvent& event, int sampleRate) {
  extractor.processEvent(&event);
  // Digital zeros in the window make logarithms and ratios of nothing: such
  // a vector would be given some class with some score, a wrong answer
  // reported as right. The sound is described again from its non-silent
  // part (the zeros dithered); what is silence through and through gets no
  // label at all.
  if (const float* f = event.getFeatures(); f && notFinite(f, featureLength())) {
    float* x = event.getAudioData();
    const int n = event.getSizeofAudio();
    const bool sound = std::any_of(x, x + n, [](float v) { return v != 0.0f; });
    if (sound) {
      const std::vector<float> original(x, x + n);
      ditherZeros(x, n);
      extractor.processEvent(&event);
      std::copy(original.begin(), original.end(), x);
    }
    if (const int bad = notFinite(event.getFeatures(), featureLength()); bad || !sound) {
      const uint64_t dropped = silent.fetch_add(1, std::memory_order_relaxed) + 1;
      writeLine(std::cerr, reportPrefix + "event at block " + std::to_string(event.getFirstBlock()) +
                               " dropped as silence: " + std::to_string(bad) + " of " +
                               std::to_string(featureLength()) + " features not finite; " + std::to_string(dropped) +
                               " dropped so far");
      return std::nullopt;
    }
  }
  if (classifier) classifier->processEvent(&event);
  ClassifiedRecord r;
  r.classId = event.getLabel();
  r.score = event.getScore();
  r.known = event.isKnown();
  r.margin = event.getMargin();
  if (const float* df = event.getDFVal()) r.df.assign(df, df + numClasses());
  if (const float* f = event.getFeatures()) r.features.assign(f, f + featureLength());
  r.firstBlock = event.getFirstBlock();
  r.sampleRate = sampleRate;
  r.endBlock = event.getFirstBlock() + event.getSoundBlocks() - 1;
  r.duration = static_cast<double>(event.getSoundBlocks()) * event.getNBlock() / sampleRate;
  r.samples.assign(event.getAudioData(), event.getAudioData() + event.getSizeofAudio());
  return r;
}

}  // namespace classification
