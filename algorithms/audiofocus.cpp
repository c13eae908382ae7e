// Audio focus of the phone capture path.
#include "audiofocus.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "../engine/fio_trace.h"
#include "../engine/transforms.h"

namespace algorithm {

namespace {

// Runs a frame of capture spectra through the steerable beams and blends the result into the
// output buffer in place. The setters hand buffers, spatial data and modes on to the beams, so
// they must come before Process. Process refreshes each beam from its control, runs it, then takes
// either beam 0's spectrum or the sum built by MixBeams as the signal to blend. MixBeams relies on
// CheckBeamOverlap, which leaves its verdict in overlapFlags and commonParams. FocusGain is
// independent of the beams and only scales band gains.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kFullScale = 5.0f;
constexpr float kReducedFullScale = 4.75f;
constexpr int kFocusEqBands = 32;

BF_tunings const& tuningsOf(devconfig::DeviceConfig const& config) {
  static BF_tunings const none{};
  BF_tunings const* t = config.GetBfTunings();
  return t ? *t : none;
}

}  // namespace

AudioFocus::AudioFocus(devconfig::DeviceConfig const& config, AnalysisDataMobile const* analysis,
                       CaptureDeviceOrientation orientation, float scale, int binCount, int beamCount,
                       int inputChannels, algorithmUtils::BandLimits const& limits)
    : commonBeam(config, analysis, orientation, scale, binCount, inputChannels, limits),
      mixedBeams(2, binCount),
      bins(binCount) {
  BF_tunings const& t = tuningsOf(config);
  // Within the spectrum whatever the tuning says (the tuning check refuses such values).
  commonBeamTopBin = std::min(std::max(t.commonBeamHighestBin, 0), bins);
  zoomMonoSwitchGain = t.zoom_mono_switch_gain;
  // Mode 0 makes Process choose fullScale anew on every frame; in other modes the value set at the
  // end of this constructor stays.
  switchableOutput = t.supported_output_mode == 0;

  bool const noiseMic = config.GetNoiseMicParameters()->version == 1;
  int const count = std::max(beamCount, 0);
  beams.reserve(count);
  for (int i = 0; i < count; ++i) {
    beams.push_back(std::make_unique<BeamImpl>(config, analysis, orientation, scale, bins,
                                               inputChannels, limits));
    beams.back()->SetEnable(true);
    beams.back()->SetEnableNoiseMicrophone(noiseMic);
  }
  // Both scratch vectors get one entry per beam here, so the per-frame overlap check only refills
  // them and never allocates.
  overlapFlags.assign(count, 0);
  directionAdded.assign(count, 0);

  beamDirections.reserve(t.beams.size());
  for (Beam const& b : t.beams) {
    BeamDirection d;
    // A record with fewer than two affected directions is still stored, but hasAffectedRange stays
    // false and CheckBeamOverlap passes over it.
    if (b.affected_directions.size() >= 2) {
      d.hasAffectedRange = true;
      d.affectedStart = static_cast<float>(b.affected_directions[0]);
      d.affectedEnd = static_cast<float>(b.affected_directions[1]);
      d.azimuth = b.azimuth;
    }
    beamDirections.push_back(d);
  }
  if (t.supported_output_mode == 2 && zoomMonoSwitchGain == 5.0f) fullScale = kReducedFullScale;
}

AudioFocus::~AudioFocus() = default;

// Falls back to default parameters with enable Off when there is no control, when i is beyond the
// available beams, or when the control returns null for it. Callers can therefore ask for any
// index.
vrprocessor::FocusParams AudioFocus::ControlParams(unsigned long i) const {
  vrprocessor::IBeamControl* control =
      focusControl && i < focusControl->GetBeamsAvailable() ? focusControl->GetBeam(i) : nullptr;
  if (control) return control->GetFocusParams();
  vrprocessor::FocusParams off;
  off.enable = vrprocessor::FocusEnable::Off;
  return off;
}

void AudioFocus::SetFocusControl(vrprocessor::IFocusControl* control) {
  focusControl = control;
  // Parameters are pushed at once, so the beams reflect the new control before the next Process.
  for (unsigned long i = 0; i < beams.size(); ++i) beams[i]->SetFocusParams(ControlParams(i));
}

void AudioFocus::SetInputBuffer(SplitComplexArray& in) {
  input = &in;
  for (auto& b : beams) b->SetInputBuffer(in);
  commonBeam.SetInputBuffer(in);
}

void AudioFocus::SetInputBufferEqualized(SplitComplexArray& in) {
  for (auto& b : beams) b->SetInputBufferEqualized(in);
  commonBeam.SetInputBufferEqualized(in);
}

void AudioFocus::SetOutputBuffer(SplitComplexArray& out) {
  // The buffer is a source as well as a destination: Process reads the incoming signal from it for
  // the blend.
  output = &out;
  for (auto& b : beams) b->SetOutputBuffer(out);
  commonBeam.SetOutputBuffer(out);
}

void AudioFocus::SetSpatialParams(float const* azimuth, float const* elevation, float const* ratio) {
  for (auto& b : beams) b->SetSpatialParams(azimuth, elevation, ratio);
  commonBeam.SetSpatialParams(azimuth, elevation, ratio);
}

void AudioFocus::SetWnrMode(vrprocessor::WindNoiseControlMode mode) {
  for (auto& b : beams) b->SetWnrMode(mode);
  commonBeam.SetWnrMode(mode);
}

void AudioFocus::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  for (auto& b : beams) b->SetNoiseSuppressionMode(mode);
}

