// The detector: the segmentation with its event ring, the display reduction
// of every block, and the hand-over of complete events, as one object. Blocks
// go in from a device's callback or from feed(); complete events come out of
// next(), the one way any front end takes them.
//
//   MDetector detector(readDetectorSettings(userRoot, systemRoot));
//   audio.initCallback(&MDetector::recordCallback, &detector);  // or feed(block)
//   while (auto event = detector.next(MDetector::kForever)) { ... }
//
// The callback path neither allocates, locks nor blocks. next() is for one
// reader thread at a time; the event manager is such a reader.
#pragma once

#include "parameters/config.h"
#include "audio/callback_context.h"
#include "audio/sample_tap.h"
#include "segmentation/event.h"
#include "segmentation/event_channel.h"
#include "segmentation/segmentation_settings.h"
#include "segmentation/segmentator.h"

#include <portaudio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace classification {

// The segmentation's keys and what the display reduction needs besides them
// (the shown span is the segmentation's DispInterval).
struct DetectorSettings {
  SegmentationSettings segmentation;
  // Samples per display point ("GraphicalUserInterface"/"M", divides NBlock);
  // 0: nothing draws, and nothing is reduced.
  int displayDecimation = 0;
};

class MDetector {
 public:
  static constexpr int kForever = MEventChannel::kForever;
  // Ring: the min/max reduction of every block goes into a display ring for
  // a waveform display (M and DispInterval of "GraphicalUserInterface").
  // None: nothing draws, and nothing is reduced.
  enum class Display { Ring, None };

  // Values that break the relations the reader checks are a programming
  // error (std::invalid_argument).
  explicit MDetector(const DetectorSettings& settings);
  // For the front ends that hold the documents: readDetectorSettings first.
  // Throws ConfigError.
  MDetector(XmlNode* userRoot, XmlNode* systemRoot, Display display = Display::Ring);
  MDetector(const MDetector&) = delete;
  MDetector& operator=(const MDetector&) = delete;

  // PortAudio stream callback; its user data is the detector. Counts the
  // block (and an input overflow), copies it to the tap if there is one,
  // then reduces it for the display, segments it and announces the events it
  // completes. Returns 0.
  static int recordCallback(const void* input, void* output, unsigned long frameCount,
                            const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                            void* userData);
  // One block of NBlock samples through the same path, on the calling thread.
  void feed(const float* block);
  // Every block also goes to this tap (not owned; null for none). Set while
  // no callback runs.
  void setTap(SampleTap* sampleTap) { tap = sampleTap; }

  // The next complete event with its samples and first block number, waiting
  // up to waitMs milliseconds (0: not at all, kForever: until there is one).
  // Null when none came in that time or wake() was called.
  std::unique_ptr<MEvent> next(int waitMs = 0) { return channel.next(waitMs); }
  // Makes one waiting (or the next) next() return null.
  void wake() { channel.wake(); }
  // The hand-over itself, for a reader that is handed only that (the event
  // manager).
  MEventChannel& events() { return channel; }
  const MEventChannel& events() const { return channel; }

  // The stream has ended (a file's last block): an event whose sound was
  // still going ends there and is announced. Not concurrently with feeding.
  void finishStream();
  // A new capture stream after a gap: the segmentation measures the noise
  // afresh, and an event the gap cut short is completed with silence and
  // announced. Only while no callback runs (before the new stream starts).
  void restartNoiseEstimate();
  // The background another detector on the same input settled on (see
  // MSegmentator::adoptBackground). Only while neither callback runs.
  bool adoptBackground(const MDetector& from) { return seg.adoptBackground(from.seg); }
  // See MSegmentator::atRest and continueFrom; for the hand-over of a
  // running stream (segmentation/detector_switch.h).
  bool atRest() const { return seg.atRest(); }
  bool continueFrom(const MDetector& from) { return seg.continueFrom(from.seg); }

  // The display ring for the waveform's reader; null without a display.
  RingBuffer* displayRing() { return display.empty() ? nullptr : &ctx.displayRing; }
  // The display's block numbers run modulo this range (2 x DispInterval x Fs
  // / NBlock, truncated); an event's first block there is firstBlock % range.
  int blockRange() const { return range; }
  int nBlock() const { return seg.getNBlock(); }
  int nEvent() const { return seg.getNEvent(); }
  int sampleRate() const { return seg.getSampleRate(); }
  // Counts and read-outs (noise estimate, phase) on the thread that feeds.
  const MSegmentator& segmentation() const { return seg; }
  MSegmentator& segmentation() { return seg; }
  // The display ring's hand-over and the counters the window shows.
  CallbackContext& callbackContext() { return ctx; }

 private:
  void process(const float* block);
  void announceCompleted();

  MSegmentator seg;
  int range;
  std::vector<double> display;
  std::unique_ptr<BlockJudgement[]> judgements;
  int64_t displayValues = 0;  // min/max values per block
  CallbackContext ctx;
  MEventChannel channel;
  SampleTap* tap = nullptr;
  uint64_t announced = 0;
};

// Reads and checks the segmentation's keys and, with Display::Ring, M.
// Throws ConfigError naming the element at fault.
DetectorSettings readDetectorSettings(XmlNode* userRoot, XmlNode* systemRoot,
                                      MDetector::Display display = MDetector::Display::Ring);

}  // namespace classification
