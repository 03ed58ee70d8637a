/*
 * Writes event headers into the event ring and reads them back, and builds MEvent objects that own
 * their sample arrays. A first block number is split into quotient and remainder by 2^24, so both
 * parts are whole numbers that a float holds exactly. The third header float holds the sound
 * length: it is written as 0 and later patched in place. Diagnostic lines go to a stream that can
 * be switched; each line is written whole and then flushed.
 */
#include "segmentation/event.h"

#include <algorithm>
#include <iostream>

namespace classification {

namespace {
std::ostream* diagnostics = &std::cout;
}  // namespace

std::ostream& diagnosticStream() { return *diagnostics; }
void setDiagnosticStream(std::ostream* stream) { diagnostics = stream; }

// The newline is appended before writing so that text and newline go out in a single write call.
void writeLine(std::ostream& out, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

namespace {
// Example: firstBlock 40,000,000 is stored as 2 and 6,445,568, and readEventHeader rebuilds it as
// 2 x 16,777,216 + 6,445,568.
constexpr int64_t kHalf = int64_t{1} << 24;  // every whole float up to here is exact
}  // namespace

void writeFirstBlock(RingBuffer* ring, int64_t firstBlock) {
  const float header[kEventHeaderFloats] = {static_cast<float>(firstBlock / kHalf),
                                            static_cast<float>(firstBlock % kHalf), 0.0f};
  WriteRingBuffer_fe(ring, header, kEventHeaderFloats);
}

void writeSoundBlocks(RingBuffer* ring, int64_t header, int64_t blocks) {
  // The length float is two slots after the header's start; masking the index keeps it inside the
  // ring's data when the header wraps. Lengths above 2^24 are capped so the float stays exact.
  const int64_t slot = (header + 2) & ring->slotMask;
  reinterpret_cast<float*>(ring->data)[slot] = static_cast<float>(std::min(blocks, kHalf));
}

EventHeader readEventHeader(RingBuffer* ring) {
  float header[kEventHeaderFloats] = {0.0f, 0.0f, 0.0f};
  ReadRingBuffer(ring, header, kEventHeaderFloats);
  return {static_cast<int64_t>(header[0]) * kHalf + static_cast<int64_t>(header[1]), static_cast<int>(header[2])};
}

MEvent::MEvent(int nEvent_, int nBlock_, RingBuffer* ring) : nEvent(nEvent_), nBlock(nBlock_) {
  const EventHeader header = readEventHeader(ring);
  firstBlock = header.firstBlock;
  // A length of 0, meaning not told, falls back to nEvent blocks, the same rule setSoundBlocks
  // applies.
  soundBlocks = header.soundBlocks > 0 ? header.soundBlocks : nEvent;
  audioData = new float[static_cast<size_t>(nEvent) * nBlock];
  ReadRingBuffer(ring, audioData, static_cast<int64_t>(nEvent) * nBlock);
}

MEvent::MEvent(int nEvent_, int nBlock_, int64_t firstBlock_, const float* samples)
    : nEvent(nEvent_), nBlock(nBlock_), firstBlock(firstBlock_), soundBlocks(nEvent_) {
  const size_t n = static_cast<size_t>(nEvent) * nBlock;
  audioData = new float[n];
  std::copy(samples, samples + n, audioData);
}

MEvent::~MEvent() {
  delete[] audioData;
  delete[] features;
  delete[] dfVal;
}

}  // namespace classification
