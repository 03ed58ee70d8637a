#include "parameters/event_classes.h"

#include "parameters/parameters.h"

namespace classification {

std::vector<std::string> EventClasses::names() const {
  std::vector<std::string> out(static_cast<size_t>(number));
  for (const EventClass& e : entries) out[static_cast<size_t>(e.classId)] = e.name;
  return out;
}

int displayDecimation(XmlNode* userRoot, int nBlock) { return readDisplayKeys(userRoot, nBlock).m; }

EventClasses readEventClasses(XmlNode* userRoot, XmlNode* systemRoot, bool withModel) {
  EventClasses c;
  const char* gui = "GraphicalUserInterface";
  readDisplayKeys(userRoot, readCaptureKeys(systemRoot).nBlock);
  param::getText(userRoot, gui, "Audio", "Name");
  param::getText(userRoot, "GraphicalUserInterface/Audio", "Color");

  XmlNode* events = cfg::element(cfg::element(userRoot, gui), "Events");
  const long number = param::getInt(userRoot, gui, "Events", "Number");
  long numClasses = 0;
  if (withModel) {
    numClasses = param::getInt(systemRoot, "Classifier", "NumClasses");
    if (number < numClasses)
      cfg::fail(events, "\"Number\" (" + std::to_string(number) + ") is below the model's NumClasses (" +
                            std::to_string(numClasses) + ")");
  }
  c.number = static_cast<int>(number);
  c.numClasses = static_cast<int>(numClasses);
  std::vector<bool> seen(static_cast<size_t>(number), false);
  for (XmlNode* e = events->first_node(); e; e = e->next_sibling()) {
    const long id = param::intOf(e, "GraphicalUserInterface/Events", "*", "ClassId");
    if (id < 0 || id >= number)
      cfg::fail(e, "\"ClassId\" " + std::to_string(id) + " outside 0 ... " + std::to_string(number - 1));
    if (seen[static_cast<size_t>(id)]) cfg::fail(e, "\"ClassId\" " + std::to_string(id) + " occurs twice");
    seen[static_cast<size_t>(id)] = true;
    c.entries.push_back({static_cast<int>(id), param::textOf(e, "GraphicalUserInterface/Events", "*", "Name"),
                         param::textIn(e, "GraphicalUserInterface/Events/*", "Color")});
  }
  for (long id = 0; id < numClasses; ++id)
    if (!seen[static_cast<size_t>(id)]) cfg::fail(events, "no entry for class " + std::to_string(id) + " of the model");
  return c;
}

}  // namespace classification
