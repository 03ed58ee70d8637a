/*
 * Checks the segmentation settings and converts their times in seconds into counts of blocks.
 * segmentationBlocks runs its checks in order and stops at the first failure, filling b as it
 * goes, so b is only partly set when it fails. It reports the failure as a "Section/Name" key plus
 * a message. readSegmentationSettings reads the user keys and the capture keys, then passes any
 * failure to cfg::fail at that key's element.
 */
#include "segmentation/segmentation_settings.h"

#include "segmentation/segmentator.h"

#include <algorithm>
#include <cmath>

namespace classification {

namespace {

// Converting a value outside int's range would be undefined.
bool fitsInt(double v) { return v > -2147483649.0 && v < 2147483648.0; }

}  // namespace

bool segmentationBlocks(const SegmentationSettings& s, SegmentationBlocks& b, std::string& key,
                        std::string& problem) {
  // Records the key and the message and returns false, so each check is a single return statement.
  auto fault = [&](const char* k, std::string p) {
    key = k;
    problem = std::move(p);
    return false;
  };
  const int nBlock = s.capture.nBlock, fs = s.capture.fs, nEvent = s.capture.nEvent;
  if (nBlock < 1 || fs < 1 || nEvent < 1) return fault("AudioCapturing/NBlock", "NBlock, Fs and NEvent must be at least 1");
  if (!fitsInt(s.facVar)) return fault("Segmentation/FacVar", "the value (" + std::to_string(s.facVar) + ") is out of range");
  if (!fitsInt(s.facVarHysterese))
    return fault("Segmentation/FacVarHysterese",
                 "the value (" + std::to_string(s.facVarHysterese) + ") is out of range");
  b.facVar = static_cast<int>(s.facVar);
  b.facVarHysterese = static_cast<int>(s.facVarHysterese);
  // The negated form also rejects NaN.
  if (!(s.minEventGap >= 0 && s.minEventGap <= 3600)) return fault("Segmentation/MinEventGap", "must lie in [0, 3600] s");
  // Example: 0.5 s at fs 48000 and nBlock 1024 is 23.44 blocks, rounded up to 24.
  b.minGap = static_cast<int64_t>(std::ceil(s.minEventGap * fs / nBlock));

  // Computed as a double and range-checked before the int cast. Example: 10 s at fs 48000 and
  // nBlock 1024 is 468.75, rounded up to 469 blocks.
  const double adaption = std::ceil(fs * s.adaptionTime / nBlock);
  if (!fitsInt(adaption))
    return fault("Segmentation/AdaptionTime",
                 "the noise history in blocks (" + std::to_string(adaption) + ") is out of range");
  const double init = std::ceil(fs * s.timeInit / nBlock);
  if (!fitsInt(init))
    return fault("Segmentation/TimeInit",
                 "the initial measurement in blocks (" + std::to_string(init) + ") is out of range");
  // Example: nEvent 20 with FacMinEvent 0.25 gives an onset of 5 blocks.
  const double onset = std::floor(static_cast<float>(nEvent) * s.facMinEvent);
  if (!fitsInt(onset))
    return fault("Segmentation/FacMinEvent", "the onset in blocks (" + std::to_string(onset) + ") is out of range");
  b.adaption = static_cast<int>(adaption);
  b.init = static_cast<int>(init);
  b.onset = static_cast<int>(onset);
  b.numberRange = computeBlockNumberRange(s.dispInterval, fs, nBlock);

  if (b.onset < 1 || b.onset > nEvent)
    return fault("Segmentation/FacMinEvent", "gives an onset of " + std::to_string(b.onset) +
                                                 " blocks; NEvent x FacMinEvent must lie between 1 and NEvent (" +
                                                 std::to_string(nEvent) + ")");
  if (b.numberRange < 1)
    return fault("GraphicalUserInterface/DispInterval", "2 x DispInterval x Fs / NBlock must be at least 1");
  // The noise history is the longer of init and adaption, and it must hold between 2 and 2^24
  // blocks.
  if (std::max(b.init, b.adaption) < 2)
    return fault("Segmentation/AdaptionTime",
                 "the noise history must hold at least two blocks (AdaptionTime or TimeInit too short)");
  if (std::max(b.init, b.adaption) > (1 << 24)) return fault("Segmentation/AdaptionTime", "the noise history is too long");
  // The product is formed in 64 bits so that it cannot overflow an int before the 2^26-sample
  // limit is checked.
  if (static_cast<int64_t>(nEvent) * nBlock > (1 << 26)) return fault("Event/NEvent", "NEvent x NBlock is too large");
  return true;
}

SegmentationSettings readSegmentationSettings(XmlNode* userRoot, XmlNode* systemRoot) {
  const char* seg = "Segmentation";
  // Reads a real from the Segmentation section and narrows it to float.
  auto real = [&](const char* key) { return static_cast<float>(param::getReal(userRoot, seg, key)); };
  SegmentationSettings s;
  s.capture = readCaptureKeys(systemRoot);
  s.facAmplStartPointEvent = real("FacAmplStartPointEvent");
  s.facMinEvent = real("FacMinEvent");
  s.facPeakConsecutiveEvents = real("FacPeakConsecutiveEvents");
  s.updateThresh = param::getFlag(userRoot, seg, "UpdateThresh");
  s.adaptionTime = param::getReal(userRoot, seg, "AdaptionTime");
  s.timeInit = param::getReal(userRoot, seg, "TimeInit");
  s.facVar = param::getReal(userRoot, seg, "FacVar");
  s.facVarHysterese = param::getReal(userRoot, seg, "FacVarHysterese");
  s.alpha = real("Alpha");
  s.q = real("q");
  s.maxThresholdEnergy = real("MaxThresholdEnergy");
  s.dispInterval = param::getReal(userRoot, "GraphicalUserInterface", "DispInterval");
  s.preEmphasis = real("PreEmphasis");
  s.minEventGap = param::getReal(userRoot, seg, "MinEventGap");
  const double minEnergy = param::getReal(userRoot, seg, "MinThresholdEnergy");
  // Checked only when the key is present; the negation rejects NaN and any value at or above
  // MaxThresholdEnergy.
  if (param::present(cfg::element(userRoot, seg), seg, "MinThresholdEnergy") && !(minEnergy < s.maxThresholdEnergy))
    cfg::fail(cfg::element(cfg::element(userRoot, seg), "MinThresholdEnergy"), "must lie in [0, MaxThresholdEnergy)");
  s.minThresholdEnergy = static_cast<float>(minEnergy);

  SegmentationBlocks blocks;
  std::string key, problem;
  if (!segmentationBlocks(s, blocks, key, problem)) {
    const std::size_t slash = key.find('/');
    // Keys starting with Segmentation or Graphical belong to the user root, and all others to the
    // system root. Example: "Event/NEvent" goes to the system root, element Event, child NEvent.
    XmlNode* root = key.rfind("Segmentation", 0) == 0 || key.rfind("Graphical", 0) == 0 ? userRoot : systemRoot;
    cfg::fail(cfg::element(cfg::element(root, key.substr(0, slash).c_str()), key.substr(slash + 1).c_str()), problem);
  }
  return s;
}

}  // namespace classification
