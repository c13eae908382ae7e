#include "processortables.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "vbap.h"

const float PROCESSOR_HRTF_AZIMUTH[kVirtualLoudspeakers] = {
    -90, 148, 30,  -30, -68, -107, -151, 167, 128, 96,   51,   11,  4,   -30, -62, -88, -122, -148,
    179, 153, 121, 95,  57,  31,   -10,  -48, -86, -127, -170, 148, 110, 72,  32,  -30, -147, 98};
const float PROCESSOR_HRTF_ELEVATION[kVirtualLoudspeakers] = {
    -46, -46, -47, -22, -22, -22, -21, -22, -22, -23, -23, -23, -1, 0,  0,  0,  0,  0,
    0,   0,   0,   0,   0,   0,   22,  22,  21,  21,  22,  22,  22, 22, 22, 44, 43, 45};

namespace {

constexpr std::size_t kGainTableSize = static_cast<std::size_t>(kVirtualLoudspeakers) * kGainTableColumns;

// VBAP (spread mode) over the 36 virtual loudspeakers, evaluated at every grid direction.
std::vector<float> ComputeGainTable() {
  std::vector<float> table;
  VbapData* vbap = nullptr;
  if (!VBAPinit(&vbap, PROCESSOR_HRTF_AZIMUTH, PROCESSOR_HRTF_ELEVATION, kVirtualLoudspeakers, 1)) {
    return table;
  }
  try {
    table.assign(kGainTableSize, 0.0f);
  } catch (std::bad_alloc const&) {
    VBAPfree(vbap);
    return std::vector<float>();
  }
  float gains[kVirtualLoudspeakers];
  for (int c = 0; c < kGainTableColumns; ++c) {
    float azimuth = 2.0f * static_cast<float>(c % kGainTableAzimuthSteps);
    float elevation = 5.0f * static_cast<float>(c / kGainTableAzimuthSteps) - 90.0f;
    VBAPgetAll(vbap, gains, azimuth, elevation);
    for (int i = 0; i < kVirtualLoudspeakers; ++i) {
      table[static_cast<std::size_t>(i) * kGainTableColumns + c] = gains[i];
    }
  }
  VBAPfree(vbap);
  return table;
}

}  // namespace

float const* ProcessorGainTable36ch() {
  static const std::vector<float> table = ComputeGainTable();
  return table.size() == kGainTableSize ? table.data() : nullptr;
}

bool ReadHrtfFilters(DSPSplitComplex*, DSPSplitComplex*, int, int, float*, float*) { return false; }

bool ReadGainTables(float** rows, int rowCount, int rowLength) {
  if (!rows || rowCount < 0 || rowLength < 0) return false;
  if (static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(rowLength) > kGainTableSize) {
    return false;
  }
  for (int i = 0; i < rowCount; ++i) {
    if (!rows[i]) return false;
  }
  float const* table = ProcessorGainTable36ch();
  if (!table) return false;
  for (int i = 0; i < rowCount; ++i) {
    std::copy_n(table + static_cast<std::size_t>(i) * rowLength, rowLength, rows[i]);
  }
  return true;
}

bool ReadDecorrFilters(DSPSplitComplex*, int, int) { return false; }
