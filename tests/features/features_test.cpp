/*
 * Unit tests for the feature stages, each built through sctest::Extractor from a FeatureSetup that
 * usually lists one feature. They cover STFT frame counts and window, Welch normalisation, the
 * MFCC filter bank, descriptor sequences and summaries, MSPS, the pseudo-inverse, the registry and
 * configuration limits. Probe and LinearSequence derive from descriptor classes so a test can fill
 * a sequence from hand-made spectra without running a whole event. The pseudo-inverse is checked
 * against a direct LAPACK least-squares solve declared here.
 */
#include "feature_fixture.h"
#include "features/descriptors.h"
#include "features/mfcc.h"
#include "features/msps.h"
#include "features/pseudoinverse.h"
#include "features/stft.h"
#include "features/welch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <tuple>

// Fortran LAPACK least-squares solver; every argument goes by pointer, and the trailing size_t is
// the hidden length of the trans string, passed as 1 below.
extern "C" void sgels_(const char* trans, const int* m, const int* n, const int* nrhs, float* a,
                       const int* lda, float* b, const int* ldb, float* work, const int* lwork,
                       int* info, std::size_t transLength);

using namespace classification;
using sctest::FeatureSetup;

using sctest::Extractor;

// Frames x bins of 10 blocks of 512 samples.
TEST(STFT, FrameCountsAndSizes) {
  FeatureSetup s("MSTFT");
  // The counts agree with a hop of NFFT/2 over 5120 samples: (5120 − 256) / 128 + 1 = 39 frames of
  // 129 bins. Without overlap, 256 gives 2 frames per block of 512, so 20.
  for (const auto& [nfft, overlap, frames, length] : std::vector<std::tuple<int, int, int, int>>{
           {256, 1, 39, 39 * 129},
           {256, 0, 20, 20 * 129},
           {255, 1, 39, 39 * 128},  // odd NFFT with overlap: (NFFT-1)/2 hop, NFFT/2 + 1 bins
           {1024, 0, 0, 0}}) {      // NFFT > NBlock without overlap: no frames at all
    SCOPED_TRACE(std::to_string(nfft) + " " + std::to_string(overlap));
    s.nfft = nfft;
    s.overlap = overlap;
    const Extractor e(s);
    EXPECT_EQ(static_cast<MSTFT*>(e.fe->getBase("MSTFT"))->getNumFrames(), frames);
    EXPECT_EQ(e.fe->getFeatureVectorLength(), length);
  }
}

TEST(STFT, FramesCoverOnlyWholeMultiplesOfNFFT) {
  FeatureSetup s("MSTFT");
  s.nfft = 300;
  s.overlap = 0;
  auto e = Extractor(s);
  // Ten frames of 151 bins means one 300-sample frame per 512-sample block. The frames lie end to
  // end from sample 0, so they cover samples 0 to 2999 only.
  EXPECT_EQ(e.fe->getFeatureVectorLength(), 10 * 151);
  std::vector<float> x(5120, 0.0f);
  for (int i = 3000; i < 5120; ++i) x[i] = 1.0f;  // beyond the analysed part
  const auto ev = e.run(x);
  for (int i = 0; i < 10 * 151; ++i) ASSERT_EQ(ev[i], 0.0f);
  x[2999] = 1.0f;
  const auto ev2 = e.run(x);
  // Sample 2999 is the last sample of frame 9, so only then does that frame's bin 0 become
  // positive.
  EXPECT_GT(ev2[9 * 151], 0.0f);
}

TEST(STFT, WindowAndConstantFrame) {
  FeatureSetup s("MSTFT");
  s.nfft = 64;
  auto e = Extractor(s);
  auto* stft = static_cast<MSTFT*>(e.fe->getBase("MSTFT"));
  const float* w = stft->getWindow();
  // A length-64 Hamming window is 0.08 at both ends and mirrors about its middle.
  EXPECT_FLOAT_EQ(w[0], 0.08f);
  EXPECT_FLOAT_EQ(w[63], 0.08f);
  EXPECT_EQ(w[10], w[53]);  // symmetric
  double sum = 0;
  for (int n = 0; n < 64; ++n) sum += w[n];
  std::vector<float> x(5120, -0.5f);
  const auto ev = e.run(x);
  // On a constant frame only bin 0 carries the sum: |Σ −0.5·w[n]| = 0.5·Σ w[n], and the magnitude
  // drops the sign.
  EXPECT_NEAR(ev[0], 0.5 * sum, 1e-4);
  std::vector<float> zeros(5120, 0.0f);
  const auto z = e.run(zeros);
  for (int i = 0; i < e.fe->getFeatureVectorLength(); ++i) ASSERT_EQ(z[i], 0.0f);
}

