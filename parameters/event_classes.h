// The class list of the user document ("GraphicalUserInterface"/"Events"),
// read once and checked against the model: the window, the list, the overlay
// and the outputs take it from here, so that every program accepts and
// refuses the same configurations.
#pragma once

#include "parameters/config.h"

#include <string>
#include <vector>

namespace classification {

struct EventClass {
  int classId = 0;
  std::string name;
  std::string color;           // as written; the window interprets it
  double minScore = 0;         // below it an event is shown but not acted on
  double notifyCooldown = -1;  // seconds between notifications; negative: none
  int key = 0;                 // the teach panel's number ("Key", else ClassId + 1)
};

struct EventClasses {
  int number = 0;      // "Events" "Number"
  int numClasses = 0;  // "Classifier" / "NumClasses" (0 when not checked)
  std::vector<EventClass> entries;  // in document order

  // Names by class id, empty where no entry names one.
  std::vector<std::string> names() const;
  // The entry of a label, or null where none describes it.
  const EventClass* find(int classId) const;
  // The entry of a label, or one with the defaults named by the number.
  EventClass of(int classId) const;
  // Labels 0 up to the highest described one, gaps filled as of() does.
  std::vector<EventClass> byLabel() const;
  bool anyNotify() const;
};

// "M" of "GraphicalUserInterface", checked to divide NBlock. Throws ConfigError.
int displayDecimation(XmlNode* userRoot, int nBlock);

// Reads and validates the section: "DispInterval", M >= 1 dividing NBlock,
// the waveform's name and colour, every "ClassId" in 0 .. Number-1 and
// unique, each entry's name, colour, "MinScore" and "Notify"; with the model
// also "Number" == "NumClasses" and one entry for every class label. Throws
// ConfigError.
EventClasses readEventClasses(XmlNode* userRoot, XmlNode* systemRoot, bool withModel = true);

}  // namespace classification
