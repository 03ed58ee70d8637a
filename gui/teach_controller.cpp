/*
 * Drives the teach panel. It keeps events as examples of the chosen class in the examples store,
 * records the room's background from the sample tap, trains a new model on a worker thread, undoes
 * trainings and moves the open-set strictness in the user document. attach() sets the model's
 * classes, the sample rate and the tap; keeping examples and recording the background both need
 * its positive sample rate. Two 100 ms timers poll on the main thread: one drains the tap, the
 * other copies the progress that the worker writes under progressMutex. A successful training
 * pushes the previous document texts onto previous, and undoTraining pops them.
 */
#include "gui/teach_controller.h"

#include "audio/sample_tap.h"
#include "files/atomic_file.h"
#include "parameters/config.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace classification {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TeachController::TeachController(TeachSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), store(setup_.examplesDir),
      backgroundSeconds(setup_.backgroundSeconds) {
  const char* env = std::getenv("SC_EVENT_TRACE");
  // Tracing is on when SC_EVENT_TRACE is set, not empty and not "0".
  trace = env && *env && std::string(env) != "0";

  progressTimer = new QTimer(this);
  progressTimer->setInterval(100);
  connect(progressTimer, &QTimer::timeout, this, [this] {
    std::lock_guard<std::mutex> lock(progressMutex);
    // Progress is sent in thousandths. The stage text goes through show() rather than say(), so it
    // is not traced, and it is shown only when it changed.
    emit progressed(static_cast<int>(1000 * progressFraction));
    if (progressStage != progressShown) show(q(progressShown = progressStage));
  });

  backgroundTimer = new QTimer(this);
  backgroundTimer->setInterval(100);
  connect(backgroundTimer, &QTimer::timeout, this, [this] {
    if (tap) tap->drain(background);
    // At 16000 Hz and 10 s, wanted is 160000 samples.
    const long wanted = static_cast<long>(backgroundSeconds) * sampleRate;
    const long have = static_cast<long>(background.size());
    if (have >= wanted) {
      finishBackground();
      return;
    }
    // A countdown in whole seconds, said when it changes (not traced).
    const int left = static_cast<int>((wanted - have + sampleRate - 1) / sampleRate);
    // left is rounded up: with 160000 samples wanted, 150001 samples leave 1 s and 143000 leave 2
    // s.
    if (left != backgroundLeft) {
      backgroundLeft = left;
      show(QString("recording the room: %1 s left (0 ends it now); keep the room as it usually is").arg(left));
    }
  });
}

TeachController::~TeachController() {
  // cancel is set first so that the training function can stop. The worker is waited for and
  // deleted before the members its lambda uses are destroyed.
  cancel = true;
  if (trainThread) {
    trainThread->wait();
    delete trainThread;
  }
  if (tap) tap->disarm();
}

void TeachController::attach(const std::vector<std::string>& modelClasses, int fs, SampleTap* tap_) {
  const std::string keptName = keeping >= 0 ? classNames[static_cast<size_t>(keeping)] : std::string();
  // A background being recorded is finished with the old tap before the tap is replaced, so its
  // last samples come from the tap that was armed.
  if (tap && tap != tap_ && isRecordingBackground()) finishBackground();
  modelNames = modelClasses;
  sampleRate = fs;
  tap = tap_;
  // The model's classes, then the classes being taught, numbered as the
  // documents and the examples folder say.
  std::vector<std::string> names = modelNames;
  for (const std::string& n : classNames) names.push_back(n);
  // The same class may come from several sources; all of them are passed on to numberClasses.
  for (const std::string& n : store.classFolders()) names.push_back(n);
  std::string userText, listText;
  std::vector<NumberedClass> known;
  // A document or numbers file that cannot be read adds nothing to what is known.
  if (readTextFile(setup_.userDocument, userText)) known = documentClasses(userText);
  // A class stays until it is removed, also without examples or a model.
  if (readTextFile(numbersFile(), listText))
    for (const NumberedClass& c : parseClassNumbers(listText)) {
      known.push_back(c);
      names.push_back(c.name);
    }
  for (const NumberedClass& c : numbers) known.push_back(c);
  numberPanel(names, known);
  // numberPanel has already reset keeping; it is found again by the name saved on entry, when
  // there was one.
  keeping = -1;
  for (size_t i = 0; i < classNames.size(); ++i)
    if (!keptName.empty() && classNames[i] == keptName) keeping = static_cast<int>(i);
  readStrictnessFromDocuments();
  emit stateChanged();
}

