// The open-set decision of a personal model: the user's examples against a
// pool of everyday sounds (the shipped recordings and their room copies,
// the user's room), class-balanced, with an RBF-kernel SVM (libsvm) on
// features standardised by the pool. Nothing is tuned per user: gamma is
// 1 / D, C is 1; the pool families nearest the user's examples (15 of 100)
// leave it; the threshold is where the machine, trained without them,
// takes 3 of 100 everyday sounds of held-out pool families.
#pragma once

#include "tools/xml_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace classification {

struct OpenSetModel {
  std::vector<float> mu, invStd;       // of the pool
  double gamma = 0, rho = 0, threshold = 0;
  std::vector<double> coef;            // f(x) > 0 for the user's sounds
  std::vector<std::vector<float>> sv;  // normalised
  // Share of held-out pool recordings (whole families out) taken for a
  // class at the threshold; negative when not estimated.
  double everydayTaken = -1;
  // The same estimate at other thresholds, for a strictness the user moves:
  // (share, threshold), the share rising; empty when not estimated.
  std::vector<std::pair<double, double>> curve;
  // The model's class that is the pool, whose events the decision leaves
  // alone; -1 for none.
  int poolClass = -1;
};

struct OpenSetData {
  std::vector<const std::vector<float>*> user;  // examples of the taught classes
  std::vector<const std::vector<float>*> pool;  // everyday sounds
  std::vector<int> poolGroup;                   // per pool example: its family's number
};

// Trains on the first d entries of every vector; with folds >= 2 the
// everyday share is estimated over that many folds of pool families.
OpenSetModel trainOpenSet(const OpenSetData& data, int d, int folds);
double openSetDecision(const OpenSetModel& m, const std::vector<float>& features);
XmlElement openSetElement(const OpenSetModel& m);

}  // namespace classification
