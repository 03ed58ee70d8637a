// soundclassifier-train: the command line of the trainer (tools/trainer.h):
// options in, report and exit status out.
#include "parameters/config.h"
#include "features/fftw_lock.h"
#include "segmentation/event.h"
#include "files/atomic_file.h"
#include "tools/options.h"
#include "tools/progress.h"
#include "tools/trainer.h"

#include <fftw3.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace classification;
namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: soundclassifier-train --data DIR --out FILE [options]\n"
    "\n"
    "Trains on recordings in DIR/<class>/ (one folder per class, any format\n"
    "libsndfile reads; classes numbered in sorted name order or in the order of\n"
    "DIR/classes.txt). Every event the segmentation finds becomes an example.\n"
    "\n"
    "  --config DIR        configuration whose capture, event, segmentation and\n"
    "                      feature settings define the features (default: the\n"
    "                      working directory if it holds ClassificationSystem.xml,\n"
    "                      else ~/.config/soundclassifier, else the installed\n"
    "                      defaults)\n"
    "  --data DIR          training recordings, one sub-folder per class\n"
    "  --classifier KIND   svm, gmm or both (default: svm); with both, both are\n"
    "                      written and the mixtures used only if they win as below\n"
    "  --components K      Gaussians per class (default: chosen from 1..4 by CV)\n"
    "  --folds N           cross-validation folds, split by source family: the\n"
    "                      package and kit of names kind__package__kit__x.wav,\n"
    "                      else the recording (default: 5)\n"
    "  --augment N         N altered copies of every training recording, as a room\n"
    "                      would give them: pink or brown background at -75..-45\n"
    "                      dBFS, event peak at -30..-3 dBFS, time shift; the\n"
    "                      recording itself sits in a quiet room (default: 8)\n"
    "  --white-floor       the earlier augmentation instead: white floor, white,\n"
    "                      pink or brown noise at 0..40 dB SNR (for comparison)\n"
    "  --repeat N          random partitions of the families for the\n"
    "                      cross-validation (default: 10)\n"
    "  --quick             for a few recordings of one's own: 2 copies, one\n"
    "                      partition, no busy-room or package check\n"
    "  --whole-file        a recording without a detected event gives one event\n"
    "                      from its loudest block on\n"
    "  --background DIR    recordings of the room the model will listen in: every\n"
    "                      other altered copy sits in one of them (at its own\n"
    "                      level, +-6 dB) instead of generated noise; the last\n"
    "                      ten by name\n"
    "  --background-class NAME\n"
    "                      the loudest event-long windows of each recording in\n"
    "                      --background (one per 2 s, at most 10) are examples of\n"
    "                      class NAME, added when DIR has no such folder\n"
    "  --pool DIR          everyday sounds, one folder per class, that the taught\n"
    "                      classes are set against for the open-set decision:\n"
    "                      an event like none of them is \"none of these\" (not\n"
    "                      acted on). A folder named as a taught class stays\n"
    "                      out. Default with --quick: the shipped training\n"
    "                      recordings; otherwise none. \"none\": no decision\n"
    "  --pool-class NAME   the recordings of class NAME of the data are the\n"
    "                      everyday sounds instead (for a model that has such a\n"
    "                      class, as the shipped \"other\"): the other classes are\n"
    "                      set against them, and an event the model calls NAME\n"
    "                      stays NAME; not with --pool\n"
    "  --seed N            random seed (default: 1)\n"
    "  --out FILE          the system parameter document to write (default: the\n"
    "                      configuration's own, together with its user document)\n"
    "  --user-out FILE     also a user parameter document with the classes\n"
    "  --report FILE       the figures as JSON\n"
    "  --help              this text\n"
    "\n"
    "Classes are weighted by how rare they are. Settings (the SVM's C, the number\n"
    "of Gaussians, SVM or mixture) are judged by cross-validated balanced\n"
    "accuracy, the mean of the per-class recalls, of held-out recordings placed\n"
    "in a room, over repeated partitions; a more complex setting replaces a\n"
    "simpler one only when it wins by more than the spread between partitions\n"
    "and does not do worse with a whole package left out. The report (on\n"
    "standard error, and as JSON with --report) gives every candidate's figures,\n"
    "clean and in a busy room too, and the score temperature fitted on the\n"
    "folds with the precision at each class's MinScore. All files are written\n"
    "to temporary files and renamed only when every one is complete, so a\n"
    "failed run leaves every old file as it was.\n"
    "\n"
    "Exit status: 0 success, 1 bad data or a failed write, 2 bad usage or\n"
    "configuration error.\n";