void TeachController::readStrictnessFromDocuments() {
  std::string systemText, userText, error;
  // strict is reset first, so when either document cannot be read the model counts as having no
  // strictness. Read and parse errors are dropped.
  strict = Strictness{};
  if (readTextFile(setup_.systemDocument, systemText) && readTextFile(setup_.userDocument, userText))
    strict = readStrictness(systemText, userText, error);
}

void TeachController::moveStrictness(int steps) {
  if (!strict.available) {
    say("this model says no \"none of these\": train one with the panel (Ctrl+T) to have it");
    return;
  }
  if (strict.steps.empty()) {
    say("this model has no estimate to move its strictness by: train it again (Ctrl+T)");
    return;
  }
  const int last = static_cast<int>(strict.steps.size()) - 1;
  // Stricter is a smaller share, an earlier step.
  const int to = std::clamp(strict.step() - steps, 0, last);
  const auto [share, threshold] = strict.steps[static_cast<size_t>(to)];
  // Two significant digits, so a share of 0.0537 reads as 5.4.
  auto percent = [](double s) { return QString::number(100.0 * s, 'g', 2); };
  // The move is refused only when the threshold lies exactly on the edge step. A threshold between
  // steps is snapped to the nearest step even when that is the same index.
  if (strict.share() >= 0 && to == strict.step()) {
    say(steps > 0 ? "already the strictest step: about " + percent(share) + " of 100 everyday sounds taken"
                  : "already the loosest step: about " + percent(share) + " of 100 everyday sounds taken");
    return;
  }
  std::string userText, error;
  QString note;
  // useUserFolder may fill note, which ends the final message.
  if (!useUserFolder(error, note)) {
    say("strictness unchanged: " + q(error));
    return;
  }
  if (!readTextFile(setup_.userDocument, userText)) {
    say(q("strictness unchanged: " + setup_.userDocument + " cannot be read"));
    return;
  }
  // setOpenSetThreshold leaves userText unchanged on failure, and nothing is written then.
  if (!setOpenSetThreshold(userText, threshold, error) || !writeFileAtomically(setup_.userDocument, userText, error)) {
    say(q("strictness unchanged: " + error));
    return;
  }
  if (setup_.reload && !setup_.reload(error)) {
    say("strictness written, but the documents were not taken into use: " + q(error));
    return;
  }
  // Read again from disk, so that strict shows what the documents now hold.
  readStrictnessFromDocuments();
  emit stateChanged();
  say("strictness moved: about " + percent(share) + " of 100 everyday sounds taken for a class" + note);
}

void TeachController::show(const QString& text) {
  // lastMessage keeps the latest text, whether traced or not.
  lastMessage = text;
  emit said(text);
}

void TeachController::say(const QString& text) {
  show(text);
  if (trace) writeLine(std::cout, "teach: " + text.toStdString());
}

void TeachController::toggleKeep(int index) {
  if (index < 0 || index >= static_cast<int>(classNames.size())) {
    say(QString("there is no class %1").arg(index + 1));
    return;
  }
  // A pending removal is dropped, so Ctrl+Delete must be confirmed again for the new class.
  removing.clear();
  // One class at a time: an event is an example of one class.
  keeping = keeping == index ? -1 : index;
  // The quiet hint starts over for the new choice.
  quiet.reset();
  emit stateChanged();
  if (keeping >= 0) say(QString("keeping every event as an example of %1").arg(q(classNames[static_cast<size_t>(index)])));
  else say("keeping no examples");
}

