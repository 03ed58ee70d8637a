#include "tools/trainer.h"

#include "parameters/config.h"
#include "parameters/parameters.h"
#include "processing/validation.h"
#include "files/atomic_file.h"
#include "files/audiofile.h"
#include "files/portable_io.h"
#include "tools/example_extractor.h"
#include "tools/open_set.h"
#include "tools/training_report.h"
#include "tools/xml_writer.h"
#include "parameters/xml_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace classification {

namespace {

namespace fs = std::filesystem;

// Fewer recordings of a class than this earn a warning.
constexpr int kEnoughRecordings = 8;

struct Cancelled {};

struct Recording {
  std::string path;
  int label;
  std::string family, package;
  int room = -1;  // a recording of the room: its index among them (see readRooms)
};

// Examples per recording of the room: one per this many seconds, at most
// kMostRoomWindows.
constexpr double kSecondsPerRoomWindow = 2.0;
constexpr int kMostRoomWindows = 10;
// Recordings of the room used, the last by name (the teach panel's names
// sort by time): each is held in memory while the copies are made.
constexpr size_t kMostRooms = 10;

// Everything a run uses, passed along instead of kept anywhere else.
struct Run {
  const TrainRequest& request;
  const std::function<void(double, const std::string&)>& progress;
  const std::atomic<bool>* cancel;
  int augment = 0, repetitions = 1;

  void step(double fraction, const std::string& stage) const {
    if (cancel && cancel->load()) throw Cancelled{};
    if (progress) progress(fraction, stage);
  }
};

std::vector<std::string> readClasses(const std::string& dir) {
  std::vector<std::string> classes;
  std::ifstream list(dir + "/classes.txt");
  if (list) {
    std::string line;
    while (std::getline(list, line)) {
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      if (!line.empty()) classes.push_back(line);
    }
    return classes;
  }
  // "_background" and hidden folders are no classes.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name[0] != '_' && name[0] != '.') classes.push_back(name);
  }
  std::sort(classes.begin(), classes.end());
  return classes;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> roomFiles(const TrainRequest& rq) {
  std::vector<std::string> files = filesIn(rq.backgroundDir);
  if (files.size() > kMostRooms) files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(kMostRooms));
  return files;
}

// The recordings of every class folder, in class order and sorted by name,
// then those of the room when they make examples of a class (its folder
// may be missing then).
std::vector<Recording> findRecordings(const TrainRequest& rq, const std::vector<std::string>& classes) {
  std::vector<Recording> recordings;
  for (size_t c = 0; c < classes.size(); ++c) {
    const fs::path dir = fs::path(rq.dataDir) / classes[c];
    if (classes[c] == rq.backgroundClass && !fs::exists(dir)) continue;
    if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + ": class folder missing");
    for (const auto& f : filesIn(dir)) recordings.push_back({f, static_cast<int>(c), sourceFamily(f), sourcePackage(f)});
  }
  if (!rq.backgroundClass.empty()) {
    const int label = static_cast<int>(std::find(classes.begin(), classes.end(), rq.backgroundClass) - classes.begin());
    // Each recording of the room is a family of its own.
    const std::vector<std::string> files = roomFiles(rq);
    for (size_t i = 0; i < files.size(); ++i)
      recordings.push_back({files[i], label, files[i], "room", static_cast<int>(i)});
  }
  return recordings;
}

// The recordings of the room in roomFiles' order, read once for the room
// copies and for their examples.
std::vector<std::vector<float>> readRooms(const TrainRequest& rq, int fs) {
  std::vector<std::vector<float>> rooms;
  if (rq.backgroundDir.empty()) return rooms;
  for (const auto& f : roomFiles(rq)) {
    AudioFile audio;
    std::string error;
    if (!readAudioFile(f, fs, audio, error)) throw std::runtime_error(f + ": cannot read: " + error);
    rooms.push_back(std::move(audio.samples));  // an empty one is a silent room
  }
  return rooms;
}

// Test copies are never trained on; the folds are tested on each.
struct Examples {
  std::vector<Example> training;  // the unaltered copy (augmented false) and the altered ones
  std::vector<Example> room;      // a room copy drawn as the training copies are
  std::vector<Example> clean;     // the recordings as they are
  std::vector<Example> busy;      // in a busy room
};

