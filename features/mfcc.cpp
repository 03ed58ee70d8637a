/*
 * Builds a triangular filter bank over the FFT bins once and, per event, turns MWelch's normalised
 * power spectrum into base-10 log band energies and their DCT-II, keeping the configured 1-based
 * coefficient indices. init validates Elements and Indices against the bank size NumLog + 13 and
 * computes the edges. It checks the top edge against half the sampling rate before any weights are
 * allocated, then builds the filters, FFTW buffers and plan. processData adds into melEnergies, so
 * resetData must zero them before each event.
 */
#include "features/mfcc.h"

#include "features/fftw_lock.h"
#include "features/welch.h"

#include <cmath>
#include <iostream>

namespace classification {

MMFCC::~MMFCC() { reset(); }

void MMFCC::init(const FeatureSettings& settings, MFeatureExtractor* ext) {
  if (initialized) reset();
  extractor = ext;
  extractor->initFeature("MWelch");
  nfft = static_cast<MWelch*>(extractor->getBase("MWelch"))->getNFFT();
  fs = settings.capture.fs;
  const long numLog = settings.mfcc.numLog;
  const long elements = settings.mfcc.elements;
  const std::vector<int>& list = settings.mfcc.indices;
  // The reader refuses these; settings written down by hand may not.
  if (numLog < 0 || elements < 0 || static_cast<long>(list.size()) < elements)
    settings.fail("FeatureExtractor/MFCC/Indices", "fewer indices than \"Elements\"");
  // Valid indices run from 1 to the filter count NumLog + 13, since a DCT of that many energies
  // yields that many coefficients.
  for (long i = 0; i < elements; ++i)
    if (list[i] < 1 || list[i] > numLog + 13) settings.fail("FeatureExtractor/MFCC/Indices", "index outside the bank");

  // The top edge is checked before any filter is built: with many
  // logarithmic bands it lies far above any sampling rate, and a filter
  // reaching up there would ask for gigabytes of weights.
  calcEdges(static_cast<int>(numLog));
  const float top = edges.back();
  // binPosition rounds the same way endBin is computed below, and the negated <= also rejects a
  // NaN position.
  if (!(std::floor(binPosition(top)) <= static_cast<float>(nfft / 2)))
    settings.fail("FeatureExtractor/MFCC/NumLog", "the filter bank reaches " + std::to_string(top) +
                              " Hz, above half the sampling rate (bin " + std::to_string(nfft / 2) +
                              ")");
  initialized = true;
  calcFilterbank(static_cast<int>(numLog));
  // Such a filter's energy stays 0, and log10(0) carries a non-finite value into every DCT output.
  for (size_t i = 0; i < filters.size(); ++i)
    if (filters[i]->endBin < filters[i]->startBin)
      std::cerr << "warning: " << settings.document << ": FeatureExtractor/MFCC: mel filter "
                << i + 1 << " (" << filters[i]->lower << " - " << filters[i]->upper
                << " Hz) covers no FFT bin; every coefficient will be non-finite" << std::endl;

  melEnergies = fftwf_alloc_real(static_cast<size_t>(numFilters));
  cepstrum = fftwf_alloc_real(static_cast<size_t>(numFilters));
  numFeatSequence = static_cast<int>(elements);
  features = new float[static_cast<size_t>(numFeatSequence)];
  indices = list;
  {
    // FFTW's planner is not thread-safe; the lock serialises plan creation and destruction.
    FftwPlannerLock lock;
    // REDFT10 is the unnormalised DCT-II, Y_k = 2 sum_j x_j cos(pi k (j + 1/2) / n), bound to
    // melEnergies as input and cepstrum as output.
    plan = fftwf_plan_r2r_1d(numFilters, melEnergies, cepstrum, FFTW_REDFT10, fftwPlannerFlags());
  }
  // Planning may overwrite the arrays, and processData adds onto melEnergies, so they are cleared
  // afterwards.
  for (int i = 0; i < numFilters; ++i) melEnergies[i] = 0.0f;
}

void MMFCC::calcEdges(int numLog) {
  // NumLog + 15 edges, since each of the NumLog + 13 filters uses three consecutive edges.
  edges.assign(static_cast<size_t>(numLog) + 15, 0.0f);
  for (int i = 0; i <= 12; ++i) edges[i] = static_cast<float>(i) * 66.666664f + 133.3333f;
  // From edge 13 on, each edge is edges[12] times a fixed ratio raised to i - 12, so these bands
  // widen geometrically.
  for (int i = 13; i <= numLog + 14; ++i)
    edges[i] = static_cast<float>(static_cast<double>(edges[12]) *
                                  std::pow(static_cast<double>(1.0711703f), static_cast<double>(i - 12)));
}

void MMFCC::calcFilterbank(int numLog) {
  numFilters = numLog + 13;
  const float spacing = static_cast<float>(fs) / static_cast<float>(nfft);
  for (int i = 0; i < numFilters; ++i) {
    auto* filter = new melFilter;
    // Filter i spans edges i to i + 2 and peaks at edge i + 1, so neighbouring filters overlap by
    // half.
    const float lower = edges[i], centre = edges[i + 1], upper = edges[i + 2];
    filter->lower = lower;
    filter->centre = centre;
    filter->upper = upper;
    // ceil and floor keep only bins inside [lower, upper]: a lower edge at bin position 3.2 and an
    // upper one at 9.8 give bins 4 to 9.
    filter->startBin =
        static_cast<int>(std::ceil(binPosition(lower)));
    filter->endBin =
        static_cast<int>(std::floor(binPosition(upper)));
    const int count = filter->endBin - filter->startBin + 1;
    filter->weights = new float[count > 0 ? static_cast<size_t>(count) : 0]();
    // Peak height 2 / (upper - lower) gives every triangle unit area; edges at 100 and 300 Hz give
    // 0.01.
    const float height = 2.0f / (upper - lower);
    auto binFrequency = [&](int k) {
      return static_cast<float>(k) * static_cast<float>(fs) / static_cast<float>(nfft);
    };
    // Bins at or below the centre take the rising side, the rest the falling side, so each covered
    // bin is set once.
    for (int k = filter->startBin; k <= filter->endBin && binFrequency(k) <= centre; ++k)
      filter->weights[k - filter->startBin] = (binFrequency(k) - lower) * height / (centre - lower);
    for (int k = filter->endBin; k >= filter->startBin && binFrequency(k) > centre; --k)
      filter->weights[k - filter->startBin] =
          (upper - static_cast<float>(k) * spacing) * height / (upper - centre);
    filters.push_back(filter);
  }
}

void MMFCC::processData() {
  const float* spectrum = extractor->getBase(baseName)->getFeatures();
  for (int i = 0; i < numFilters; ++i) {
    const melFilter* f = filters[static_cast<size_t>(i)];
    for (int j = 0; j <= f->endBin - f->startBin; ++j)
      melEnergies[i] += spectrum[f->startBin + j] * f->weights[j];
    melEnergies[i] = std::log10(melEnergies[i]);
  }
  fftwf_execute(plan);
  for (int i = 0; i < numFeatSequence; ++i) features[i] = cepstrum[indices[static_cast<size_t>(i)] - 1];
  needsProcessing = false;
}

void MMFCC::resetData() {
  for (int i = 0; i < numFilters; ++i) melEnergies[i] = 0.0f;
  needsProcessing = true;
}

void MMFCC::reset() {
  if (!initialized) return;
  for (melFilter* f : filters) {
    delete[] f->weights;
    delete f;
  }
  filters.clear();
  fftwf_free(melEnergies);
  fftwf_free(cepstrum);
  delete[] features;
  {
    FftwPlannerLock lock;
    if (plan) fftwf_destroy_plan(plan);
  }
  melEnergies = cepstrum = features = nullptr;
  plan = nullptr;
}

}  // namespace classification
