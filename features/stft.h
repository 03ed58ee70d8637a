/*
 * Declares the base that MWelch, MSpectralShape and MFrameStats read: numFrames rows of NFFT/2 + 1
 * magnitudes, sized through getNFFT and getNumFrames, with MWelch also reading getOverlap.
 * resetData only marks it stale because processData overwrites every value.
 */
#pragma once

#include "features/feature.h"

#include <fftw3.h>

#include <map>

namespace classification {

// Magnitude spectra of Hamming-windowed frames of NFFT samples, frame after
// frame: numFrames x (NFFT/2 + 1) floats.
class MSTFT : public MFeature {
 public:
  MSTFT() : MFeature("AudioSignal") {}
  ~MSTFT() override;
  void processData() override;
  void init(const FeatureSettings& settings, MFeatureExtractor* extractor) override;
  void resetData() override { needsProcessing = true; }
  void reset() override;

  int getNFFT() const { return nfft; }
  bool getOverlap() const { return overlap; }
  int getNumFrames() const { return numFrames; }
  const float* getWindow() const { return window; }
  void append2Sequence(int& frame);
  void calcHammingWindow();
  void mapWindowFctPtr();

 private:
  float* window = nullptr;
  fftwf_complex* spectrumBuffer = nullptr;
  float* frameBuffer = nullptr;
  int nfft = 0;
  int numFrames = 0;
  bool overlap = false;
  float hopFactor = 1.0f;
  fftwf_plan plan = nullptr;
  std::string windowName;
  // Maps a window name to the member function that fills window.
  std::map<std::string, void (MSTFT::*)()> windowMap;
  bool windowed = false;
};

}  // namespace classification