// Examples of every recording and of its copies. Throws for unreadable
// recordings or a class without examples.
Examples extractExamples(const Run& run, const std::vector<Recording>& recordings,
                         const std::vector<std::string>& classes, ExampleExtractor& extractor, int nBlock,
                         const std::vector<std::vector<float>>& rooms, TrainingReport& report) {
  const TrainRequest& rq = run.request;
  const bool room = rq.roomAugmentation;
  const bool checks = rq.noisyCheck && !rq.quick;
  Examples out;
  std::string unreadable;
  int unreadableCount = 0;
  for (size_t r = 0; r < recordings.size(); ++r) {
    run.step(0.6 * static_cast<double>(r) / static_cast<double>(recordings.size()), "extracting features");
    const int label = recordings[r].label;
    const int index = static_cast<int>(r);
    const uint64_t seed = rq.seed + r;
    if (recordings[r].room >= 0) {
      // The room as it is: its loudest windows, trained and tested on alike
      // (the folds hold a whole recording out).
      const std::vector<float>& samples = rooms[static_cast<size_t>(recordings[r].room)];
      const double seconds = static_cast<double>(samples.size()) / extractor.sampleRate();
      const int count = std::clamp(static_cast<int>(seconds / kSecondsPerRoomWindow), 1, kMostRoomWindows);
      for (auto& f : extractor.loudestWindows(samples, count)) {
        out.room.push_back({label, index, true, f});
        if (checks) out.clean.push_back({label, index, false, f});
        out.training.push_back({label, index, false, std::move(f)});
      }
      continue;
    }
    AudioFile audio;
    std::string error;
    if (!readAudioFile(recordings[r].path, extractor.sampleRate(), audio, error)) {
      if (!unreadableCount++) unreadable = recordings[r].path + ": cannot read: " + error;
      continue;
    }
    // The recording as it is, over the faint white floor.
    std::vector<std::vector<float>> found = extractor.extract(audio.samples, rq.wholeFile);
    if (found.empty()) report.warnings.push_back(recordings[r].path + ": no event detected");
    if (!room)
      for (const auto& f : found) out.training.push_back({label, index, false, f});
    if (checks)
      for (auto& f : found) out.clean.push_back({label, index, false, std::move(f)});
    // Room copies: copy 0 is the recording at its own level in a quiet room.
    for (int k = room ? 0 : 1; k <= run.augment; ++k) {
      const Augmented a =
          room ? roomCopy(audio.samples, k, nBlock, seed, rooms) : augment(audio.samples, k - 1, nBlock, seed);
      for (auto& f : extractor.extract(a.samples, rq.wholeFile, &a.background))
        out.training.push_back({label, index, k > 0, std::move(f)});
    }
    auto test = [&](const Augmented& a, std::vector<Example>& into) {
      for (auto& f : extractor.extract(a.samples, rq.wholeFile, &a.background))
        into.push_back({label, index, true, std::move(f)});
    };
    test(roomTestCopy(audio.samples, nBlock, seed), out.room);
    if (checks) test(noisyTestCopy(audio.samples, seed), out.busy);
  }
  if (unreadableCount)
    throw std::runtime_error(unreadableCount == 1 ? unreadable
                                                  : unreadable + " (and " + std::to_string(unreadableCount - 1) +
                                                        " more recordings that cannot be read)");
  long notFinite = 0;
  for (const Example& e : out.training)
    for (float v : e.features) notFinite += !std::isfinite(v);
  if (notFinite)
    report.warnings.push_back(std::to_string(notFinite) + " feature values of the training examples are not finite");
  report.examples.assign(classes.size(), 0);
  report.augmented.assign(classes.size(), 0);
  for (const Example& e : out.training) ++(e.augmented ? report.augmented : report.examples)[static_cast<size_t>(e.label)];
  for (size_t c = 0; c < classes.size(); ++c)
    if (!report.examples[c]) throw std::runtime_error("class " + classes[c] + " has no examples");
  return out;
}

struct Candidate {
  std::string name, kind;
  double setting;
  Fit fit;
};

std::vector<Candidate> candidates(const TrainRequest& rq, int numClasses) {
  std::vector<Candidate> out;
  if (rq.classifier != "gmm")
    for (double C : {0.01, 0.1, 1.0, 10.0, 100.0})
      out.push_back({"linear SVM C=" + numberText(C), "svm", C,
                     [numClasses, C](const std::vector<const Example*>& train, const Normalization& n) {
                       const LinearModel m = trainSvm(train, n, numClasses, C);
                       return classifierSection(numClasses, n, &m, nullptr, "MLinSVM");
                     }});
  if (rq.classifier != "svm") {
    const int from = rq.components ? rq.components : 1, to = rq.components ? rq.components : 4;
    const uint64_t seed = rq.seed;
    for (int k = from; k <= to; ++k)
      out.push_back({"mixture K=" + std::to_string(k), "gmm", static_cast<double>(k),
                     [numClasses, k, seed](const std::vector<const Example*>& train, const Normalization& n) {
                       const MixtureModel m = trainGmm(train, n, numClasses, k, seed);
                       return classifierSection(numClasses, n, nullptr, &m, "MGMM");
                     }});
  }
  return out;
}

