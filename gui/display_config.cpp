#include "gui/display_config.h"

namespace classification {

DisplaySettings readDisplaySettings(XmlNode* userRoot, XmlNode* systemRoot) {
  DisplaySettings s;
  s.capture = readCaptureKeys(systemRoot);
  s.shown = readDisplayKeys(userRoot, s.capture.nBlock);
  s.waveform = readWaveformKeys(userRoot);
  s.classes = readEventClasses(userRoot, systemRoot);
  return s;
}

QColor colorOf(const std::string& written) {
  QColor c;
  c.setNamedColor(QString::fromStdString(written));
  return c;
}

}  // namespace classification