void TeachController::onEvent(const ClassifiedRecord& event) {
  if (trace) {
    // The name comes from eventClassName, given the model's name for the label, or "?" when the
    // label is outside modelNames.
    const int label = event.classId;
    const std::string name = eventClassName(event, label >= 0 && label < static_cast<int>(modelNames.size())
                                                       ? modelNames[static_cast<size_t>(label)]
                                                       : std::string("?"));
    writeLine(std::cout, "event " + std::to_string(event.firstBlock) + " " + name);
  }
  // Any event ends a quiet run, whether it is kept or not.
  quiet.event();
  if (keeping >= 0) keepEvent(classNames[static_cast<size_t>(keeping)], event);
}

void TeachController::onLevel(double t, double overBackground, bool crossed) {
  if (keeping < 0) return;
  // The hint is said once per run, on the reading that turns tooQuiet from false to true. heardFor
  // is cut to whole seconds.
  const bool told = quiet.tooQuiet();
  quiet.level(t, overBackground, crossed);
  if (quiet.tooQuiet() && !told)
    say(QString("too quiet to be an event: sounds heard for %1 s, none crossed the threshold (the dashed line) - "
                "closer to the microphone or louder")
            .arg(static_cast<int>(quiet.heardFor())));
}

void TeachController::keepAs(int classIndex, const ClassifiedRecord& event) {
  // An index outside classNames is ignored without a message.
  if (classIndex >= 0 && classIndex < static_cast<int>(classNames.size()))
    keepEvent(classNames[static_cast<size_t>(classIndex)], event);
}

void TeachController::keepEvent(const std::string& cls, const ClassifiedRecord& event) {
  std::string error;
  // Until attach has given a sample rate, nothing is kept and nothing is said.
  if (sampleRate <= 0) return;
  // An empty path from keep means the example was not kept.
  if (store.keep(cls, event.samples.data(), static_cast<long>(event.samples.size()), sampleRate, error).empty()) {
    say("example not kept: " + q(error));
    return;
  }
  emit stateChanged();
  say(QString("kept example %1 of %2").arg(store.count(cls)).arg(q(cls)));
}

bool TeachController::addClass(const std::string& n) {
  std::string error;
  if (std::find(classNames.begin(), classNames.end(), n) != classNames.end()) {
    say(q("class " + n + " is there already"));
    return false;
  }
  if (!store.addClass(n, error)) {
    say(q(error));
    return false;
  }
  std::vector<std::string> names = classNames;
  names.push_back(n);
  numberPanel(names, numbers);
  emit stateChanged();
  // The new class's position in the renumbered classNames gives its entry in numbers. Digit keys
  // reach only the numbers up to 9.
  const auto at = std::find(classNames.begin(), classNames.end(), n) - classNames.begin();
  const int k = numbers[static_cast<size_t>(at)].number;
  say(k <= 9 ? QString("class %1 added: key %2 keeps its examples").arg(q(n)).arg(k)
             : QString("class %1 added (right-click events in the list to keep them)").arg(q(n)));
  return true;
}

void TeachController::removeLastExample() {
  std::string cls, error;
  if (!store.removeLast(cls, error)) {
    say(q(error));
    return;
  }
  emit stateChanged();
  say(QString("removed the last example of %1 (%2 left)").arg(q(cls)).arg(store.count(cls)));
}

void TeachController::startFromShipped() {
  std::string error;
  const int n = store.copyFrom(setup_.shippedDir, error);
  // A negative count is a failure. On success, the copied folders join the panel through
  // store.classFolders().
  if (n < 0) {
    say("shipped recordings not copied: " + q(error));
    return;
  }
  std::vector<std::string> names = classNames;
  for (const std::string& c : store.classFolders()) names.push_back(c);
  numberPanel(names, numbers);
  emit stateChanged();
  say(QString("%1 shipped recordings copied to %2").arg(n).arg(q(store.root())));
}

// The running timer is the recording state itself.
bool TeachController::isRecordingBackground() const { return backgroundTimer->isActive(); }

void TeachController::toggleBackground() {
  if (isRecordingBackground()) {
    finishBackground();
    return;
  }
  if (!tap || sampleRate <= 0) {
    say("no input: the background cannot be recorded");
    return;
  }
  // backgroundLeft starts at the full length, so the countdown is first said when it drops below
  // it.
  background.clear();
  backgroundLeft = backgroundSeconds;
  tap->arm();
  backgroundTimer->start();
  emit stateChanged();
  say(QString("recording %1 s of background: keep the room as it usually is").arg(backgroundSeconds));
}

