/*
 * Reads the feature configuration into FeatureSettings. readFeatureSettings reads the capture keys
 * first, then walks UseFeatures in order and rejects unknown names. For each name it reads the
 * sections that name depends on, bases first, and skips sections already read. readStft, readMfcc
 * and readDescriptor each fill one part of the settings and fail with ConfigError at the offending
 * element. descriptor and fail serve the features when they check their settings in init.
 */
#include "features/feature_settings.h"

#include <set>
#include <stdexcept>

namespace classification {

const DescriptorSettings& FeatureSettings::descriptor(const std::string& feature) const {
  if (feature == "MCentroid") return centroid;
  if (feature == "MFlux") return flux;
  if (feature == "MSR") return rolloff;
  throw std::logic_error("no descriptor " + feature);
}

void FeatureSettings::fail(const std::string& element, const std::string& problem) const {
  throw ConfigError(document, element, problem);
}

namespace {

const char* const kKnown = "MSTFT, MWelch, MMFCC, MCentroid, MFlux, MSR, MSPS, MSpectralShape, MFrameStats";

// The sections a feature reads, its bases' first, in the order the features
// are built.
std::vector<const char*> sectionsOf(const std::string& feature) {
  if (feature == "MSTFT" || feature == "MWelch" || feature == "MSpectralShape") return {"MSTFT"};
  if (feature == "MMFCC" || feature == "MFrameStats") return {"MSTFT", "MFCC"};
  // The returned pointer points into feature's buffer, so the list is valid only while the
  // caller's string lives; readFeatureSettings uses it within one loop iteration.
  if (feature == "MCentroid" || feature == "MFlux" || feature == "MSR") return {"MSTFT", feature.c_str()};
  return {};  // MSPS: the capture keys only
}

void readStft(XmlNode* root, FeatureSettings& s) {
  const char* section = "FeatureExtractor/MSTFT";
  s.stft.nfft = param::getInt(root, section, "NFFT");
  s.stft.overlap = param::getFlag(root, section, "Overlap");
  // This check needs the capture keys, which readFeatureSettings reads before any section.
  if (s.stft.overlap && s.stft.nfft > s.capture.nBlock)
    s.fail("FeatureExtractor/MSTFT/NFFT",
           "must not exceed NBlock (" + std::to_string(s.capture.nBlock) + ") with Overlap on");
}

void readMfcc(XmlNode* root, FeatureSettings& s) {
  const char* section = "FeatureExtractor/MFCC";
  MfccSettings& m = s.mfcc;
  m.numLog = param::getInt(root, section, "NumLog");
  m.elements = param::getInt(root, section, "Indices", "Elements");
  m.indices = getArrayI(param::getText(root, section, "Indices").c_str());
  const char* at = "FeatureExtractor/MFCC/Indices";
  if (static_cast<long>(m.indices.size()) < m.elements)
    s.fail(at, "\"Value\" holds " + std::to_string(m.indices.size()) + " indices, fewer than \"Elements\" (" +
                   std::to_string(m.elements) + ")");
  // With NumLog 20, indices may run from 1 to 33.
  const long top = static_cast<long>(m.numLog) + 13;
  // Only the first Elements indices are checked; any further entries in Value are read but not
  // bounds-checked.
  for (int i = 0; i < m.elements; ++i)
    if (m.indices[static_cast<size_t>(i)] < 1 || m.indices[static_cast<size_t>(i)] > top)
      s.fail(at, "index " + std::to_string(m.indices[static_cast<size_t>(i)]) + " outside 1 ... " + std::to_string(top));
}

void readDescriptor(XmlNode* root, const std::string& feature, DescriptorSettings& d) {
  const std::string section = "FeatureExtractor/" + feature;
  d.mean = param::getFlag(root, section.c_str(), "Mean");
  d.var = param::getFlag(root, section.c_str(), "Var");
  d.poly = param::getFlag(root, section.c_str(), "Poly");
}

}  // namespace

FeatureSettings readFeatureSettings(XmlNode* root) {
  FeatureSettings s;
  s.document = cfg::documentOf(root);
  s.capture = readCaptureKeys(root);
  static const std::set<std::string> known = {"MSTFT", "MWelch", "MMFCC", "MCentroid", "MFlux",
                                              "MSR", "MSPS", "MSpectralShape", "MFrameStats"};
  std::set<std::string> read;
  XmlNode* use = cfg::element(cfg::element(root, "FeatureExtractor"), "UseFeatures");
  for (XmlNode* child = use->first_node(); child; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const std::string name = param::textOf(child, "FeatureExtractor/UseFeatures", "*", "Name");
    if (!known.count(name))
      cfg::fail(child, "unknown feature \"" + name + "\" (known: " + kKnown + ")");
    for (const char* section : sectionsOf(name)) {
      // insert returns false for a section already read, so listing MMFCC and then MFrameStats
      // reads MSTFT and MFCC only once.
      if (!read.insert(section).second) continue;
      const std::string sec = section;
      if (sec == "MSTFT") readStft(root, s);
      else if (sec == "MFCC") readMfcc(root, s);
      else readDescriptor(root, sec, sec == "MCentroid" ? s.centroid : sec == "MFlux" ? s.flux : s.rolloff);
    }
    // A name listed twice is kept twice, so its values appear twice in the feature vector.
    s.use.push_back(name);
  }
  return s;
}

}  // namespace classification
