// How strictly a personal model says "none of these": the steps the trainer
// estimated (the share of everyday sounds it never heard that each threshold
// takes for a class) and where the user document's OpenSet/Threshold puts
// it. The user document is edited as text, so its comments and layout stay.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace classification {

struct Strictness {
  bool available = false;  // the model has an open-set decision
  double trained = 0;      // the model's own threshold
  double current = 0;      // the one in use: the user document's, else trained
  bool overridden = false;
  std::vector<std::pair<double, double>> steps;  // (share taken, threshold), share rising

  // The step nearest the threshold in use; -1 without steps.
  int step() const;
  // The estimated share taken at the threshold in use; negative when unknown.
  double share() const;
};

// From the texts of the system and user documents; not available (and
// error set) when the system document cannot be parsed.
Strictness readStrictness(const std::string& systemText, const std::string& userText, std::string& error);

// The user document with OpenSet/Threshold set to threshold, added when
// missing; everything else, comments included, as it was. False (text
// unchanged) when the document is not well-formed.
bool setOpenSetThreshold(std::string& userText, double threshold, std::string& error);

}  // namespace classification
