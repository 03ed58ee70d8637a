// The PortAudio device: default input and output, the capture stream whose
// callback drives the system, and a blocking record/play interface. Used
// from the main thread only.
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

  void initDevice();
  // Opens and starts the capture stream of NBlock frames with the given
  // callback and its user data (MDetector::recordCallback and the detector).
  // Does not open a stream when there is no default input device.
  bool initCallback(PaStreamCallback* callback, void* userData);
  bool stopStream();
  int getSampleRate() const { return sampleRate; }
  int getFramesBuffer() const { return framesPerBuffer; }
  bool hasInputDevice() const { return inputParameters.device != paNoDevice; }
  bool isRunning() const { return running; }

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

  bool start_recordStream();
  bool readBuffer(float* buffer);
  bool startPlayStream();
  bool writeBuffer(float* buffer);
  void setFramesbuffer(int frames);
  bool setSamplingRate(int rate);
  void setDevice(int device);
  const PaDeviceInfo** getDevices();
  void printDevices();

 private:
  bool openBlocking(bool input, const char* message);
  void chooseDefaultDevices(bool report);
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
  PaStreamParameters outputParameters{};
  PaStream* stream = nullptr;
  bool running = false;
  const PaDeviceInfo** deviceList = nullptr;
  bool paInitialized = false;
  Capture capture;
};

}  // namespace classification
