// The PortAudio device: default input and output, the capture stream whose
// callback drives the system, and a blocking record/play interface. Used
// from the main thread only.
#pragma once

#include "app/config.h"

#include <portaudio.h>

namespace classification {

class MAudio {
 public:
  explicit MAudio(XmlNode* systemRoot);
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

  int sampleRate;
  int framesPerBuffer;
  PaStreamParameters inputParameters{};
  PaStreamParameters outputParameters{};
  PaStream* stream = nullptr;
  bool running = false;
  const PaDeviceInfo** deviceList = nullptr;
  bool paInitialized = false;
};

}  // namespace classification
