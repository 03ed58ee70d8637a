// A classified record as the outputs get it: two classes' values, a fixed
// wall-clock onset (2026-12-02T14:03:12.345Z) and 8 kHz samples to come.
#pragma once

#include "processing/event_sink.h"

#include <chrono>
#include <string>

namespace sctest {

inline classification::ClassifiedRecord outputRecord(int classId, float score, const std::string& name = "clap") {
  classification::ClassifiedRecord r;
  r.classId = classId;
  r.className = name;
  r.score = score;
  r.df = {1.5f, -2.f};
  r.onsetTime = std::chrono::system_clock::time_point(std::chrono::milliseconds(1796220192345));
  r.onset = 12.5;
  r.duration = 0.232;
  r.sampleRate = 8000;
  return r;
}

}  // namespace sctest
