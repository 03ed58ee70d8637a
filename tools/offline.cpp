// soundclassifier-offline: runs recordings through the real detection and
// classification path and prints one line per event (JSON or CSV).
#include "parameters/config.h"
#include "tools/signals.h"
#include "features/fftw_lock.h"
#include "processing/offline_driver.h"
#include "processing/validation.h"
#include "files/audiofile.h"
#include "tools/event_formats.h"
#include "files/json.h"
#include "tools/options.h"
#include "tools/ordered_output.h"
#include "tools/progress.h"

#include "parameters/parameters.h"
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

using namespace classification;

namespace {

// Printed to standard output for --help, and to standard error after a usage error.
const char* kUsage =
    "usage: soundclassifier-offline [--config DIR] [--features] [--summary] [--format FORMAT]\n"
    "                               [-j N] FILE...\n"
    "\n"
    "Runs each recording (WAV, FLAC, OGG, ...; mixed down to mono and resampled\n"
    "to the configured rate, read in chunks whatever its length) block by block\n"
    "through the same segmentation, feature extraction and classification as the\n"
    "live program, and prints one line per detected event on standard output:\n"
    "  file, index, header, firstBlock, onset (s), label, class, df[, features]\n"
    "as a JSON object per line, or with --format csv as rows under one header row\n"
    "(df0.., f0..); the score (the label's confidence, 0 to 1) comes last.\n"
    "JSON adds duration (s) after onset: an event ends where its sound falls\n"
    "back below the detection threshold, at most 4 s after its start, or at\n"
    "the end of the input; the label tracks and selection tables end there too.\n"
    "A model that decides \"none of these\" (a personal model) names such an\n"
    "event \"unknown\" (its label stays) and adds known and margin (its open-set\n"
    "decision value; below 0 is unknown) after the score in every format.\n"
    "Output is grouped per file in the order the files are given.\n"
    "\n"
    "  --config DIR     directory holding ClassificationSystem.xml (default: the\n"
    "                   working directory if it holds one, else\n"
    "                   ~/.config/soundclassifier, else the installed defaults)\n"
    "  --features       add the feature vector of every event\n"
    "  --summary        print the number of events per class on standard error\n"
    "                   (unknown events counted apart)\n"
    "  --format FORMAT  json (default), csv, audacity (a label track: start, end,\n"
    "                   class) or raven (a selection table with a Confidence\n"
    "                   column), in any case; the last two go to a file next to\n"
    "                   each input (NAME.labels.txt, NAME.Table.1.selections.txt),\n"
    "                   each named on standard error, or to standard output for\n"
    "                   a single input\n"
    "  -j N             files processed at once (default: the number of cores)\n"
    "  --help           this text; --version the version\n"
    "\n"
    "On a terminal, a progress line on standard error shows files done, hours of\n"
    "audio done and the speed as a multiple of real time.\n"
    "\n"
    "FILE may be - (standard input, once) or a named pipe. A file or stream that\n"
    "ends before its header (or, in Ogg, its last page) says is read as far as\n"
    "it goes and told. Ctrl-C (SIGINT) or SIGTERM ends the run after the line\n"
    "being written, also while waiting on a pipe, naming the files not completed.\n"
    "\n"
    "Exit status: 0 success, 1 an audio file could not be read or ended early,\n"
    "2 bad usage or configuration error, 130 / 143 interrupted by SIGINT /\n"
    "SIGTERM.\n";

// jobs 0 means -j was not given; main then uses the number of cores and caps the result at the
// number of files.
struct Options {
  std::string configDir;
  bool features = false;
  bool summary = false;
  EventFormat format = EventFormat::Json;
  unsigned jobs = 0;
  std::vector<std::string> files;
};

// Shared by the workers: what the summary and the progress line need.
struct Totals {
  // Guards the plain counters below, which each worker adds to once per file. The atomics are read
  // by the progress line without this lock.
  std::mutex mutex;
  std::map<int, long> perClass;
  long events = 0;
  long unknown = 0;  // events the model said are none of its classes
  uint64_t freshEstimates = 0;
  std::atomic<int64_t> samplesDone{0};
  std::atomic<int> filesDone{0};
  // Holds 0, or 1 once any worker has had a read, early-end or write failure.
  std::atomic<int> status{0};
  uint64_t skippedEvents = 0;
  uint64_t silentEvents = 0;
  // Uses char elements rather than vector<bool>'s packed bits, so workers can set different files'
  // entries at the same time.
  std::vector<char> completed;  // per file, set by the worker that read it whole
};

// SIGINT / SIGTERM: the workers stop after the chunk they are on, so that
// every line written is whole; main flushes and says what is missing.
std::atomic<int> stopSignal{0};
void onStopSignal(int sig) {
  // The stored number later gives the exit status 128 + sig.
  stopSignal.store(sig);
  interruptReads();  // a worker waiting on a silent pipe stops now too
  std::signal(sig, SIG_DFL);  // a second one ends the run at once
}

// main calls this after every driver is built, just before the workers start, so a signal before
// that point ends the run the default way.
void stopOnSignals() {
  prepareReadInterruption();
  handleSignals({SIGINT, SIGTERM}, onStopSignal);
}

// After a stop: one line naming the files not completed; the exit status.
int reportInterrupted(const Options& opt, const Totals& totals) {
  // For example, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
  const int sig = stopSignal.load();
  std::string missing;
  // Files never started are named, and so are files that failed, because fail does not mark a file
  // completed.
  for (size_t i = 0; i < opt.files.size(); ++i)
    if (!totals.completed[i]) missing += (missing.empty() ? "" : ", ") + opt.files[i];
  std::cerr << "soundclassifier-offline: interrupted by " << (sig == SIGINT ? "SIGINT" : "SIGTERM")
            << "; not completed: " << (missing.empty() ? "none" : missing) << std::endl;
  return 128 + sig;
}

// One object serves all workers. Each call to run uses its own locals and the driver it is given,
// and shares only out and totals.
class Runner {
 public:
  Runner(const Options& opt, ConfigSet& config, const std::vector<std::string>& names, OrderedOutput& out,
         Totals& totals)
      : opt(opt), out(out), totals(totals), names(names),
        fs(readCaptureKeys(config.systemRoot()).fs) {}

