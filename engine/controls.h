// The control classes behind the host-facing control interfaces (vrprocessor/controls.h).
//
// Stored controls (output channel, orientation, source flip, decomposition, VBAP, focus and beams,
// gain estimation) keep their values and the processor reads them each block. Observed controls
// (input channel, input spatial, AGC, high-pass filter, wind noise, custom, source localisation)
// forward every change to their one observer, the owning processor; without an observer a setter
// changes nothing and a status-returning one gives 1. The mode controls store a new value only
// when the observer accepts it (0).
//
// Channel and beam indices are checked: outside 0 .. count - 1 nothing changes, no observer is
// called, getters give 0 or false and status-returning calls give 1. Nothing here allocates after
// construction, throws after construction or logs.
#pragma once

#include <cstdint>
#include <vector>

#include "controlobservers.h"
#include "vrprocessor/controls.h"

// Control kinds, as listed in a processor's rules.
enum class Control : int32_t {
  InputChannel = 0,
  OutputChannel = 1,
  InputSpatial = 2,
  SourceOrientation = 3,
  SourceFlip = 4,
  Decomposition = 5,
  Listener = 6,
  Agc = 7,
  AnalysisMetadata = 8,
  SynthesisMetadata = 9,
  Focus = 10,
  Vbap = 11,
  GainEstimation = 12,
  HpFilter = 13,
  WindNoise = 14,
  Custom = 15,
  SourceLocalization = 16,
};

// Overall gain 1 and mute off; per channel gain 1 and mute off.
class ChannelGains {
 public:
  explicit ChannelGains(int channels);
  bool Has(int channel) const { return channel >= 0 && channel < static_cast<int>(gains.size()); }

  float gain = 1.0f;
  bool mute = false;
  std::vector<float> gains;
  std::vector<char> mutes;
};

// Input channel gains and mutes; the per-channel values belong to the observer.
class InputControl : public vrprocessor::IInputChannelControl, public IInputControlObservable {
 public:
  explicit InputControl(int channels) : state(channels) {}
  float GetGain() const override { return state.gain; }
  void SetGain(float gain) override { state.gain = gain; }
  // 0 without observer; otherwise the observer's value, which is also stored.
  float GetChannelGain(int channel) const override;
  // Tells the observer, then stores; nothing without observer.
  void SetChannelGain(int channel, float gain) override;
  bool GetMute() const override { return state.mute; }
  void SetMute(bool mute) override { state.mute = mute; }
  bool GetChannelMute(int channel) const override;
  void SetChannelMute(int channel, bool mute) override;
  void Attach(IInputControlObserver* o) override { observer.Attach(o); }
  void Detach(IInputControlObserver* o) override { observer.Detach(o); }

 private:
  mutable ChannelGains state;
  ObserverSlot<IInputControlObserver> observer;
};

// Output gains and mutes, stored.
class OutputControl : public vrprocessor::IOutputChannelControl {
 public:
  explicit OutputControl(int channels) : state(channels) {}
  float GetGain() const override { return state.gain; }
  void SetGain(float gain) override { state.gain = gain; }
  float GetChannelGain(int channel) const override;
  void SetChannelGain(int channel, float gain) override;
  bool GetMute() const override { return state.mute; }
  void SetMute(bool mute) override { state.mute = mute; }
  bool GetChannelMute(int channel) const override;
  void SetChannelMute(int channel, bool mute) override;

 private:
  ChannelGains state;
};

// Input channel positions (all 0) and kinds (all loudspeaker). Every operation needs an observer.
class InputSpatialControl : public vrprocessor::IInputSpatialControl, public ISpatialControlObservable {
 public:
  explicit InputSpatialControl(int channels);
  // The observer's position; a loudspeaker gets distance 0, an LFE channel all zeros, a positioned
  // source (kind 0) its distance.
  int GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) const override;
  // 1 for an LFE channel; a loudspeaker's distance is forced to 0. A nonzero answer of the
  // observer (a position it refuses) is returned and nothing is stored.
  int SetChannelPosition(int channel, double azimuth, double elevation, double distance) override;
  int GetChannelMetadata(int channel, vrprocessor::ChannelMetadata& kind) const override;
  int SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) override;
  void Attach(ISpatialControlObserver* o) override { observer.Attach(o); }
  void Detach(ISpatialControlObserver* o) override { observer.Detach(o); }

 private:
  struct Position {
    double azimuth = 0.0;
    double elevation = 0.0;
    double distance = 0.0;
  };
  bool Has(int channel) const { return channel >= 0 && channel < static_cast<int>(positions.size()); }
  mutable std::vector<Position> positions;
  std::vector<vrprocessor::ChannelMetadata> kinds;
  ObserverSlot<ISpatialControlObserver> observer;
};

