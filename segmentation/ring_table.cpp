/*
 * Keeps a fixed number of rows of width floats in one array. appendValues writes at writeIndex and
 * wraps it to 0, raising updateFlag to show the table has been filled at least once. initBuffer
 * frees the old storage and resets both. sortBuffer reorders the rows in place, so row order no
 * longer matches arrival order afterwards.
 */
#include "segmentation/ring_table.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace classification {

MRingBuffer::~MRingBuffer() { delete[] startPtr; }

void MRingBuffer::initBuffer(int rows, int width_) {
  delete[] startPtr;
  startPtr = new float[static_cast<size_t>(rows) * width_];
  sizeBuffer = rows;
  width = width_;
  writeIndex = 0;
  updateFlag = false;
}

bool MRingBuffer::copyFrom(const MRingBuffer& other) {
  if (other.sizeBuffer != sizeBuffer || other.width != width) return false;
  if (sizeBuffer > 0) std::memcpy(startPtr, other.startPtr, sizeof(float) * static_cast<size_t>(sizeBuffer) * width);
  writeIndex = other.writeIndex;
  updateFlag = other.updateFlag;
  return true;
}

void MRingBuffer::appendValues(const float* row) {
  std::memcpy(startPtr + static_cast<size_t>(writeIndex) * width, row, sizeof(float) * width);
  // Example: with 3 rows, the third append sets writeIndex back to 0 and updateFlag to true.
  if (++writeIndex >= sizeBuffer) {
    writeIndex = 0;
    updateFlag = true;
  }
}

void MRingBuffer::sortBuffer(int first, int last) {
  // NaN sorts last: a plain < is no strict weak order with NaN, and std::sort
  // may then run off the range.
  if (last > first)
    std::sort(startPtr + first, startPtr + last + 1, [](float a, float b) {
      // NaN goes after every number, and two NaNs compare equal.
      return a < b || (!std::isnan(a) && std::isnan(b));
    });
}

}  // namespace classification