// Mean and spread of the balanced accuracy and of every class's recall over
// the partitions.
void summarise(const std::vector<HeldOut>& perPartition, int numClasses, ConditionFigures& out) {
  if (perPartition.empty()) return;
  std::vector<double> b;
  std::vector<std::vector<double>> r(static_cast<size_t>(numClasses));
  for (const HeldOut& h : perPartition) {
    const Evaluation e = evaluate(h.truth, h.predicted, numClasses);
    b.push_back(e.balancedAccuracy());
    const auto rc = e.recall();
    for (int c = 0; c < numClasses; ++c) r[static_cast<size_t>(c)].push_back(rc[static_cast<size_t>(c)]);
  }
  out.present = true;
  out.balanced = meanSpread(b);
  for (const auto& v : r) out.recall.push_back(meanSpread(v));
}

int choose(const std::vector<CandidateFigures>& c, const std::vector<int>& order, std::vector<std::string>& reasons) {
  std::vector<std::string> names;
  std::vector<MeanSpread> scores;
  std::vector<double> leftOut;
  for (const auto& f : c) {
    names.push_back(f.name);
    scores.push_back(f.room.balanced);
    if (f.hasPackages) leftOut.push_back(f.packageBalanced);
  }
  if (leftOut.size() != c.size()) leftOut.clear();
  return chooseBySpread(names, scores, order, reasons, leftOut);
}

// Per class: the "MinScore" of the user document's entry of that name
// (default 0).
std::vector<double> minScores(const EventClasses& present, const std::vector<std::string>& classes) {
  std::vector<double> out(classes.size(), 0.0);
  for (const EventClass& entry : present.entries)
    for (size_t c = 0; c < classes.size(); ++c)
      if (classes[c] == entry.name) out[c] = entry.minScore;
  return out;
}

// The system document: capture, event and feature sections unchanged.
std::string systemDocument(XmlNode* sys, const std::string& dataDir, const XmlElement& classifier) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Written by soundclassifier-train from " +
                    escapeXml(dataDir) + " -->\n";
  XmlElement root(sys->name());
  for (const char* section : {"AudioCapturing", "Event", "FeatureExtractor"})
    root.add(copyElement(cfg::element(sys, section)));
  root.add(classifier);
  return doc + printElement(root, 0);
}

// The user's OpenSet/Threshold for the new model: the step of the same
// share of everyday sounds, when the old model's steps say which share the
// user chose; none otherwise (an old threshold means nothing to a new
// decision). NaN for none.
double carriedThreshold(XmlNode* oldSystem, XmlNode* user, const OpenSetModel* fresh) {
  const double none = std::nan("");
  XmlNode* chosen = cfg::findElement(cfg::findElement(user, "OpenSet"), "Threshold");
  XmlNode* open = cfg::findElement(cfg::findElement(oldSystem, "Classifier"), "OpenSet");
  XmlNode* curve = cfg::findElement(open, "EverydayCurve");
  if (!chosen || !curve || !fresh || fresh->curve.empty()) return none;
  XmlNode* shares = cfg::findElement(curve, "Share");
  XmlNode* thresholds = cfg::findElement(curve, "Threshold");
  if (!shares || !thresholds) return none;
  const std::vector<float> s = getArrayF(cfg::text(shares)), t = getArrayF(cfg::text(thresholds));
  const double value = param::realIn(cfg::findElement(user, "OpenSet"), "OpenSet", "Threshold");
  double share = -1;
  for (size_t i = 0; i < s.size() && i < t.size(); ++i)
    if (std::fabs(t[i] - value) <= 1e-6 * (1 + std::fabs(value))) share = s[i];
  if (share < 0) return none;
  const auto* best = &fresh->curve.front();
  for (const auto& step : fresh->curve)
    if (std::fabs(step.first - share) < std::fabs(best->first - share)) best = &step;
  // As the steps are written: single precision, so that the panel finds it on one.
  return static_cast<float>(best->second);
}