// Yaw, pitch and roll (degrees, 0 at creation), stored unchecked.
class OrientationControl : public virtual vrprocessor::IOrientationControl {
 public:
  void GetYaw(double& v) const override { v = yaw; }
  void GetPitch(double& v) const override { v = pitch; }
  void GetRoll(double& v) const override { v = roll; }
  void SetYaw(double v) override { yaw = v; }
  void SetPitch(double v) override { pitch = v; }
  void SetRoll(double v) override { roll = v; }

 private:
  double yaw = 0.0;
  double pitch = 0.0;
  double roll = 0.0;
};

class SourceOrientationControl : public vrprocessor::ISourceOrientationControl, public OrientationControl {};

class ListenerControl : public vrprocessor::IListenerControl, public OrientationControl {};

class SourceFlipControl : public vrprocessor::ISourceFlipControl {
 public:
  void GetFlip(vrprocessor::Flip& f) const override { f = flip; }
  void SetFlip(vrprocessor::Flip f) override { flip = f; }

 private:
  vrprocessor::Flip flip = vrprocessor::Flip::Off;
};

class DecompositionControl : public vrprocessor::IDecompositionControl {
 public:
  vrprocessor::DecompositionMode GetDecompositionMode() const override { return mode; }
  void SetDecompositionMode(vrprocessor::DecompositionMode m) override { mode = m; }

 private:
  vrprocessor::DecompositionMode mode = vrprocessor::DecompositionMode::Mode0;
};

class VbapControl : public vrprocessor::IVbapControl {
 public:
  // 1 and no change outside [0, 1] (NaN included).
  int SetSmoothingFactor(double factor) override;
  int GetSmoothingFactor(double& factor) const override;

 private:
  double smoothing = 0.0;
};

// One beam; starts at FocusParams' defaults (mode 1, enabled, everything else 0).
class BeamControl : public vrprocessor::IBeamControl {
 public:
  int SetFocusAzi(float azimuth) override;
  int SetFocusEle(float elevation) override;
  int SetFocusSectorWidth(float width) override;
  int SetFocusSectorHeight(float height) override;
  int SetFocusGain(float gain) override;
  int SetFocusMode(vrprocessor::FocusMode mode) override;
  int SetFocusEnable(vrprocessor::FocusEnable enable) override;
  int SetFocusOutputMode(vrprocessor::OutputMode mode) override;
  // Unchecked: beam users wrap and limit angles themselves.
  int SetFocusParams(vrprocessor::FocusParams p) override;
  void GetFocusAzi(float& v) const override { v = params.azimuth; }
  void GetFocusEle(float& v) const override { v = params.elevation; }
  void GetFocusSectorWidth(float& v) const override { v = params.sectorWidth; }
  void GetFocusSectorHeight(float& v) const override { v = params.sectorHeight; }
  void GetFocusGain(float& v) const override { v = params.gain; }
  void GetFocusMode(vrprocessor::FocusMode& v) const override { v = params.mode; }
  void GetFocusEnable(vrprocessor::FocusEnable& v) const override { v = params.enable; }
  void GetFocusOutputMode(vrprocessor::OutputMode& v) const override { v = params.outputMode; }
  vrprocessor::FocusParams GetFocusParams() const override { return params; }

 private:
  vrprocessor::FocusParams params;
};

// A fixed number of beams and the mixing mode (0).
class FocusControl : public vrprocessor::IFocusControl {
 public:
  explicit FocusControl(int beams);
  unsigned int GetBeamsAvailable() const override { return static_cast<unsigned int>(beamControls.size()); }
  vrprocessor::IBeamControl* GetBeam(unsigned long index) override;
  int SetMixingMode(vrprocessor::BeamMixingMode mode) override;
  vrprocessor::BeamMixingMode GetMixingMode() const override { return mixingMode; }

 private:
  std::vector<BeamControl> beamControls;
  vrprocessor::BeamMixingMode mixingMode = vrprocessor::BeamMixingMode::Sum;
};

// Mode and estimate, stored unchecked; the gain-estimation processor writes the estimate.
class GainEstimationControl : public vrprocessor::IGainEstimationControl {
 public:
  void SetMode(GAIN_ESTIMATOR_MODE m) override { mode = m; }
  void GetMode(GAIN_ESTIMATOR_MODE& m) const override { m = mode; }
  void GetGain(double& g) const override { g = gain; }
  void SetGain(double g) override { gain = g; }