int AudioFocus::SetMixingMode(vrprocessor::BeamMixingMode mode) {
  mixingMode = mode;
  return 0;
}

unsigned long AudioFocus::ActiveBeamCount() const {
  return static_cast<unsigned long>(
      std::count_if(beams.begin(), beams.end(), [](auto const& b) { return b->IsEnabled(); }));
}

void AudioFocus::Process() {
  for (unsigned long i = 0; i < beams.size(); ++i) {
    vrprocessor::FocusParams const p = ControlParams(i);
    BeamImpl& beam = *beams[i];
    beam.SetFocusParams(p);
    beam.Process();
    // Beams after i still carry the enable state of the previous frame.
    float const scale = p.gain / 5.0f;
    // Scaling applies only when beams are summed. A single beam gets its gain through the blend
    // share alone; scaling it here too would apply the gain twice. For example, gain 2.5 in a
    // two-beam mix multiplies this beam's spectrum by 0.5.
    if (ActiveBeamCount() >= 2 && scale != 1.0f) {
      SplitComplexArray& s = *beam.GetBeamBufferF();
      for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < s.bins; ++k) {
          s.data[c].real[k] *= scale;
          s.data[c].imag[k] *= scale;
        }
      }
    }
  }
  unsigned long const enabled = ActiveBeamCount();
  // Past this point at least one beam exists, which the accesses to beams[0] below depend on.
  if (enabled == 0) return;
  // The beams have already run by now, so an unsuitable output buffer skips only the mix and the
  // blend.
  if (!output || output->channels < 2 || output->bins < bins) return;

  // With one enabled beam mixedBeams keeps old data, which is harmless because it is not read in
  // that case.
  if (enabled >= 2) MixBeams();
  // One enabled beam: the primary beam's spectrum, whichever beam is the enabled one.
  SplitComplexArray const& mixed = enabled == 1 ? *beams[0]->GetBeamBufferF() : mixedBeams;

  // Read again each frame because the control's output mode can change between frames.
  if (switchableOutput) {
    vrprocessor::FocusParams const p0 = ControlParams(0);
    fullScale = p0.outputMode == vrprocessor::OutputMode::Stereo && zoomMonoSwitchGain == 5.0f
                    ? kReducedFullScale
                    : kFullScale;
  }
  // Gain 5 gives share 1 at full scale 5, replacing the signal entirely, but 4.75 / 5 = 0.95 at
  // the reduced scale. Gain 2.5 gives 0.5 with either scale, since the limit only cuts high gains.
  float const share = std::min(beams[0]->GetFocusParams().gain, fullScale) / 5.0f;
  for (int c = 0; c < 2; ++c) {
    float* outRe = output->data[c].real;
    float* outIm = output->data[c].imag;
    float const* mRe = mixed.data[c].real;
    float const* mIm = mixed.data[c].imag;
    for (int k = 0; k < bins; ++k) {
      outRe[k] = (1.0f - share) * outRe[k] + share * mRe[k];
      outIm[k] = (1.0f - share) * outIm[k] + share * mIm[k];
    }
  }
}

