// The twelve spectral shape statistics recomputed plainly in double
// precision from a direct DFT, for the cross-checks of MSpectralShape.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace sctest {

// Hamming-windowed magnitude spectra, frames at half-frame hops.
inline std::vector<std::vector<double>> directStft(const std::vector<float>& x, int nfft, int nBlock,
                                                   int nEvent) {
  const int hop = nfft / 2, frames = 2 * (nBlock / nfft) * nEvent - 1, bins = nfft / 2 + 1;
  std::vector<double> w(nfft);
  for (int n = 0; n < nfft; ++n) w[n] = 0.54 - 0.46 * std::cos(2 * M_PI * n / (nfft - 1));
  std::vector<std::vector<double>> mags(frames, std::vector<double>(bins));
  for (int f = 0; f < frames; ++f)
    for (int k = 0; k < bins; ++k) {
      std::complex<double> acc = 0;
      for (int n = 0; n < nfft; ++n) acc += x[f * hop + n] * w[n] * std::polar(1.0, -2 * M_PI * k * n / nfft);
      mags[f][k] = std::abs(acc);
    }
  return mags;
}

struct ShapeReference {
  std::array<double, 12> value{};
  // How far the cumulative share is from 0.85 at the bins either side of
  // the roll-off: when tiny, float rounding may pick the neighbour.
  double rollOffMargin = 1.0;
  double binHz = 0.0;
};

inline ShapeReference referenceShape(const std::vector<std::vector<double>>& mags, int nfft, int fs) {
  const double e = 1e-12, r = 1e-10;
  const int K = nfft / 2;
  ShapeReference out;
  out.binHz = static_cast<double>(fs) / nfft;
  auto hz = [&](int k) { return k * out.binHz; };

  std::vector<double> flat, S(K + 1, 0.0);
  size_t loudest = 0;
  double loudestPower = -1;
  for (size_t t = 0; t < mags.size(); ++t) {
    double sumLog10 = 0, sum = 0;
    for (int k = 1; k <= K; ++k) {
      const double P = mags[t][k] * mags[t][k];
      sumLog10 += std::log10(P + e);
      sum += P;
      S[k] += P;
    }
    flat.push_back(std::pow(10.0, sumLog10 / K) / (sum / K + e));
    if (sum > loudestPower) loudestPower = sum, loudest = t;
  }
  double flatMean = 0;
  for (double f : flat) flatMean += f;
  out.value[0] = flatMean / flat.size();
  out.value[1] = *std::min_element(flat.begin(), flat.end());

  int peak = 0;
  double peakPower = 0;
  for (int k = 1; k <= K; ++k) {
    const double P = mags[loudest][k] * mags[loudest][k];
    if (P > peakPower) peakPower = P, peak = k;
  }
  out.value[4] = hz(peak);
  out.value[5] = 10 * std::log10((peakPower + e) / (loudestPower / K + e));

  double total = 0;
  for (int k = 1; k <= K; ++k) total += S[k];
  std::vector<double> p(K + 1, 0.0);
  if (total > 0)
    for (int k = 1; k <= K; ++k) p[k] = S[k] / total;

  double mf = 0, mff = 0;
  for (int k = 1; k <= K; ++k) mf += p[k] * hz(k), mff += p[k] * hz(k) * hz(k);
  out.value[10] = mf;
  out.value[2] = std::sqrt(std::max(0.0, mff - mf * mf));

  // Slope of the dB spectrum over log10 frequency, the textbook way.
  double mx = 0, my = 0;
  for (int k = 1; k <= K; ++k) mx += std::log10(hz(k)), my += 10 * std::log10(p[k] + r);
  mx /= K, my /= K;
  double sxy = 0, sxx = 0;
  for (int k = 1; k <= K; ++k) {
    const double dx = std::log10(hz(k)) - mx;
    sxy += dx * (10 * std::log10(p[k] + r) - my);
    sxx += dx * dx;
  }
  out.value[3] = sxy / sxx;

  double shares[4] = {0, 0, 0, 0};
  for (int k = 1; k <= K; ++k) {
    const double f = hz(k);
    shares[f < 500 ? 0 : f < 2000 ? 1 : f < 8000 ? 2 : 3] += p[k];
  }
  for (int b = 0; b < 4; ++b) out.value[6 + b] = std::log10(shares[b] + r);

  if (total > 0) {
    double cum = 0;
    int k = 1;
    for (; k <= K; ++k) {
      cum += p[k];
      if (cum >= 0.85) break;
    }
    k = std::min(k, K);
    out.value[11] = hz(k);
    out.rollOffMargin = std::min(std::fabs(cum - 0.85), std::fabs(cum - p[k] - 0.85));
  }
  return out;
}

}  // namespace sctest

namespace sctest {

// Difference of entry i from the reference, relative to the value with a
// floor of the entry's natural scale (1 Hz, 1 dB, 0.01 of flatness). The
// peak must be the same bin; the roll-off too, unless the cumulative share
// sits within rounding of 0.85 at a neighbouring bin.
inline double shapeError(int i, float got, const ShapeReference& ref) {
  const double want = ref.value[static_cast<size_t>(i)], d = std::fabs(got - want);
  if (i == 4) return d < 1e-3 ? 0.0 : 1.0;
  if (i == 11) return d < 1e-3 || (ref.rollOffMargin < 1e-5 && d < ref.binHz + 1e-3) ? 0.0 : 1.0;
  const double floor = i <= 1 ? 0.01 : 1.0;
  return d / std::max(std::fabs(want), floor);
}

}  // namespace sctest
