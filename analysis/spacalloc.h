// Zero-filled allocation helpers of the plain analysis records (internal).
//
// Every helper answers null when an allocation fails, after releasing what it made itself; the
// matching free helpers accept null. Tables of tables are released row by row.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "../engine/buffers.h"
#include "allocation_note.h"

namespace spacalloc {

template <typename T>
T* Zeros(int count) {
  if (count < 0) return nullptr;
  return static_cast<T*>(
      vrprocessor::NotedCalloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T)));
}

// rows arrays of `columns` zeros each.
template <typename T>
T** Table(int rows, int columns) {
  T** table = Zeros<T*>(rows);
  if (!table) return nullptr;
  for (int r = 0; r < rows; ++r) {
    table[r] = Zeros<T>(columns);
    if (!table[r]) {
      for (int q = 0; q < r; ++q) std::free(table[q]);
      std::free(table);
      return nullptr;
    }
  }
  return table;
}

template <typename T>
void FreeTable(T** table, int rows) {
  if (!table) return;
  for (int r = 0; r < rows; ++r) std::free(table[r]);
  std::free(table);
}

// `count` spectra of `bins` zeroed bins.
inline DSPSplitComplex* Spectra(int count, int bins) {
  DSPSplitComplex* s = Zeros<DSPSplitComplex>(count);
  if (!s) return nullptr;
  for (int i = 0; i < count; ++i) {
    s[i].real = Zeros<float>(bins);
    s[i].imag = Zeros<float>(bins);
    if (!s[i].real || !s[i].imag) {
      for (int q = 0; q <= i; ++q) {
        std::free(s[q].real);
        std::free(s[q].imag);
      }
      std::free(s);
      return nullptr;
    }
  }
  return s;
}

inline void FreeSpectra(DSPSplitComplex* s, int count) {
  if (!s) return;
  for (int i = 0; i < count; ++i) {
    std::free(s[i].real);
    std::free(s[i].imag);
  }
  std::free(s);
}

}  // namespace spacalloc
