// The real window for tests without a display: the shipped configuration, a
// display ring the test fills as the callback would, and a queue of
// classified events.
#pragma once

#include "parameters/config.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#include "gui/list.h"
#include "processing/event_sink.h"
#include "segmentation/queue.h"

#include <QApplication>

#include <cmath>
#include <limits>
#include <vector>

namespace sctest {

using classification::ConfigSet;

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

// The record of a classified event of the shipped length (20 blocks of 512),
// every sample `value`, without a score.
inline classification::ClassifiedRecord event(int64_t firstBlock, int label, float value = 0.0f) {
  classification::ClassifiedRecord r;
  r.firstBlock = firstBlock;
  r.classId = label;
  r.score = std::numeric_limits<float>::quiet_NaN();
  r.df.assign(4, 0.0f);
  r.samples.assign(20 * 512, value);
  r.sampleRate = 44100;
  return r;
}

// The shipped display settings; openSet as for a model that says "none of
// these".
inline classification::DisplaySettings shippedDisplay(bool openSet = false) {
  classification::DisplaySettings s = classification::readDisplaySettings(shipped().userRoot(), shipped().systemRoot());
  s.openSet = openSet;
  return s;
}

// The window on the shipped configuration, shown, reading the given display
// ring and a queue the test fills.
struct ShownWindow {
  explicit ShownWindow(classification::RingBuffer* ring, bool openSet = false)
      : window(&queue, ring, shippedDisplay(openSet)) {
    window.resize(800, 400);
    window.show();
    QApplication::processEvents();
  }
  void tick() {
    window.tick();
    QApplication::processEvents();
  }
  float coordinateOf(int block) const { return plot->curveData()->getCoordinate(block); }

  classification::MQueue<classification::ClassifiedRecord> queue;
  classification::MainWindow window;
  classification::MPlot* plot = window.getPlot();
  classification::MList* list = window.getList();
};

}  // namespace sctest
