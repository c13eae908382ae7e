// Spectrum helpers shared by the algorithm tests.
#pragma once

#include "buffers.h"

// True when b holds a's channels and bins bit for bit (b may hold more).
inline bool SameSpectra(SplitComplexArray const& a, SplitComplexArray const& b) {
  for (int c = 0; c < a.channels; ++c) {
    for (int k = 0; k < a.bins; ++k) {
      if (a.data[c].real[k] != b.data[c].real[k] || a.data[c].imag[k] != b.data[c].imag[k]) return false;
    }
  }
  return true;
}