TrainRequest parseOptions(int argc, char** argv) {
  TrainRequest rq;
  // -1 marks "not given": runTraining then uses 2 copies with --quick and 8 otherwise, while an
  // explicit 0 stays 0 and makes no altered copies.
  rq.augment = -1;
  // Exits with status 2. An empty problem prints the usage text alone, which is what a missing
  // --data gets.
  auto usage = [](const std::string& problem) {
    if (!problem.empty()) std::cerr << "soundclassifier-train: " << problem << "\n";
    std::cerr << kUsage;
    std::exit(2);
  };
  bool help = false, version = false;
  // Builds a handler that ignores the option's value and stores a fixed bool. For example,
  // --white-floor stores false into roomAugmentation. The handler returns true so that parsing
  // goes on.
  auto flag = [](bool& to, bool set) {
    return [&to, set](const std::string&) {
      to = set;
      return true;
    };
  };
  auto text = [](std::string& to) {
    return [&to](const std::string& v) {
      to = v;
      return true;
    };
  };
  // Shared by the number and --seed handlers, so the Stopped message after the parse can quote the
  // rejected text.
  std::string badValue;  // a value that is no whole number
  // Accepts whole numbers in -1000000..1000000. Anything else is recorded in badValue, and the
  // handler returns false, which stops the parse with status Stopped. Values inside the range but
  // unusable, such as "--folds 1", pass here and are rejected by the range checks below.
  auto number = [&badValue](int& to) {
    return [&to, &badValue](const std::string& v) {
      long n = 0;
      if (!optionInteger(v, -1000000, 1000000, n)) {
        badValue = v;
        return false;
      }
      to = static_cast<int>(n);
      return true;
    };
  };
  // Each entry gives the option's spellings, whether it takes a value, and the handler that
  // receives that value.
  const ParsedCommand parsed = parseCommandLine(
      argc, argv,
      {{{"--help", "-h"}, false, [&](const std::string&) { return !(help = true); }},
       {{"--version"}, false, [&](const std::string&) { return !(version = true); }},
       {{"--config"}, true, text(rq.configDir)},
       {{"--data"}, true, text(rq.dataDir)},
       {{"--classifier"}, true, text(rq.classifier)},
       {{"--components"}, true, number(rq.components)},
       {{"--folds"}, true, number(rq.folds)},
       {{"--augment"}, true, number(rq.augment)},
       {{"--repeat"}, true, number(rq.repetitions)},
       {{"--white-floor"}, false, flag(rq.roomAugmentation, false)},
       {{"--quick"}, false, flag(rq.quick, true)},
       {{"--whole-file"}, false, flag(rq.wholeFile, true)},
       {{"--background"}, true, text(rq.backgroundDir)},
       {{"--background-class"}, true, text(rq.backgroundClass)},
       {{"--pool"}, true, text(rq.poolDir)},
       {{"--pool-class"}, true, text(rq.poolClass)},
       {{"--seed"}, true, [&](const std::string& v) {
          // The seed has its own handler because it is unsigned 64-bit. The range 0..2147483647
          // means the cast below never sees a negative number.
          long n = 0;
          if (!optionInteger(v, 0, 2147483647, n)) {
            badValue = v;
            return false;
          }
          rq.seed = static_cast<uint64_t>(n);
          return true;
        }},
       {{"--out"}, true, text(rq.modelOut)},
       {{"--user-out"}, true, text(rq.userOut)},
       {{"--report"}, true, text(rq.reportOut)}},
      false);
  // Checked before the parse status because the --help and --version handlers return false. That
  // stops the parse the same way a bad number does, so --help after another option still prints
  // the usage text and exits 0 without an error.
  if (help) {
    std::cout << kUsage;
    std::exit(0);
  }
  if (version) {
    // SC_VERSION is pasted into the literal at compile time, so it must expand to a string
    // literal.
    std::cout << "soundclassifier-train " SC_VERSION "\n";
    std::exit(0);
  }
  // The order matters: a missing value first, then a rejected number, and any other status that is
  // not Done counts as an unknown argument.
  if (parsed.status == ParsedCommand::Status::MissingValue) usage(parsed.argument + " needs a value");
  if (parsed.status == ParsedCommand::Status::Stopped)
    usage(parsed.argument + " needs a whole number, not \"" + badValue + "\"");
  if (parsed.status != ParsedCommand::Status::Done) usage("unknown argument " + parsed.argument);
  if (rq.dataDir.empty()) usage("");
  // Only a configuration that was not given is checked here. A --config DIR that does not hold one
  // is reported later, through runTraining's configuration error.
  if (rq.configDir.empty()) {
    rq.configDir = defaultConfigDir();
    if (!holdsConfiguration(rq.configDir)) {
      std::cerr << "soundclassifier-train: configuration error: cannot open the documents: looked for "
                << configSearchList() << "; give --config DIR\n";
      std::exit(kConfigErrorExit);
    }
  }
  // The same conflict is also caught in the trainer, but there it would be a plain failure with
  // status 1. Checking it here makes it a usage error with status 2.
  if (!rq.poolClass.empty() && !rq.poolDir.empty()) usage("--pool-class and --pool both name the everyday sounds");
  if (rq.classifier != "svm" && rq.classifier != "gmm" && rq.classifier != "both")
    usage("--classifier must be svm, gmm or both");
  // A --components value of 0 means the mixture sizes are chosen from 1 to 4. A --repeat or
  // --augment value of -1 passes, because runTraining reads it as not given. A --repeat of 0 is
  // refused, because it would leave no partition to judge by.
  if (rq.folds < 2 || rq.augment < -1 || rq.components < 0 || rq.components > 16 || rq.repetitions == 0 ||
      rq.repetitions < -1)
    usage("--folds needs at least 2, --augment 0 or more, --repeat 1 or more, --components 0 to 16");
  return rq;
}