// The user document with one "Events" entry per class, in the classes'
// order, and OpenSet/Threshold carried (see carriedThreshold) or left out;
// the rest as written, comments included. A class that had an entry of its
// name keeps it: its colour, settings and number.
std::string userDocument(const std::string& path, const TrainRequest& rq, const std::vector<std::string>& classes,
                         double threshold) {
  std::string text, error;
  if (!readTextFile(path, text)) throw std::runtime_error(path + ": cannot be read");
  bool hasKeys = false;
  const std::vector<NumberedClass> written = documentClasses(text, &hasKeys);
  std::vector<NumberedClass> entries;
  // A new class takes a number no other class has, trained or not.
  std::vector<std::string> names = classes;
  for (const NumberedClass& c : rq.numbers.empty() ? written : rq.numbers) names.push_back(c.name);
  if (!rq.numbers.empty()) {
    entries = numberClasses(rq.numbers, names);
  } else {
    entries = numberClasses(written, names);
    // Without numbers in the document a new entry's colour is its position's.
    if (!hasKeys)
      for (NumberedClass& e : entries)
        if (std::none_of(written.begin(), written.end(), [&](const NumberedClass& w) { return w.name == e.name; }))
          e.color = classPalette()[static_cast<size_t>(std::find(classes.begin(), classes.end(), e.name) -
                                                       classes.begin()) % classPalette().size()];
  }
  // In the model's order.
  std::vector<NumberedClass> ordered;
  for (const std::string& c : classes)
    for (const NumberedClass& e : entries)
      if (e.name == c) ordered.push_back(e);
  const std::string value = numberText(threshold);
  if (!setPathValue(text, {"OpenSet", "Threshold"}, std::isnan(threshold) ? nullptr : &value, error) ||
      !setEventEntries(text, ordered, hasKeys || !rq.numbers.empty(), error))
    throw std::runtime_error(path + ": " + error);
  return text;
}

// The feature the open-set decision adds to the vector, after the
// closed-set classifier's.
constexpr const char* kOpenSetFeature = "MFrameStats";
// Folds of pool families for the estimate of everyday sounds taken.
constexpr int kOpenSetFolds = 5;
// The shipped name of everyday sounds.
constexpr const char* kEverydayClass = "other";

std::string poolDirOf(const TrainRequest& rq) {
  if (rq.poolDir == "none" || !rq.poolClass.empty()) return "";
  if (!rq.poolDir.empty()) return rq.poolDir;
  return rq.quick ? defaultPoolDir() : "";
}

// Lists the open-set feature last in the documents' feature list (in memory;
// the written model carries it), unless it is there already.
void useOpenSetFeature(XmlNode* systemRoot) {
  XmlNode* use = cfg::element(cfg::element(systemRoot, "FeatureExtractor"), "UseFeatures");
  for (XmlNode* c = use->first_node(); c; c = c->next_sibling())
    if (const auto* name = c->first_attribute("Name"); name && std::strcmp(name->value(), kOpenSetFeature) == 0) return;
  auto* doc = systemRoot->document();
  XmlNode* feature = doc->allocate_node(rapidxml::node_element, "Feature");
  feature->append_attribute(doc->allocate_attribute("Name", kOpenSetFeature));
  use->append_node(feature);
}

// Everyday sounds for the open-set decision: every recording of the pool's
// class folders as it is and in `augment` room copies. A folder named as
// one of the taught classes stays out (the user's "clap" is no everyday
// sound, whatever the pool calls clap), except the class of the room's
// examples, which is everyday sound by definition.
struct PoolExamples {
  std::vector<std::vector<float>> features;
  std::vector<int> group;  // source family
  int recordings = 0;
  std::vector<std::string> leftOut;
};

PoolExamples poolExamples(const Run& run, const std::string& dir, const std::vector<std::string>& classes,
                          ExampleExtractor& extractor, int nBlock, const std::vector<std::vector<float>>& rooms) {
  const TrainRequest& rq = run.request;
  PoolExamples out;
  std::vector<std::string> files;
  for (const std::string& c : readClasses(dir)) {
    if (c != rq.backgroundClass && std::find(classes.begin(), classes.end(), c) != classes.end()) {
      out.leftOut.push_back(c);
      continue;
    }
    if (!fs::is_directory(fs::path(dir) / c)) continue;
    for (const auto& f : filesIn(fs::path(dir) / c)) files.push_back(f);
  }
  std::map<std::string, int> families;
  for (size_t r = 0; r < files.size(); ++r) {
    run.step(0.3 + 0.3 * static_cast<double>(r) / static_cast<double>(files.size()), "extracting everyday sounds");
    AudioFile audio;
    std::string error;
    if (!readAudioFile(files[r], extractor.sampleRate(), audio, error))
      throw std::runtime_error(files[r] + ": cannot read: " + error);
    const int group = families.emplace(sourceFamily(files[r]), static_cast<int>(families.size())).first->second;
    ++out.recordings;
    for (int k = 0; k <= run.augment; ++k) {
      const Augmented a = roomCopy(audio.samples, k, nBlock, rq.seed + 7919 * (r + 1), rooms);
      for (auto& f : extractor.extract(a.samples, false, &a.background)) {
        out.features.push_back(std::move(f));
        out.group.push_back(group);
      }
    }
  }
  return out;
}

