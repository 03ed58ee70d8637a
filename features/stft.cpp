/*
 * Cuts the event's samples into frames of NFFT samples, windows them and stores the magnitudes of
 * each frame's real FFT, bins 0 ... NFFT/2, row after row in features. init validates NFFT, gets
 * the frame count from stftFrameCount, allocates FFTW buffers, builds the window through windowMap
 * and plans once under the planner lock. processData reuses that plan and those buffers for every
 * frame; with Overlap on the hop is half a frame.
 */
#include "features/stft.h"

#include "features/fftw_lock.h"

#include <cmath>

namespace classification {

MSTFT::~MSTFT() {
  reset();
  windowMap.clear();
}

void MSTFT::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  windowName = "Hamming";
  nfft = settings.stft.nfft;
  overlap = settings.stft.overlap;
  const CaptureKeys& capture = settings.capture;
  // The reader refuses these; settings written down by hand may not.
  if (nfft < 2) settings.fail("FeatureExtractor/MSTFT/NFFT", "must be at least 2");
  if (overlap && nfft > capture.nBlock)
    settings.fail("FeatureExtractor/MSTFT/NFFT",
                  "must not exceed NBlock (" + std::to_string(capture.nBlock) + ") with Overlap on");
  numFrames = stftFrameCount(capture.nBlock, capture.nEvent, nfft, overlap);
  // hop = NFFT * hopFactor: NFFT 512 steps 256 samples with Overlap, 512 without.
  hopFactor = overlap ? 0.5f : 1.0f;

  numFeatSequence = numFrames * (nfft / 2 + 1);
  features = new float[static_cast<size_t>(numFeatSequence)];
  spectrumBuffer = fftwf_alloc_complex(static_cast<size_t>(nfft));
  frameBuffer = fftwf_alloc_real(static_cast<size_t>(nfft));

  mapWindowFctPtr();
  auto it = windowMap.find(windowName);
  if (it != windowMap.end()) {
    window = new float[static_cast<size_t>(nfft)];
    (this->*(it->second))();
    windowed = true;
  } else {
    windowName = "Rect";
    windowed = false;
  }
  {
    FftwPlannerLock lock;
    plan = fftwf_plan_dft_r2c_1d(nfft, frameBuffer, spectrumBuffer, fftwPlannerFlags());
  }
  initialized = true;
  extractor->initFeature("AudioSignal");
}

void MSTFT::calcHammingWindow() {
  for (int n = 0; n < nfft; ++n)
    window[n] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / (nfft - 1)));
}

void MSTFT::mapWindowFctPtr() { windowMap["Hamming"] = &MSTFT::calcHammingWindow; }

void MSTFT::processData() {
  const float* samples = extractor->getEvent()->getAudioData();
  const int hop = static_cast<int>(static_cast<float>(nfft) * hopFactor);
  for (int f = 0; f < numFrames; ++f) {
    const float* frame = samples + static_cast<size_t>(f) * hop;
    if (windowed)
      for (int n = 0; n < nfft; ++n) frameBuffer[n] = frame[n] * window[n];
    else
      for (int n = 0; n < nfft; ++n) frameBuffer[n] = frame[n];
    // The plan is bound to frameBuffer and spectrumBuffer, so each frame is copied into
    // frameBuffer first.
    fftwf_execute(plan);
    append2Sequence(f);
  }
  needsProcessing = false;
}

void MSTFT::append2Sequence(int& frame) {
  const int bins = nfft / 2 + 1;
  float* out = features + static_cast<size_t>(frame) * bins;
  for (int k = 0; k < bins; ++k) {
    const double re = spectrumBuffer[k][0], im = spectrumBuffer[k][1];
    // Magnitudes, not powers; the features reading them square them.
    out[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
}

void MSTFT::reset() {
  if (!initialized) return;
  fftwf_free(spectrumBuffer);
  fftwf_free(frameBuffer);
  delete[] features;
  delete[] window;
  {
    FftwPlannerLock lock;
    if (plan) fftwf_destroy_plan(plan);
  }
  spectrumBuffer = nullptr;
  frameBuffer = nullptr;
  features = nullptr;
  window = nullptr;
  plan = nullptr;
}

}  // namespace classification
