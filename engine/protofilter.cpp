// The plain prototype of the alias-free filter bank.
//
// A root-raised-cosine pulse of symbol period T = 2048 samples and roll-off beta = 0.7586,
// centred at n = 5120 and scaled to a peak of 1.0:
//   h(t) = [sin(pi x (1 - beta)) + 4 beta x cos(pi x (1 + beta))] / [pi x (1 - (4 beta x)^2)],
//   x = t / T, with the limits h(0) = 1 + beta (4/pi - 1) and, at |t| = T / (4 beta),
//   h = beta / sqrt(2) [(1 + 2/pi) sin(pi / (4 beta)) + (1 - 2/pi) cos(pi / (4 beta))].
// A root-raised-cosine pulse is a Nyquist root: its square, folded at the hop of 1024, sums to a
// constant, so the bank reconstructs to within the pulse's truncation to 10 T/2 samples. With this
// roll-off the constant is 1 / 0.8537655^2. Computed in double precision, stored as float.
#include <array>
#include <cmath>

#include "aliasfreestft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPeriod = 2048.0;
constexpr double kRollOff = 0.7586;
constexpr int kCentre = 5120;

double rootRaisedCosine(double t) {
  double const b = kRollOff;
  if (t == 0.0) return 1.0 + b * (4.0 / kPi - 1.0);
  double const x = t / kPeriod;
  double const d = 1.0 - (4.0 * b * x) * (4.0 * b * x);
  if (std::fabs(d) < 1e-12) {
    return b / std::sqrt(2.0) *
           ((1.0 + 2.0 / kPi) * std::sin(kPi / (4.0 * b)) +
            (1.0 - 2.0 / kPi) * std::cos(kPi / (4.0 * b)));
  }
  return (std::sin(kPi * x * (1.0 - b)) + 4.0 * b * x * std::cos(kPi * x * (1.0 + b))) /
         (kPi * x * d);
}

std::array<float, kProtoFilterLength> buildPrototype() {
  std::array<float, kProtoFilterLength> p{};
  double const peak = rootRaisedCosine(0.0);
  for (int n = 0; n < kProtoFilterLength; ++n) {
    p[static_cast<std::size_t>(n)] =
        static_cast<float>(rootRaisedCosine(static_cast<double>(n - kCentre)) / peak);
  }
  return p;
}

}  // namespace

float const* protoFilter1024() {
  static std::array<float, kProtoFilterLength> const table = buildPrototype();
  return table.data();
}