// The open-set decision: the taught classes' examples against the pool and
// the room (its windows, and the room's class if it has examples), or
// against the examples of the pool class, a family a group. When the taught
// classes take every pool folder and no room was recorded (the shipped
// classes taught again), a taught "other" is the pool class, as in the
// shipped model; without one there is nothing to set the classes against.
std::unique_ptr<OpenSetModel> fitOpenSet(const Run& run, const Examples& ex, const std::vector<Recording>& recordings,
                                         const std::vector<std::string>& classes, const PoolExamples& pool, int d,
                                         std::string& poolClassName) {
  const TrainRequest& rq = run.request;
  poolClassName = rq.poolClass;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto named = std::find(classes.begin(), classes.end(), poolClassName);
    const int poolClass = poolClassName.empty() || named == classes.end() ? -1 : static_cast<int>(named - classes.begin());
    OpenSetData data;
    for (size_t i = 0; i < pool.features.size(); ++i) {
      data.pool.push_back(&pool.features[i]);
      data.poolGroup.push_back(pool.group[i]);
    }
    int nextGroup = pool.group.empty() ? 0 : *std::max_element(pool.group.begin(), pool.group.end()) + 1;
    std::map<int, int> roomGroup;
    std::map<std::string, int> familyGroup;
    for (const Example& e : ex.training) {
      const Recording& r = recordings[static_cast<size_t>(e.recording)];
      if (r.room < 0 && e.label == poolClass) {
        data.pool.push_back(&e.features);
        data.poolGroup.push_back(familyGroup.emplace(r.family, nextGroup + static_cast<int>(familyGroup.size())).first->second);
      } else if (r.room >= 0 || classes[static_cast<size_t>(e.label)] == rq.backgroundClass) {
        data.pool.push_back(&e.features);
        data.poolGroup.push_back(roomGroup.emplace(e.recording, nextGroup + static_cast<int>(roomGroup.size())).first->second);
      } else {
        data.user.push_back(&e.features);
      }
    }
    if (data.pool.empty() && poolClass < 0 && attempt == 0 &&
        std::find(classes.begin(), classes.end(), kEverydayClass) != classes.end()) {
      poolClassName = kEverydayClass;
      continue;
    }
    if (data.pool.empty() || data.user.empty()) return nullptr;
    run.step(0.9, "fitting the open-set decision");
    auto m = std::make_unique<OpenSetModel>(trainOpenSet(data, d, kOpenSetFolds));
    m->poolClass = poolClass;
    return m;
  }
  return nullptr;
}

void checkRequest(const TrainRequest& rq) {
  if (rq.classifier != "svm" && rq.classifier != "gmm" && rq.classifier != "both")
    throw std::runtime_error("classifier must be svm, gmm or both, not \"" + rq.classifier + "\"");
  if (rq.folds < 2) throw std::runtime_error("cross-validation needs at least 2 folds");
  if (rq.modelOut.empty()) throw std::runtime_error("no model file to write");
}

void checkFolders(const TrainRequest& rq) {
  if (!fs::is_directory(rq.dataDir)) throw std::runtime_error(rq.dataDir + ": not a directory");
  if (!rq.backgroundDir.empty() && !fs::is_directory(rq.backgroundDir))
    throw std::runtime_error(rq.backgroundDir + ": not a directory (the recordings of the room)");
  if (!rq.backgroundClass.empty() && rq.backgroundDir.empty())
    throw std::runtime_error("examples of " + rq.backgroundClass + " from the room need recordings of the room");
  if (!rq.poolDir.empty() && rq.poolDir != "none" && !fs::is_directory(rq.poolDir))
    throw std::runtime_error(rq.poolDir + ": not a directory (the everyday sounds)");
  if (!rq.poolClass.empty() && !rq.poolDir.empty())
    throw std::runtime_error("the everyday sounds are either a folder (pool) or a class of the data (pool class), not both");
}

// The class folders, and the room's class after them when it has none.
std::vector<std::string> trainingClasses(const TrainRequest& rq) {
  std::vector<std::string> classes = readClasses(rq.dataDir);
  if (!rq.backgroundClass.empty() && std::find(classes.begin(), classes.end(), rq.backgroundClass) == classes.end())
    classes.push_back(rq.backgroundClass);
  if (classes.size() < 2) throw std::runtime_error(rq.dataDir + ": need at least two class folders");
  if (!rq.poolClass.empty() && std::find(classes.begin(), classes.end(), rq.poolClass) == classes.end())
    throw std::runtime_error(rq.dataDir + ": no class " + rq.poolClass + " for the everyday sounds");
  return classes;
}

