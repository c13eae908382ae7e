// SpatialMetaData creation, release and the degree-based channel-position accessors.
#include "spatialmetadata.h"

#include <algorithm>
#include <cstdlib>

#include "allocation_note.h"
#include "fio_trace.h"
#include "loudspeaker_layout.h"

namespace {

// Single-precision pi; the accessors convert with this value so that a position set in degrees
// reads back unchanged.
constexpr float kPi = 3.1415927f;

// Zero-filled array of `count` elements; at least one element is allocated so that a 0-entry
// record still holds valid (empty) arrays.
template <typename T>
T* allocZeroed(int count) {
  return static_cast<T*>(vrprocessor::NotedCalloc(static_cast<size_t>(std::max(count, 1)), sizeof(T)));
}

// The 15 float arrays of a record, in field order.
float** floatArray(SpatialMetaData* r, int i) {
  float** const fields[] = {&r->azimuth,          &r->elevation,         &r->azimuth2,
                            &r->elevation2,       &r->rotatedAzimuth,    &r->rotatedElevation,
                            &r->rotatedAzimuth2,  &r->rotatedElevation2, &r->rotatedX,
                            &r->rotatedY,         &r->rotatedZ,          &r->energyRatio,
                            &r->energyRatio2,     &r->distance,          &r->energy};
  return fields[i];
}
constexpr int kFloatArrays = 15;

}  // namespace

void initSpatialMetaData(SpatialMetaData** out, int count) {
  if (!out) return;
  *out = nullptr;
  if (count < 0) return;
  auto* r = static_cast<SpatialMetaData*>(vrprocessor::NotedCalloc(1, sizeof(SpatialMetaData)));
  if (!r) return;
  r->count = count;
  bool ok = true;
  for (int i = 0; i < kFloatArrays; ++i) {
    float*& field = *floatArray(r, i);
    field = allocZeroed<float>(count);
    ok = ok && field;
  }
  r->delayIndex = allocZeroed<int32_t>(count);
  r->delayIndex2 = allocZeroed<int32_t>(count);
  r->channelEnergy = static_cast<float**>(vrprocessor::NotedCalloc(kSpatialMetaDataChannels, sizeof(float*)));
  ok = ok && r->delayIndex && r->delayIndex2 && r->channelEnergy;
  for (int c = 0; ok && c < kSpatialMetaDataChannels; ++c) {
    r->channelEnergy[c] = allocZeroed<float>(count);
    ok = r->channelEnergy[c] != nullptr;
  }
  if (!ok) {
    freeSpatialMetaData(r);  // frees whatever was allocated
    return;
  }
  std::fill_n(r->energyRatio, count, 0.83f);
  std::fill_n(r->distance, count, 1.0f);
  computeDefaultLoudspeakerPositions(r->azimuth, r->elevation, count);
  *out = r;
}

SpatialMetaData* freeSpatialMetaData(SpatialMetaData* record) {
  if (!record) return nullptr;
  for (int i = 0; i < kFloatArrays; ++i) std::free(*floatArray(record, i));
  std::free(record->delayIndex);
  std::free(record->delayIndex2);
  if (record->channelEnergy) {
    for (int c = 0; c < kSpatialMetaDataChannels; ++c) std::free(record->channelEnergy[c]);
    std::free(record->channelEnergy);
  }
  std::free(record);
  return nullptr;
}

void getChannelPosition(const SpatialMetaData* record, int index, float* azimuthDegrees,
                        float* elevationDegrees, float* distance) {
  // Double-precision conversion with the single-precision pi widened.
  constexpr double kPiWidened = static_cast<double>(kPi);
  *distance = record->distance[index];
  *azimuthDegrees = static_cast<float>(static_cast<double>(record->azimuth[index]) * 180.0 / kPiWidened);
  *elevationDegrees =
      static_cast<float>(static_cast<double>(record->elevation[index]) * 180.0 / kPiWidened);
}

void setChannelPosition(SpatialMetaData* record, int index, float azimuthDegrees,
                        float elevationDegrees, float distance) {
  record->distance[index] = distance;
  record->azimuth[index] = azimuthDegrees * kPi / 180.0f;
  record->elevation[index] = elevationDegrees * kPi / 180.0f;
}

int SpatialMetaDataTraceGroup(FIO_GROUP* /*group*/) { return 0; }

int MetaTraceGroup(FIO_GROUP* group) {
  auto* meta = static_cast<SpatialMetaData*>(group->states[group->stateIndex]);
  // The group's count is the input channel count; the record's arrays hold that many entries.
  int const* count = &group->rate;
  unsigned long const n = static_cast<unsigned long>(std::max(std::min(*count, meta->count), 0));
  constexpr int kFrameRate = 94;  // 48000 / 512, rounded
  int const rate = kFrameRate * *count;
  int r = group->open('b', ".inputchannels.wav", count, 1, kFrameRate, FIO_MODE_WRITE);
  r |= group->open('b', ".azi.wav", meta->azimuth, n, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".ele.wav", meta->elevation, n, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".rotatedAzi.wav", meta->rotatedAzimuth, n, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".rotatedEle.wav", meta->rotatedElevation, n, rate, FIO_MODE_WRITE);
  return r;
}
