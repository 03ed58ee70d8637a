// One detected event: its samples, first block number, features and class.
// Free of Qt, so that the features and classifiers need none.
#pragma once

#include "audio/ringbuffer.h"

#include <cstdint>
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

// An event in the event ring: its header, the absolute number of its first
// block (the stream's first block is 1) and the blocks its sound lasts from
// there, then nEvent x nBlock samples. The number is kept exactly as two
// floats of 24 bits each, so that it stays right however long the program
// listens. The sound's length is filled in when the sound has fallen back
// below the threshold, before the event is announced (0: not told).
constexpr int kEventHeaderFloats = 3;
// Writes a header with an untold length.
void writeFirstBlock(RingBuffer* ring, int64_t firstBlock);
// The sound's length into the header that starts at write index `header`
// (taken before writeFirstBlock); only for an event not yet announced.
void writeSoundBlocks(RingBuffer* ring, int64_t header, int64_t blocks);
struct EventHeader {
  int64_t firstBlock = 0;
  int soundBlocks = 0;
};
EventHeader readEventHeader(RingBuffer* ring);

class MEvent {
 public:
  // Reads the header and nEvent x nBlock samples from the event ring. Only
  // for an event announced complete (MEventChannel).
  MEvent(int nEvent, int nBlock, RingBuffer* ring);
  // An event from samples already in memory (copied), for tools and tests.
  MEvent(int nEvent, int nBlock, int64_t firstBlock, const float* samples);
  ~MEvent();
  MEvent(const MEvent&) = delete;
  MEvent& operator=(const MEvent&) = delete;

  float* getAudioData() const { return audioData; }
  int getSizeofAudio() const { return nEvent * nBlock; }
  int getNEvent() const { return nEvent; }
  int getNBlock() const { return nBlock; }
  // Absolute number of the event's first block.
  int64_t getFirstBlock() const { return firstBlock; }
  // Blocks from the first one to the last one above the threshold: shorter
  // than the event for a short sound, longer for a long one (the samples
  // stay nEvent blocks either way).
  int getSoundBlocks() const { return soundBlocks; }
  void setSoundBlocks(int blocks) { soundBlocks = blocks > 0 ? blocks : nEvent; }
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
  // Confidence of the label in [0, 1] (NaN until classified).
  void setScore(float s) { score = s; }
  float getScore() const { return score; }
  // Whether the label is acted on: false for "none of these" (an open-set
  // model rejected it); the margin is how far the event cleared that
  // decision (negative when rejected; NaN without one).
  void setKnown(bool k) { known = k; }
  bool isKnown() const { return known; }
  // The open-set decision value (NaN without one).
  void setMargin(float m) { margin = m; }
  float getMargin() const { return margin; }

 private:
  int nEvent;
  int nBlock;
  int64_t firstBlock;
  int soundBlocks;
  float* audioData;
  float* features = nullptr;
  int label = 0;
  float* dfVal = nullptr;
  float score = std::numeric_limits<float>::quiet_NaN();
  bool known = true;
  float margin = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace classification