// What the report says about the data before anything is fitted.
void describeData(const Run& run, const std::vector<Recording>& recordings, int d, size_t rooms,
                  TrainingReport& report) {
  const TrainRequest& rq = run.request;
  const std::vector<std::string>& classes = report.classes;
  report.features = d;
  report.augment = run.augment;
  report.augmentation = rq.roomAugmentation ? "room: pink or brown background at an absolute level, event peaks drawn "
                                              "over -30..-3 dBFS, no white floor"
                                            : "white floor, white, pink or brown noise at 0..40 dB SNR";
  report.recordings.assign(classes.size(), 0);
  for (const Recording& r : recordings) ++report.recordings[static_cast<size_t>(r.label)];
  for (size_t c = 0; c < classes.size(); ++c)
    if (report.recordings[c] < kEnoughRecordings)
      report.warnings.push_back(classes[c] + ": " + std::to_string(report.recordings[c]) + " recording" +
                                (report.recordings[c] == 1 ? "" : "s") + "; " + std::to_string(kEnoughRecordings) +
                                " or more would help");
  if (rq.roomAugmentation && rooms)
    report.augmentation += "; every other copy in one of " + std::to_string(rooms) +
                           " recordings of the room instead, at its own level ±" + numberText(kRecordedRoomDb) + " dB";
}

struct Partitions {
  std::vector<Partition> byFamily;  // folds by source family, repeated
  Partition byPackage;              // one group per package
  bool packages = false;            // whether the package check runs
};

Partitions makePartitions(const Run& run, const std::vector<Recording>& recordings, TrainingReport& report) {
  const TrainRequest& rq = run.request;
  Partitions out;
  std::vector<std::string> families;
  std::vector<int> labels;
  std::map<std::string, int> packageIndex;
  for (const Recording& r : recordings) {
    families.push_back(r.family);
    labels.push_back(r.label);
    const auto at = packageIndex.emplace(r.package, static_cast<int>(packageIndex.size())).first;
    out.byPackage.groupOf.push_back(at->second);
  }
  out.byPackage.groups = static_cast<int>(packageIndex.size());
  report.families = static_cast<int>(std::set<std::string>(families.begin(), families.end()).size());
  report.packages = out.byPackage.groups;
  report.folds = rq.folds;
  report.repetitions = run.repetitions;
  for (int i = 0; i < run.repetitions; ++i)
    out.byFamily.push_back(
        {familyFolds(families, labels, rq.folds, i == 0 ? 0 : rq.seed * 1000003 + static_cast<uint64_t>(i)), rq.folds});
  out.packages = !rq.quick && out.byPackage.groups >= 3;
  return out;
}

// Every candidate on the same partitions, into report.candidates.
void crossValidate(const Run& run, const std::vector<Candidate>& cands, const Examples& ex, const Partitions& parts,
                   int d, int numClasses, TrainingReport& report) {
  for (size_t i = 0; i < cands.size(); ++i) {
    run.step(0.6 + 0.3 * static_cast<double>(i) / static_cast<double>(cands.size()),
             "cross-validating " + cands[i].name);
    CandidateFigures f;
    f.name = cands[i].name;
    f.kind = cands[i].kind;
    f.setting = cands[i].setting;
    std::vector<HeldOut> room, clean, busy;
    for (const Partition& p : parts.byFamily) {
      room.push_back(predictHeldOut(ex.training, ex.room, p, d, cands[i].fit, run.cancel));
      f.pooled.append(room.back());
      if (!ex.clean.empty()) clean.push_back(predictHeldOut(ex.training, ex.clean, p, d, cands[i].fit, run.cancel));
      if (!ex.busy.empty()) busy.push_back(predictHeldOut(ex.training, ex.busy, p, d, cands[i].fit, run.cancel));
    }
    summarise(room, numClasses, f.room);
    summarise(clean, numClasses, f.clean);
    summarise(busy, numClasses, f.busy);
    if (parts.packages) {
      const HeldOut h = predictHeldOut(ex.training, ex.room, parts.byPackage, d, cands[i].fit, run.cancel);
      const Evaluation e = evaluate(h.truth, h.predicted, numClasses);
      f.hasPackages = true;
      f.packageBalanced = e.balancedAccuracy();
      f.packageRecall = e.recall();
    }
    report.candidates.push_back(std::move(f));
  }
}

