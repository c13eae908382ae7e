// Per-channel gain and mute record.
#include "channelgain.h"

#include <algorithm>
#include <new>

namespace {

// Validity is tested first, so `count` is read only through a non-null record; with a count of 0
// every index is refused.
bool holds(const ChannelGainData* r, int i) { return channelGainDataIsValid(r) && i >= 0 && i < r->count; }

}  // namespace

void initChannelGainData(ChannelGainData** out, int count) {
  if (!out) return;
  // Stored at once, so that a throw below leaves a record the owner can still free.
  auto* r = new ChannelGainData{};
  *out = r;
  r->count = count;
  // Tested before the cast, which would turn -1 into the largest `size_t`.
  if (count < 0) throw std::bad_array_new_length();
  auto const n = static_cast<size_t>(count);
  // For n = 0 `new` still returns a non-null pointer, so an empty record passes
  // channelGainDataIsValid.
  r->gains = new float[n];
  r->mutes = new int16_t[n];
  r->effectiveGains = new float[n];
  std::fill_n(r->gains, n, 1.0f);
  std::fill_n(r->mutes, n, static_cast<int16_t>(0));
  std::fill_n(r->effectiveGains, n, 1.0f);
}

ChannelGainData* freeChannelGainData(ChannelGainData* record) {
  if (!record) return nullptr;
  // Arrays that a failed init never reached are still null, which `delete[]` ignores.
  delete[] record->gains;
  delete[] record->mutes;
  delete[] record->effectiveGains;
  delete record;
  return nullptr;
}

bool channelGainDataIsValid(const ChannelGainData* record) {
  return record && record->gains && record->mutes && record->effectiveGains;
}

double getChannelGain(const ChannelGainData* record, int i) {
  return holds(record, i) ? record->gains[i] : 0.0;
}

void setChannelGain(ChannelGainData* record, int i, double gain) {
  if (!holds(record, i)) return;
  record->gains[i] = static_cast<float>(gain);
  // Setting 0.5 on a muted channel stores 0.5 in `gains` but leaves 0 here; setChannelMute with
  // flag 0 later brings the 0.5 back.
  record->effectiveGains[i] = record->mutes[i] != 0 ? 0.0f : record->gains[i];
}

int16_t getChannelMute(const ChannelGainData* record, int i) {
  return holds(record, i) ? record->mutes[i] : static_cast<int16_t>(0);
}

void setChannelMute(ChannelGainData* record, int i, int16_t flag) {
  if (!holds(record, i)) return;
  record->mutes[i] = flag;
  record->effectiveGains[i] = flag != 0 ? 0.0f : record->gains[i];
}

const float* getChannelGains(const ChannelGainData* record) {
  // Points into the record itself, so later setter calls show through it until
  // freeChannelGainData.
  return channelGainDataIsValid(record) ? record->effectiveGains : nullptr;
}
