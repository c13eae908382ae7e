/*
 * Serves the rendering tables and computes the one that is not stored, the panning gains, by
 * running VBAP over a grid of directions. The three Read functions finish their checks before the
 * first write, so a refusal never leaves a half-filled destination. HRTF and decorrelation spectra
 * go through CopyRows, while gains come from the table cached by ProcessorGainTable36ch.
 */
#include "processortables.h"
#include "allocation_note.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "vbap.h"

namespace {

constexpr std::size_t kGainTableSize = static_cast<std::size_t>(kVirtualLoudspeakers) * kGainTableColumns;
constexpr float kPiF = 3.1415927f;

// VBAP (spread mode) over the 36 virtual loudspeakers, evaluated at every grid direction.
std::vector<float> ComputeGainTable() {
  std::vector<float> table;
  VbapData* vbap = nullptr;
  // The empty table returned on failure is recognised later by its size.
  if (!VBAPinit(&vbap, PROCESSOR_HRTF_AZIMUTH, PROCESSOR_HRTF_ELEVATION, kVirtualLoudspeakers, 1)) {
    return table;
  }
  try {
    table.assign(kGainTableSize, 0.0f);
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    VBAPfree(vbap);
    return std::vector<float>();
  }
  float gains[kVirtualLoudspeakers];
  for (int c = 0; c < kGainTableColumns; ++c) {
    // Azimuth runs fastest: column 3785 is step 5 of elevation row 21, so azimuth 10 and elevation
    // 15 degrees.
    float azimuth = 2.0f * static_cast<float>(c % kGainTableAzimuthSteps);
    float elevation = 5.0f * static_cast<float>(c / kGainTableAzimuthSteps) - 90.0f;
    VBAPgetAll(vbap, gains, azimuth, elevation);
    for (int i = 0; i < kVirtualLoudspeakers; ++i) {
      // VBAP yields one direction at a time, which is a column here: loudspeaker 2 in column 5
      // lands at 2 * 6660 + 5 = 13325.
      table[static_cast<std::size_t>(i) * kGainTableColumns + c] = gains[i];
    }
  }
  VBAPfree(vbap);
  return table;
}

bool Writable(const DSPSplitComplex* spectra, int count) {
  if (!spectra) return false;
  for (int i = 0; i < count; ++i) {
    if (!spectra[i].real || !spectra[i].imag) return false;
  }
  return true;
}

// Copies `count` rows of `bins` bins: row i, bin k is element i * bins + k of re/im.
void CopyRows(float const* re, float const* im, int bins, int count, DSPSplitComplex* out) {
  for (int i = 0; i < count; ++i) {
    // The stride is the requested bin count, so row i is filter i only at the table's full width:
    // with 2049 bins, row 3 starts at element 6147.
    std::size_t const start = static_cast<std::size_t>(i) * bins;
    std::copy_n(re + start, bins, out[i].real);
    std::copy_n(im + start, bins, out[i].imag);
  }
}

}  // namespace

float const* ProcessorGainTable36ch() {
  // An empty result is kept too, so after a failed computation each later call returns null
  // without trying again.
  static const std::vector<float> table = ComputeGainTable();
  return table.size() == kGainTableSize ? table.data() : nullptr;
}

DecorrelatorSet ProcessorDecorrelators8ch() {
  return DecorrelatorSet{8, PROCESSOR_DECORRELATOR_8CH_RE, PROCESSOR_DECORRELATOR_8CH_IM};
}

DecorrelatorSet ProcessorDecorrelators12ch() {
  return DecorrelatorSet{12, PROCESSOR_DECORRELATOR_12CH_RE, PROCESSOR_DECORRELATOR_12CH_IM};
}

bool ReadHrtfFilters(DSPSplitComplex* left, DSPSplitComplex* right, int bins, int directions, float* azimuths,
                     float* elevations) {
  if (bins < 1 || bins > kVirtualLoudspeakerHrtfBins || directions < 1 || directions > kVirtualLoudspeakers) {
    return false;
  }
  if (!Writable(left, directions) || !Writable(right, directions) || !azimuths || !elevations) return false;
  for (int i = 0; i < directions; ++i) {
    azimuths[i] = PROCESSOR_HRTF_AZIMUTH[i] * kPiF / 180.0f;
    elevations[i] = PROCESSOR_HRTF_ELEVATION[i] * kPiF / 180.0f;
  }
  CopyRows(PROCESSOR_HRTF_LEFT_RE, PROCESSOR_HRTF_LEFT_IM, bins, directions, left);
  CopyRows(PROCESSOR_HRTF_RIGHT_RE, PROCESSOR_HRTF_RIGHT_IM, bins, directions, right);
  return true;
}

bool ReadGainTables(float** rows, int rowCount, int rowLength) {
  // Negative counts must go before the casts below, where two of them could wrap to a small
  // product.
  if (!rows || rowCount < 0 || rowLength < 0) return false;
  // Only the total is limited, so 72 rows of 3330 values pass as well as 36 of 6660.
  if (static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(rowLength) > kGainTableSize) {
    return false;
  }
  for (int i = 0; i < rowCount; ++i) {
    if (!rows[i]) return false;
  }
  // Fetched after the argument checks, so a refused call never triggers the computation.
  float const* table = ProcessorGainTable36ch();
  if (!table) return false;
  for (int i = 0; i < rowCount; ++i) {
    std::copy_n(table + static_cast<std::size_t>(i) * rowLength, rowLength, rows[i]);
  }
  return true;
}

bool ReadDecorrFilters(DSPSplitComplex* filters, int bins, int channels) {
  if (bins < 1 || bins > kDecorrelatorBins || channels < 1 || channels > 12) return false;
  if (!Writable(filters, channels)) return false;
  // Eight channels still use the smaller set; nine take the first nine rows of the larger one.
  DecorrelatorSet const set = channels < 9 ? ProcessorDecorrelators8ch() : ProcessorDecorrelators12ch();
  CopyRows(set.re, set.im, bins, channels, filters);
  return true;
}
