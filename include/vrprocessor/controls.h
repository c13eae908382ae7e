// Processor controls as hosts see them: the run-time knobs and indications of a processor.
//
// A processor owns its controls; hosts reach them through vrprocessor::ControlFactory and get
// non-owning pointers that stay valid until the processor's next Init, its Uninit or its
// destruction. Setters that can refuse return an int: 0 accepted, 1 refused (the control is then
// unchanged). Channel and beam indices outside the control's range change nothing: getters give
// 0 or false, status-returning calls give 1, GetBeam gives null.
//
// Angles are degrees at this interface, azimuth positive to the left, elevation positive upward.
// Controls are called on the thread that runs Process.
#pragma once

#include <cstdint>
#include <vector>

#include "vekaudiocodec/export.h"
#include "vrprocessor/loudspeaker_config.h"

namespace vrprocessor {

// 0 off, 1 limiter, 2 user, 3 auto. 4 is processor specific: the AGC treats it as off, and a
// processor that lists it also gets the output limiter.
enum class AGC_MODE : int32_t { Off = 0, Limiter = 1, User = 2, Auto = 3, ProcessorSpecific = 4 };
enum class NoiseSuppressionMode : int32_t { Off = 0, On = 1 };
enum class HpFilterCutoff : int32_t { Off = 0, Low = 1, Mid = 2, High = 3 };
enum class WindNoiseControlMode : int32_t { Off = 0, On = 1 };
// Any value other than 0 turns wind indications on.
enum class WindIndicationMode : int32_t { Off = 0, On = 1 };
// A device-specific processing variant; each processor decides what a value selects.
enum class CustomControlMode : int32_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };
enum class SourceLocalizationProcessingMode : int32_t { Off = 0, On = 1 };
// 1: localisation results go to the indication observer.
enum class SourceLocalizationIndicationMode : int32_t { Off = 0, On = 1 };
// The beam kind used by the beamformer and the spatial filter.
enum class FocusMode : uint8_t { Mode0 = 0, Mode1 = 1 };
enum class FocusEnable : int32_t { Off = 0, On = 1 };
enum class OutputMode : int32_t { Mono = 0, Stereo = 1 };
// How several enabled beams are combined: 1 their average, any other value their sum.
enum class BeamMixingMode : int32_t { Sum = 0, Average = 1 };
// Source flip: the renderers mirror the scene when on.
enum class Flip : int32_t { Off = 0, On = 1 };
// Which component the decomposition output renders.
enum class DecompositionMode : int32_t { Mode0 = 0, Mode1 = 1, Mode2 = 2 };

// One focus beam. The defaults are those of a new beam.
struct VEK_API FocusParams {
  float azimuth = 0.0f;       // degrees, -180 .. 180 for the single setter
  float elevation = 0.0f;     // degrees, -90 .. 90
  float sectorWidth = 0.0f;   // degrees, 0 .. 360
  float sectorHeight = 0.0f;  // degrees, 0 .. 180
  float gain = 0.0f;          // 0 .. 5
  FocusMode mode = FocusMode::Mode1;
  FocusEnable enable = FocusEnable::On;
  OutputMode outputMode = OutputMode::Mono;
};

// One wind indication.
struct VEK_API WindParams {
  bool windy;
  int level;  // 0 .. 100
};

// One located sound sector or source.
struct VEK_API SourceLocalizationData {
  int id;
  int azimuth;    // degrees
  int elevation;  // degrees
  int strength;   // 0 .. 100
};
// Sector entries first, then tracked sources.
using SourceLocalizationParams = std::vector<SourceLocalizationData>;

// Overall and per-channel gain and mute.
class VEK_API IChannelControl {
 public:
  virtual float GetGain() const = 0;
  virtual void SetGain(float gain) = 0;
  virtual float GetChannelGain(int channel) const = 0;
  virtual void SetChannelGain(int channel, float gain) = 0;
  virtual bool GetMute() const = 0;
  virtual void SetMute(bool mute) = 0;
  virtual bool GetChannelMute(int channel) const = 0;
  virtual void SetChannelMute(int channel, bool mute) = 0;
  virtual ~IChannelControl() = default;
};

