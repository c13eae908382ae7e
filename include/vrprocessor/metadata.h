// Spatial metadata records and the two controls that carry them.
//
// Static metadata is fixed for a stream (band layout, equalisation, microphone geometry, binaural
// and focus settings); dynamic metadata describes one block (per band and direction: azimuth,
// elevation and direct-to-total energy ratio, per-band energies, the block's focus state).
// Analysis processors publish them through IAnalysisMetadataControl; synthesis processors take
// them through ISynthesisMetadataControl. Records handed to a control are copied; the caller keeps
// its own. Records returned by the getters stay valid until the next set or Init of that control.
//
// Angles in these records are radians, except the focus record's (degrees). Every copy in or out
// moves at most as many values as the record's list holds, so counts that disagree with the lists
// never take a copy out of bounds; the caller's arrays must hold the counts named below.
#pragma once

#include <vector>

#include "vekaudiocodec/export.h"
#include "vrprocessor/controls.h"

namespace vrprocessor {
namespace metadatacontrol {

// Focus data of a stream: per-band upper limits and gains.
class VEK_API StaticFocusMetadata {
 public:
  StaticFocusMetadata() = default;
  // bands zeros in both lists, focus off. A negative count throws std::length_error.
  explicit StaticFocusMetadata(int bands);

  // Copies min(v.size(), band count) values.
  void SetFreqBandHighLimits(std::vector<float> const& v);
  // One band; a band outside 0 .. band count - 1 is ignored.
  void SetFreqBandHighLimits(float value, int band);
  void SetGains(float value, int band);
  // Every band.
  void SetGains(float value);
  std::vector<float> const& GetFreqBandHighLimits() const { return highLimits; }
  std::vector<float> const& GetGains() const { return gains; }
  int GetBandCount() const { return bandCount; }
  void SetFocusEnable(bool enable) { focusEnable = enable; }
  bool GetFocusEnable() const { return focusEnable; }

 private:
  int bandCount = 0;
  std::vector<float> highLimits;  // Hz, bandCount entries
  std::vector<float> gains;       // bandCount entries
  bool focusEnable = false;
};

// Stream description. The writers and readers of the metadata bitstream use the lists directly.
class VEK_API StaticMetadata {
 public:
  // Zero-filled lists: bands entries per band, mics per microphone; binaural off, band-table
  // index 0, focus data of `bands` bands. A negative count throws std::length_error.
  StaticMetadata(int bands, int directions, int mics);
  StaticMetadata() : StaticMetadata(0, 0, 0) {}

  // The per-band and per-microphone copies move `bands` or `mics` values (at most the list size).
  void SetFreqBandHighLimits(float const* limits);
  void GetFreqBandHighLimits(float* limits) const;
  void SetDirectAndAmbientEq(float const* direct, float const* ambient);
  void GetDirectAndAmbientEq(float* direct, float* ambient) const;
  // Radians.
  void SetMicPositionsSpherical(float const* azimuth, float const* elevation, float const* radius);
  void GetMicPositionsSpherical(float* azimuth, float* elevation, float* radius) const;
  void SetMicPositionsCartesian(float const* x, float const* y, float const* z);
  void GetMicPositionsCartesian(float* x, float* y, float* z) const;
  // Stores the list. Exactly two entries: the first is a two-microphone table index that gives
  // positions 0 and 1 (only when mics >= 2). Otherwise entry i gives position i from the
  // single-microphone table, for i below mics.
  void SetMicPositionIndex(std::vector<unsigned char> const& indices);
  void SetBinauralMode(bool mode) { binauralMode = mode; }
  bool GetBinauralMode() const { return binauralMode; }
  void SetFocusStaticMetadata(StaticFocusMetadata const& f) { focus = f; }
  StaticFocusMetadata const& GetFocusStaticMetadata() const { return focus; }
  void SetFreqBandIndex(unsigned char index) { freqBandIndex = index; }
  unsigned char GetFreqBandIndex() const { return freqBandIndex; }

  int bands;
  int mics;
  int directions;
  bool binauralMode;
  std::vector<float> bandHighLimits;  // Hz
  std::vector<float> ambientEq;
  std::vector<float> directEq;
  std::vector<float> micAzimuth;    // radians
  std::vector<float> micElevation;  // radians
  std::vector<float> micRadius;
  std::vector<unsigned char> micPositionIndex;  // into the built-in microphone position table
  StaticFocusMetadata focus;
  unsigned char freqBandIndex;  // row of the built-in band table
};

// One direction: per band azimuth and elevation (radians) and direct-to-total energy ratio.
class VEK_API DirectionMetadata {
 public:
  DirectionMetadata() = default;
  explicit DirectionMetadata(int bands);
  // One value per band into (out of) each list, as many as the lists hold.
  void SetMetadata(float const* azimuth, float const* elevation, float const* ratio);
  void GetMetadata(float* azimuth, float* elevation, float* ratio) const;