  // Opens one file, feeds it in chunks, formats each chunk's events and adds the file's counts to
  // totals. Every return path calls out.finish(fileIndex) exactly once.
  void run(size_t fileIndex, MOfflineDriver& driver) {
    const std::string& path = opt.files[fileIndex];
    AudioStream audio;
    std::string error;
    if (!audio.open(path, fs, error)) {
      // A stop during open is not reported as a read error; the file counts as neither completed
      // nor done.
      if (stopSignal.load())
        out.finish(fileIndex);  // the wait for its first bytes was interrupted
      else
        fail(fileIndex, path, error);
      return;
    }
    if (audio.resampled())
      std::cerr << "soundclassifier-offline: " + path + ": resampled from " + std::to_string(audio.originalRate()) +
                       " Hz to " + std::to_string(fs) + " Hz\n";
    // A worker reuses its driver for file after file, so it is restarted for each new file.
    driver.restart();
    driver.setReportPrefix("soundclassifier-offline: " + path + ": ");
    // The driver's count runs across files, so the difference at the end is this file's count.
    const uint64_t silentBefore = driver.silentEvents();
    const int nBlock = driver.nBlock();
    const int numClasses = driver.numClasses();
    const int featureLength = driver.featureLength();
    std::vector<float> chunk(65536);
    std::vector<ClassifiedRecord> events;
    std::map<int, long> perClass;
    long index = 0;
    // Label tracks and selection tables: one per input, next to it.
    const bool toFile = perFileFormat(opt.format) && opt.files.size() > 1;
    const bool openSet = driver.decidesOpenSet();
    long unknown = 0;
    // Each per-file text starts with its own header.
    std::string fileText =
        toFile ? formatHeader(opt.format, numClasses, featureLength, opt.features, openSet) : "";
    // The events just completed, in the chosen format.
    const auto emit = [&] {
      if (events.empty()) return;
      std::string text;
      for (const ClassifiedRecord& r : events) {
        const int label = r.classId;
        const std::string name = label >= 0 && label < static_cast<int>(names.size()) ? names[label] : "";
        // firstBlock - 1 blocks come before the event. For example, firstBlock 11 with nBlock 512
        // at 16000 Hz gives 10*512/16000 = 0.32 s.
        const double onset = static_cast<double>(r.firstBlock - 1) * nBlock / fs;
        EventFields f;
        f.file = path;
        f.index = index;
        // The display's number of the first block, as the window counts.
        f.header = static_cast<int>(r.firstBlock % driver.blockRange());
        f.firstBlock = r.firstBlock;
        f.onset = onset;
        f.duration = r.duration;
        f.label = label;
        f.name = name;
        // An event without discriminant values passes null rather than an empty array.
        f.df = r.df.empty() ? nullptr : r.df.data();
        f.numClasses = numClasses;
        if (opt.features && !r.features.empty()) f.features = r.features.data();
        f.featureLength = featureLength;
        f.score = r.score;
        f.sampleRate = fs;
        f.openSet = openSet;
        f.known = r.known;
        f.margin = r.margin;
        text += formatEvent(opt.format, f);
        // index lives outside the lambda, so it numbers the events across chunks, and at the end
        // it is the file's event count.
        ++index;
        // An event the model does not recognise goes to the unknown count instead of its label's
        // count.
        if (r.known)
          ++perClass[label];
        else
          ++unknown;
      }
      // Per-file text is held back until the input ends, so an interrupted or failed file writes
      // no partial file.
      if (toFile)
        fileText += text;
      else
        out.write(fileIndex, text);
    };
    for (;;) {
      // The stop is checked before each read, so the chunk in progress finishes and every line is
      // written whole.
      if (stopSignal.load()) {
        out.finish(fileIndex);
        return;
      }
      // Reads up to 65536 samples at a time: a negative count is an error, and 0 is the end of the
      // input.
      const long n = audio.read(chunk.data(), static_cast<long>(chunk.size()), error);
      if (n < 0) {
        fail(fileIndex, path, error);
        return;
      }
      // events holds only the records reported for this chunk.
      events.clear();
      if (n == 0) {
        // Only a true end closes a sound still going. After a stop or an interrupted read, that
        // last event is not written.
        if (!stopSignal.load() && !audio.interrupted()) {
          driver.finish(events);  // a sound still going at the end ends there
          emit();
        }
        break;
      }
      driver.feedSamples(chunk.data(), static_cast<size_t>(n), events);
      // Fed samples at fs feed the progress line's hours of audio.
      totals.samplesDone += n;
      emit();
    }
    // An interrupted wait ends the input like its end: not completed.
    if (stopSignal.load() || audio.interrupted()) {
      out.finish(fileIndex);
      return;
    }
    if (toFile) {
      const std::string written = formatFileFor(opt.format, path);
      // writeFile writes to NAME.tmp and renames it, so an existing file is replaced only by the
      // complete text.
      if (!writeFile(written, fileText)) {
        fail(fileIndex, path, "cannot write " + written);
        return;
      }
      std::cerr << "soundclassifier-offline: wrote " + written + "\n";
    }
    {
      // The file's counts are merged under the lock once, only after the file was read through.
      std::lock_guard<std::mutex> lock(totals.mutex);
      for (const auto& [label, count] : perClass) totals.perClass[label] += count;
      totals.events += index;
      totals.unknown += unknown;
      const MSegmentator::Counts counts = driver.segmentation().counts();
      totals.freshEstimates += counts.freshEstimates;
      totals.skippedEvents += counts.skipped;
      totals.silentEvents += driver.silentEvents() - silentBefore;
    }
    // A file that ends early still has its events written and counts as completed, but the exit
    // status becomes 1.
    if (!audio.endsEarly().empty()) {
      std::cerr << "soundclassifier-offline: " + path + ": the file ends early (" + audio.endsEarly() +
                       "); its events up to there are printed\n";
      totals.status = 1;
    }
    totals.completed[fileIndex] = 1;
    out.finish(fileIndex);
    // filesDone counts finished and failed files, but not interrupted ones.
    ++totals.filesDone;
  }

