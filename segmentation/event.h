// One detected event: its samples, first block number, features and class.
// Free of Qt, so that the features and classifiers need none.
#pragma once

#include "audio/ringbuffer.h"

#include <iosfwd>
#include <string>
#include <limits>

namespace classification {

// Where the diagnostic lines of the Windows program go (standard output;
// the offline tools move them to standard error to keep their output clean).
std::ostream& diagnosticStream();
void setDiagnosticStream(std::ostream* stream);
// Writes `text` and a newline in one write and flushes. Several threads share
// standard output (the worker's lines, the window's trace): whole lines
// never interleave.
void writeLine(std::ostream& out, const std::string& text);

class MEvent {
 public:
  // Reads the header (first block number) and nEvent x nBlock samples from
  // the event ring. Only for an event announced complete (MEventChannel).
  MEvent(int nEvent, int nBlock, RingBuffer* ring);
  // An event from samples already in memory (copied), for tools and tests.
  MEvent(int nEvent, int nBlock, int startNumBlock, const float* samples);
  ~MEvent();
  MEvent(const MEvent&) = delete;
  MEvent& operator=(const MEvent&) = delete;

  float* getAudioData() const { return audioData; }
  int getSizeofAudio() const { return nEvent * nBlock; }
  int getNEvent() const { return nEvent; }
  int getNBlock() const { return nBlock; }
  int getStartNumBlock() const { return startNumBlock; }
  // The setters take ownership of a separately allocated (new[]) array; an
  // array set before is freed rather than leaked.
  void setFeatures(float* f) {
    if (f != features) delete[] features;
    features = f;
  }
  float* getFeatures() const { return features; }
  void setLabel(int l) { label = l; }
  int getLabel() const { return label; }
  void setDFVal(float* v) {
    if (v != dfVal) delete[] dfVal;
    dfVal = v;
  }
  float* getDFVal() const { return dfVal; }
  void setCoordinate(float c) { coordinate = c; }
  float getCoordinate() const { return coordinate; }
  // Confidence of the label in [0, 1] (NaN until classified).
  void setScore(float s) { score = s; }
  float getScore() const { return score; }
  // Whether the label is acted on: false for "none of these" (an open-set
  // model rejected it); the margin is how far the event cleared that
  // decision (negative when rejected; NaN without one).
  void setKnown(bool k) { known = k; }
  bool isKnown() const { return known; }
  void setMargin(float m) { margin = m; }
  float getMargin() const { return margin; }

 private:
  int nEvent;
  int nBlock;
  int startNumBlock;
  float* audioData;
  float* features = nullptr;
  int label = 0;
  float* dfVal = nullptr;
  float coordinate = 0.0f;
  float score = std::numeric_limits<float>::quiet_NaN();
  bool known = true;
  float margin = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace classification
