/*
 * Prepares the decoder's views of the shared AAC tables: codebooks sorted by codeword length, and
 * TNS reflection coefficients computed from their formula. Both are built on the first call of
 * their accessor and kept in static storage, so later calls only read them and returned references
 * stay valid. Sorting puts short codewords first, and since it loses the original positions, each
 * entry carries its own values. Sampling rates and their indices come straight from the shared
 * rate module.
 */
#include "aacdec_tables.h"

#include <algorithm>
#include <cmath>

#include "aac_rate_index.h"

// The module's rate table is constant-initialised, so reading it here is safe at any time.
const uint64_t sample_rates[15] = {
    static_cast<uint64_t>(aac_sample_rate[0]),  static_cast<uint64_t>(aac_sample_rate[1]),
    static_cast<uint64_t>(aac_sample_rate[2]),  static_cast<uint64_t>(aac_sample_rate[3]),
    static_cast<uint64_t>(aac_sample_rate[4]),  static_cast<uint64_t>(aac_sample_rate[5]),
    static_cast<uint64_t>(aac_sample_rate[6]),  static_cast<uint64_t>(aac_sample_rate[7]),
    static_cast<uint64_t>(aac_sample_rate[8]),  static_cast<uint64_t>(aac_sample_rate[9]),
    static_cast<uint64_t>(aac_sample_rate[10]), static_cast<uint64_t>(aac_sample_rate[11]),
    0, 0, 0,
};

int kub_rate_to_sf_index(uint64_t rate_hz) { return aac_nearest_rate_index(rate_hz); }

namespace {

// Copies a module book and orders it by codeword length; entries of equal length keep the
// module's order.
template <int N>
HuffBook BuildSpectral(HuffEntry (&out)[N], int number) {
  // N comes from the size of the target array, so the array sizes in LengthOrderedBooks must match
  // the module's books.
  const AacSpectrumBook& src = aac_spectrum_book[number];
  for (int i = 0; i < N; ++i) {
    out[i] = HuffEntry{};
    out[i].length = static_cast<uint8_t>(src.codes[i].length);
    out[i].codeword = src.codes[i].codeword;
    // The module's values lie in one flat list: codeword 5 of a two-value book has entries 10 and
    // 11. Unused places stay 0.
    for (int d = 0; d < src.dimension; ++d) out[i].values[d] = src.values[i * src.dimension + d];
  }
  std::stable_sort(out, out + N,
                   [](const HuffEntry& a, const HuffEntry& b) { return a.length < b.length; });
  return HuffBook{out, N, src.dimension, src.isSigned};
}

LengthOrderedBooks* Build() {
  // Static because the HuffBook entries point into this object; a copy of the struct would still
  // point here.
  static LengthOrderedBooks books;
  books.spectral[0] = HuffBook{nullptr, 0, 0, 0};
  books.spectral[1] = BuildSpectral(books.book1, 1);
  books.spectral[2] = BuildSpectral(books.book2, 2);
  books.spectral[3] = BuildSpectral(books.book3, 3);
  books.spectral[4] = BuildSpectral(books.book4, 4);
  books.spectral[5] = BuildSpectral(books.book5, 5);
  books.spectral[6] = BuildSpectral(books.book6, 6);
  books.spectral[7] = BuildSpectral(books.book7, 7);
  books.spectral[8] = BuildSpectral(books.book8, 8);
  books.spectral[9] = BuildSpectral(books.book9, 9);
  books.spectral[10] = BuildSpectral(books.book10, 10);
  books.spectral[11] = BuildSpectral(books.book11, 11);
  for (int i = 0; i < kAacScalefactorEntries; ++i) {
    books.bookscl[i] = HuffEntry{};
    books.bookscl[i].length = static_cast<uint8_t>(aac_scalefactor_codes[i].length);
    books.bookscl[i].codeword = aac_scalefactor_codes[i].codeword;
    // The index is saved before sorting, as the position no longer gives it afterwards.
    books.bookscl[i].values[0] = static_cast<int16_t>(i);
  }
  std::stable_sort(books.bookscl, books.bookscl + kAacScalefactorEntries,
                   [](const HuffEntry& a, const HuffEntry& b) { return a.length < b.length; });
  books.scalefactor = HuffBook{books.bookscl, kAacScalefactorEntries, 1, 0};
  return &books;
}

struct TnsCoefficients {
  // [0]: 3-bit resolution, codes -4..3 at code + 4; [1]: 4-bit resolution, codes -8..7 at code + 8.
  float table[2][16];
  TnsCoefficients() {
    const double half_pi = std::acos(-1.0) / 2;
    for (int r = 3; r <= 4; ++r) {
      const int range = 1 << (r - 1);
      for (int q = -range; q < range; ++q) {
        // The extra half step keeps every coefficient inside -1 to 1: at 3 bits, code 3 gives
        // sin(3/3.5 * pi/2), about 0.975, and code -4 gives sin(-4/4.5 * pi/2), about -0.985.
        const double step = q >= 0 ? range - 0.5 : range + 0.5;
        table[r - 3][q + range] = static_cast<float>(std::sin(q * half_pi / step));
      }
    }
  }
};

}  // namespace

const LengthOrderedBooks& kub_huffman_books() {
  static const LengthOrderedBooks* books = Build();
  return *books;
}

float kub_tns_coefficient(int resolution_bits, int code) {
  static const TnsCoefficients coefficients;
  // Any resolution other than 4 is treated as 3.
  const int r = resolution_bits == 4 ? 4 : 3;
  const int range = 1 << (r - 1);
  // Clamping keeps the index inside the filled part of the row: at 3 bits, code 5 becomes 3 and
  // reads entry 7.
  const int index = std::clamp(code, -range, range - 1) + range;
  return coefficients.table[r - 3][index];
}
