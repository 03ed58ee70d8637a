/*
 * Renders a training run's figures in two forms: a fixed-width text report for reading and a
 * hand-built JSON document, and computes the calibration error both quote. text() and json() read
 * the same TrainingReport fields: the per-class counts, the candidates with their room, clean,
 * busy-room and leave-one-package-out figures, the chosen candidate's confusion and score
 * thresholds, and the warnings. chosen, chosenSvm and chosenGmm index candidates, with a negative
 * value meaning none. The helpers in the anonymous namespace format numbers, pad columns and write
 * nested JSON objects.
 */
#include "tools/training_report.h"

#include "files/json.h"

#include <algorithm>
#include <cmath>

namespace classification {

namespace {

std::string fixed3(double v) { return fixedText(v, 3); }
std::string plusMinus(const MeanSpread& m) { return fixed3(m.mean) + " ± " + fixed3(m.spread); }

std::string padRight(std::string s, size_t width) {
  // Counts characters, not bytes ("±" is two bytes).
  size_t chars = 0;
  // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so "0.912 ±
  // 0.030" counts 13 characters for its 14 bytes.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  // A cell already at or past the width comes back unchanged, so a long cell pushes the later
  // columns right instead of being cut.
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

// JSON has no NaN or infinity, so a non-finite figure is written as null.
std::string num(double v) { return std::isfinite(v) ? numberText(v) : "null"; }
std::string meanSpreadJson(const MeanSpread& m) {
  return "{\"mean\":" + num(m.mean) + ",\"spread\":" + num(m.spread) + "}";
}

// Writes the overall and balanced accuracy, the confusion matrix in its own row order, and
// per-class precision, recall and F1. The class list stops at whichever is shorter, the names or
// the precision vector.
std::string evaluationJson(const Evaluation& e, const std::vector<std::string>& names) {
  std::string o = "{\"accuracy\":" + num(e.accuracy()) + ",\"balancedAccuracy\":" + num(e.balancedAccuracy()) +
                  ",\"confusion\":[";
  for (size_t t = 0; t < e.confusion.size(); ++t) {
    o += t ? ",[" : "[";
    for (size_t p = 0; p < e.confusion[t].size(); ++p) o += (p ? "," : "") + std::to_string(e.confusion[t][p]);
    o += "]";
  }
  o += "],\"classes\":[";
  const auto p = e.precision(), r = e.recall(), f = e.f1();
  for (size_t c = 0; c < names.size() && c < p.size(); ++c)
    o += std::string(c ? "," : "") + "{\"name\":" + jsonString(names[c]) + ",\"precision\":" + num(p[c]) +
         ",\"recall\":" + num(r[c]) + ",\"f1\":" + num(f[c]) + "}";
  return o + "]}";
}

// An absent condition gives an empty string, so its key is left out. Otherwise the text starts
// with a comma because the caller appends it directly after an earlier field.
std::string conditionJson(const char* name, const ConditionFigures& c) {
  if (!c.present) return "";
  std::string o = std::string(",\"") + name + "\":{\"balancedAccuracy\":" + meanSpreadJson(c.balanced) + ",\"recall\":[";
  for (size_t k = 0; k < c.recall.size(); ++k) o += (k ? "," : "") + meanSpreadJson(c.recall[k]);
  return o + "]}";
}

}  // namespace

// Expected calibration error over ten equal score bins. Each held-out event is scored by the
// softmax score of its decided class at the given temperature, and a score of exactly 1 goes to
// the last bin. The sum over bins of |right − summed scores|, divided by all events, is the
// count-weighted gap between accuracy and mean score. For example, two events in bin 8 scoring
// 0.85 each, one of them right, add |1 − 1.7| = 0.7, which gives 0.35 if they are the only events.
// No events give 0.
double calibrationError(const HeldOut& h, double temperature) {
  const int bins = 10;
  std::vector<double> count(bins, 0), right(bins, 0), score(bins, 0);
  for (size_t i = 0; i < h.truth.size(); ++i) {
    const double s = softmaxScore(h.values[i], h.predicted[i], temperature);
    const int b = std::min(bins - 1, static_cast<int>(s * bins));
    count[static_cast<size_t>(b)] += 1;
    score[static_cast<size_t>(b)] += s;
    right[static_cast<size_t>(b)] += h.truth[i] == h.predicted[i];
  }
  double error = 0;
  for (int b = 0; b < bins; ++b)
    if (count[static_cast<size_t>(b)] > 0)
      error += std::fabs(right[static_cast<size_t>(b)] - score[static_cast<size_t>(b)]);
  return h.truth.empty() ? 0.0 : error / static_cast<double>(h.truth.size());
}

// Sections in order: a data summary with per-class counts, the candidate table, the reasons for
// the choice, then, only when a candidate was chosen, its per-class recall, its confusion and its
// score thresholds, and last the warnings.
std::string TrainingReport::text() const {
  std::string t;
  int total = 0;
  for (int r : recordings) total += r;
  t += "Training on " + dataDir + ": " + std::to_string(classes.size()) + " classes, " + std::to_string(total) +
       " recordings from " + std::to_string(families) + " source families (" + std::to_string(packages) +
       " packages), " + std::to_string(features) + " features.\n";
  if (augment > 0)
    t += "Augmentation: " + std::to_string(augment) + " altered copies of every recording (" + augmentation + ").\n";
  // The class column is two characters wider than the longest name and at least 8. The confusion
  // columns reuse this width so that names and counts line up.
  size_t width = 8;
  for (const auto& c : classes) width = std::max(width, c.size() + 2);
  t += "  " + padRight("class", width) + "recordings  examples  augmented\n";
  for (size_t c = 0; c < classes.size(); ++c)
    t += "  " + padRight(classes[c], width) + padRight(std::to_string(recordings[c]), 12) +
         padRight(std::to_string(examples[c]), 10) + std::to_string(augmented[c]) + "\n";

  t += "\nCross-validation: " + std::to_string(repetitions) + " random partition" + (repetitions == 1 ? "" : "s") +
       " of the source families into " + std::to_string(folds) +
       " folds; a family (a package's kit or folder) is never split, and every candidate is judged on the same "
       "partitions. The held-out recordings are tested in a room as the training copies are (pink or brown "
       "noise at -75..-45 dBFS, events peaking at -30..-3 dBFS), and beside it as they are (clean, over a faint "
       "white floor) and in a busy room (noise at -55..-40 dBFS, events peaking at -25..-6 dBFS). Balanced "
       "accuracy is the mean of the per-class recalls; the spread is its standard deviation over the "
       "partitions.\n";
  // The first candidate decides which optional columns appear in the header and in every row. An
  // empty candidate list leaves only the room column.
  const CandidateFigures* first = candidates.empty() ? nullptr : &candidates[0];
  const bool clean = first && first->clean.present, busy = first && first->busy.present;
  const bool pkg = first && first->hasPackages;
  t += "  " + padRight("candidate", 24) + padRight("room", 17) + (clean ? padRight("clean", 17) : "") +
       (busy ? padRight("busy room", 17) : "") + (pkg ? "one package left out" : "") + "\n";
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    // The chosen candidate's row is marked with an asterisk.
    t += (static_cast<int>(i) == chosen ? "* " : "  ") + padRight(c.name, 24) + padRight(plusMinus(c.room.balanced), 17) +
         (clean ? padRight(plusMinus(c.clean.balanced), 17) : "") +
         (busy ? padRight(plusMinus(c.busy.balanced), 17) : "") + (pkg ? fixed3(c.packageBalanced) : "") + "\n";
  }
  t += "\nChoice (on the room figures):\n";
  for (const auto& r : reasons) t += "  " + r + "\n";
  if (chosen >= 0) {
    const auto& c = candidates[static_cast<size_t>(chosen)];
    t += "\nRecall per class of " + c.name + " (mean ± spread over the partitions: room" +
         (clean ? "; clean" : "") + (busy ? "; busy room" : "") + (pkg ? "; one package left out" : "") + "):\n";
    for (size_t k = 0; k < classes.size(); ++k) {
      t += "  " + padRight(classes[k], width) + plusMinus(c.room.recall[k]);
      if (clean) t += "   " + plusMinus(c.clean.recall[k]);
      if (busy) t += "   " + plusMinus(c.busy.recall[k]);
      if (pkg) t += "   " + fixed3(c.packageRecall[k]);
      t += "\n";
    }
    // Rows stop at whichever is shorter, the class list or the matrix.
    t += "Confusion over all partitions (rows: true class, columns: decided):\n  " + padRight("", width);
    for (const auto& n : classes) t += padRight(n, width);
    t += "\n";
    for (size_t r = 0; r < classes.size() && r < chosenEvaluation.confusion.size(); ++r) {
      t += "  " + padRight(classes[r], width);
      for (int v : chosenEvaluation.confusion[r]) t += padRight(std::to_string(v), width);
      t += "\n";
    }
    t += "\nScores: an event's score is softmax(discriminant values / T) of its class, with T = " +
         numberText(temperature, 4) + " fitted on the folds (calibration error " + fixed3(calibrationBefore) +
         " with T = 1, " + fixed3(calibrationAfter) + " with the fitted T).\n";
    t += "  " + padRight("class", width) + "MinScore  precision at it  events acted on\n";
    // A class with no predicted events shows "-" for precision. The last column reads actedOn of
    // predicted, for example "14 of 20".
    for (size_t k = 0; k < classes.size() && k < scores.size(); ++k)
      t += "  " + padRight(classes[k], width) + padRight(fixedText(scores[k].minScore, 2), 10) +
           padRight(scores[k].predicted ? fixed3(scores[k].precision) : "-", 17) +
           std::to_string(scores[k].actedOn) + " of " + std::to_string(scores[k].predicted) + "\n";
  }
  if (!warnings.empty()) {
    t += "\nWarnings:\n";
    for (const auto& w : warnings) t += "  " + w + "\n";
  }
  return t;
}

// Writes the same figures as one JSON object ending in a newline. Every real value goes through
// num, so a non-finite figure becomes null rather than invalid JSON.
std::string TrainingReport::json() const {
  std::string o = "{\"data\":" + jsonString(dataDir) + ",\"classes\":[";
  for (size_t c = 0; c < classes.size(); ++c)
    o += std::string(c ? "," : "") + "{\"name\":" + jsonString(classes[c]) + ",\"recordings\":" +
         std::to_string(recordings[c]) + ",\"examples\":" + std::to_string(examples[c]) +
         ",\"augmented\":" + std::to_string(augmented[c]) + "}";
  // augment is written as given, including a count of zero or less that the text report leaves
  // out.
  o += "],\"features\":" + std::to_string(features) + ",\"folds\":" + std::to_string(folds) +
       ",\"repetitions\":" + std::to_string(repetitions) + ",\"families\":" + std::to_string(families) +
       ",\"packages\":" + std::to_string(packages) + ",\"augment\":" + std::to_string(augment) +
       ",\"augmentation\":" + jsonString(augmentation) + ",\"candidates\":[";
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    o += std::string(i ? "," : "") + "{\"name\":" + jsonString(c.name) + ",\"kind\":" + jsonString(c.kind) +
         ",\"setting\":" + num(c.setting) + conditionJson("room", c.room) + conditionJson("clean", c.clean) +
         conditionJson("busyRoom", c.busy);
    if (c.hasPackages) {
      o += ",\"leaveOnePackageOut\":{\"balancedAccuracy\":" + num(c.packageBalanced) + ",\"recall\":[";
      for (size_t k = 0; k < c.packageRecall.size(); ++k) o += (k ? "," : "") + num(c.packageRecall[k]);
      o += "]}";
    }
    o += "}";
  }
  o += "]";
  const int numClasses = static_cast<int>(classes.size());
  // The SVM and GMM sections each recompute a full evaluation from the pooled held-out truth and
  // decisions of the chosen candidate of that kind. Its setting is written as C or as the
  // component count.
  if (chosenSvm >= 0) {
    const auto& c = candidates[static_cast<size_t>(chosenSvm)];
    o += ",\"svm\":{\"C\":" + num(c.setting) + ",\"cv\":" +
         evaluationJson(evaluate(c.pooled.truth, c.pooled.predicted, numClasses), classes) + "}";
  }
  if (chosenGmm >= 0) {
    const auto& c = candidates[static_cast<size_t>(chosenGmm)];
    o += ",\"gmm\":{\"components\":" + num(c.setting) + ",\"cv\":" +
         evaluationJson(evaluate(c.pooled.truth, c.pooled.predicted, numClasses), classes) + "}";
  }
  // Any kind other than "svm" is written as MGMM.
  if (chosen >= 0)
    o += ",\"use\":" + jsonString(candidates[static_cast<size_t>(chosen)].kind == "svm" ? "MLinSVM" : "MGMM") +
         ",\"chosen\":" + jsonString(candidates[static_cast<size_t>(chosen)].name);
  o += ",\"reasons\":[";
  for (size_t i = 0; i < reasons.size(); ++i) o += (i ? "," : "") + jsonString(reasons[i]);
  o += "],\"temperature\":" + num(temperature) + ",\"calibrationError\":{\"before\":" + num(calibrationBefore) +
       ",\"after\":" + num(calibrationAfter) + "},\"scores\":[";
  for (size_t k = 0; k < scores.size(); ++k)
    o += std::string(k ? "," : "") + "{\"class\":" + jsonString(classes[k]) + ",\"minScore\":" +
         num(scores[k].minScore) + ",\"precision\":" + num(scores[k].precision) + ",\"actedOn\":" +
         std::to_string(scores[k].actedOn) + ",\"predicted\":" + std::to_string(scores[k].predicted) + "}";
  o += "],\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) o += (i ? "," : "") + jsonString(warnings[i]);
  return o + "]}\n";
}

}  // namespace classification