// The choice: within each kind, then the mixture against the SVM.
void chooseModel(const Run& run, const std::vector<Candidate>& cands, int numClasses, TrainingReport& report) {
  std::vector<int> svmOrder, gmmOrder;
  for (size_t i = 0; i < cands.size(); ++i) (cands[i].kind == "svm" ? svmOrder : gmmOrder).push_back(static_cast<int>(i));
  report.chosenSvm = choose(report.candidates, svmOrder, report.reasons);
  report.chosenGmm = choose(report.candidates, gmmOrder, report.reasons);
  std::vector<int> finalists;
  for (int i : {report.chosenSvm, report.chosenGmm})
    if (i >= 0) finalists.push_back(i);
  report.chosen = choose(report.candidates, finalists, report.reasons);
  const CandidateFigures& chosen = report.candidates[static_cast<size_t>(report.chosen)];
  if (run.repetitions == 1)
    report.reasons.push_back("With a single partition there is no spread to judge by: a higher mean is enough.");
  report.reasons.push_back("Chosen: " + chosen.name + ", balanced accuracy " + fixedText(chosen.room.balanced.mean, 3) +
                           " ± " + fixedText(chosen.room.balanced.spread, 3) + " on recordings from sources it was "
                           "not trained on.");
  report.chosenEvaluation = evaluate(chosen.pooled.truth, chosen.pooled.predicted, numClasses);
}

// Scores: the temperature and the precision at each class's threshold.
void calibrateScores(const std::vector<double>& thresholds, int numClasses, TrainingReport& report) {
  const CandidateFigures& chosen = report.candidates[static_cast<size_t>(report.chosen)];
  report.temperature = fitTemperature(chosen.pooled.values, chosen.pooled.truth);
  report.calibrationBefore = calibrationError(chosen.pooled, 1.0);
  report.calibrationAfter = calibrationError(chosen.pooled, report.temperature);
  for (int c = 0; c < numClasses; ++c) {
    ClassScore s;
    s.minScore = thresholds[static_cast<size_t>(c)];
    int right = 0;
    for (size_t i = 0; i < chosen.pooled.truth.size(); ++i) {
      if (chosen.pooled.predicted[i] != c) continue;
      ++s.predicted;
      if (softmaxScore(chosen.pooled.values[i], c, report.temperature) < s.minScore) continue;
      ++s.actedOn;
      right += chosen.pooled.truth[i] == c;
    }
    s.precision = s.actedOn ? static_cast<double>(right) / s.actedOn : 0.0;
    report.scores.push_back(s);
  }
}

// The chosen models fitted on every training example.
XmlElement finalClassifier(const Run& run, const Examples& ex, int d, int numClasses, const TrainingReport& report) {
  std::vector<const Example*> all;
  for (const Example& e : ex.training) all.push_back(&e);
  const Normalization norm = computeNormalization(all, d);
  std::unique_ptr<LinearModel> svm;
  std::unique_ptr<MixtureModel> gmm;
  if (report.chosenSvm >= 0)
    svm = std::make_unique<LinearModel>(
        trainSvm(all, norm, numClasses, report.candidates[static_cast<size_t>(report.chosenSvm)].setting));
  if (report.chosenGmm >= 0)
    gmm = std::make_unique<MixtureModel>(trainGmm(
        all, norm, numClasses, static_cast<int>(report.candidates[static_cast<size_t>(report.chosenGmm)].setting),
        run.request.seed));
  const CandidateFigures& chosen = report.candidates[static_cast<size_t>(report.chosen)];
  return classifierElement(numClasses, norm, svm.get(), gmm.get(), chosen.kind == "svm" ? "MLinSVM" : "MGMM",
                           report.temperature);
}

