// The keys the segmentation is configured from, read once through the
// parameter table and checked against each other there, so that a
// segmentator can also be built from values a test writes down.
#pragma once

#include "parameters/config.h"
#include "parameters/parameters.h"

#include <cstdint>
#include <string>

namespace classification {

struct SegmentationSettings {
  CaptureKeys capture;
  double dispInterval = 0;  // the block numbers run over twice the shown span
  float facAmplStartPointEvent = 0;
  float facMinEvent = 0;
  float facPeakConsecutiveEvents = 0;
  bool updateThresh = false;
  double adaptionTime = 0;  // s
  double timeInit = 0;      // s
  double facVar = 0;        // truncated to int when used
  double facVarHysterese = 0;
  float alpha = 0;
  float q = 0;
  float maxThresholdEnergy = 0;
  // Optional keys; their defaults behave as documents without them.
  float preEmphasis = 0;
  double minEventGap = 0;  // s
  float minThresholdEnergy = 0;
};

// What the keys come to in blocks.
struct SegmentationBlocks {
  int facVar = 0;
  int facVarHysterese = 0;
  int adaption = 0;
  int init = 0;
  int onset = 0;
  int numberRange = 0;
  int64_t minGap = 0;
};

// The block counts, or the first relation the values break: key names the
// element at fault (as "Section/Key") and problem says how.
bool segmentationBlocks(const SegmentationSettings& s, SegmentationBlocks& blocks, std::string& key,
                        std::string& problem);

// Reads and checks the keys. Throws ConfigError naming the element at fault.
SegmentationSettings readSegmentationSettings(XmlNode* userRoot, XmlNode* systemRoot);

}  // namespace classification