void AudioFocus::MixBeams() {
  // CheckBeamOverlap only ever sets flags, so last frame's must be cleared first.
  std::fill(overlapFlags.begin(), overlapFlags.end(), 0);
  CheckBeamOverlap();
  bool const anyOverlap = std::find(overlapFlags.begin(), overlapFlags.end(), 1) != overlapFlags.end();
  // The common beam runs only when some beams share it, and only after CheckBeamOverlap has aimed
  // commonParams.
  if (anyOverlap) {
    commonBeam.SetFocusParams(commonParams);
    commonBeam.Process();
  }
  for (int c = 0; c < 2; ++c) {
    float* mRe = mixedBeams.data[c].real;
    float* mIm = mixedBeams.data[c].imag;
    std::fill(mRe, mRe + bins, 0.0f);
    std::fill(mIm, mIm + bins, 0.0f);
    if (anyOverlap) {
      SplitComplexArray const& s = *commonBeam.GetBeamBufferF();
      for (int k = 0; k < commonBeamTopBin; ++k) {
        mRe[k] += s.data[c].real[k];
        mIm[k] += s.data[c].imag[k];
      }
    }
    for (size_t j = 0; j < beams.size(); ++j) {
      if (!beams[j]->IsEnabled()) continue;
      SplitComplexArray const& s = *beams[j]->GetBeamBufferF();
      // Flagged beams leave the bins below commonBeamTopBin to the common beam, so that their
      // shared region is not added twice. With a top bin of 200 and 1025 bins, the common beam
      // fills 0 to 199 and each flagged beam adds 200 to 1024, while an unflagged beam adds all of
      // its bins.
      int const first = overlapFlags[j] ? commonBeamTopBin : 0;
      for (int k = first; k < bins; ++k) {
        mRe[k] += s.data[c].real[k];
        mIm[k] += s.data[c].imag[k];
      }
    }
  }
  if (mixingMode == vrprocessor::BeamMixingMode::Average) {
    unsigned long const enabled = ActiveBeamCount();
    float const inv = 1.0f / static_cast<float>(enabled < 2 ? 1 : enabled);
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < bins; ++k) {
        mixedBeams.data[c].real[k] *= inv;
        mixedBeams.data[c].imag[k] *= inv;
      }
    }
  }
}

