#include "gui/quiet_hint.h"

namespace classification {

void QuietHint::level(double t, double overBackground, bool crossed) {
  // A pause ends the run whether or not this reading is loud.
  if (crossed || (runStart >= 0 && t - lastLoud > kLongestGap)) runStart = lastLoud = -1;
  if (crossed) return;
  if (!(overBackground >= kOverBackground)) return;
  if (runStart < 0) runStart = t;
  lastLoud = t;
}

}  // namespace classification