TEST(Welch, SumsToOneWhateverTheLevel) {
  FeatureSetup s("MWelch");
  auto e = Extractor(s);
  auto x = sctest::testEvent(5120, 44100, 1000, 3000, 8, 1);
  const auto a = e.run(x);
  const int n = e.fe->getFeatureVectorLength();
  // 512 / 2 + 1 bins, normalised to sum to 1.
  EXPECT_EQ(n, 257);
  double total = std::accumulate(a.begin(), a.begin() + n, 0.0);
  EXPECT_NEAR(total, 1.0, 1e-5);
  for (float& v : x) v *= 2;
  const auto b = e.run(x);
  // Doubling scales every intermediate by an exact power of two, so after normalisation the values
  // match bit for bit, not just closely.
  for (int k = 0; k < n; ++k) ASSERT_EQ(a[k], b[k]);
  // A sinusoid on a bin puts nearly all weight there and beside it.
  std::vector<float> sine(5120);
  for (int i = 0; i < 5120; ++i) sine[i] = std::sin(2 * M_PI * 20 * i / 512.0);
  const auto c = e.run(sine);
  // 20 cycles per 512 samples put the tone on the centre of bin 20.
  EXPECT_GT(c[19] + c[20] + c[21], 0.99f);
  // Silence: 0/0 everywhere.
  std::vector<float> zeros(5120, 0.0f);
  const auto d = e.run(zeros);
  // With no power, each bin is 0 divided by a zero total.
  EXPECT_TRUE(std::isnan(d[3]));
}

TEST(MFCC, FilterBankEdgesAndBins) {
  FeatureSetup s("MMFCC");
  auto e = Extractor(s);
  auto* mfcc = static_cast<MMFCC*>(e.fe->getBase("MMFCC"));
  const auto& f = mfcc->getEdges();
  // Defaults give 27 + 13 = 40 filters and 42 edges. Edges 0 to 12 step by 200/3 Hz from 133.33 to
  // 933.33, and later ones grow by a constant ratio (999.76 / 933.33).
  ASSERT_EQ(f.size(), 42u);
  for (const auto& [i, hz] : std::vector<std::pair<size_t, float>>{
           {0, 133.33f}, {1, 200.0f}, {12, 933.33f}, {13, 999.76f}, {14, 1070.91f}, {41, 6853.84f}})
    EXPECT_NEAR(f[i], hz, 0.01f) << i;
  EXPECT_EQ(mfcc->getNumFilters(), 40);
  // 62.5 Hz bins: the first filter covers bins 3 (rising) and 4 (falling).
  s.fs = 16000;
  s.nfft = 256;
  s.nBlock = 256;
  s.numLog = 0;
  s.indices = R"(Elements="1" Value="1")";
  e = Extractor(s);
  mfcc = static_cast<MMFCC*>(e.fe->getBase("MMFCC"));
  const auto* first = mfcc->getFilters()[0];
  EXPECT_EQ(first->startBin, 3);
  EXPECT_EQ(first->endBin, 4);
  // Height 2 / (upper − lower) gives each triangle unit area, and each weight is read off the edge
  // its bin lies on.
  const float height = 2.0f / (first->upper - first->lower);
  EXPECT_EQ(first->weights[0], (187.5f - first->lower) * height / (first->centre - first->lower));
  EXPECT_EQ(first->weights[1], (first->upper - 250.0f) * height / (first->upper - first->centre));
  EXPECT_EQ(mfcc->getNumFilters(), 13);
  // The last of 13 filters is centred on 999.76 Hz and ends at 1070.91 Hz.
  EXPECT_NEAR(mfcc->getFilters()[12]->centre, 999.76f, 0.01f);
  EXPECT_NEAR(mfcc->getFilters()[12]->upper, 1070.91f, 0.01f);
}

