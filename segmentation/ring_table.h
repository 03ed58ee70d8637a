// Circular table of rows of floats: the noise history, and the powers and
// samples of the blocks before an event.
#pragma once

namespace classification {

class MRingBuffer {
 public:
  MRingBuffer() = default;
  ~MRingBuffer();
  MRingBuffer(const MRingBuffer&) = delete;
  MRingBuffer& operator=(const MRingBuffer&) = delete;

  void initBuffer(int rows, int width);
  void appendValues(const float* row);
  // Sorts the single-float rows first..last (both included) ascending.
  void sortBuffer(int first, int last);
  float* getStartPtr() const { return startPtr; }
  int getSizeBuffer() const { return sizeBuffer; }
  int getWriteIndex() const { return writeIndex; }
  bool getUpdateFlag() const { return updateFlag; }
  void resetWriteIndex() { writeIndex = 0; }
  void setWriteIndex(int index) { writeIndex = index; }
  void resetUpdateFlag() { updateFlag = false; }
  // The rows, write index and wrap flag of a table of the same shape;
  // false (nothing changed) for another shape.
  bool copyFrom(const MRingBuffer& other);

 private:
  float* startPtr = nullptr;
  int sizeBuffer = 0;
  int writeIndex = 0;
  bool updateFlag = false;
  int width = 0;
};

}  // namespace classification
