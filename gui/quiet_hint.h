// Whether sounds are heard that never become events: while a class is kept,
// a user whose sounds are too quiet otherwise sees nothing at all. Fed the
// loudest block of every reading (its power over the background estimate,
// and whether a block crossed the threshold) on the audio's clock, and every
// event; no widgets, no clock of its own.
//
// The rule: readings clearly above the background (at least 4 x its power,
// 6 dB) that follow one another at most 2 s apart and span at least 3 s,
// with no event and no block over the threshold since the first of them
// (a sound that crossed it was loud enough, even when the event it belongs
// to began earlier). An event, a crossing or a pause of more than 2 s
// starts over.
#pragma once

namespace classification {

class QuietHint {
 public:
  static constexpr double kOverBackground = 4.0;
  static constexpr double kSpan = 3.0;     // seconds
  static constexpr double kLongestGap = 2.0;  // seconds

  // Nothing heard so far (keeping starts or stops).
  void reset() { *this = QuietHint(); }
  // The loudest block since the previous reading, at time t (seconds);
  // crossed: a block since then was above the threshold.
  void level(double t, double overBackground, bool crossed = false);
  // An event came: what was heard was loud enough.
  void event() { runStart = lastLoud = -1; }
  // True from the reading that completes a run until the run ends.
  bool tooQuiet() const { return runStart >= 0 && lastLoud - runStart >= kSpan; }
  // Seconds the current run has lasted (0 without one).
  double heardFor() const { return runStart >= 0 ? lastLoud - runStart : 0.0; }

 private:
  double runStart = -1;
  double lastLoud = -1;
};

}  // namespace classification
