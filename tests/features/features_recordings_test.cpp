// MSpectralShape on real recordings (two of every class in data/train),
// against the double-precision reference: decays into digital silence,
// DC offsets and band-limited sources that the generated events lack.
#include "feature_fixture.h"
#include "shape_reference.h"
#include "files/audiofile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace classification;
namespace fs = std::filesystem;

TEST(CrossCheck, SpectralShapeOnRecordings) {
  sctest::FeatureSetup s("MSpectralShape");
  s.nEvent = 20;  // the shipped event length
  const sctest::Extractor e(s);
  MFeatureExtractor& fe = *e.fe;
  const int length = s.nEvent * s.nBlock;
  double worst = 0;
  int checked = 0;
  for (const char* cls : {"clap", "cough", "knock", "other"}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(SC_SOURCE_DIR) / "data" / "train" / cls))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u) << cls;
    for (size_t f = 0; f < 2; ++f) {
      AudioFile audio;
      std::string error;
      ASSERT_TRUE(readAudioFile(files[f].string(), s.fs, audio, error)) << error;
      // The event from a little before the loudest sample, padded with zeros.
      const auto& a = audio.samples;
      const size_t loudest = static_cast<size_t>(
          std::max_element(a.begin(), a.end(), [](float p, float q) { return std::fabs(p) < std::fabs(q); }) -
          a.begin());
      const size_t start = loudest > 1024 ? loudest - 1024 : 0;
      std::vector<float> x(static_cast<size_t>(length), 0.0f);
      std::copy(a.begin() + static_cast<long>(start),
                a.begin() + static_cast<long>(std::min(a.size(), start + static_cast<size_t>(length))), x.begin());
      MEvent ev(s.nEvent, s.nBlock, 1, x.data());
      fe.processEvent(&ev);
      const auto ref = sctest::referenceShape(sctest::directStft(x, s.nfft, s.nBlock, s.nEvent), s.nfft, s.fs);
      for (int k = 0; k < 12; ++k) {
        const double err = sctest::shapeError(k, ev.getFeatures()[k], ref);
        worst = std::max(worst, err);
        EXPECT_LT(err, 1e-4) << files[f].filename() << " entry " << k << ": " << ev.getFeatures()[k] << " vs "
                             << ref.value[k];
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 8);
  RecordProperty("worst_relative_error", std::to_string(worst));
  std::printf("largest relative difference on recordings: %.3g\n", worst);
}