void TeachController::finishBackground() {
  // The timer stops first so that no tick calls this again. stateChanged is emitted even when
  // there is no tap.
  backgroundTimer->stop();
  emit stateChanged();
  if (!tap) return;
  tap->disarm();
  tap->drain(background);
  // Samples the tap dropped are counted into the message.
  const int64_t lost = tap->dropped();
  std::string error;
  const std::string path = store.keepBackground(background.data(), static_cast<long>(background.size()), sampleRate, error);
  if (path.empty()) say("background not kept: " + q(error));
  else
    say(QString("kept %1 s of background%2").arg(static_cast<double>(background.size()) / sampleRate, 0, 'f', 1)
            .arg(lost ? QString(" (%1 samples lost: the window was too busy)").arg(lost) : QString()));
  // The buffer's memory is released until the next recording.
  background.clear();
  background.shrink_to_fit();
}

void TeachController::toggleBackgroundClass() {
  backgroundClass = !backgroundClass;
  emit stateChanged();
  const std::string& cls = setup_.backgroundClass;
  if (!backgroundClass) say(q("the background is no example of " + cls));
  else if (store.count(ExamplesStore::kBackground) == 0)
    say(q("the background will be examples of " + cls + " once it is recorded (key 0)"));
  else say(q("the background is examples of " + cls + " too"));
}

void TeachController::train() {
  if (trainThread) {
    say("training is running already");
    return;
  }
  if (!setup_.train) {
    say("training is not available in this build");
    return;
  }
  TeachJob job;
  job.examplesDir = store.root();
  job.numbers = numbers;
  // The background folder goes into the job only when it holds recordings, and the background
  // class only then.
  if (store.count(ExamplesStore::kBackground) > 0) {
    job.backgroundDir = (std::filesystem::path(store.root()) / ExamplesStore::kBackground).string();
    if (backgroundClass) job.backgroundClass = setup_.backgroundClass;
  }
  std::vector<std::string> included, leftOut;
  for (const std::string& c : classNames)
    (store.count(c) > 0 || c == job.backgroundClass ? included : leftOut).push_back(c);
  // The background class is added even when no class in the panel has its name.
  if (!job.backgroundClass.empty() &&
      std::find(included.begin(), included.end(), job.backgroundClass) == included.end())
    included.push_back(job.backgroundClass);
  if (included.size() < 2) {
    say("training needs examples of at least two classes");
    return;
  }
  std::string error, userText, systemText;
  QString note;
  if (!useUserFolder(error, note)) {
    say("not trained: " + q(error));
    return;
  }
  job.configDir = setup_.configDir;
  // The list of included classes is written to the store before training.
  if (!store.writeClassList(included, error)) {
    say("not trained: " + q(error));
    return;
  }
  // Both texts are read now and pushed onto previous only if the training succeeds, so undo
  // returns to them.
  if (!readTextFile(setup_.userDocument, userText) || !readTextFile(setup_.systemDocument, systemText)) {
    say(q("not trained: the documents " + setup_.userDocument + " and " + setup_.systemDocument +
          " cannot be read"));
    return;
  }
  cancel = false;
  emit progressed(0);
  const int rooms = store.count(ExamplesStore::kBackground);
  trainClock.start();
  // progressShown is cleared so that the first stage gets shown. The shared pair is reset under
  // the same lock the worker uses.
  progressShown.clear();
  {
    std::lock_guard<std::mutex> lock(progressMutex);
    progressStage.clear();
    progressFraction = 0;
  }
  trainThread = QThread::create([this, job] {
    // Read by the main thread's timer: the worker never touches the state.
    auto report = [this](double fraction, const std::string& what) {
      std::lock_guard<std::mutex> lock(progressMutex);
      // The fraction is clamped to 0..1, and an empty stage keeps the last one.
      progressFraction = std::clamp(fraction, 0.0, 1.0);
      if (!what.empty()) progressStage = what;
    };
    TeachOutcome outcome;
    // An exception from the training function becomes a failed outcome instead of ending the
    // thread.
    try {
      outcome = setup_.train(job, report, cancel);
    } catch (const std::exception& e) {
      outcome.ok = false;
      outcome.error = e.what();
    }
    // The outcome is handed over through pending, which the finished handler reads on the main
    // thread after wait().
    pending = std::make_unique<TeachOutcome>(std::move(outcome));
  });
  connect(trainThread, &QThread::finished, this, [this, included, leftOut, userText, systemText, note] {
    // The thread has returned before it is deleted. An empty pending gives a default TeachOutcome.
    trainThread->wait();
    progressTimer->stop();
    delete trainThread;
    trainThread = nullptr;
    const TeachOutcome outcome = pending ? *pending : TeachOutcome{};
    pending.reset();
    // Only a successful training can be undone, so only then is the earlier pair saved.
    if (outcome.ok) previous.emplace_back(userText, systemText);
    emit stateChanged();
    finishTraining(outcome, included, leftOut, note);
  });
  emit stateChanged();
  say("training on " + QString::number(included.size()) + " classes" +
      (rooms ? QString(" in %1 recording%2 of the room").arg(rooms).arg(rooms == 1 ? "" : "s") : QString()) +
      "; the window goes on listening" + note);
  progressTimer->start();
  trainThread->start(QThread::LowPriority);
}

