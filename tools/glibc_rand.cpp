// Windows only: rand() and srand() of this program are glibc's, in place of
// the C runtime's (see glibc_random.h). RAND_MAX differs too (32767 there);
// LIBLINEAR and libsvm only take rand() modulo a count, so the larger range
// is what they get on Linux as well.
#include "tools/glibc_random.h"

#include <mutex>

namespace {
std::mutex guard;
classification::GlibcRandom generator;
}  // namespace

extern "C" {

int rand(void) {
  std::lock_guard<std::mutex> lock(guard);
  return generator.next();
}

void srand(unsigned seed) {
  std::lock_guard<std::mutex> lock(guard);
  generator.seed_(seed);
}

}
