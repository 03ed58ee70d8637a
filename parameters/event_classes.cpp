/*
 * Reads the user document's class entries and answers lookups on them. readEventClasses runs the
 * display and waveform checks first, then, when the model is used, compares "Number" with the
 * system document's NumClasses. It then walks every child of "Events", checking each ClassId and
 * Key and collecting one EventClass per child, and finally requires an entry for each model label.
 * The lookup methods scan entries in order; of() and byLabel() fill missing labels with a default
 * entry named by its number.
 */
#include "parameters/event_classes.h"

#include "parameters/parameters.h"

#include <algorithm>

namespace classification {

// One slot per label, filled at the entry's classId. This relies on every classId lying in 0 ...
// number-1, which readEventClasses enforces.
std::vector<std::string> EventClasses::names() const {
  std::vector<std::string> out(static_cast<size_t>(number));
  for (const EventClass& e : entries) out[static_cast<size_t>(e.classId)] = e.name;
  return out;
}

const EventClass* EventClasses::find(int classId) const {
  for (const EventClass& e : entries)
    if (e.classId == classId) return &e;
  return nullptr;
}

// For example, of(7) with no entry for 7 gives classId 7, name "7", an empty colour, minScore 0,
// notifyCooldown -1 and key 0.
EventClass EventClasses::of(int classId) const {
  if (const EventClass* e = find(classId)) return *e;
  EventClass c;
  c.classId = classId;
  c.name = std::to_string(classId);
  return c;
}

// top starts at -1, so no entries give an empty list. Entries for 0 and 3 give four elements,
// where 1 and 2 are defaults named "1" and "2".
std::vector<EventClass> EventClasses::byLabel() const {
  int top = -1;
  for (const EventClass& e : entries) top = std::max(top, e.classId);
  std::vector<EventClass> out;
  for (int id = 0; id <= top; ++id) out.push_back(of(id));
  return out;
}

// An absent "Notify" leaves -1, and a written one is limited to 0 ... 1e9, so any entry that has
// one counts.
bool EventClasses::anyNotify() const {
  for (const EventClass& e : entries)
    if (e.notifyCooldown >= 0) return true;
  return false;
}

int displayDecimation(XmlNode* userRoot, int nBlock) { return readDisplayKeys(userRoot, nBlock).m; }

EventClasses readEventClasses(XmlNode* userRoot, XmlNode* systemRoot, bool withModel) {
  EventClasses c;
  const char* gui = "GraphicalUserInterface";
  const char* entryKeys = "GraphicalUserInterface/Events/*";
  // Called only for its checks: the result is dropped, but an M that does not divide NBlock throws
  // here.
  readDisplayKeys(userRoot, readCaptureKeys(systemRoot).nBlock);
  readWaveformKeys(userRoot);

  XmlNode* events = cfg::element(cfg::element(userRoot, gui), "Events");
  const long number = param::getInt(userRoot, gui, "Events", "Number");
  long numClasses = 0;
  // Without the model numClasses stays 0, so the final loop checks nothing. With it, the two
  // checks force number == numClasses.
  if (withModel) {
    numClasses = param::getInt(systemRoot, "Classifier", "NumClasses");
    if (number < numClasses)
      cfg::fail(events, "\"Number\" (" + std::to_string(number) + ") is below the model's NumClasses (" +
                            std::to_string(numClasses) + ")");
    // More entries than the model has labels: the names were written for
    // another model (say a training whose user document was not written),
    // and a label would be shown, logged and published under another
    // class's name.
    if (number > numClasses)
      cfg::fail(events, "\"Number\" (" + std::to_string(number) + ") differs from the model's NumClasses (" +
                            std::to_string(numClasses) + "): the class names do not fit the model's labels");
  }
  c.number = static_cast<int>(number);
  c.numClasses = static_cast<int>(numClasses);
  // The range check below runs before seen is indexed, so the index is always within number.
  std::vector<bool> seen(static_cast<size_t>(number), false);
  for (XmlNode* e = events->first_node(); e; e = e->next_sibling()) {
    // The wildcard "*" entry lets the child element have any name.
    const long id = param::intOf(e, "GraphicalUserInterface/Events", "*", "ClassId");
    if (id < 0 || id >= number)
      cfg::fail(e, "\"ClassId\" " + std::to_string(id) + " outside 0 ... " + std::to_string(number - 1));
    if (seen[static_cast<size_t>(id)]) cfg::fail(e, "\"ClassId\" " + std::to_string(id) + " occurs twice");
    seen[static_cast<size_t>(id)] = true;
    EventClass entry;
    entry.classId = static_cast<int>(id);
    entry.name = param::textOf(e, "GraphicalUserInterface/Events", "*", "Name");
    // An explicit Key is compared with the keys of all earlier entries, whether written or
    // defaulted to ClassId + 1.
    entry.key = entry.classId + 1;
    if (e->first_attribute("Key")) {
      entry.key = param::intOf(e, "GraphicalUserInterface/Events", "*", "Key");
      for (const EventClass& other : c.entries)
        if (other.key == entry.key) cfg::fail(e, "\"Key\" " + std::to_string(entry.key) + " occurs twice");
    }
    entry.color = param::textIn(e, entryKeys, "Color");
    entry.minScore = param::realIn(e, entryKeys, "MinScore");
    // "Notify" is optional: present() only tests for the element, and realIn then reads it within
    // 0 ... 1e9.
    if (param::present(e, entryKeys, "Notify")) entry.notifyCooldown = param::realIn(e, entryKeys, "Notify");
    c.entries.push_back(entry);
  }
  // Together with the uniqueness check and number == numClasses, this gives exactly one entry per
  // model label.
  for (long id = 0; id < numClasses; ++id)
    if (!seen[static_cast<size_t>(id)]) cfg::fail(events, "no entry for class " + std::to_string(id) + " of the model");
  return c;
}

}  // namespace classification
