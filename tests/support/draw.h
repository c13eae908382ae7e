// Random draws in a fixed order. The order in which a call's arguments are evaluated is
// unspecified (gcc goes right to left, clang left to right), so `complex(g(rng), g(rng))` makes a
// different signal under each compiler. ComplexDraw draws the imaginary part first, the order the
// suite's signals and thresholds were made with, under any compiler.
#pragma once

#include <complex>

namespace testsupport {

template <class T, class Dist, class Rng>
std::complex<T> ComplexDraw(Dist& dist, Rng& rng) {
  T const im = static_cast<T>(dist(rng));
  T const re = static_cast<T>(dist(rng));
  return {re, im};
}

}  // namespace testsupport