  std::vector<float> azimuth;
  std::vector<float> elevation;
  std::vector<float> ratio;
};

// The focus state of one block (degrees).
class VEK_API DynamicFocusMetadata {
 public:
  DynamicFocusMetadata() = default;
  // Status on.
  DynamicFocusMetadata(float azimuth, float elevation, float sectorWidth, float sectorHeight, float gain,
                       FocusMode mode);
  DynamicFocusMetadata(float azimuth, float elevation, float sectorWidth, float sectorHeight, float gain,
                       OutputMode outputMode);
  // Status on when p.enable is 1.
  explicit DynamicFocusMetadata(FocusParams const& p);

  // Replaces the seven values, keeps the status.
  void SetFocusParams(float azimuth, float elevation, float sectorWidth, float sectorHeight, float gain,
                      FocusMode mode, OutputMode outputMode);
  void GetFocusParams(float& azimuth, float& elevation, float& sectorWidth, float& sectorHeight, float& gain,
                      FocusMode& mode) const;
  void GetFocusParams(float& azimuth, float& elevation, float& sectorWidth, float& sectorHeight, float& gain,
                      FocusMode& mode, OutputMode& outputMode) const;
  void GetFocusGain(float& g) const { g = gain; }
  void GetFocusOutputMode(OutputMode& m) const { m = outputMode; }
  void SetFocusStatus(bool status) { focusStatus = status; }
  bool GetFocusStatus() const { return focusStatus; }

  float azimuth = 0.0f;
  float elevation = 0.0f;
  float sectorWidth = 100.0f;
  float sectorHeight = 100.0f;
  FocusMode mode = FocusMode::Mode1;
  OutputMode outputMode = OutputMode::Mono;
  float gain = 0.0f;
  bool focusStatus = false;  // focus applied in this block
};

// One block of analysis results.
class VEK_API DynamicMetadata {
 public:
  DynamicMetadata() = default;
  // `directions` zeroed directions of `bands` bands, `bands` zero energies, the default focus
  // record. A negative count throws std::length_error.
  DynamicMetadata(int bands, int directions);

  int Bands() const { return bands; }
  int Directions() const { return directions; }
  // Entry i, or null outside 0 .. Directions() - 1.
  DirectionMetadata* GetDirectionMetadata(int i);
  DirectionMetadata const* GetDirectionMetadata(int i) const;
  std::vector<float> const& GetEnergyBands() const { return energyBands; }
  // The list becomes a copy of v (its length may change).
  void SetEnergyBands(std::vector<float> const& v) { energyBands = v; }
  // The list becomes the first Bands() values of the array; null is ignored.
  void SetEnergyBands(float const* v);
  void SetDynamicFocusMetadata(DynamicFocusMetadata const& f) { focus = f; }
  DynamicFocusMetadata const& GetDynamicFocusMetadata() const { return focus; }

 private:
  int bands = 0;
  int directions = 0;
  std::vector<DirectionMetadata> directionData;
  std::vector<float> energyBands;
  DynamicFocusMetadata focus;
};

}  // namespace metadatacontrol

// The analysis side: the processor owns and fills the records, hosts read them after Process.
class VEK_API IAnalysisMetadataControl {
 public:
  // Null before the processor has set them up.
  virtual metadatacontrol::StaticMetadata const* GetStaticMetadata() const = 0;
  virtual metadatacontrol::DynamicMetadata const* GetDynamicMetadata() const = 0;
  virtual ~IAnalysisMetadataControl() = default;
  // Replace the owned record by a copy; null is ignored.
  virtual void SetStaticMetadata(metadatacontrol::StaticMetadata const* m) = 0;
  virtual void SetDynamicMetadata(metadatacontrol::DynamicMetadata const* m) = 0;
};

// The synthesis side: the feeder sets the static record once per stream and the dynamic record
// per block; the processor reads copies.
class VEK_API ISynthesisMetadataControl {
 public:
  // Replace the owned record by a copy; null is ignored. A new static record is announced to the
  // processor before the call returns.
  virtual void SetStaticMetadata(metadatacontrol::StaticMetadata const* m) = 0;
  virtual void SetDynamicMetadata(metadatacontrol::DynamicMetadata const* m) = 0;
  virtual ~ISynthesisMetadataControl() = default;
  // Null before the first set.
  virtual metadatacontrol::StaticMetadata const* GetStaticMetadata() = 0;
  virtual metadatacontrol::DynamicMetadata const* GetDynamicMetadata() = 0;
};

}  // namespace vrprocessor