void AudioFocus::CheckBeamOverlap() {
  // The common beam inherits beam 0's gain and other settings; only azimuth and elevation are
  // replaced at the end.
  commonParams = beams[0]->GetFocusParams();
  std::fill(directionAdded.begin(), directionAdded.end(), 0);
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  auto addDirection = [&](size_t b) {
    // A beam that overlaps several others is counted once, so it does not pull the mean direction
    // towards itself.
    if (directionAdded[b]) return;
    directionAdded[b] = 1;
    vrprocessor::FocusParams const p = beams[b]->GetFocusParams();
    float x, y, z;
    // Directions are summed as Cartesian vectors because averaging angles fails at the wrap: 350
    // and 10 degrees would average to 180 instead of 0.
    transforms::spherical2Cartesian(x, y, z, p.azimuth * kDegToRad, p.elevation * kDegToRad);
    sx += x;
    sy += y;
    sz += z;
  };
  // Beam i is compared with the beams before it, so each pair is visited once and beam 0 takes
  // part only as j.
  for (size_t i = 1; i < beams.size(); ++i) {
    if (!beams[i]->IsEnabled()) continue;
    // The tuned beam with an affected range nearest to beam i.
    float const azI = beams[i]->GetFocusParams().azimuth;
    BeamDirection const* nearest = nullptr;
    float best = 180.0f;
    for (BeamDirection const& d : beamDirections) {
      if (!d.hasAffectedRange) continue;
      float const dist = getAbsAziDiffDeg(d.azimuth, azI);
      // The strict comparison keeps the earlier record on a tie and picks none that is 180 degrees
      // or more away.
      if (dist < best) {
        best = dist;
        nearest = &d;
      }
    }
    if (!nearest) continue;
    float const span = getAbsAziDiffDeg(nearest->affectedStart, nearest->affectedEnd);
    for (size_t j = 0; j < i; ++j) {
      float const azJ = beams[j]->GetFocusParams().azimuth;
      // Beam j lies within the affected range when neither end is farther from it than the ends
      // are from each other. For a range of 60 to 120 degrees the span is 60: azimuth 90 has reach
      // 30 and overlaps, while 150 has reach 90 and does not.
      float const reach = std::max(getAbsAziDiffDeg(azJ, nearest->affectedStart),
                                   getAbsAziDiffDeg(azJ, nearest->affectedEnd));
      if (reach > span) continue;
      overlapFlags[i] = 1;
      overlapFlags[j] = 1;
      addDirection(i);
      addDirection(j);
    }
  }
  float az = 0.0f, el = 0.0f;
  // Without any overlap the sum is a zero vector, but MixBeams then ignores commonParams.
  transforms::cartesian2Spherical(az, el, sx, sy, sz);
  commonParams.azimuth = az * kRadToDeg;
  commonParams.elevation = el * kRadToDeg;
}

void AudioFocus::AddTraces(FIO_TRACE* trace, int rate) {
  if (!trace) return;
  // Copied because the loop overwrites the trace's prefix; it is put back at the end so that later
  // registrations are not named after the last beam.
  std::string const prefix = trace->namePrefix;
  for (size_t i = 0; i < beams.size(); ++i) {
    trace->namePrefix = prefix + ".beam" + std::to_string(i);
    beams[i]->AddTraces(trace, rate);
  }
  trace->namePrefix = prefix;
}

FocusGain::FocusGain(BF_tunings const* tunings) {
  if (tunings) {
    focusLevelGain = tunings->focusLevelGain;
    focusEq = tunings->focusEq;
  }
  // Null tunings leave the level at 0 dB and this factor at 1. A level of 6 dB gives about 0.501.
  makeUpGain = std::pow(10.0f, -focusLevelGain / 20.0f);
}

void FocusGain::AppendGain(float* gains, int count, float focusGain, bool focusOn) const {
  if (count <= 0 || !gains) return;
  // The clamp keeps the index within focusEq's 32 entries; bands beyond that keep their gain.
  count = std::min(count, kFocusEqBands);
  float const L = focusLevelGain;
  if (focusOn && focusEq) {
    for (int b = 0; b < count; ++b) {
      // At focusGain 5 the level L cancels against makeUpGain and only the band's EQ remains: L =
      // 6 and E = 2 give +8 - 6 = +2 dB. At focusGain 2.5 the same band gets +4 - 6 = -2 dB.
      gains[b] *= std::pow(10.0f, (focusGain / 5.0f) * (L + focusEq[b]) / 20.0f);
    }
  }
  for (int b = 0; b < count; ++b) gains[b] *= makeUpGain;
}

}  // namespace algorithm
