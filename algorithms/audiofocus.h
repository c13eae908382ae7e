// Audio focus ("zoom") of the phone capture path.
//
// Per STFT frame the focus turns the microphone spectra into one or more steerable two-channel
// beams (BeamImpl, beamformer.h), mixes the enabled beams into one two-channel beam spectrum and
// blends it into the pipeline's two-channel signal in place:
//   out = (1 - share) out + share mixed,   share = min(gain of beam 0, full scale) / 5,
// full scale 5, or 4.75 for a stereo output with zoom_mono_switch_gain 5 (at least 5 % of the
// incoming signal stays). Beam 0 is the primary beam: its gain drives the blend, and with a single
// enabled beam the mixed spectrum is beam 0's, whichever beam is the enabled one.
//
// With two or more enabled beams each is scaled by its gain / 5 and the beams are summed (mixing
// mode 0) or averaged (mode 1). Beams whose directions overlap through a tuned beam's affected
// range share one common beam, aimed at their mean direction, below commonBeamHighestBin.
//
// FocusGain is the make-up gain of the processor's final band gains when the focus is on.
//
// Construction allocates; Process allocates nothing. Angles are DEGREES. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "../analysis/bandlimits.h"
#include "../analysis/directionanalysismobile.h"
#include "../include/vrprocessor/controls.h"
#include "../tuning/devconfig.h"
#include "beamformer.h"
#include "component.h"

class FIO_TRACE;

namespace algorithm {

class AudioFocus : public Component<SplitComplexArray> {
 public:
  // The tuned beams' direction data (one record per Beam of BF_tunings::beams).
  struct BeamDirection {
    bool hasAffectedRange = false;
    float affectedStart = 0.0f;  // degrees
    float affectedEnd = 0.0f;
    float azimuth = 0.0f;
  };

  // config must name a registry device; beamCount beams are built (max_active_beam_count) plus
  // the common beam. bins is the spectra's length (1025), inputChannels the microphone count of
  // the input spectra.
  AudioFocus(devconfig::DeviceConfig const& config, AnalysisDataMobile const* analysis,
             CaptureDeviceOrientation orientation, float scale, int bins, int beamCount,
             int inputChannels, algorithmUtils::BandLimits const& limits);
  ~AudioFocus() override;

  // The control (borrowed, must outlive the focus); every beam takes its beam control's
  // parameters. A beam without a beam control counts as disabled.
  void SetFocusControl(vrprocessor::IFocusControl* control);
  void SetInputBuffer(SplitComplexArray& in) override;
  void SetInputBufferEqualized(SplitComplexArray& in);
  void SetOutputBuffer(SplitComplexArray& out) override;
  // Per-band direction analysis of the frame (RADIANS, RADIANS, ratio), borrowed until Process.
  void SetSpatialParams(float const* azimuth, float const* elevation, float const* ratio);
  void SetWnrMode(vrprocessor::WindNoiseControlMode mode);
  // The beams of the vector only; the common beam keeps its noise microphone off.
  void SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode);
  int SetMixingMode(vrprocessor::BeamMixingMode mode);
  vrprocessor::BeamMixingMode GetMixingMode() const { return mixingMode; }

  unsigned long BeamCount() const { return static_cast<unsigned long>(beams.size()); }
  unsigned long ActiveBeamCount() const;
  BeamImpl* GetBeamImpl(unsigned long i) { return beams[i].get(); }
  BeamImpl* GetCommonBeam() { return &commonBeam; }
  float FullScale() const { return fullScale; }

  // One frame; the output keeps the incoming signal when no beam is enabled.
  void Process() override;

  // Registers each beam's traces under the prefix + ".beam<i>".
  void AddTraces(FIO_TRACE* trace, int rate);

 private:
  vrprocessor::FocusParams ControlParams(unsigned long i) const;
  void MixBeams();
  // Sets overlapFlags of the beams that share the common beam and aims commonParams at them.
  void CheckBeamOverlap();

  std::vector<std::unique_ptr<BeamImpl>> beams;
  std::vector<BeamDirection> beamDirections;
  BeamImpl commonBeam;
  vrprocessor::FocusParams commonParams;
  int commonBeamTopBin = 0;
  vrprocessor::BeamMixingMode mixingMode = vrprocessor::BeamMixingMode::Sum;
  SplitComplexArray mixedBeams;
  vrprocessor::IFocusControl* focusControl = nullptr;
  float fullScale = 5.0f;
  float zoomMonoSwitchGain = 0.0f;
  bool switchableOutput = false;
  int bins = 0;
  // Per-frame scratch of the overlap check.
  std::vector<char> overlapFlags;
  std::vector<char> directionAdded;
};

class FocusGain {
 public:
  // Keeps focusLevelGain and a pointer to focusEq (borrowed; null tunings give no gain).
  explicit FocusGain(BF_tunings const* tunings);
  // gains[b] *= 10^((focusGain / 5) (L + E[b]) / 20) when focusOn, then 10^(-L / 20) in every
  // case; count (at most 32) band gains, nothing for count <= 0.
  void AppendGain(float* gains, int count, float focusGain, bool focusOn) const;

 private:
  float focusLevelGain = 0.0f;  // dB
  float const* focusEq = nullptr;  // [32] dB
  float makeUpGain = 1.0f;         // 10^(-focusLevelGain / 20)
};

}  // namespace algorithm