 private:
  GAIN_ESTIMATOR_MODE mode = GAIN_ESTIMATOR_MODE::TotalPower;
  double gain = 0.0;
};

// Mode 1 (limiter) and noise suppression 0 at creation.
class AgcControl : public vrprocessor::IAgcControl, public IAgcControlObservable {
 public:
  int SetMode(vrprocessor::AGC_MODE mode) override;
  // The stored mode; the observer is not asked.
  void GetMode(vrprocessor::AGC_MODE& m) const override { m = mode; }
  int SetNoiseSuppression(vrprocessor::NoiseSuppressionMode mode) override;
  // 0, then the observer's answer.
  void GetNoiseSuppression(vrprocessor::NoiseSuppressionMode& mode) override;
  void Attach(IAgcControlObserver* o) override { observer.Attach(o); }
  void Detach(IAgcControlObserver* o) override { observer.Detach(o); }

 private:
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  vrprocessor::NoiseSuppressionMode noiseSuppression = vrprocessor::NoiseSuppressionMode::Off;
  ObserverSlot<IAgcControlObserver> observer;
};

class HpFilterControl : public vrprocessor::IHpFilterControl, public IHpFilterControlObservable {
 public:
  int SetCutoff(vrprocessor::HpFilterCutoff cutoff) override;
  // 0, then the observer's answer (the stored value is not read back).
  void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const override;
  void Attach(IHpFilterControlObserver* o) override { observer.Attach(o); }
  void Detach(IHpFilterControlObserver* o) override { observer.Detach(o); }

 private:
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  ObserverSlot<IHpFilterControlObserver> observer;
};

// The indication mode is held by the observer alone.
class WindNoiseControl : public vrprocessor::IWindNoiseControl, public IWindNoiseControlObservable {
 public:
  void Attach(vrprocessor::IWindNoiseIndicatorObserver* o) override { indicator.Attach(o); }
  void Detach(vrprocessor::IWindNoiseIndicatorObserver* o) override { indicator.Detach(o); }
  int SetIndicationMode(vrprocessor::WindIndicationMode mode) override;
  void GetIndicationMode(vrprocessor::WindIndicationMode& mode) const override;
  int SetProcessingMode(vrprocessor::WindNoiseControlMode mode) override;
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const override;
  void Attach(IWindNoiseControlObserver* o) override { observer.Attach(o); }
  void Detach(IWindNoiseControlObserver* o) override { observer.Detach(o); }
  void SetWindIndication(vrprocessor::WindParams params) override;

 private:
  vrprocessor::WindNoiseControlMode processingMode = vrprocessor::WindNoiseControlMode::Off;
  ObserverSlot<IWindNoiseControlObserver> observer;
  ObserverSlot<vrprocessor::IWindNoiseIndicatorObserver> indicator;
};

class CustomControl : public vrprocessor::ICustomControl, public ICustomControlObservable {
 public:
  int SetMode(vrprocessor::CustomControlMode mode) override;
  // 0 without observer, otherwise the observer's answer.
  vrprocessor::CustomControlMode GetMode() const override;
  void Attach(ICustomControlObserver* o) override { observer.Attach(o); }
  void Detach(ICustomControlObserver* o) override { observer.Detach(o); }

 private:
  vrprocessor::CustomControlMode mode = vrprocessor::CustomControlMode::Mode0;
  ObserverSlot<ICustomControlObserver> observer;
};

// Both modes are held by the observer alone.
class SourceLocalizationControl : public vrprocessor::ISourceLocalizationControl,
                                  public ISourceLocalizationControlObservable {
 public:
  void Attach(vrprocessor::ISourceLocalizationIndicationObserver* o) override { indicator.Attach(o); }
  void Detach(vrprocessor::ISourceLocalizationIndicationObserver* o) override { indicator.Detach(o); }
  int SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) override;
  vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const override;
  int SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) override;
  vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const override;
  void Attach(ISourceLocalizationControlObserver* o) override { observer.Attach(o); }
  void Detach(ISourceLocalizationControlObserver* o) override { observer.Detach(o); }
  void SetSourceLocalization(vrprocessor::SourceLocalizationParams const& params) override;

 private:
  ObserverSlot<ISourceLocalizationControlObserver> observer;
  ObserverSlot<vrprocessor::ISourceLocalizationIndicationObserver> indicator;
};
