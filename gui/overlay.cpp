/*
 * Draws the plot's event markers as coloured dotted lines on a transparent child of the canvas
 * that lets mouse events through. The plot hands it an array of point lists, one per class plus a
 * last one for unknown events, where each pair of points is one line. It also gets one visibility
 * flag per slot; paintEvent draws the visible slots and counts their lines.
 */
#include "gui/overlay.h"

#include "gui/display_config.h"

#include <QPainter>

#include <algorithm>

namespace classification {

MOverlay::MOverlay(QWidget* canvas, MPlot*, const EventClasses& classes) : QWidget(canvas) {
  setObjectName("Overlay");
  setPalette(QPalette(Qt::transparent));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  classColors.assign(static_cast<size_t>(classes.number > 0 ? classes.number : 0), QColor());
  for (const EventClass& e : classes.entries)
    if (e.classId < classes.number) classColors[static_cast<size_t>(e.classId)] = colorOf(e.color);
  numClasses = classes.numClasses > 0 ? classes.numClasses : 0;
  // Padded to the class count, then the unknown colour goes last; paintEvent takes it from the
  // back because number may exceed the class count.
  classColors.resize(std::max(classColors.size(), static_cast<size_t>(numClasses)));
  classColors.push_back(unknownColor());
}

MOverlay::~MOverlay() = default;

void MOverlay::setMarker(QVector<QPoint>* m) { markers = m; }

void MOverlay::setVisibilityMarker(std::vector<bool> visible) {
  classVisible = std::move(visible);
  update();
}

void MOverlay::paintEvent(QPaintEvent*) {
  linesDrawn.assign(static_cast<size_t>(numClasses) + 1, 0);
  if (!markers) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i <= numClasses; ++i) {
    if (i >= static_cast<int>(classVisible.size()) || !classVisible[static_cast<size_t>(i)]) continue;
    const QVector<QPoint>& points = markers[i];
    if (points.isEmpty()) continue;
    const QColor color = i == numClasses ? classColors.back() : classColors[static_cast<size_t>(i)];
    painter.setPen(QPen(QBrush(color, Qt::SolidPattern), 3.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLines(points.constData(), points.size() / 2);
    linesDrawn[static_cast<size_t>(i)] = points.size() / 2;
  }
}

}  // namespace classification
