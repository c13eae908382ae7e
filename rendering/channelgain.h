// ChannelGainData: per-input-channel user gain and mute of the loudspeaker-input processors.
//
// The applied gain of a channel (`effectiveGains`) is 0 while it is muted and its user gain
// otherwise; every setter keeps that invariant. Gains are not range-checked: any float is stored.
// Every accessor accepts a null record, a record with missing arrays and an index outside
// 0..count-1: it then does nothing and reads 0 (or null). Nothing here allocates except
// initChannelGainData; the renderers read getChannelGains once per frame.
#pragma once

#include <cstdint>

struct ChannelGainData {
  float* gains;           // [count] user gain per input channel, default 1
  int16_t* mutes;         // [count] mute flag per input channel, default 0
  float* effectiveGains;  // [count] gain actually applied: 0 when muted, else gains[i]
  int32_t count;          // channel count
};

// Creates a record of `count` channels at gain 1, unmuted. The zeroed record is stored in *out
// before its arrays are allocated with the throwing allocator: an exhausted heap or a negative
// count raises std::bad_alloc (or a subclass), leaving in *out a record that
// channelGainDataIsValid refuses and freeChannelGainData releases. A count of 0 is valid.
void initChannelGainData(ChannelGainData** out, int count);

// Frees the arrays and the record; null and partial records accepted. Returns null.
ChannelGainData* freeChannelGainData(ChannelGainData* record);

// True when the record and its three arrays exist.
bool channelGainDataIsValid(const ChannelGainData* record);

// User gain of channel i (not the effective gain).
double getChannelGain(const ChannelGainData* record, int i);
// Stores `gain` narrowed to float; the effective gain follows unless the channel is muted.
void setChannelGain(ChannelGainData* record, int i, double gain);
// Mute flag of channel i.
int16_t getChannelMute(const ChannelGainData* record, int i);
// Stores the flag; a nonzero flag makes the effective gain 0, a zero flag restores the user gain.
void setChannelMute(ChannelGainData* record, int i, int16_t flag);
// The effective gains [count], or null when the record or any of its arrays is missing.
const float* getChannelGains(const ChannelGainData* record);
