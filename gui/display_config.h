// What the window is configured from: the capture keys, the display keys and
// the class list, read and checked once (before anything is built, so that a
// bad configuration stops the program with one line instead of misdrawing)
// and handed to the plot, the waveform, the overlay and the list.
#pragma once

#include "parameters/config.h"
#include "parameters/event_classes.h"
#include "parameters/parameters.h"
#include "processing/event_sink.h"

#include <QColor>

#include <string>

namespace classification {

struct DisplaySettings {
  CaptureKeys capture;
  DisplayKeys shown;
  WaveformKeys waveform;
  EventClasses classes;
  // The model decides "none of these" (Classifier/OpenSet): the legend gets
  // an entry for the unknown events.
  bool openSet = false;
};

// Reads and validates: "Number" >= "NumClasses", every "ClassId" in
// 0 .. Number-1 and unique, one entry for every class label, M >= 1 dividing
// NBlock. Throws ConfigError.
DisplaySettings readDisplaySettings(XmlNode* userRoot, XmlNode* systemRoot);

// A colour as written in a document; invalid for a name Qt does not know.
QColor colorOf(const std::string& written);

// How the window shows an event, in one place for every view of it (plot,
// list, history): its class entry's name and colour, or "unknown" in a
// neutral grey when the model said it is none of its classes.
struct EventLook {
  QString name;
  QColor color;
};
EventLook eventLook(const EventClasses& classes, const ClassifiedRecord& record);
// The grey of unknown events: apart from any class colour a user would pick,
// and readable on the dark canvas and on the list's light rows.
QColor unknownColor();
QString unknownName();

}  // namespace classification
