// The real window for tests without a display: the shipped configuration, a
// display ring the test fills as the callback would, and a queue of
// classified events.
#pragma once

#include "parameters/config.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#include "gui/list.h"
#include "segmentation/event.h"
#include "segmentation/queue.h"

#include <QApplication>

#include <cmath>
#include <vector>

namespace sctest {

using classification::ConfigSet;
using classification::MEvent;

inline const ConfigSet& shipped() {
  static ConfigSet set(SC_SOURCE_DIR "/config");
  return set;
}

struct DisplayRing {
  DisplayRing() : storage(65536) { classification::InitializeRingBuffer(&rb, 8, 65536, storage.data()); }
  // Blocks of 512 samples as the callback reduces them (M = 16: 64 values).
  void blocks(int n, float amplitude = 0.3f) {
    std::vector<float> block(512);
    for (int b = 0; b < n; ++b, ++count) {
      for (int i = 0; i < 512; ++i)
        block[i] = amplitude * std::sin(0.05f * (count * 512 + i)) * ((count % 40) < 3 ? 1.0f : 0.1f);
      classification::WriteRingBuffer_gui(&rb, block.data(), 64, 16);
    }
  }
  classification::RingBuffer rb;
  std::vector<double> storage;
  int count = 0;
};

// A classified event of the shipped length (20 blocks of 512), every sample
// `value`.
inline MEvent* event(int startBlock, int label, float value = 0.0f) {
  std::vector<float> samples(20 * 512, value);
  auto* e = new MEvent(20, 512, startBlock, samples.data());
  e->setLabel(label);
  e->setDFVal(new float[4]());
  return e;
}

// The window on the shipped configuration, shown, reading the given display
// ring and a queue the test fills.
struct ShownWindow {
  explicit ShownWindow(classification::RingBuffer* ring) : window(&queue, ring, classification::readDisplaySettings(shipped().userRoot(), shipped().systemRoot())) {
    window.resize(800, 400);
    window.show();
    QApplication::processEvents();
  }
  ~ShownWindow() {
    MEvent* e;
    while (queue.tryPop(e)) delete e;
  }
  void tick() {
    plot->updatePlot();
    QApplication::processEvents();
  }
  float coordinateOf(int block) const { return plot->curveData()->getCoordinate(block); }

  classification::MQueue<MEvent*> queue;
  classification::MainWindow window;
  classification::MPlot* plot = window.getPlot();
  classification::MList* list = window.getList();
};

}  // namespace sctest
