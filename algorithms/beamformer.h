// Beams and beamformers of the audio focus.
//
// A Beamformer owns one BeamformingData record and runs the per-frame beamforming on it:
// StaticBeamformer the fixed coefficients of the nearest tuned beam (beamformingMethod 1),
// AdaptiveBeamformer the MVDR beam (beamformingMethod 0). Both write bins 0 .. K - 1 of the active
// output channels of a two-channel beam spectrum and fill bins K .. B - 1 from a high-frequency
// (HF) microphone's equalised spectrum; a mono beam comes out as two equal channels. The HF
// microphone is a position of the channel's microphone list for the static beamformer and a
// microphone number for the adaptive one (Beam::hf_channel).
//
// A BeamImpl is one focus beam: beamformer, optional per-bin device equalisation, noise
// microphone and spatial filter, whose band gains it applies through an equaliser. The beamformer
// and the noise microphone keep the address of the beam's spectrum, so a beam is never moved
// once built.
//
// Construction allocates; Process allocates nothing. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "../analysis/bandlimits.h"
#include "../analysis/directionanalysismobile.h"
#include "../analysis/frontend.h"
#include "../include/vrprocessor/controls.h"
#include "../tuning/devconfig.h"
#include "beamformingdata.h"
#include "component.h"
#include "noisemicrophone.h"
#include "spatialfilter.h"

class FIO_TRACE;
struct FIO_GROUP;

namespace algorithm {

class Beamformer {
 public:
  // Builds the record for the tunings and, for the adaptive method, steers it to azimuth and
  // elevation 0. Raises std::bad_alloc for null tunings and std::invalid_argument for tunings that
  // fail checkBeamformerTunings (focuscheck.h).
  Beamformer(BF_tunings const* tunings, CaptureDeviceOrientation orientation, int bins);
  Beamformer(Beamformer const&) = delete;
  Beamformer& operator=(Beamformer const&) = delete;
  virtual ~Beamformer();

  // A StaticBeamformer for beamformingMethod 1, an AdaptiveBeamformer for 0; null for null
  // tunings, any other method or a construction failure.
  static std::unique_ptr<Beamformer> MakeBeamformer(BF_tunings const* tunings,
                                                    CaptureDeviceOrientation orientation, int bins);

  // Single fields of the stored parameters; the beamforming data follows only SetFocusParams.
  void SetFocusAzimuth(float v) { focus.azimuth = v; }
  void SetFocusElevation(float v) { focus.elevation = v; }
  void SetFocusSectorWidth(float v) { focus.sectorWidth = v; }
  void SetFocusSectorHeight(float v) { focus.sectorHeight = v; }
  void SetFocusGain(float v) { focus.gain = v; }
  void SetFocusMode(vrprocessor::FocusMode v) { focus.mode = v; }
  void SetFocusEnable(vrprocessor::FocusEnable v) { focus.enable = v; }
  float GetFocusAzimuth() const { return focus.azimuth; }
  float GetFocusElevation() const { return focus.elevation; }
  float GetFocusSectorWidth() const { return focus.sectorWidth; }
  float GetFocusSectorHeight() const { return focus.sectorHeight; }
  float GetFocusGain() const { return focus.gain; }
  vrprocessor::FocusMode GetFocusMode() const { return focus.mode; }
  vrprocessor::FocusEnable GetFocusEnable() const { return focus.enable; }
  vrprocessor::FocusParams GetFocusParams() const { return focus; }

  // Stores p and brings the beamforming data in step: sector, output mode (only when
  // supported_output_mode is 0; otherwise the tuned mode is kept and reads back), direction. The
  // adaptive beamformer re-steers when the direction, the sector or the output mode changed.
  void SetFocusParams(vrprocessor::FocusParams p);

  // Borrowed spectra: raw microphones, equalised microphones, and the two-channel beam spectrum
  // written by Process.
  void SetInputBufferF(SplitComplexArray& in) { input = &in; }
  void SetInputBufferEqualizedF(SplitComplexArray& in) { inputEqualized = &in; }
  void SetBeamBufferF(SplitComplexArray& beam);

  void SetWnrMode(vrprocessor::WindNoiseControlMode mode) { wnrMode = mode; }
  vrprocessor::WindNoiseControlMode GetWnrMode() const { return wnrMode; }

  // One frame into the beam spectrum. Spectra missing, or with fewer channels or bins than the
  // tuning names, give a silent beam.
  void Process();
  // Bins K .. B - 1 of each active channel from its HF microphone's equalised spectrum.
  void ApplyHFChannel();

  // Registers ".bf" (option letter 'M') with this beamformer; nothing without a registry.
  void AddTraces(FIO_TRACE* trace, int rate);

