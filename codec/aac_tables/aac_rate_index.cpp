#include "aac_rate_index.h"

int aac_nearest_rate_index(uint64_t rate_hz) {
  // Lower limits of indices 0..10; anything below the last is index 11.
  static const uint64_t kLowerLimit[11] = {92017, 75132, 55426, 46009, 37566, 27713,
                                           23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; ++i) {
    if (rate_hz >= kLowerLimit[i]) return i;
  }
  return 11;
}