void TeachController::finishTraining(const TeachOutcome& outcome, const std::vector<std::string>& included,
                                     const std::vector<std::string>& leftOut, const QString& note) {
  if (!outcome.ok) {
    emit progressed(0);
    say("not trained, the model is unchanged: " + q(outcome.error));
    emit trainingFinished(false);
    return;
  }
  emit progressed(0);  // nothing runs any more: an empty bar
  QString text = "cross-validated recall per class:\n";
  // One line per class, with recall as a whole percentage: 0.876 shows as 88 %.
  for (const auto& [name, recall] : outcome.recall)
    text += QString("  %1: %2 %\n").arg(q(name)).arg(100.0 * recall, 0, 'f', 0);
  for (const std::string& w : outcome.warnings) text += "warning: " + q(w) + "\n";
  if (!leftOut.empty()) {
    text += "left out (no examples):";
    for (const std::string& c : leftOut) text += " " + q(c);
    text += "\n";
  }
  emit resultsChanged(text);
  if (trace)
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) writeLine(std::cout, "teach: " + line.toStdString());
  // Kept before the reload: a model that does not load is still not lost.
  const std::string notKept = keepTraining(outcome, included);
  emit trainingsChanged();
  const QString keptNote = notKept.empty() ? note : note + "; not kept in the list of trainings: " + q(notKept);
  std::string error;
  // When the reload fails, the training stays kept and can still be undone.
  if (setup_.reload && !setup_.reload(error)) {
    say("trained, but the new documents were not taken into use: " + q(error) + keptNote);
    emit trainingFinished(false);
    return;
  }
  // elapsed() / 1000.0 is shown as seconds with one decimal.
  say(QString("trained in %1 s: the new model is in use (Ctrl+Z goes back)").arg(trainClock.elapsed() / 1000.0, 0, 'f', 1) +
      keptNote);
  emit trainingFinished(true);
}

void TeachController::undoTraining() {
  if (trainThread) {
    say("training is running: undo after it has finished");
    return;
  }
  if (previous.empty()) {
    // With nothing saved in this session, undoFromKept takes over.
    undoFromKept();
    return;
  }
  const auto [userText, systemText] = previous.back();
  std::string error;
  // The pair goes back together or not at all.
  if (!writeFilesAtomically({{setup_.systemDocument, systemText}, {setup_.userDocument, userText}}, error)) {
    say("not undone: " + q(error));
    return;
  }
  // The pair is popped only after both files were written, so a failed write can be tried again.
  previous.pop_back();
  emit progressed(0);
  emit stateChanged();
  // An empty text clears the shown results.
  emit resultsChanged(QString());
  emit trainingsChanged();
  if (setup_.reload && !setup_.reload(error)) {
    say("undone on disk, but the documents were not taken into use: " + q(error));
    return;
  }
  say("training undone: the previous model is in use");
}

}  // namespace classification