TEST(MFCC, ZerothCoefficientIsTwiceTheSumOfLogEnergies) {
  FeatureSetup s("MMFCC");
  // Index 1 selects DCT term 0, whose cosine is 1 everywhere, so the output is twice the plain sum
  // of log filter energies.
  s.indices = R"(Elements="1" Value="1")";
  auto e = Extractor(s);
  auto* mfcc = static_cast<MMFCC*>(e.fe->getBase("MMFCC"));
  auto x = sctest::testEvent(5120, 44100, 440, 2500, 5, 3);
  const auto ev = e.run(x);
  // Recompute by hand from the Welch spectrum.
  FeatureSetup w = s;
  w.use = R"(<F Name="MWelch"/>)";
  auto we = Extractor(w);
  const auto ev2 = we.run(x);
  double sum = 0;
  for (const auto* f : mfcc->getFilters()) {
    float energy = 0;
    // Uses the Welch vector as the power spectrum the filters weigh.
    for (int j = 0; j <= f->endBin - f->startBin; ++j) energy += ev2[f->startBin + j] * f->weights[j];
    sum += std::log10(energy);
  }
  EXPECT_NEAR(ev[0], 2 * sum, 1e-3 * std::fabs(sum));
}

namespace {
// Exposes the per-frame values of the descriptors for hand-made spectra.
template <typename Base>
struct Probe : Base {
  using Base::fillSequence;
  using Base::getSequence;
};
}  // namespace

namespace {
// A descriptor that is not in use has no settings read: written down here.
FeatureSettings allSummaries(const MFeatureExtractor& fe) {
  FeatureSettings s = fe.getSettings();
  // Switches mean, variance and slope on for all three descriptors, so a Probe built from these
  // settings has every summary even when its feature is not listed.
  s.centroid = s.flux = s.rolloff = DescriptorSettings{true, true, true};
  return s;
}
}  // namespace

TEST(Descriptors, SingleBinFramesGiveRollOffAndCentroid) {
  FeatureSetup s("MSTFT");
  // 9 bins per frame. With overlap over 5120 samples that is (5120 − 16) / 8 + 1 = 639 frames.
  s.nfft = 16;  // K = 8, 9 bins
  auto e = Extractor(s);
  Probe<MCentroid> centroid;
  Probe<MSR> rolloff;
  centroid.init(allSummaries(*e.fe), e.fe.get());
  rolloff.init(allSummaries(*e.fe), e.fe.get());
  const int frames = centroid.getNumFrames();
  std::vector<float> mags(static_cast<size_t>(frames) * 9, 0.0f);
  // One non-zero bin k = t mod 9 per frame. The centroid, normalised by the 9 bins, is k/9
  // whatever the amplitude, and the roll-off is the 1-based index k + 1.
  for (int t = 0; t < frames; ++t) mags[t * 9 + (t % 9)] = 3.0f + t;
  centroid.fillSequence(mags.data());
  rolloff.fillSequence(mags.data());
  for (int t = 0; t < frames; ++t) {
    EXPECT_FLOAT_EQ(centroid.getSequence()[t], (t % 9) / 9.0f);
    EXPECT_EQ(rolloff.getSequence()[t], (t % 9) + 1.0f);
  }
  // A silent frame: centroid NaN, roll-off 0.
  centroid.resetData();
  rolloff.resetData();
  // Frame 0 becomes all zeros: 0/0 for the centroid, and 0 for the roll-off.
  std::fill(mags.begin(), mags.begin() + 9, 0.0f);
  centroid.fillSequence(mags.data());
  rolloff.fillSequence(mags.data());
  EXPECT_TRUE(std::isnan(centroid.getSequence()[0]));
  EXPECT_EQ(rolloff.getSequence()[0], 0.0f);
}

TEST(Descriptors, FluxBetweenProportionalSpectraIsZero) {
  FeatureSetup s("MSTFT");
  s.nfft = 16;
  auto e = Extractor(s);
  Probe<MFlux> flux;
  flux.init(allSummaries(*e.fe), e.fe.get());
  const int frames = flux.getNumFrames();
  std::vector<float> mags(static_cast<size_t>(frames) * 9);
  for (int t = 0; t < frames; ++t)
    for (int k = 0; k < 9; ++k) mags[t * 9 + k] = (k + 1) * (t < 5 ? 0.5f : 2.0f);
  // Entry t compares frame t with t + 1, so changing frame 7 shows in entries 6 and 7 only.
  mags[7 * 9 + 2] = 50.0f;  // frames 6-7 and 7-8 differ
  flux.fillSequence(mags.data());
  for (int t = 0; t < frames; ++t) {
    if (t == 6 || t == 7) EXPECT_GT(flux.getSequence()[t], 0.01f);
    else EXPECT_EQ(flux.getSequence()[t], 0.0f) << t;
  }
}

