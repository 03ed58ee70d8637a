// Classifiers: a registry keyed by class name, the active one chosen by
// "UseClassifier"/"Type". Every classifier z-scores the first d entries of
// the feature vector, computes one value per class and takes the largest
// (strictly greater wins, ties and NaN go to the lower index).
#pragma once

#include "parameters/config.h"
#include "segmentation/event.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace classification {

class MOpenSet;

// "Classifier": which model scores and how its values become a score.
struct ClassifierSettings {
  std::string type;          // "UseClassifier"/"Type": MLinSVM or MGMM
  double temperature = 1.0;  // "Temperature"
  bool openSet = false;      // the model has an open-set decision ("Classifier/OpenSet")
};
// Throws ConfigError (an unknown type too).
ClassifierSettings readClassifierSettings(XmlNode* systemRoot);

// The user document's "OpenSet": where the open-set decision lies.
struct OpenSetSettings {
  bool hasThreshold = false;  // absent: the model's trained threshold
  double threshold = 0.0;
};
OpenSetSettings readOpenSetSettings(XmlNode* userRoot);

// Where a model's dimension d was written, for messages about d.
struct ModelSource {
  std::string document, element;
};

// z-scoring of the first d features, as trained.
struct Normalization {
  std::vector<float> mu, invStd;
};
// Reads section/Normalization; each list must hold at least d values.
Normalization readNormalization(XmlNode* section, const char* declared, int numFeatures);

class MClassificator {
 public:
  MClassificator() = default;
  virtual ~MClassificator() = default;
  MClassificator(const MClassificator&) = delete;
  MClassificator& operator=(const MClassificator&) = delete;

  // Reads the model below the system root (the model reader of the type,
  // then configure); throws ConfigError for a model that cannot be used.
  virtual void init(XmlNode* root) = 0;
  virtual void classify(MEvent* event) = 0;
  virtual void reset() = 0;

  bool isInitialized() const { return initialized; }
  int getNumFeatures() const { return numFeatures; }
  int getNumClasses() const { return numClasses; }
  // The element whose "Elements" gave d (for messages about d).
  const ModelSource& getDimensionSource() const { return dimensionSource; }

 protected:
  // x[j] = (f[j] - mu[j]) x invStd[j], single precision.
  void normalize(const float* features, float* x) const;
  // Index of the largest value by the label rule.
  static int labelOf(const float* df, int n);
  // The values of classes 0 to 2 as diagnostic lines of the Windows program
  // (compile-time switch); the label's name follows from MClassification.
  void writeDiagnosticValues(const float* df) const;
  // What every model has: its sizes, its normalisation and where d came
  // from; marks the classifier initialised.
  void takeCommon(int classes, int features, const Normalization& n, const ModelSource& dimension);

  int numFeatures = 0;
  int numClasses = 0;
  bool initialized = false;
  std::vector<float> mu;
  std::vector<float> invStd;
  ModelSource dimensionSource;
};

class MLinClassificator : public MClassificator {
 public:
  ~MLinClassificator() override = default;

 protected:
  std::vector<std::vector<float>> w;
  std::vector<float> b;
};

// Softmax of df / temperature at the label, computed stably (the largest
// value subtracted first); NaN entries count as absent. Always in [0, 1].
double labelScore(const float* df, int n, int label, double temperature);

class MClassification {
 public:
  MClassification() = default;
  // The settings from readClassifierSettings, the model of its type from
  // the same root. Throws ConfigError.
  explicit MClassification(XmlNode* root);
  ~MClassification();
  MClassification(const MClassification&) = delete;
  MClassification& operator=(const MClassification&) = delete;

  void init(XmlNode* root);
  void createClassificatorMap();
  void initClassificator(const std::string& name);
  void processEvent(MEvent* event);
  void reset();
  // The class names by label for the diagnostic lines; a label without a
  // name writes none.
  void setLabelNames(std::vector<std::string> names) { labelNames = std::move(names); }

  MClassificator* getActive() const { return activeClassificator; }
  MClassificator* get(const std::string& name) const;
  const std::string& getActiveName() const { return activeName; }
  // "Classifier"/"Temperature" (1 when absent) that scales the values
  // before the softmax that gives each event its score.
  double getTemperature() const { return temperature; }
  // The open-set decision of Classifier/OpenSet; null for a document
  // without one (every event is known then, as before).
  MOpenSet* getOpenSet() const { return openSet.get(); }
  // The user document's OpenSet/Threshold, when it has one, moves the
  // decision from the trained threshold.
  void applyUserSettings(const OpenSetSettings& user);

 private:
  bool initialized = false;
  std::map<std::string, MClassificator*> classificatorMap;
  MClassificator* activeClassificator = nullptr;
  MEvent* currentEvent = nullptr;
  XmlNode* configNode = nullptr;
  std::string activeName;
  double temperature = 1.0;
  std::vector<std::string> labelNames;
  std::unique_ptr<MOpenSet> openSet;
};

}  // namespace classification
