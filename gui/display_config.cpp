/*
 * Reads the window's settings from the user and system documents and maps a classified event to
 * the name and colour every view shows; the capture keys come first because reading the display
 * keys takes their nBlock.
 */
#include "gui/display_config.h"

namespace classification {

DisplaySettings readDisplaySettings(XmlNode* userRoot, XmlNode* systemRoot) {
  DisplaySettings s;
  s.capture = readCaptureKeys(systemRoot);
  s.shown = readDisplayKeys(userRoot, s.capture.nBlock);
  s.waveform = readWaveformKeys(userRoot);
  s.classes = readEventClasses(userRoot, systemRoot);
  XmlNode* model = cfg::findElement(systemRoot, "Classifier");
  s.openSet = model && cfg::findElement(model, "OpenSet");
  return s;
}

QColor colorOf(const std::string& written) {
  QColor c;
  c.setNamedColor(QString::fromStdString(written));
  return c;
}

QColor unknownColor() { return QColor(150, 150, 150); }

QString unknownName() { return QString(kUnknownClassName); }

EventLook eventLook(const EventClasses& classes, const ClassifiedRecord& r) {
  if (!r.known) return {unknownName(), unknownColor()};
  const EventClass* entry = classes.find(r.classId);
  // A known id with no class entry gets an empty name and an invalid colour.
  if (!entry) return {QString(), QColor()};
  return {QString::fromStdString(entry->name), colorOf(entry->color)};
}

}  // namespace classification
