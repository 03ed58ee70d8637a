/*
 * Turns recordings into feature vectors using an offline driver built from the user and system
 * documents for the Features stage. The constructor takes the sample rate, block length and event
 * length in blocks from the capture keys, and the segmentation's initial time from the user
 * document. extract pads the samples with a quiet lead-in and tail, optionally adds background
 * noise, and collects the features of every event the driver reports. When no event is found and
 * the whole file is wanted, loudestBlocks picks the loudest block and windowFeatures computes one
 * event's features straight from the samples there. loudestWindows uses the same two steps for
 * several windows that do not overlap.
 */
#include "tools/example_extractor.h"

#include "parameters/parameters.h"
#include "features/feature.h"
#include "processing/offline_driver.h"

#include <algorithm>
#include <random>

namespace classification {

// Keeps the driver type out of the header. The driver is built for the Features stage, so the
// records it reports carry feature vectors.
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
  // timeInit is in seconds: extract multiplies it by fs to size the lead-in.
  timeInit = param::getReal(user, "Segmentation", "TimeInit");
}

ExampleExtractor::~ExampleExtractor() { delete impl; }

int ExampleExtractor::dimension() const { return impl->driver.featureLength(); }

// Adds up the sequence lengths of the used features that come before the first one with this name.
// For example, with used features A (3), B (5) and C (2), asking for "C" gives 8, and a name that
// is not used gives all 10.
int ExampleExtractor::dimensionBefore(const std::string& feature) const {
  MFeatureExtractor& features = impl->driver.features();
  int d = 0;
  for (size_t i = 0; i < features.getUsedNames().size(); ++i) {
    if (features.getUsedNames()[i] == feature) break;
    d += features.getUsedFeatures()[i]->getNumFeatSequence();
  }
  return d;
}

std::vector<std::vector<float>> ExampleExtractor::extract(const std::vector<float>& samples, bool wholeFile,
                                                          const Background* background) {
  // A quiet room around the recording: a faint, fixed noise floor (unless a
  // room copy brings its own background), plus the background noise of an
  // augmented copy over the whole signal.
  const size_t lead = static_cast<size_t>((timeInit + 0.3) * fs);
  const size_t tail = static_cast<size_t>(nEvent + 2) * nBlock;
  std::vector<float> x(lead + samples.size() + tail);
  if (!background || background->floor) {
    // The fixed seed makes the padding floor identical on every call, so the same recording always
    // gives the same features.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1e-4f, 1e-4f);
    for (float& v : x) v = u(rng);
  }
  // The background noise covers the lead-in and tail as well as the recording itself.
  if (background && background->rms > 0) {
    const std::vector<float> noise = backgroundNoise(*background, x.size(), fs);
    for (size_t i = 0; i < x.size(); ++i) x[i] += noise[i];
  }
  // The recording is added on top of the floor and noise, and each sum is clipped to the range -1
  // to 1.
  for (size_t i = 0; i < samples.size(); ++i) x[lead + i] = std::max(-1.0f, std::min(1.0f, x[lead + i] + samples[i]));

  MOfflineDriver& driver = impl->driver;
  std::vector<std::vector<float>> out;
  // Each call restarts the driver before feeding it. finish then closes an event that is still
  // open at the end of the padded signal.
  driver.restart();
  std::vector<ClassifiedRecord> events;
  driver.feedSamples(x.data(), x.size(), events);
  driver.finish(events);
  for (ClassifiedRecord& r : events) out.push_back(std::move(r.features));
  if (out.empty() && wholeFile && !samples.empty()) {
    // The padded signal, so that an event from the last block still has
    // its full length.
    const std::vector<float> from(x.begin() + static_cast<std::ptrdiff_t>(lead), x.end());
    // from starts at the recording's first sample, so the block indices that loudestBlocks finds
    // in samples address the same audio in from. Because available includes the tail, every block
    // of the recording has room for a whole event, so one window is always found here.
    for (size_t block : loudestBlocks(samples, from.size(), 1)) out.push_back(windowFeatures(from, block));
  }
  return out;
}

std::vector<size_t> ExampleExtractor::loudestBlocks(const std::vector<float>& x, size_t available,
                                                    int count) const {
  // Length of one event, in samples.
  const size_t length = static_cast<size_t>(nEvent) * nBlock;
  std::vector<std::pair<double, size_t>> power;
  // The blocks cover all of x, including a partial last block. The power is the sum of squares,
  // not the mean, so a partial block competes on fewer samples.
  for (size_t b = 0; b * nBlock < x.size(); ++b) {
    double p = 0;
    for (size_t i = b * nBlock; i < std::min(x.size(), (b + 1) * nBlock); ++i) p += double(x[i]) * x[i];
    power.emplace_back(p, b);
  }
  // Loudest first, the earlier block on a tie.
  std::sort(power.begin(), power.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<size_t> chosen;
  for (const auto& [p, b] : power) {
    if (static_cast<int>(chosen.size()) >= count) break;
    // A window that would run past available samples is skipped, and the next loudest block is
    // tried instead.
    if (b * nBlock + length > available) continue;
    // Checks whether the half-open windows [b*nBlock, b*nBlock+length) of the two blocks
    // intersect. With nEvent 4, blocks 10 and 13 overlap, but blocks 10 and 14 do not.
    const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](size_t c) {
      return b * nBlock < c * nBlock + length && c * nBlock < b * nBlock + length;
    });
    if (!overlaps) chosen.push_back(b);
  }
  return chosen;
}

// The event reads nEvent * nBlock samples starting at the block. The caller must ensure they
// exist, as loudestBlocks does by checking against available.
std::vector<float> ExampleExtractor::windowFeatures(const std::vector<float>& x, size_t block) {
  MEvent e(nEvent, nBlock, 0, x.data() + block * static_cast<size_t>(nBlock));
  impl->driver.features().processEvent(&e);
  // Copies dimension() values, the driver's full feature length, out of the event.
  return std::vector<float>(e.getFeatures(), e.getFeatures() + dimension());
}

std::vector<std::vector<float>> ExampleExtractor::loudestWindows(const std::vector<float>& samples, int count) {
  std::vector<std::vector<float>> out;
  // available is the bare recording with no padding, so a recording shorter than one event gives
  // no windows.
  for (size_t block : loudestBlocks(samples, samples.size(), count)) out.push_back(windowFeatures(samples, block));
  return out;
}

}  // namespace classification