// Takes the request by value so that it can fill in modelOut and userOut when --out is missing.
int train(TrainRequest rq) {
  if (rq.modelOut.empty()) {
    // Train the configuration in place (the user's folder on an installed
    // system), model and class list together; never the installed defaults.
    if (!installedConfigDir().empty() && fs::equivalent(fs::path(rq.configDir), fs::path(installedConfigDir()))) {
      std::cerr << "soundclassifier-train: the configuration is the installed default: give --out, or copy it to "
                   "~/.config/soundclassifier (the window does this on its first start)\n";
      return 1;
    }
    ConfigSet config(rq.configDir);
    // The model goes into the configuration's own system document, and the class list into its
    // user document unless --user-out names another file. The trainer writes all of them together
    // or none.
    rq.modelOut = config.system().path();
    if (rq.userOut.empty()) rq.userOut = config.user().path();
  }
  // The trainer reports fractions from 0 to 1, which map onto the bar's 1000 steps; for example,
  // 0.6 becomes 600. The stage text is not shown. The null cancel flag means the command line run
  // cannot be cancelled midway.
  Progress bar("training", 1000);
  const TrainResult r = runTraining(rq, [&](double f, const std::string&) { bar.update(static_cast<long>(f * 1000)); },
                                    nullptr);
  bar.done();
  if (!r.ok) {
    std::cerr << "soundclassifier-train: " << (r.configError ? "configuration error: " : "") << r.error << "\n";
    // A configuration error exits with kConfigErrorExit. Bad data, cancellation and failed writes
    // exit with 1.
    return r.configError ? kConfigErrorExit : 1;
  }
  // The report and the list of written files go to standard error, so standard output only carries
  // --help and --version.
  std::cerr << r.report;
  std::cerr << "wrote " << rq.modelOut << (rq.userOut.empty() ? "" : " and " + rq.userOut)
            << (rq.reportOut.empty() ? "" : " and " + rq.reportOut) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Parsing comes first, so help, version and usage exits happen before any of the setup below.
  const TrainRequest rq = parseOptions(argc, argv);
  reportOversizedWrites();
  setDiagnosticStream(&std::cerr);
  // Timed planning could pick other FFT algorithms on another run; estimated
  // plans make the written model reproducible bit for bit.
  setFftwPlannerFlags(FFTW_ESTIMATE);
  return runReportingConfigErrors("soundclassifier-train", [&]() -> int { return train(rq); });
}