class VEK_API IInputChannelControl : public IChannelControl {};
class VEK_API IOutputChannelControl : public IChannelControl {};

// Input channel positions (degrees, distance) and kinds. Every operation returns 0 on success.
class VEK_API IInputSpatialControl {
 public:
  virtual int GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) const = 0;
  virtual int SetChannelPosition(int channel, double azimuth, double elevation, double distance) = 0;
  virtual int GetChannelMetadata(int channel, ChannelMetadata& kind) const = 0;
  virtual int SetChannelMetadata(int channel, ChannelMetadata kind) = 0;
  virtual ~IInputSpatialControl() = default;
};

// Yaw, pitch and roll in degrees, stored without any check.
class VEK_API IOrientationControl {
 public:
  virtual void GetYaw(double& yaw) const = 0;
  virtual void GetPitch(double& pitch) const = 0;
  virtual void GetRoll(double& roll) const = 0;
  virtual void SetYaw(double yaw) = 0;
  virtual void SetPitch(double pitch) = 0;
  virtual void SetRoll(double roll) = 0;
  virtual ~IOrientationControl() = default;
};

// Rotation of the captured scene.
class VEK_API ISourceOrientationControl : public virtual IOrientationControl {};
// The listener's head orientation.
class VEK_API IListenerControl : public virtual IOrientationControl {};

class VEK_API ISourceFlipControl {
 public:
  virtual void GetFlip(Flip& flip) const = 0;
  virtual void SetFlip(Flip flip) = 0;
  virtual ~ISourceFlipControl() = default;
};

class VEK_API IDecompositionControl {
 public:
  virtual DecompositionMode GetDecompositionMode() const = 0;
  virtual void SetDecompositionMode(DecompositionMode mode) = 0;
  virtual ~IDecompositionControl() = default;
};

class VEK_API IVbapControl {
 public:
  // Accepts 0 .. 1.
  virtual int SetSmoothingFactor(double factor) = 0;
  virtual int GetSmoothingFactor(double& factor) const = 0;
  virtual ~IVbapControl() = default;
};

// One focus beam. The single setters check the ranges of FocusParams (bounds included);
// SetFocusParams stores the whole record unchecked.
class VEK_API IBeamControl {
 public:
  virtual int SetFocusAzi(float azimuth) = 0;
  virtual int SetFocusEle(float elevation) = 0;
  virtual int SetFocusSectorWidth(float width) = 0;
  virtual int SetFocusSectorHeight(float height) = 0;
  virtual int SetFocusGain(float gain) = 0;
  virtual int SetFocusMode(FocusMode mode) = 0;
  virtual int SetFocusEnable(FocusEnable enable) = 0;
  virtual int SetFocusOutputMode(OutputMode mode) = 0;
  virtual int SetFocusParams(FocusParams params) = 0;
  virtual void GetFocusAzi(float& azimuth) const = 0;
  virtual void GetFocusEle(float& elevation) const = 0;
  virtual void GetFocusSectorWidth(float& width) const = 0;
  virtual void GetFocusSectorHeight(float& height) const = 0;
  virtual void GetFocusGain(float& gain) const = 0;
  virtual void GetFocusMode(FocusMode& mode) const = 0;
  virtual void GetFocusEnable(FocusEnable& enable) const = 0;
  virtual void GetFocusOutputMode(OutputMode& mode) const = 0;
  virtual FocusParams GetFocusParams() const = 0;
  virtual ~IBeamControl() = default;
};

class VEK_API IFocusControl {
 public:
  virtual unsigned int GetBeamsAvailable() const = 0;
  // Null for an index of GetBeamsAvailable() or more.
  virtual IBeamControl* GetBeam(unsigned long index) = 0;
  virtual int SetMixingMode(BeamMixingMode mode) = 0;
  virtual BeamMixingMode GetMixingMode() const = 0;
  virtual ~IFocusControl() = default;
};

