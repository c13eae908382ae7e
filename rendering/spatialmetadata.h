// SpatialMetaData: the plain per-entry spatial parameter record of the DSP modules.
//
// An entry is one frequency band in the analysis and synthesis modules (32 entries there) and one
// input channel in the loudspeaker-input processors. Directions are RADIANS (azimuth
// counter-clockwise from the front, elevation upwards); the channel-position accessors take and
// give DEGREES.
//
// Every array holds `count` entries, allocated zero-filled by initSpatialMetaData. The record is
// created at initialisation and freed at reset; nothing here allocates per frame.
#pragma once

#include <cstdint>

struct FIO_GROUP;

// Number of per-channel band-energy arrays; a writer stores at most this many channels.
constexpr int kSpatialMetaDataChannels = 8;

// Trace group under which the analysis processors register a record.
inline constexpr char kSpatialMetaDataTraceName[] = ".meta";
constexpr char kSpatialMetaDataTraceOption = 'M';

struct SpatialMetaData {
  float* azimuth;            // [count] direction 1, radians
  float* elevation;          // [count]
  float* azimuth2;           // [count] direction 2, radians
  float* elevation2;         // [count]
  float* rotatedAzimuth;     // [count] direction 1 after the listener rotation
  float* rotatedElevation;   // [count]
  float* rotatedAzimuth2;    // [count] direction 2 after the listener rotation
  float* rotatedElevation2;  // [count]
  float* rotatedX;           // [count] unit vector of rotated direction 1: front
  float* rotatedY;           // [count] left
  float* rotatedZ;           // [count] up
  float* energyRatio;        // [count] direct-to-total energy ratio of direction 1, 0..1
  float* energyRatio2;       // [count] the same for direction 2
  float* distance;           // [count] source distance (loudspeaker-input processors)
  float* energy;             // [count] band energy summed over the channels
  float** channelEnergy;     // [8][count] band energy per input channel 0..7
  int32_t* delayIndex;       // [count] delay template 0..19 of the first microphone pair
  int32_t* delayIndex2;      // [count] the same for the second pair
  int32_t count;             // entries in every array
};

// Creates a record of `count` entries: energyRatio 0.83, distance 1.0, azimuth/elevation at the
// default loudspeaker layout of `count` channels (0 where there is none), everything else 0.
// *out is null on failure and for a negative count; a count of 0 gives a record of empty arrays.
void initSpatialMetaData(SpatialMetaData** out, int count);

// Frees every array and the record; null accepted. Returns null.
SpatialMetaData* freeSpatialMetaData(SpatialMetaData* record);

// Distance of entry `index` and its direction in DEGREES. The caller guarantees
// 0 <= index < count.
void getChannelPosition(const SpatialMetaData* record, int index, float* azimuthDegrees,
                        float* elevationDegrees, float* distance);

// Stores the distance of entry `index` and its direction, given in DEGREES, as radians. The
// caller guarantees 0 <= index < count.
void setChannelPosition(SpatialMetaData* record, int index, float azimuthDegrees,
                        float elevationDegrees, float distance);

// Trace-group callback of a record: declares no signal and returns 0.
int SpatialMetaDataTraceGroup(FIO_GROUP* group);

// Trace-group callback of the loudspeaker-input binaural renderers (group ".meta", option 'M').
// The group's state is a SpatialMetaData of one entry per input channel and its count is that
// channel count. Declares five write traces, option letter 'b': ".inputchannels.wav" (the count,
// one int per frame, rate 94), ".azi.wav", ".ele.wav", ".rotatedAzi.wav" and ".rotatedEle.wav"
// (count values of the record's arrays, RADIANS, rate 94 x count). 94 is the frame rate of
// 512-sample frames at 48000 Hz, rounded. Returns the OR of the five open results.
int MetaTraceGroup(FIO_GROUP* group);