namespace {
// A descriptor whose per-frame value is a chosen sequence.
struct LinearSequence : MCentroid {
  float start = 0, step = 0;
  // Replaces the per-frame values with start + step·t and ignores the spectrum, so only the
  // summaries are tested.
  void fillSequence(const float*) override {
    for (int t = 0; t < numFrames; ++t) sequence[t] = start + step * t;
  }
};
}  // namespace

TEST(Descriptors, SummariesOfALinearSequence) {
  FeatureSetup s("MSTFT");
  s.nfft = 256;  // 39 frames
  auto e = Extractor(s);
  LinearSequence lin;
  lin.init(allSummaries(*e.fe), e.fe.get());
  lin.start = 2.0f;
  lin.step = 0.25f;
  std::vector<float> x(5120, 0.1f);
  MEvent ev = e.event(x);
  e.fe->processEvent(&ev);  // makes ev the current event
  const int n = lin.getNumFrames();
  ASSERT_EQ(n, 39);
  const float* out = lin.getFeatures();
  // Mean of start + step·t over t = 0..n−1 is start + step·(n − 1)/2 = 2 + 0.25·19 = 6.75.
  EXPECT_FLOAT_EQ(out[0], 2.0f + 0.25f * (n - 1) / 2.0f);
  // Sample variance of step·t is step²·n(n + 1)/12 = 0.0625·39·40/12 = 8.125. The least-squares
  // slope is step itself.
  EXPECT_NEAR(out[1], 0.25 * 0.25 * n * (n + 1) / 12.0, 1e-5);
  EXPECT_NEAR(out[2], 0.25f, 1e-5f);
  lin.resetData();
  lin.step = 0.0f;
  out = lin.getFeatures();
  // A constant sequence has zero variance and a slope that is zero up to rounding.
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
}

TEST(Descriptors, EnabledSummariesSetTheLength) {
  FeatureSetup s("MCentroid");
  // Any value but 0 switches a summary on.
  for (const auto& [mean, var, poly, length] : std::vector<std::tuple<const char*, const char*, const char*, int>>{
           {"0", "0", "0", 0}, {"0", "1", "0", 1}, {"7", "0", "0", 1}, {"7", "1", "7", 3}}) {
    s.mean = mean, s.var = var, s.poly = poly;
    EXPECT_EQ(Extractor(s).fe->getFeatureVectorLength(), length) << mean << var << poly;
  }
}

TEST(MSPS, GeometricDecayGivesLogOfTheRatio) {
  FeatureSetup s("MSPS");
  s.nBlock = 64;
  s.nfft = 64;
  auto e = Extractor(s);
  const double q = 0.6;
  std::vector<float> x(640);
  // Block 2 is the loudest of the first five; from there energy falls by q.
  const double amps[10] = {0.1, 0.3, 1.0, 0, 0, 0, 0, 0, 0, 0};
  for (int b = 0; b < 10; ++b) {
    const double a = b < 3 ? amps[b] : std::sqrt(std::pow(q, b - 2));
    for (int i = 0; i < 64; ++i) x[b * 64 + i] = static_cast<float>(a);
  }
  const auto ev = e.run(x);
  EXPECT_NEAR(ev[0], std::log(q), 1e-4);
  // Scaling by two changes nothing at all.
  for (float& v : x) v *= 2;
  const auto ev2 = e.run(x);
  // Doubling scales every block energy and the total by exactly 4, so the shares and the slope are
  // bit-identical.
  EXPECT_EQ(ev[0], ev2[0]);
  // The loudest block in the second half is not searched: the fit still
  // runs from block 2 over blocks 2..9.
  for (int i = 0; i < 64; ++i) x[8 * 64 + i] = 10.0f;
  const auto ev3 = e.run(x);
  std::vector<double> energy(10, 0.0);
  double total = 0;
  for (int b = 0; b < 10; ++b) {
    for (int i = 0; i < 64; ++i) energy[b] += double(x[b * 64 + i]) * x[b * 64 + i];
    total += energy[b];
  }
  double mean = 0, st = 0, tt = 0;
  // Eight blocks, 2 to 9, centred at 5.5: the same centred least-squares slope as the extractor's
  // fit.
  for (int b = 2; b < 10; ++b) mean += std::log(energy[b] / total) / 8;
  for (int b = 2; b < 10; ++b) {
    st += (b - 5.5) * (std::log(energy[b] / total) - mean);
    tt += (b - 5.5) * (b - 5.5);
  }
  EXPECT_NEAR(ev3[0], st / tt, 1e-4);
}