class VEK_API IGainEstimationControl {
 public:
  // 0: block level from the total power of all channels; 1 and 2: from the loudest channel.
  enum class GAIN_ESTIMATOR_MODE : int32_t { TotalPower = 0, LoudestChannel = 1, Mode2 = 2 };
  virtual void SetMode(GAIN_ESTIMATOR_MODE mode) = 0;
  virtual void GetMode(GAIN_ESTIMATOR_MODE& mode) const = 0;
  // The largest gain the signal heard so far allows.
  virtual void GetGain(double& gain) const = 0;
  virtual ~IGainEstimationControl() = default;
  virtual void SetGain(double gain) = 0;
};

class VEK_API IAgcControl {
 public:
  virtual int SetMode(AGC_MODE mode) = 0;
  virtual void GetMode(AGC_MODE& mode) const = 0;
  virtual int SetNoiseSuppression(NoiseSuppressionMode mode) = 0;
  virtual void GetNoiseSuppression(NoiseSuppressionMode& mode) = 0;
  virtual ~IAgcControl() = default;
};

class VEK_API IHpFilterControl {
 public:
  virtual int SetCutoff(HpFilterCutoff cutoff) = 0;
  virtual void GetCutoff(HpFilterCutoff& cutoff) const = 0;
  virtual ~IHpFilterControl() = default;
};

// Implemented by the host to receive wind indications during Process.
class VEK_API IWindNoiseIndicatorObserver {
 public:
  virtual ~IWindNoiseIndicatorObserver() = default;
  virtual void Update(WindParams params) = 0;
};

// One indication observer at a time: Attach replaces it, Detach(p) clears it only when p is the
// current one. An attached host object must detach or outlive the control.
class VEK_API IWindNoiseIndicatorObservable {
 public:
  virtual ~IWindNoiseIndicatorObservable() = default;
  virtual void Attach(IWindNoiseIndicatorObserver* observer) = 0;
  virtual void Detach(IWindNoiseIndicatorObserver* observer) = 0;
};

class VEK_API IWindNoiseControl : public IWindNoiseIndicatorObservable {
 public:
  virtual int SetIndicationMode(WindIndicationMode mode) = 0;
  virtual void GetIndicationMode(WindIndicationMode& mode) const = 0;
  virtual int SetProcessingMode(WindNoiseControlMode mode) = 0;
  virtual void GetProcessingMode(WindNoiseControlMode& mode) const = 0;
};

class VEK_API ICustomControl {
 public:
  virtual int SetMode(CustomControlMode mode) = 0;
  virtual CustomControlMode GetMode() const = 0;
  virtual ~ICustomControl() = default;
};

// Implemented by the host to receive localisation results during Process.
class VEK_API ISourceLocalizationIndicationObserver {
 public:
  virtual ~ISourceLocalizationIndicationObserver() = default;
  virtual void Update(SourceLocalizationParams const& params) = 0;
};

// Same attach rules as IWindNoiseIndicatorObservable.
class VEK_API ISourceLocalizationIndicationObservable {
 public:
  virtual ~ISourceLocalizationIndicationObservable() = default;
  virtual void Attach(ISourceLocalizationIndicationObserver* observer) = 0;
  virtual void Detach(ISourceLocalizationIndicationObserver* observer) = 0;
};

class VEK_API ISourceLocalizationControl : public ISourceLocalizationIndicationObservable {
 public:
  virtual int SetIndicationMode(SourceLocalizationIndicationMode mode) = 0;
  virtual SourceLocalizationIndicationMode GetIndicationMode() const = 0;
  virtual int SetProcessingMode(SourceLocalizationProcessingMode mode) = 0;
  virtual SourceLocalizationProcessingMode GetProcessingMode() const = 0;
};

}  // namespace vrprocessor
