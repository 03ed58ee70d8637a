// What the window is configured from: the capture keys, the display keys and
// the class list, read and checked once (before anything is built, so that a
// bad configuration stops the program with one line instead of misdrawing)
// and handed to the plot, the waveform, the overlay and the list.
#pragma once

#include "parameters/config.h"
#include "parameters/event_classes.h"
#include "parameters/parameters.h"

#include <QColor>

#include <string>

namespace classification {

struct DisplaySettings {
  CaptureKeys capture;
  DisplayKeys shown;
  WaveformKeys waveform;
  EventClasses classes;
};

// Reads and validates: "Number" >= "NumClasses", every "ClassId" in
// 0 .. Number-1 and unique, one entry for every class label, M >= 1 dividing
// NBlock. Throws ConfigError.
DisplaySettings readDisplaySettings(XmlNode* userRoot, XmlNode* systemRoot);

// A colour as written in a document; invalid for a name Qt does not know.
QColor colorOf(const std::string& written);

}  // namespace classification
