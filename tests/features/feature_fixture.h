// Builds a feature extractor from a system document with the given
// "FeatureExtractor" content and capture settings.
#pragma once

#include "features/feature.h"
#include "tests/support/testconfig.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace sctest {

// Test settings that features() and config() turn into a configuration document. The defaults are
// 10 blocks of 512 samples at 44100 Hz, NFFT 512 with overlap, 27 log bands, MFCC indices 2 to 13
// and all three summaries switched on.
struct FeatureSetup {
  FeatureSetup() = default;
  // Only this feature listed.
  explicit FeatureSetup(const std::string& only) : use("<F Name=\"" + only + "\"/>") {}

  int nBlock = 512, fs = 44100, nEvent = 10, nfft = 512, overlap = 1, numLog = 27;
  std::string use = R"(<F Name="MMFCC"/><F Name="MCentroid"/><F Name="MFlux"/><F Name="MSR"/><F Name="MSPS"/>)";
  std::string indices = R"(Elements="12" Value="2 3 4 5 6 7 8 9 10 11 12 13")";
  // Written verbatim into the Value attributes of the Mean, Var and Poly elements; tests set "0"
  // to switch a summary off.
  std::string mean = "1", var = "1", poly = "1";

  std::string features() const {
    // One summary block is shared by centroid, flux and roll-off, so all three switch together.
    const std::string summary = "<Mean Value=\"" + mean + "\"/><Var Value=\"" + var +
                                "\"/><Poly Value=\"" + poly + "\"/>";
    return "<UseFeatures>" + use + "</UseFeatures><MSTFT><NFFT Value=\"" + std::to_string(nfft) +
           "\"/><Overlap Value=\"" + std::to_string(overlap) + "\"/></MSTFT><MFCC><NumLog Value=\"" +
           std::to_string(numLog) + "\"/><Indices " + indices + "/></MFCC><MCentroid>" + summary +
           "</MCentroid><MFlux>" + summary + "</MFlux><MSR>" + summary + "</MSR>";
  }
  std::unique_ptr<TestConfig> config() const {
    return std::make_unique<TestConfig>(
        Overrides{{"AudioCapturing/NBlock", std::to_string(nBlock)},
                  {"AudioCapturing/Fs", std::to_string(fs)},
                  {"Event/NEvent", std::to_string(nEvent)}},
        features());
  }
};

// An extractor built from a set-up, with the documents it was read from.
struct Extractor {
  // fe is built from config->system(), which works because members are initialised in declaration
  // order and config is declared before fe.
  explicit Extractor(const FeatureSetup& s)
      : setup(s), config(s.config()), fe(std::make_unique<classification::MFeatureExtractor>(config->system())) {}
  classification::MEvent event(const std::vector<float>& x) const {
    // Callers pass nEvent × nBlock samples, e.g. 5120 for the defaults.
    return classification::MEvent(setup.nEvent, setup.nBlock, 1, x.data());
  }
  // The feature vector of one event with these samples.
  std::vector<float> run(const std::vector<float>& x) const {
    classification::MEvent ev = event(x);
    fe->processEvent(&ev);
    // Copies getFeatureVectorLength() floats out of the processed event.
    return std::vector<float>(ev.getFeatures(), ev.getFeatures() + fe->getFeatureVectorLength());
  }

  FeatureSetup setup;
  std::unique_ptr<TestConfig> config;
  std::unique_ptr<classification::MFeatureExtractor> fe;
};

// Deterministic test signal: decaying partials plus a little noise.
inline std::vector<float> testEvent(int n, int fs, double f1, double f2, double decay,
                                    unsigned seed) {
  std::vector<float> x(static_cast<size_t>(n));
  // Unsigned arithmetic wraps modulo 2^32, so each seed starts a distinct, repeatable sequence.
  unsigned state = seed * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 give a uniform value in [0, 1), shifted and scaled to noise in
    // [−0.01, 0.01).
    const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
    const double t = static_cast<double>(i) / fs;
    // Partials of amplitude 0.5 at f1 and 0.25 at f2, both scaled by e^(−decay·t), with t in
    // seconds.
    x[static_cast<size_t>(i)] = static_cast<float>(
        std::exp(-decay * t) * (0.5 * std::sin(2 * M_PI * f1 * t) + 0.25 * std::sin(2 * M_PI * f2 * t)) +
        noise);
  }
  return x;
}

}  // namespace sctest
