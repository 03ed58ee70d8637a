#include "processing/event_stage.h"

#include "classifiers/openset.h"

#include <initializer_list>
#include <string>

namespace classification {

MEventStage::MEventStage(XmlNode* systemRoot, Mode mode) : extractor(systemRoot) {
  if (mode == Mode::Features) return;
  classifier = std::make_unique<MClassification>(systemRoot);
  for (const MClassificator* model :
       std::initializer_list<const MClassificator*>{classifier->getActive(), classifier->getOpenSet()})
    if (model && model->getNumFeatures() > extractor.getFeatureVectorLength())
      throw ConfigError(model->getDimensionSource().document, model->getDimensionSource().element,
                "the model uses " + std::to_string(model->getNumFeatures()) +
                    " features but the feature extractor produces " +
                    std::to_string(extractor.getFeatureVectorLength()));
}

ClassifiedRecord MEventStage::process(MEvent& event, int sampleRate) {
  extractor.processEvent(&event);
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
  r.duration = static_cast<double>(event.getSizeofAudio()) / sampleRate;
  r.samples.assign(event.getAudioData(), event.getAudioData() + event.getSizeofAudio());
  return r;
}

}  // namespace classification