 private:
  // On any failure the temporary file is removed, and the target is left as it was.
  static bool writeFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
      std::remove(tmp.c_str());
      return false;
    }
    return true;
  }
  // A failed file counts as done for the progress line, but it is not marked completed.
  void fail(size_t fileIndex, const std::string& path, const std::string& error) {
    std::cerr << "soundclassifier-offline: " + path + ": cannot read: " + error + "\n";
    totals.status = 1;
    out.finish(fileIndex);
    ++totals.filesDone;
  }

  const Options& opt;
  OrderedOutput& out;
  Totals& totals;
  std::vector<std::string> names;
  int fs;
};

// Hours of audio in all files, from their headers (for the progress line).
double totalSeconds(const std::vector<std::string>& files) {
  double total = 0;
  for (const std::string& f : files) total += audioFileSeconds(f);
  return total;
}

}  // namespace

// Parses the options, finds the configuration, builds one driver per worker, runs the files on
// worker threads while showing progress, and then prints the summary and returns the exit status.
int main(int argc, char** argv) {
  Options opt;
  bool help = false, version = false;
  const std::vector<CommandOption> options = {
      {{"--help", "-h"}, false, [&](const std::string&) { return !(help = true); }},
      {{"--version"}, false, [&](const std::string&) { return !(version = true); }},
      {{"--config"}, true, [&](const std::string& v) {
         opt.configDir = v;
         return true;
       }},
      {{"--features"}, false, [&](const std::string&) {
         opt.features = true;
         return true;
       }},
      {{"--summary"}, false, [&](const std::string&) {
         opt.summary = true;
         return true;
       }},
      {{"--format"}, true, [&](const std::string& v) { return parseEventFormat(v, opt.format); }},
      {{"-j", "--jobs"}, true, [&](const std::string& v) {
         long j = 0;
         if (!optionInteger(v, 1, 1024, j)) return false;
         opt.jobs = static_cast<unsigned>(j);
         return true;
       }}};
  const ParsedCommand parsed = parseCommandLine(argc, argv, options, true);
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (version) {
    std::cout << "soundclassifier-offline " SC_VERSION "\n";
    return 0;
  }
  // Only --format and -j have handlers that can return false, apart from help and version, which
  // were handled above, so the argument tells which message applies.
  if (parsed.status == ParsedCommand::Status::Stopped) {
    std::cerr << (parsed.argument == "--format" ? "soundclassifier-offline: --format must be json, csv, audacity or raven (in any case)\n"
                                                : "soundclassifier-offline: -j needs a number of files from 1 to 1024\n")
              << kUsage;
    return 2;
  }
  if (parsed.status != ParsedCommand::Status::Done) {
    std::cerr << "soundclassifier-offline: unknown option " << parsed.argument << "\n" << kUsage;
    return 2;
  }
  opt.files = parsed.operands;
  if (opt.files.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Standard input can be read only once.
  if (std::count(opt.files.begin(), opt.files.end(), "-") > 1) {
    std::cerr << "soundclassifier-offline: - (standard input) may be given only once\n" << kUsage;
    return 2;
  }
  // The default search is used only without --config. An explicit directory is checked when
  // ConfigSet reads it, and its errors are reported by runReportingConfigErrors.
  if (opt.configDir.empty()) {
    opt.configDir = defaultConfigDir();
    if (!holdsConfiguration(opt.configDir)) {
      std::cerr << "soundclassifier-offline: configuration error: cannot open the documents: looked for "
                << configSearchList() << "; give --config DIR\n";
      return kConfigErrorExit;
    }
  }
  // hardware_concurrency may return 0, hence the minimum of 1. For example, 8 cores and 3 files
  // give 3 workers.
  if (opt.jobs == 0) opt.jobs = std::max(1u, std::thread::hardware_concurrency());
  opt.jobs = std::min<unsigned>(opt.jobs, static_cast<unsigned>(opt.files.size()));

  setDiagnosticStream(&std::cerr);  // standard output carries only the events
  // Plans chosen by measurement may differ from run to run in the last bit
  // of a result; the offline results must be reproducible.
  setFftwPlannerFlags(FFTW_ESTIMATE);
  return runReportingConfigErrors("soundclassifier-offline", [&]() -> int {
    ConfigSet config(opt.configDir);
    const EventClasses classes = checkConfiguration(config);
    const std::vector<std::string> names = classes.names();
    // One driver per worker, all built here so that a configuration error
    // stops the run before any file is read.
    std::vector<std::unique_ptr<MOfflineDriver>> drivers;
    for (unsigned j = 0; j < opt.jobs; ++j)
      drivers.push_back(std::make_unique<MOfflineDriver>(config.userRoot(), config.systemRoot()));
    // Collects each file's text under its index and writes it to standard output in file order.
    OrderedOutput out(opt.files.size(), stdout);
    // A header is printed once: for CSV, or for audacity and raven with a single input. JSON has
    // no header, and with several inputs the per-file formats put their headers into each file.
    if (opt.format == EventFormat::Csv || (perFileFormat(opt.format) && opt.files.size() == 1))
      std::fputs(formatHeader(opt.format, drivers[0]->numClasses(), drivers[0]->featureLength(), opt.features,
                              drivers[0]->decidesOpenSet())
                     .c_str(),
                 stdout);
    Totals totals;
    totals.completed.assign(opt.files.size(), 0);
    Runner runner(opt, config, names, out, totals);
    stopOnSignals();
    const bool terminal = progressWanted();
    const double seconds = terminal ? totalSeconds(opt.files) : 0.0;
    const int fs = drivers[0]->sampleRate();

    // next hands out file indices one at a time, and worker j always uses drivers[j], so no driver
    // is ever shared.
    std::atomic<size_t> next{0};
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    unsigned running = opt.jobs;
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < opt.jobs; ++j)
      workers.emplace_back([&, j] {
        // The stop check comes before next++, so no new file is taken once a stop arrives.
        for (size_t i; !stopSignal.load() && (i = next++) < opt.files.size();) runner.run(i, *drivers[j]);
        std::lock_guard<std::mutex> lock(doneMutex);
        // running is changed under doneMutex, so the waiting main thread sees each worker's exit.
        --running;
        doneSignal.notify_all();
      });
    const auto start = std::chrono::steady_clock::now();
    ProgressLine progress(terminal);
    {
      std::unique_lock<std::mutex> lock(doneMutex);
      // The predicate returns false on each 250 ms timeout while workers run, so the line is
      // redrawn four times a second. For example, 7200 s of audio done after 60 s shows 2.00 h at
      // 120x real time.
      while (!doneSignal.wait_for(lock, std::chrono::milliseconds(250), [&] { return running == 0; })) {
        const double done = static_cast<double>(totals.samplesDone.load()) / fs;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[160];
        std::snprintf(line, sizeof line, "files %d/%zu, %.2f of %.2f h audio, %.0fx real time",
                      totals.filesDone.load(), opt.files.size(), done / 3600, seconds / 3600,
                      elapsed > 0 ? done / elapsed : 0.0);
        progress.show(line);
      }
    }
    for (std::thread& t : workers) t.join();
    progress.done();
    // All file text is written out and flushed before the summary and before the exit status is
    // decided.
    out.finishAll();
    std::fflush(stdout);

    if (opt.summary) {
      std::cerr << "events: " << totals.events << "\n";
      std::cerr << "noise estimates made afresh (background changes): " << totals.freshEstimates << "\n";
      // Files are read at their own pace, never faster than the event ring
      // empties, and there is no device: both are 0 unless something is wrong.
      std::cerr << "events lost (event ring full): " << totals.skippedEvents << "\n";
      std::cerr << "input overflows: 0\n";
      if (totals.silentEvents) std::cerr << "events dropped as silence (features not finite): " << totals.silentEvents << "\n";
      for (const auto& [label, count] : totals.perClass)
        std::cerr << "  " << label << " "
                  << (label >= 0 && label < static_cast<int>(names.size()) ? names[label] : "?") << ": "
                  << count << "\n";
      // Apart from the classes: they are none of them.
      if (drivers[0]->decidesOpenSet()) std::cerr << "  unknown (none of the classes): " << totals.unknown << "\n";
    }
    // A failed write to standard output gives 1, and it takes precedence over the interrupted
    // status.
    if (!out.ok()) {
      std::cerr << "soundclassifier-offline: writing the output failed\n";
      return 1;
    }
    if (stopSignal.load()) return reportInterrupted(opt, totals);
    // 0, or 1 if some file failed or ended early.
    return totals.status.load();
  });
}