TEST(PseudoInverse, FitsALine) {
  const int m = 5;
  std::vector<float> V(2 * m);
  for (int t = 0; t < m; ++t) {
    // Column-major m×2 design matrix: ones, then t = 1..5. P holds two rows of m, one per
    // coefficient, so P·y gives the intercept and slope of y = 1 + 2t.
    V[t] = 1.0f;
    V[t + m] = static_cast<float>(t + 1);
  }
  std::unique_ptr<float[]> P(getPseudoInv(V.data(), m, 2));
  ASSERT_TRUE(P);
  const float y[m] = {3, 5, 7, 9, 11};  // 1 + 2 t
  double c0 = 0, c1 = 0;
  for (int j = 0; j < m; ++j) {
    c0 += P[j] * y[j];
    c1 += P[m + j] * y[j];
  }
  EXPECT_NEAR(c0, 1.0, 1e-4);
  EXPECT_NEAR(c1, 2.0, 1e-4);
  // The second column is zero, so the normal matrix is singular and no pseudo-inverse is returned.
  std::vector<float> singular(2 * m, 0.0f);  // a zero column: rank 1
  for (int t = 0; t < m; ++t) singular[t] = 1.0f;
  EXPECT_EQ(getPseudoInv(singular.data(), m, 2), nullptr);
}

// Solved in slabs of columns, the pseudo-inverse must equal the one solve
// against the whole identity, bit for bit, across slab boundaries.
TEST(PseudoInverse, SlabsEqualTheWholeSolve) {
  const int m = 600, n = 2;
  std::vector<float> V(static_cast<size_t>(n) * m);
  for (int t = 0; t < m; ++t) {
    V[t] = 1.0f;
    V[t + m] = static_cast<float>(t + 1);
  }
  std::vector<float> A(V), B(static_cast<size_t>(m) * m, 0.0f);
  for (int i = 0; i < m; ++i) B[static_cast<size_t>(i) * m + i] = 1.0f;
  // lwork −1 makes the first call only report the optimal workspace size in query.
  int info = 0, lwork = -1, mm = m, nn = n;
  float query = 0.0f;
  sgels_("N", &mm, &nn, &mm, A.data(), &mm, B.data(), &mm, &query, &lwork, &info, 1);
  lwork = static_cast<int>(query);
  std::vector<float> work(static_cast<size_t>(lwork));
  sgels_("N", &mm, &nn, &mm, A.data(), &mm, B.data(), &mm, work.data(), &lwork, &info, 1);
  ASSERT_EQ(info, 0);
  std::unique_ptr<float[]> P(getPseudoInv(V.data(), m, n));
  ASSERT_TRUE(P);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      ASSERT_EQ(P[static_cast<size_t>(i) * m + j], B[i + static_cast<size_t>(j) * m]) << i << "," << j;
}

TEST(Registry, LayoutSharingAndReinitialisation) {
  FeatureSetup s;
  s.use = R"(<F Name="MMFCC"/><F Name="MCentroid"/><F Name="MSPS"/>)";
  auto e = Extractor(s);
  // 12 MFCC + 3 centroid summaries + 1 MSPS value.
  EXPECT_EQ(e.fe->getFeatureVectorLength(), 16);
  // Listed twice: twice in the vector, computed once.
  s.use = R"(<F Name="MFlux"/><G Name="MSR"/><F Name="MFlux"/><F Name="MCentroid"/><F Name="MWelch"/>)";
  e = Extractor(s);
  // The tag name is not checked: G counts like F, so flux, MSR, flux and centroid give 3 each,
  // plus 257 Welch bins.
  EXPECT_EQ(e.fe->getFeatureVectorLength(), 3 + 3 + 3 + 3 + 257);
  auto x = sctest::testEvent(5120, 44100, 700, 5000, 3, 9);
  for (int round = 1; round <= 3; ++round) {
    const auto ev = e.run(x);
    // One shared STFT and one flux instance run once per event, even though flux is listed twice.
    EXPECT_EQ(e.fe->getBase("MSTFT")->getProcessCount(), round);
    EXPECT_EQ(e.fe->getBase("MFlux")->getProcessCount(), round);
    // Entries 0–2 and 6–8 are the two flux listings.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ev[i], ev[6 + i]);
  }
  // Only MWelch listed: the STFT is still computed for every event.
  s.use = R"(<F Name="MWelch"/>)";
  e = Extractor(s);
  EXPECT_TRUE(e.fe->getBase("MSTFT")->isInitialized());
  EXPECT_FALSE(e.fe->getBase("MCentroid")->isInitialized());
  // Empty list: empty vectors.
  s.use = "";
  e = Extractor(s);
  MEvent ev = e.event(x);
  e.fe->processEvent(&ev);
  EXPECT_EQ(e.fe->getFeatureVectorLength(), 0);
  EXPECT_NE(ev.getFeatures(), nullptr);
  // A second initFE rebuilds everything from the new root.
  FeatureSetup other("MSPS");
  auto c = other.config();
  // initFE re-reads settings into the existing extractor. The STFT stage still exists but is left
  // uninitialised, since MSPS alone does not need it.
  e.fe->initFE(readFeatureSettings(c->system()));
  EXPECT_EQ(e.fe->getFeatureVectorLength(), 1);
  EXPECT_NE(e.fe->getBase("MSTFT"), nullptr);
  EXPECT_FALSE(e.fe->getBase("MSTFT")->isInitialized());
}

