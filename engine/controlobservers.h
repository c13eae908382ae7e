// The processor side of the observed controls: the observer interfaces a processor implements to
// hear about changes, and the observable interfaces through which it attaches to a control.
//
// Every control holds at most one observer per observer type: Attach replaces it, Detach(p)
// clears it only when p is the current one. Controls check channel indices before they call an
// observer, so observers only see indices in 0 .. channel count - 1.
#pragma once

#include "vrprocessor/controls.h"

class IInputControlObserver {
 public:
  virtual ~IInputControlObserver() = default;
  virtual void GetChannelGain(int channel, double& gain) const = 0;
  virtual void SetChannelGain(int channel, double gain) = 0;
  virtual void GetChannelMute(int channel, bool& mute) const = 0;
  virtual void SetChannelMute(int channel, bool mute) = 0;
};

class ISpatialControlObserver {
 public:
  virtual ~ISpatialControlObserver() = default;
  // Degrees; the control does not use the result.
  virtual int SetChannelPosition(int channel, double azimuth, double elevation, double distance) = 0;
  virtual void GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) = 0;
  virtual void SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) = 0;
};

class IAgcControlObserver {
 public:
  virtual ~IAgcControlObserver() = default;
  virtual int SetAgcMode(vrprocessor::AGC_MODE mode) = 0;
  virtual int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) = 0;
  virtual void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) = 0;
};

class IHpFilterControlObserver {
 public:
  virtual ~IHpFilterControlObserver() = default;
  virtual int SetCutoff(vrprocessor::HpFilterCutoff cutoff) = 0;
  virtual void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const = 0;
};

class IWindNoiseControlObserver {
 public:
  virtual ~IWindNoiseControlObserver() = default;
  virtual int SetIndicationMode(vrprocessor::WindIndicationMode mode) = 0;
  virtual void GetIndicationMode(vrprocessor::WindIndicationMode& mode) const = 0;
  virtual int SetProcessingMode(vrprocessor::WindNoiseControlMode mode) = 0;
  virtual void GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const = 0;
};

class ICustomControlObserver {
 public:
  virtual ~ICustomControlObserver() = default;
  virtual int SetCustomMode(vrprocessor::CustomControlMode mode) = 0;
  virtual vrprocessor::CustomControlMode GetCustomMode() const = 0;
};

class ISourceLocalizationControlObserver {
 public:
  virtual ~ISourceLocalizationControlObserver() = default;
  virtual int SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) = 0;
  virtual vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const = 0;
  virtual int SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) = 0;
  virtual vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const = 0;
};

class IInputControlObservable {
 public:
  virtual ~IInputControlObservable() = default;
  virtual void Attach(IInputControlObserver* observer) = 0;
  virtual void Detach(IInputControlObserver* observer) = 0;
};

class ISpatialControlObservable {
 public:
  virtual ~ISpatialControlObservable() = default;
  virtual void Attach(ISpatialControlObserver* observer) = 0;
  virtual void Detach(ISpatialControlObserver* observer) = 0;
};

class IAgcControlObservable {
 public:
  virtual ~IAgcControlObservable() = default;
  virtual void Attach(IAgcControlObserver* observer) = 0;
  virtual void Detach(IAgcControlObserver* observer) = 0;
};

class IHpFilterControlObservable {
 public:
  virtual ~IHpFilterControlObservable() = default;
  virtual void Attach(IHpFilterControlObserver* observer) = 0;
  virtual void Detach(IHpFilterControlObserver* observer) = 0;
};

class ICustomControlObservable {
 public:
  virtual ~ICustomControlObservable() = default;
  virtual void Attach(ICustomControlObserver* observer) = 0;
  virtual void Detach(ICustomControlObserver* observer) = 0;
};

class IWindNoiseControlObservable {
 public:
  virtual ~IWindNoiseControlObservable() = default;
  virtual void Attach(IWindNoiseControlObserver* observer) = 0;
  virtual void Detach(IWindNoiseControlObserver* observer) = 0;
  // Passes one indication to the indication observer, when there is one.
  virtual void SetWindIndication(vrprocessor::WindParams params) = 0;
};

class ISourceLocalizationControlObservable {
 public:
  virtual ~ISourceLocalizationControlObservable() = default;
  virtual void Attach(ISourceLocalizationControlObserver* observer) = 0;
  virtual void Detach(ISourceLocalizationControlObserver* observer) = 0;
  // Passes one set of results to the indication observer, when there is one.
  virtual void SetSourceLocalization(vrprocessor::SourceLocalizationParams const& params) = 0;
};

// The single-observer slot every observed control uses.
template <class Observer>
class ObserverSlot {
 public:
  void Attach(Observer* o) { current = o; }
  void Detach(Observer* o) {
    if (o == current) current = nullptr;
  }
  Observer* get() const { return current; }

 private:
  Observer* current = nullptr;
};