  BeamformingData* GetBeamformingData() const { return data; }

 protected:
  virtual void DoBeamform(std::vector<float*> const& re, std::vector<float*> const& im,
                          DSPSplitComplex const* in, BeamformingData* d) = 0;

 private:
  vrprocessor::WindNoiseControlMode wnrMode = vrprocessor::WindNoiseControlMode::Off;
  BeamformingData* data = nullptr;
  SplitComplexArray* beamBuffer = nullptr;
  SplitComplexArray* input = nullptr;
  SplitComplexArray* inputEqualized = nullptr;
  vrprocessor::FocusParams focus;
  std::vector<float*> beamRe;  // the beam spectrum's channels 0 and 1
  std::vector<float*> beamIm;
  int requiredChannels = 0;    // input channels the tuning names
};

class StaticBeamformer : public Beamformer {
 public:
  using Beamformer::Beamformer;
  static std::unique_ptr<Beamformer> Create(BF_tunings const* tunings,
                                            CaptureDeviceOrientation orientation, int bins);

 protected:
  void DoBeamform(std::vector<float*> const& re, std::vector<float*> const& im,
                  DSPSplitComplex const* in, BeamformingData* d) override;
};

class AdaptiveBeamformer : public Beamformer {
 public:
  using Beamformer::Beamformer;
  static std::unique_ptr<Beamformer> Create(BF_tunings const* tunings,
                                            CaptureDeviceOrientation orientation, int bins);

 protected:
  void DoBeamform(std::vector<float*> const& re, std::vector<float*> const& im,
                  DSPSplitComplex const* in, BeamformingData* d) override;
};

// Trace declaration of one beamformer: per output channel ".windApplied.wav", the per-bin
// wind-beam flags (K per frame). Returns the OR of the results.
int BeamformerTraceGroup(FIO_GROUP* group);

class BeamImpl : public Component<SplitComplexArray> {
 public:
  // One beam of the device `config` (a registry device). `analysis` (borrowed, may be null)
  // provides the combined device equalisation; scale is the analysis STFT's forward scale; bins
  // the spectra's length; inputChannels the channel count of the input spectra.
  BeamImpl(devconfig::DeviceConfig const& config, AnalysisDataMobile const* analysis,
           CaptureDeviceOrientation orientation, float scale, int bins, int inputChannels,
           algorithmUtils::BandLimits const& limits);
  // An empty beam without parts or spectrum.
  BeamImpl();
  ~BeamImpl() override;

  // Gives p to the beamformer and the spatial filter; the beam is enabled when p's enable is On.
  void SetFocusParams(vrprocessor::FocusParams p);
  vrprocessor::FocusParams GetFocusParams() const;
  void SetWnrMode(vrprocessor::WindNoiseControlMode mode);
  vrprocessor::WindNoiseControlMode GetWnrMode() const;
  void SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode);
  void SetEnableNoiseMicrophone(bool enable);
  void SetSpatialParams(float const* azimuth, float const* elevation, float const* ratio);

  void SetInputBuffer(SplitComplexArray& in) override;
  void SetInputBufferEqualized(SplitComplexArray& in);
  void SetOutputBuffer(SplitComplexArray& out) override { output = &out; }
  SplitComplexArray* GetBeamBufferF() { return beamSpectrum.get(); }

  // One frame: beamformer, device equalisation, noise microphone and spatial filter, when the beam
  // is enabled with a non-zero gain; otherwise (or without a beamformer) a cleared beam spectrum.
  void Process() override;
  void ProcessBeamformer();
  void ProcessSpatialFilter();

  void AddTraces(FIO_TRACE* trace, int rate);

  Beamformer* GetBeamformer() const { return beamformer.get(); }
  SpatialFilter* GetSpatialFilter() const { return spatialFilter.get(); }
  NoiseMicrophone* GetNoiseMicrophone() const { return noiseMicrophone.get(); }

 private:
  void ClearBeam();

  std::unique_ptr<Beamformer> beamformer;
  std::unique_ptr<NoiseMicrophone> noiseMicrophone;
  std::unique_ptr<SpatialFilter> spatialFilter;
  std::unique_ptr<Eq> eq;
  std::unique_ptr<SplitComplexArray> beamSpectrum;
  int bins = 0;
  int deviceEqBinCount = 0;
  bool deviceEq = false;        // the beam spectrum is equalised with the analysis's gains
  bool bandEqUsable = false;    // the band limits lie inside the beam spectrum
  std::vector<float*> deviceEqGains;  // the combined equalisation, once per channel
  vrprocessor::FocusParams focus;     // kept for a beam without beamformer
};

}  // namespace algorithm
