#include "audio/audio.h"

#include "parameters/parameters.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef SC_QUIET_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef SC_QUIET_JACK
#include <jack/jack.h>
#endif

namespace classification {

namespace {

#ifdef SC_QUIET_ALSA
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef SC_QUIET_JACK
void quietJack(const char*) {}
#endif

// PortAudio probes every ALSA device and a JACK server that may not be
// running; the libraries report each failed probe, pages of lines that bury
// the program's own message. They are quiet while PortAudio looks (and JACK
// is not started for it); what fails for the program is reported by it.
bool initializeQuietly() {
#ifndef _WIN32
  setenv("JACK_NO_START_SERVER", "1", 0);
#endif
#ifdef SC_QUIET_ALSA
  snd_lib_error_set_handler(quietAlsa);
#endif
#ifdef SC_QUIET_JACK
  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
#endif
  const bool ok = Pa_Initialize() == paNoError;
#ifdef SC_QUIET_ALSA
  snd_lib_error_set_handler(nullptr);
#endif
#ifdef SC_QUIET_JACK
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
#endif
  return ok;
}

}  // namespace

MAudio::MAudio(const CaptureKeys& capture) : MAudio(capture.fs, capture.nBlock) {}

MAudio::MAudio(int sampleRate_, int framesPerBuffer_)
    : sampleRate(sampleRate_), framesPerBuffer(framesPerBuffer_) {
  initDevice();
}

MAudio::~MAudio() {
  if (stream) Pa_CloseStream(stream);
  if (paInitialized) Pa_Terminate();
}

void MAudio::initDevice() {
  running = false;
  paInitialized = initializeQuietly();
  chooseDefaultInput(true);
}

void MAudio::chooseDefaultInput(bool report) {
  inputParameters.device = paInitialized ? Pa_GetDefaultInputDevice() : paNoDevice;
  if (inputParameters.device == paNoDevice) {
    if (report) std::cout << "Error: No default input device" << std::endl;
  } else {
    inputParameters.channelCount = 1;
    inputParameters.sampleFormat = paFloat32;
    inputParameters.suggestedLatency =
        Pa_GetDeviceInfo(inputParameters.device)->defaultLowInputLatency;
    inputParameters.hostApiSpecificStreamInfo = nullptr;
  }
}

bool MAudio::initCallback(PaStreamCallback* callback, void* userData) {
  capture.callback = callback;
  capture.userData = userData;
  if (!openCapture()) return false;
  std::cout << "Init Callback succesful" << std::endl;
  return true;
}

bool MAudio::openCapture() {
  if (inputParameters.device == paNoDevice) return false;
  capture.ended.store(false);
  if (Pa_OpenStream(&stream, &inputParameters, nullptr, sampleRate,
                    static_cast<unsigned long>(framesPerBuffer), paNoFlag, &MAudio::onCapture,
                    &capture) != paNoError) {
    stream = nullptr;
    return false;
  }
  Pa_SetStreamFinishedCallback(stream, &MAudio::onStreamFinished);
  if (Pa_StartStream(stream) != paNoError) return false;
  running = true;
  return true;
}

// Counts the blocks (the watch's heartbeat) and hands each to the callback
// given to initCallback with its own user data.
int MAudio::onCapture(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                      void* userData) {
  Capture* c = static_cast<Capture*>(userData);
  c->blocks.fetch_add(1, std::memory_order_relaxed);
  return c->callback(input, output, frameCount, timeInfo, statusFlags, c->userData);
}

void MAudio::onStreamFinished(void* userData) {
  static_cast<Capture*>(userData)->ended.store(true);
}

bool MAudio::captureAlive() {
  return stream && running && !capture.ended.load() && Pa_IsStreamActive(stream) == 1;
}

void MAudio::dropCapture() {
  if (stream) {
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream = nullptr;
  }
  running = false;
  if (paInitialized) Pa_Terminate();
  paInitialized = false;
}

namespace {
// While the input is away PortAudio and ALSA write lines of internals on
// standard error for every attempt to open it; the program's own one line
// says it all. Main thread, only while an attempt runs.
class QuietStderr {
 public:
#ifndef _WIN32
  QuietStderr() {
    std::fflush(stderr);
    saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved >= 0) {
      ::dup2(saved, 2);
      ::close(saved);
    }
  }

 private:
  int saved = -1;
#endif
};
}  // namespace

bool MAudio::reopenCapture() {
  if (!capture.callback) return false;
  if (stream) dropCapture();
  [[maybe_unused]] QuietStderr quiet;
  if (!paInitialized) paInitialized = initializeQuietly();
  chooseDefaultInput(false);
  if (openCapture()) return true;
  if (stream) {
    Pa_CloseStream(stream);
    stream = nullptr;
  }
  running = false;
  if (paInitialized) Pa_Terminate();
  paInitialized = false;
  return false;
}

bool MAudio::stopStream() {
  if (!stream) {
    running = false;
    return true;
  }
  const PaError err = Pa_CloseStream(stream);
  stream = nullptr;
  running = false;
  return err == paNoError;
}

}  // namespace classification
