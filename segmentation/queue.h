// The mutex-guarded queue that carries the records of classified events from
// the worker to the window.
#pragma once

#include "segmentation/sync.h"

#include <QMutex>

#include <deque>
#include <utility>

namespace classification {

// FIFO of T with its own mutex, held for one push, test or pop at a time.
template <typename T>
class MQueue {
 public:
  std::deque<T> queue;
  QMutex mutex;

  void push(T value) {
    mutex.lock();
    SC_TSAN_ACQUIRE(&mutex);
    queue.push_back(std::move(value));
    SC_TSAN_RELEASE(&mutex);
    mutex.unlock();
  }
  bool empty() {
    mutex.lock();
    SC_TSAN_ACQUIRE(&mutex);
    const bool e = queue.empty();
    SC_TSAN_RELEASE(&mutex);
    mutex.unlock();
    return e;
  }
  // Takes the front element if there is one.
  bool tryPop(T& out) {
    mutex.lock();
    SC_TSAN_ACQUIRE(&mutex);
    const bool any = !queue.empty();
    if (any) {
      out = std::move(queue.front());
      queue.pop_front();
    }
    SC_TSAN_RELEASE(&mutex);
    mutex.unlock();
    return any;
  }
};

}  // namespace classification
