/*
 * Turns one recording into training examples. The recording is set into a padded, quiet signal and
 * run through an offline driver that stops at the feature stage, and each event it finds becomes
 * one feature vector. The constructor reads the sample rate, the block and event sizes and the
 * segmentation's initial time, which size the padding. One driver sits behind the pointer and is
 * restarted by every extract call.
 */
#include "tools/training.h"

#include "app/parameters.h"
#include "features/feature.h"
#include "processing/offline_driver.h"

#include <algorithm>
#include <random>

namespace classification {

struct ExampleExtractor::Impl {
  MOfflineDriver driver;
  Impl(XmlNode* userRoot, XmlNode* systemRoot) : driver(userRoot, systemRoot, MOfflineDriver::Stage::Features) {}
};

ExampleExtractor::ExampleExtractor(XmlNode* user, XmlNode* system)
    : impl(new Impl(user, system)) {
  // The driver above has read and checked these already.
  const CaptureKeys capture = readCaptureKeys(system);
  fs = capture.fs;
  nBlock = capture.nBlock;
  nEvent = capture.nEvent;
  timeInit = param::getReal(user, "Segmentation", "TimeInit");
}

ExampleExtractor::~ExampleExtractor() { delete impl; }

int ExampleExtractor::dimension() const { return impl->driver.featureLength(); }

std::vector<std::vector<float>> ExampleExtractor::extract(const std::vector<float>& samples, bool wholeFile,
                                                          const Background* background) {
  // A quiet room around the recording: a faint, fixed noise floor (unless a
  // room copy brings its own background), plus the background noise of an
  // augmented copy over the whole signal.
  const size_t lead = static_cast<size_t>((timeInit + 0.3) * fs);
  const size_t tail = static_cast<size_t>(nEvent + 2) * nBlock;
  std::vector<float> x(lead + samples.size() + tail);
  if (!background || background->floor) {
    // The fixed seed makes the floor identical on every call, so a recording without augmentation
    // yields the same examples each time.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1e-4f, 1e-4f);
    for (float& v : x) v = u(rng);
  }
  if (background && background->rms > 0) {
    const std::vector<float> noise = backgroundNoise(*background, x.size(), fs);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
  }
  for (size_t i = 0; i < samples.size(); ++i) x[lead + i] = std::max(-1.0f, std::min(1.0f, x[lead + i] + samples[i]));

  MOfflineDriver& driver = impl->driver;
  MFeatureExtractor& features = driver.features();
  std::vector<std::vector<float>> out;
  auto keep = [&](const MEvent& e) {
    const float* f = e.getFeatures();
    out.emplace_back(f, f + features.getFeatureVectorLength());
  };
  // The driver is shared by every call, so its state from the previous recording is cleared first.
  driver.restart();
  std::vector<ClassifiedEvent> events;
  driver.feedSamples(x.data(), x.size(), events);
  for (const ClassifiedEvent& ce : events) keep(*ce.event);
  // When segmentation finds no event, the block of nBlock samples with the most energy starts a
  // forced event of nEvent blocks. For example, with nBlock 512 a peak in samples 1100..1300 picks
  // block 2, and the event is read from x at lead + 1024, so it includes the floor and any
  // background.
  if (out.empty() && wholeFile && !samples.empty()) {
    size_t loudest = 0;
    double best = -1;
    for (size_t b = 0; b * nBlock < samples.size(); ++b) {
      double p = 0;
      for (size_t i = b * nBlock; i < std::min(samples.size(), (b + 1) * nBlock); ++i) p += double(samples[i]) * samples[i];
      if (p > best) {
        best = p;
        loudest = b;
      }
    }
    std::vector<float> ev(static_cast<size_t>(nEvent) * nBlock, 0.0f);
    for (size_t i = 0; i < ev.size(); ++i) ev[i] = x[lead + loudest * nBlock + i];
    MEvent e(nEvent, nBlock, 0, ev.data());
    features.processEvent(&e);
    keep(e);
  }
  return out;
}

}  // namespace classification