TEST(Configuration, OutOfLimitSettingsAreRejected) {
  using Change = void (*)(FeatureSetup&);
  // Each case changes one or a few defaults of a fresh FeatureSetup; any one must make
  // construction throw ConfigError.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"unknown name", [](FeatureSetup& s) { s.use = R"(<F Name="MFCC"/>)"; }},
      {"no Name", [](FeatureSetup& s) { s.use = R"(<F Nome="MSR"/>)"; }},
      {"NFFT 1", [](FeatureSetup& s) { s.nfft = 1, s.overlap = 0; }},
      {"NFFT > NBlock with overlap", [](FeatureSetup& s) { s.nfft = 1024; }},
      {"filters above Fs/2", [](FeatureSetup& s) { s.fs = 8000; }},
      {"short Indices", [](FeatureSetup& s) { s.indices = R"(Elements="3" Value="1 2")"; }},
      {"index out of range", [](FeatureSetup& s) { s.indices = R"(Elements="2" Value="1 41")"; }},
      {"Poly with one frame",
       [](FeatureSetup& s) { s.nEvent = 1, s.use = R"(<F Name="MCentroid"/>)", s.nfft = 512, s.overlap = 0; }},
      {"MSPS with NEvent 1", [](FeatureSetup& s) { s.nEvent = 1, s.use = R"(<F Name="MSPS"/>)"; }},
      // Set-ups that would take minutes and gigabytes (NFFT 3 once asked for 12 GB).
      {"MSPS over too many blocks", [](FeatureSetup& s) { s.nEvent = 513, s.use = R"(<F Name="MSPS"/>)"; }},
      {"slope over too many frames",
       [](FeatureSetup& s) { s.nEvent = 100, s.nfft = 3, s.overlap = 0, s.use = R"(<F Name="MCentroid"/>)"; }},
      // The top band near 1.6e13 Hz: its weights alone were 555 MB.
      {"log bands far above Fs/2", [](FeatureSetup& s) { s.numLog = 341, s.use = R"(<F Name="MMFCC"/>)"; }},
      // The top edge overflows to infinity.
      {"log bands up to infinity", [](FeatureSetup& s) { s.numLog = 10000, s.use = R"(<F Name="MMFCC"/>)"; }},
  };
  for (const auto& [what, change] : cases) {
    FeatureSetup s;
    change(s);
    auto config = s.config();
    EXPECT_THROW(MFeatureExtractor(config->system()), ConfigError) << what;
  }
}

TEST(Configuration, EmptyFilterIsWarnedAbout) {
  FeatureSetup s("MMFCC");
  // 44100 / 64 ≈ 689 Hz per bin, wider than the 66.67 Hz spacing of the low filters.
  s.nfft = 64;  // 689 Hz bins: the narrow low filters hold no bin
  testing::internal::CaptureStderr();
  auto e = Extractor(s);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning:"), std::string::npos);
  EXPECT_NE(err.find("covers no FFT bin"), std::string::npos);
  std::vector<float> x = sctest::testEvent(5120, 44100, 300, 900, 2, 4);
  const auto ev = e.run(x);
  // An empty filter gives log10 of zero energy, so the first coefficient is not finite.
  EXPECT_FALSE(std::isfinite(ev[0]));
}
