// The PortAudio device: the default input and the capture stream whose
// callback drives the system. Used from the main thread only.
#pragma once

#include "parameters/parameters.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>

namespace classification {

class MAudio {
 public:
  explicit MAudio(const CaptureKeys& capture);
  MAudio(int sampleRate, int framesPerBuffer);
  ~MAudio();
  MAudio(const MAudio&) = delete;
  MAudio& operator=(const MAudio&) = delete;

  // Opens and starts the capture stream of NBlock frames with the given
  // callback and its user data (MDetector::recordCallback and the detector,
  // or MDetectorSwitch's for a stream that outlives its detectors).
  // Does not open a stream when there is no default input device.
  bool initCallback(PaStreamCallback* callback, void* userData);
  bool stopStream();
  int getSampleRate() const { return sampleRate; }

  // Device loss and return, main thread only. False once the capture stream
  // has ended or failed (a device unplugged, the sound server gone).
  bool captureAlive();
  // Blocks the capture stream delivered so far: a heartbeat.
  uint64_t callbackCount() const { return capture.blocks.load(std::memory_order_relaxed); }
  // Closes what is left of a lost stream, and PortAudio with it.
  void dropCapture();
  // PortAudio initialised afresh (only then does it see a device that
  // appeared) and the default input opened again with the callback given to
  // initCallback; false while there is none.
  bool reopenCapture();

 private:
  void initDevice();
  void chooseDefaultInput(bool report);
  bool openCapture();
  static int onCapture(const void* input, void* output, unsigned long frameCount,
                       const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                       void* userData);
  static void onStreamFinished(void* userData);

  // The capture stream's user data: the callback given to initCallback (kept
  // for reopenCapture) and what the audio thread tells the main thread.
  struct Capture {
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> ended{false};  // PortAudio's stream-finished callback ran
  };

  int sampleRate;
  int framesPerBuffer;
  PaStreamParameters inputParameters{};
  PaStream* stream = nullptr;
  bool running = false;
  bool paInitialized = false;
  Capture capture;
};

}  // namespace classification