TrainResult train(const Run& run) {
  const TrainRequest& rq = run.request;
  checkRequest(rq);
  run.step(0, "reading the configuration");
  ConfigSet config(rq.configDir);
  const EventClasses present = checkConfiguration(config, false);
  checkFolders(rq);
  TrainingReport report;
  report.dataDir = rq.dataDir;
  report.classes = trainingClasses(rq);
  const std::vector<std::string>& classes = report.classes;
  const int numClasses = static_cast<int>(classes.size());
  const std::vector<double> thresholds = minScores(present, classes);

  // 1. Recordings and their examples, through the program's own segmentation.
  const std::string pool = poolDirOf(rq);
  const bool openSet = !pool.empty() || !rq.poolClass.empty();
  if (openSet) useOpenSetFeature(config.systemRoot());
  const std::vector<Recording> recordings = findRecordings(rq, classes);
  ExampleExtractor extractor(config.userRoot(), config.systemRoot());
  const std::vector<std::vector<float>> rooms = readRooms(rq, extractor.sampleRate());
  const int nBlock = readCaptureKeys(config.systemRoot()).nBlock;
  // The classes are told apart on the features before the open-set ones.
  const int d = extractor.dimensionBefore(kOpenSetFeature);
  describeData(run, recordings, d, rooms.size(), report);
  const Examples ex = extractExamples(run, recordings, classes, extractor, nBlock, rooms, report);
  const PoolExamples everyday =
      pool.empty() ? PoolExamples{} : poolExamples(run, pool, classes, extractor, nBlock, rooms);

  // 2. Partitions, 3. every candidate on them, 4. the choice, 5. scores.
  const Partitions parts = makePartitions(run, recordings, report);
  const std::vector<Candidate> cands = candidates(rq, numClasses);
  crossValidate(run, cands, ex, parts, d, numClasses, report);
  run.step(0.9, "choosing the model");
  chooseModel(run, cands, numClasses, report);
  calibrateScores(thresholds, numClasses, report);

  // 6. The chosen models on everything, and the documents, all or none.
  run.step(0.95, "training the final model");
  XmlElement classifier = finalClassifier(run, ex, d, numClasses, report);
  double everydayTaken = -1;
  std::unique_ptr<OpenSetModel> fitted;
  std::string poolClassName;
  if (openSet) fitted = fitOpenSet(run, ex, recordings, classes, everyday, extractor.dimension(), poolClassName);
  if (openSet && !fitted)
    report.reasons.push_back(
        "Open set: none: every everyday recording is one of the taught classes and no room was recorded, so every "
        "event gets one of the taught classes (record the room, or teach a class named " + std::string(kEverydayClass) +
        ").");
  if (fitted) {
    const OpenSetModel& open = *fitted;
    classifier.add(openSetElement(open));
    everydayTaken = open.everydayTaken;
    std::string line = "Open set: " + std::to_string(open.coef.size()) + " support vectors against " +
                       (open.poolClass >= 0 ? std::to_string(report.recordings[static_cast<size_t>(open.poolClass)]) +
                                                  " recordings of " + poolClassName + " (its events stay " +
                                                  poolClassName + ")"
                                            : std::to_string(everyday.recordings) + " everyday recordings of " + pool);
    if (!everyday.leftOut.empty()) {
      line += " (left out, as taught here:";
      for (const auto& c : everyday.leftOut) line += " " + c;
      line += ")";
    }
    if (everydayTaken >= 0)
      line += "; about " + fixedText(100 * everydayTaken, 0) + " of 100 everyday sounds it never heard taken for a class";
    report.reasons.push_back(line + ".");
  }
  std::vector<std::pair<std::string, std::string>> files = {
      {rq.modelOut, systemDocument(config.systemRoot(), rq.dataDir, classifier)}};
  if (!rq.userOut.empty())
    files.push_back({rq.userOut, userDocument(config.user().path(), rq, classes,
                                              carriedThreshold(config.systemRoot(), config.userRoot(), fitted.get()))});
  if (!rq.reportOut.empty()) files.push_back({rq.reportOut, report.json()});
  run.step(0.98, "writing");
  std::string error;
  if (!writeFilesAtomically(files, error)) throw std::runtime_error(error);

  const CandidateFigures& chosen = report.candidates[static_cast<size_t>(report.chosen)];
  TrainResult result;
  result.ok = true;
  result.classes = classes;
  result.recordings = report.recordings;
  for (const MeanSpread& m : chosen.room.recall) result.recall.push_back(m.mean);
  result.balancedAccuracy = chosen.room.balanced.mean;
  result.warnings = report.warnings;
  result.report = report.text();
  result.everydayTaken = everydayTaken;
  if (run.progress) run.progress(1.0, "done");
  return result;
}

}  // namespace

std::string defaultPoolDir() {
#ifdef _WIN32
  // Beside the programs, as the Windows zip unpacks.
  if (const std::string beside = portable::executableDir() + "\\train"; fs::is_directory(beside)) return beside;
#endif
#ifdef SC_DATADIR
  if (fs::is_directory(SC_DATADIR "/train")) return SC_DATADIR "/train";
#endif
#ifdef SC_SOURCE_TRAIN_DIR
  if (fs::is_directory(SC_SOURCE_TRAIN_DIR)) return SC_SOURCE_TRAIN_DIR;
#endif
  return "";
}

TrainResult runTraining(const TrainRequest& request, const std::function<void(double, const std::string&)>& progress,
                        const std::atomic<bool>* cancel) {
  Run run{request, progress, cancel};
  run.augment = request.augment >= 0 ? request.augment : request.quick ? 2 : 8;
  run.repetitions = request.repetitions > 0 ? request.repetitions : request.quick ? 1 : 10;
  TrainResult failed;
  try {
    return train(run);
  } catch (const Cancelled&) {
    failed.error = "training cancelled; nothing written";
  } catch (const ConfigError& e) {
    failed.error = e.what();
    failed.configError = true;
  } catch (const std::exception& e) {
    failed.error = e.what();
  }
  return failed;
}

}  // namespace classification
