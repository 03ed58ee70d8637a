// soundclassifier-record: listens on the default input through the program's
// own segmentation and saves every detected event as a WAV file, ready for
// soundclassifier-train.
#include "parameters/config.h"
#include "parameters/parameters.h"
#include "tools/signals.h"
#include "audio/audio.h"
#include "audio/device_watch.h"
#include "segmentation/detector.h"
#include "processing/validation.h"
#include "files/atomic_file.h"
#include "files/audiofile.h"
#include "files/event_names.h"
#include "tools/options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

using namespace classification;
namespace fs = std::filesystem;

namespace {

// Printed alone on --help and when --out is missing, and after the message for an unknown
// argument.
const char* kUsage =
    "usage: soundclassifier-record --out FOLDER [--class NAME] [--seconds N] [--config DIR]\n"
    "\n"
    "Listens on the default input device with the segmentation of the\n"
    "configuration and writes every detected event (NEvent x NBlock samples,\n"
    "mono float at Fs) as FOLDER[/NAME]/YYYYMMDD-HHMMSS-mmm-NNNN.wav (NNNN the\n"
    "event's number in the run), one line per saved event. Stops after N seconds\n"
    "or on Ctrl-C. A microphone that goes away is told on standard error and\n"
    "opened again when it comes back.\n"
    "\n"
    "  --config DIR  directory holding ClassificationSystem.xml (default: the\n"
    "                working directory if it holds one, else\n"
    "                ~/.config/soundclassifier, else the installed defaults)\n"
    "  --help        this text; --version the version\n"
    "\n"
    "Exit status: 0 success, 1 no input device (at the start, or gone at the\n"
    "end of the run) or a file that cannot be written, 2 configuration error.\n";

// Set by the SIGINT and SIGTERM handler and read by the capture loop in main. It is atomic so the
// handler's store is seen there.
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

// Device loss and return, told on standard error; false while the input is gone.
bool watchInput(DeviceWatch& watch) {
  switch (watch.poll()) {
    case DeviceWatch::Change::Lost:
      std::cerr << "soundclassifier-record: microphone lost \u2014 waiting for it" << std::endl;
      break;
    case DeviceWatch::Change::Back:
      std::fprintf(stderr, "soundclassifier-record: microphone back after %.1f s without input; listening again\n",
                   watch.outageSeconds());
      break;
    case DeviceWatch::Change::None:
      break;
  }
  return !watch.lost();
}

// The end of the run: how long the recorder was deaf and what was lost on
// the way. 1 when the input never came back.
int reportGaps(const DeviceWatch& watch, const CallbackContext& ctx) {
  // Both counters are atomics in the callback context, and each nonzero count gets one line.
  const unsigned long long skipped = ctx.skippedEvents.load(), overflows = ctx.inputOverflows.load();
  if (skipped) std::cerr << "soundclassifier-record: " << skipped << " events lost: the event ring was full\n";
  if (overflows) std::cerr << "soundclassifier-record: " << overflows << " input overflows\n";
  const double deaf = watch.deafSeconds();
  // A lost input at the end exits 1 even when every event was saved.
  if (watch.lost()) {
    std::fprintf(stderr, "soundclassifier-record: the input did not come back: deaf for %.1f s\n", deaf);
    return 1;
  }
  if (deaf > 0) std::fprintf(stderr, "soundclassifier-record: deaf for %.1f s in all\n", deaf);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  reportOversizedWrites();
  std::string configDir, out, cls;
  double seconds = 0;
  bool help = false, version = false;
  // text(x) builds an apply callback that stores the value in x and always accepts it. The
  // captured reference stays valid because the strings are locals of main.
  auto text = [](std::string& to) {
    return [&to](const std::string& v) {
      to = v;
      return true;
    };
  };
  const ParsedCommand parsed = parseCommandLine(
      argc, argv,
      {{{"--help", "-h"}, false, [&](const std::string&) { return !(help = true); }},
       {{"--version"}, false, [&](const std::string&) { return !(version = true); }},
       {{"--out"}, true, text(out)},
       {{"--class"}, true, text(cls)},
       {{"--seconds"}, true, [&](const std::string& v) { return optionNumber(v, 0, 1e9, seconds); }},
       {{"--config"}, true, text(configDir)}},
      false);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (version) {
    std::cout << "soundclassifier-record " SC_VERSION "\n";
    return 0;
  }
  // Help and version are handled above, so a Stopped status can only come from optionNumber
  // refusing --seconds, e.g. "--seconds abc" or "--seconds -1".
  if (parsed.status == ParsedCommand::Status::Stopped) {
    std::cerr << "soundclassifier-record: " << parsed.argument << " needs a number of seconds (0: no limit)\n";
    return 2;
  }
  // Unknown here also covers any operand, since takesOperands is false. MissingValue lands here as
  // well.
  if (parsed.status != ParsedCommand::Status::Done) {
    std::cerr << "soundclassifier-record: unknown argument " << parsed.argument << "\n" << kUsage;
    return 2;
  }
  if (out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Only the default search is checked here. A given --config DIR goes straight to ConfigSet
  // below.
  if (configDir.empty()) {
    configDir = defaultConfigDir();
    if (!holdsConfiguration(configDir)) {
      std::cerr << "soundclassifier-record: configuration error: cannot open the documents: looked for "
                << configSearchList() << "; give --config DIR\n";
      return kConfigErrorExit;
    }
  }
  return runReportingConfigErrors("soundclassifier-record", [&]() -> int {
    ConfigSet config(configDir);
    checkConfiguration(config);  // what the window would refuse, refused here too
    // With --class NAME, events go to OUT/NAME. The error_code overload of create_directories
    // reports failure without throwing and succeeds on an existing folder.
    const fs::path folder = cls.empty() ? fs::path(out) : fs::path(out) / cls;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      std::cerr << "soundclassifier-record: " << folder.string() << ": " << ec.message() << "\n";
      return 1;
    }
    MDetector detector(config.userRoot(), config.systemRoot(), MDetector::Display::None);
    MAudio audio(readCaptureKeys(config.systemRoot()));
    // The detector receives audio through recordCallback, with itself as the context.
    if (!audio.initCallback(&MDetector::recordCallback, &detector)) {
      std::cerr << "soundclassifier-record: cannot capture from the default input device\n";
      return 1;
    }
    handleSignals({SIGINT, SIGTERM}, onSignal);
    std::cerr << "listening" << (seconds > 0 ? " for " + std::to_string(seconds) + " s" : "")
              << "; Ctrl-C stops" << std::endl;
    // With seconds at 0 the deadline is already past, but the loop ignores it because seconds <= 0
    // means no limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const int fs = audio.getSampleRate();
    // A failed save sets status to 1 and recording goes on.
    int saved = 0, status = 0;
    uint64_t number = 0;
    // The lambda given to the watch restarts the detector's noise estimate.
    DeviceWatch watch(audio, [&detector] { detector.restartNoiseEstimate(); });
    const auto save = [&](const std::unique_ptr<MEvent>& event) {
      const std::string path = (folder / nextEventFileName(folder, std::chrono::system_clock::now(), number)).string();
      std::string error;
      // writeWavFile is given the temporary path that replaceFileAtomically passes in, not path
      // itself.
      const bool written = replaceFileAtomically(path, [&](const std::string& temp, std::string& err) {
        return writeWavFile(temp, event->getAudioData(), event->getSizeofAudio(), fs, err);
      }, error);
      if (written) {
        std::cout << path << std::endl;
        ++saved;
      } else {
        std::cerr << "soundclassifier-record: " << path << ": " << error << std::endl;
        status = 1;
      }
    };
    // Each pass polls the watch and then asks for an event with next(50). The stop flag and the
    // deadline are therefore rechecked between events.
    while (!stopRequested && (seconds <= 0 || std::chrono::steady_clock::now() < until)) {
      watchInput(watch);
      if (const std::unique_ptr<MEvent> event = detector.next(50)) save(event);
    }
    // The stream stops before finishStream, and next(0) then drains whatever events remain.
    audio.stopStream();
    // A sound still going at the stop is an event all the same.
    detector.finishStream();
    while (const std::unique_ptr<MEvent> event = detector.next(0)) save(event);
    std::cerr << saved << " events saved in " << folder.string() << std::endl;
    // The larger status wins, so a failed save and a lost input both give 1. reportGaps prints its
    // lines in either case.
    return std::max(status, reportGaps(watch, detector.callbackContext()));
  });
}
