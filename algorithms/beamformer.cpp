// Beams and beamformers of the audio focus.
#include "beamformer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "../engine/bandtables.h"
#include "../engine/fio_trace.h"
#include "allocation_note.h"
#include "beamforming.h"
#include "focuscheck.h"

namespace algorithm {

namespace {

// Turns microphone spectra into a two-channel beam and chains the stages that work on it.
// SetFocusParams brings a Beamformer's BeamformingData record in step with the wanted focus;
// Process then runs the method-specific DoBeamform on that record, copies the high bins and
// doubles a mono beam. BeamImpl owns the beam spectrum, on which the beamformer, device
// equalisation, noise microphone and band gains work in that order. Input and beam spectra have to
// be set before Process. Parts of a beam may be null, and the calls to them are then skipped.
void clearSpectra(SplitComplexArray& s) {
  for (DSPSplitComplex const& c : s.data) {
    std::fill(c.real, c.real + s.bins, 0.0f);
    std::fill(c.imag, c.imag + s.bins, 0.0f);
  }
}

// Input channels a tuning's beamformer reads: every microphone of its lists and, for the adaptive
// method, every HF microphone.
int channelsNamed(BF_tunings const& t) {
  // The microphone count covers channels 0 to count - 1, and the loops go higher where a list
  // does: a count of 4 with a mapping entry 5 gives 6. The static method's hf_channel is a list
  // position, not a channel, so it is left out.
  int largest = t.focus_beam_mic_count - 1;
  for (int m : t.left_channel_mapping) largest = std::max(largest, m);
  for (int m : t.right_channel_mapping) largest = std::max(largest, m);
  if (t.beamformingMethod == 0) {
    for (Beam const& b : t.beams) largest = std::max(largest, b.hf_channel);
  }
  return largest + 1;
}

}  // namespace

Beamformer::Beamformer(BF_tunings const* tunings, CaptureDeviceOrientation orientation, int bins) {
  if (tunings) {
    std::string reason;
    if (!checkBeamformerTunings(*tunings, 0, bins, &reason)) {
      throw std::invalid_argument("beamformer: " + reason);
    }
  }
  initBeamformingParams(&data, tunings, orientation, bins);
  if (!data) throw std::bad_alloc();
  requiredChannels = channelsNamed(data->tunings);
  // focus starts at FocusParams' defaults: everything 0, mode 1, enabled.
  if (data->tunings.beamformingMethod == 0 && data->tunings.focus_beam_mic_count != 0) {
    // SetFocusParams steers only when something differs from the record, so the first direction
    // has to be set here.
    setBeamformingDirectionMVDR(data);
  }
}

Beamformer::~Beamformer() { freeBeamformingParams(data); }

std::unique_ptr<Beamformer> Beamformer::MakeBeamformer(BF_tunings const* tunings,
                                                       CaptureDeviceOrientation orientation, int bins) {
  if (!tunings) return nullptr;
  try {
    if (tunings->beamformingMethod == 1) return StaticBeamformer::Create(tunings, orientation, bins);
    // Only the adaptive method 0 gets the adaptive state; other values have no beamformer.
    if (tunings->beamformingMethod == 0) return AdaptiveBeamformer::Create(tunings, orientation, bins);
  } catch (...) {
    vrprocessor::NoteCurrentException();
  }
  return nullptr;
}

std::unique_ptr<Beamformer> StaticBeamformer::Create(BF_tunings const* tunings,
                                                     CaptureDeviceOrientation orientation, int bins) {
  return std::make_unique<StaticBeamformer>(tunings, orientation, bins);
}

std::unique_ptr<Beamformer> AdaptiveBeamformer::Create(BF_tunings const* tunings,
                                                       CaptureDeviceOrientation orientation, int bins) {
  return std::make_unique<AdaptiveBeamformer>(tunings, orientation, bins);
}

void StaticBeamformer::DoBeamform(std::vector<float*> const& re, std::vector<float*> const& im,
                                  DSPSplitComplex const* in, BeamformingData* d) {
  staticBeamforming(re, im, in, d, GetWnrMode() == vrprocessor::WindNoiseControlMode::On);
}

void AdaptiveBeamformer::DoBeamform(std::vector<float*> const& re, std::vector<float*> const& im,
                                    DSPSplitComplex const* in, BeamformingData* d) {
  beamforming(re, im, in, d, GetWnrMode() == vrprocessor::WindNoiseControlMode::On);
}

void Beamformer::SetBeamBufferF(SplitComplexArray& beam) {
  beamBuffer = &beam;
  // The channel addresses are cached, so the beam's storage must stay in place until the next
  // call. A missing second channel leaves a null entry, which the channel check in Process keeps
  // from being used.
  beamRe.assign(2, nullptr);
  beamIm.assign(2, nullptr);
  for (int c = 0; c < 2 && c < beam.channels; ++c) {
    beamRe[c] = beam.data[c].real;
    beamIm[c] = beam.data[c].imag;
  }
}

void Beamformer::SetFocusParams(vrprocessor::FocusParams p) {
  focus = p;
  BF_tunings const& t = data->tunings;
  bool changed = false;
  if (p.sectorWidth != data->sectorWidth || p.sectorHeight != data->sectorHeight) {
    data->sectorWidth = p.sectorWidth;
    data->sectorHeight = p.sectorHeight;
    changed = true;
  }
  int const mode = static_cast<int>(p.outputMode);
  if (mode != data->outputMode) {
    if (t.supported_output_mode != 0) {
      // The tuned mode is fixed: with the record at mode 1, a request for 0 reads back as 1 and
      // doesn't count as a change.
      focus.outputMode = static_cast<vrprocessor::OutputMode>(data->outputMode);
    } else {
      data->outputModeSwitched = true;
      data->outputMode = mode;
      if (mode == 1) {
        initStereoInputCh(data);
      } else if (mode == 0) {
        initMonoInputCh(data);
      }
      changed = true;
    }
  }
  if (p.azimuth != data->azimuth || p.elevation != data->elevation) {
    data->azimuth = p.azimuth;
    data->elevation = p.elevation;
    changed = true;
  }
  // Runs after sector, output mode and direction are all in the record, so a call that changes
  // several of them steers once, from the complete new state. The static method needs no step here
  // because it looks up its beam in each frame.
  if (t.beamformingMethod == 0 && t.focus_beam_mic_count != 0 && changed) {
    setBeamformingDirectionMVDR(data);
  }
}

void Beamformer::Process() {
  if (!beamBuffer || beamBuffer->channels < 2 || beamBuffer->bins < data->bins) return;
  // An unusable input gives silence instead of leaving the last frame's beam in the buffer. The
  // equalised input may be absent, but once set it has to cover as many channels and bins as the
  // tuning needs.
  if (!input || input->channels < requiredChannels || input->bins < data->bins ||
      (inputEqualized && (inputEqualized->channels < requiredChannels ||
                          inputEqualized->bins < data->bins))) {
    clearSpectra(*beamBuffer);
    return;
  }
  DoBeamform(beamRe, beamIm, input->data.data(), data);
  // Must follow DoBeamform: the static method picks each channel's HF microphone there, and the
  // adaptive one first zeroes every bin.
  ApplyHFChannel();
  if (data->activeChannelCount == 1) {
    std::memcpy(beamRe[1], beamRe[0], sizeof(float) * static_cast<size_t>(data->bins));
    std::memcpy(beamIm[1], beamIm[0], sizeof(float) * static_cast<size_t>(data->bins));
  }
}

void Beamformer::ApplyHFChannel() {
  if (!inputEqualized || !beamBuffer) return;
  int const K = data->tunings.focus_beam_fft_bin_count_applied;
  for (int i = 0; i < data->activeChannelCount; ++i) {
    int const hf = data->hfChannel[i];
    // An HF number without a matching input channel leaves bins K and up as DoBeamform left them.
    if (hf < 0 || hf >= inputEqualized->channels) continue;
    DSPSplitComplex const& src = inputEqualized->data[hf];
    std::copy(src.real + K, src.real + data->bins, beamRe[i] + K);
    std::copy(src.imag + K, src.imag + data->bins, beamIm[i] + K);
  }
}

void Beamformer::AddTraces(FIO_TRACE* trace, int rate) {
  if (trace) trace->add(".bf", 'M', BeamformerTraceGroup, {this}, rate);
}

int BeamformerTraceGroup(FIO_GROUP* group) {
  auto* bf = static_cast<Beamformer*>(group->states[group->stateIndex]);
  BeamformingData* d = bf->GetBeamformingData();
  unsigned long const K = static_cast<unsigned long>(d->tunings.focus_beam_fft_bin_count_applied);
  int r = 0;
  for (auto& flags : d->windFlags) {
    r |= group->open('b', ".windApplied.wav", flags.data(), K, group->rate, FIO_MODE_WRITE);
  }
  return r;
}

BeamImpl::BeamImpl() = default;

BeamImpl::BeamImpl(devconfig::DeviceConfig const& deviceConfig, AnalysisDataMobile const* analysisData,
                   CaptureDeviceOrientation orientation, float scale, int binCount, int inputChannels,
                   algorithmUtils::BandLimits const& limits)
    : bins(binCount) {
  BF_tunings const* bf = deviceConfig.GetBfTunings();
  beamformer = Beamformer::MakeBeamformer(bf, orientation, bins);
  beamSpectrum = std::make_unique<SplitComplexArray>(2, bins);
  deviceEqBinCount = bf ? bf->focus_beam_fft_bin_count_applied : 0;
  if (beamformer) beamformer->SetBeamBufferF(*beamSpectrum);

  try {
    noiseMicrophone = NoiseMicrophone::MakeNoiseMicrophone(deviceConfig.GetNoiseMicParameters(), 2,
                                                           scale, bins, limits);
  } catch (std::invalid_argument const&) {
    // The beam runs without a noise microphone.
  }
  if (noiseMicrophone) {
    // Input and output are the same spectrum, so the noise microphone changes the beam in place.
    // It stays off until SetEnableNoiseMicrophone turns it on.
    noiseMicrophone->SetInputBuffer(*beamSpectrum);
    noiseMicrophone->SetOutputBuffer(*beamSpectrum);
    noiseMicrophone->SetEnable(false);
  }

  AP_Tunings const* ap = deviceConfig.GetApTunings();
  std::vector<int> const bandLimits = getFreqBandLimitsBins(ap ? ap->subband_q_index : -1);
  eq = std::make_unique<Eq>(2, kFreqBands, bandLimits);
  // The highest band limit must be a valid bin index: with 257 bins, 256 is usable and 257 is not.
  bandEqUsable = !bandLimits.empty() && *std::max_element(bandLimits.begin(), bandLimits.end()) < bins;
  spatialFilter = SpatialFilter::MakeSpatialFilter(deviceConfig.GetSfTunings(), inputChannels, bandLimits);

  // The equalisation covers bins 0 to deviceEqBinCount - 1, so that count has to fit both the gain
  // array and the beam.
  deviceEq = ap && !ap->deviceEqMicsBins.empty() && analysisData && analysisData->combinedEq &&
             deviceEqBinCount > 0 && deviceEqBinCount <= analysisData->bins && deviceEqBinCount <= bins;
  // Both channels share one borrowed gain array. Its address is taken once, so analysisData must
  // keep the array in place while the beam is in use.
  deviceEqGains.assign(2, analysisData ? analysisData->combinedEq : nullptr);
}

BeamImpl::~BeamImpl() = default;

void BeamImpl::SetFocusParams(vrprocessor::FocusParams p) {
  focus = p;
  if (beamformer) beamformer->SetFocusParams(p);
  if (spatialFilter) spatialFilter->SetFocusParams(p);
  SetEnable(p.enable == vrprocessor::FocusEnable::On);
}

vrprocessor::FocusParams BeamImpl::GetFocusParams() const {
  return beamformer ? beamformer->GetFocusParams() : focus;
}

void BeamImpl::SetWnrMode(vrprocessor::WindNoiseControlMode mode) {
  if (beamformer) beamformer->SetWnrMode(mode);
}

vrprocessor::WindNoiseControlMode BeamImpl::GetWnrMode() const {
  // Without a beamformer the mode isn't stored: after setting On this still reads Off.
  return beamformer ? beamformer->GetWnrMode() : vrprocessor::WindNoiseControlMode::Off;
}

void BeamImpl::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) {
  if (noiseMicrophone) noiseMicrophone->SetNoiseSuppressionMode(mode);
}

void BeamImpl::SetEnableNoiseMicrophone(bool enable) {
  if (noiseMicrophone) noiseMicrophone->SetEnable(enable);
}

void BeamImpl::SetSpatialParams(float const* azimuth, float const* elevation, float const* ratio) {
  if (spatialFilter) spatialFilter->SetParams(azimuth, elevation, ratio);
}

void BeamImpl::SetInputBuffer(SplitComplexArray& in) {
  input = &in;
  if (beamformer) beamformer->SetInputBufferF(in);
}

void BeamImpl::SetInputBufferEqualized(SplitComplexArray& in) {
  if (beamformer) beamformer->SetInputBufferEqualizedF(in);
  if (spatialFilter) spatialFilter->SetInputBufferF(in);
}

void BeamImpl::ClearBeam() {
  if (beamSpectrum) clearSpectra(*beamSpectrum);
}

void BeamImpl::Process() {
  // The gain is only a switch here: 0.5 runs the same stages as 1.0. While the beam is off the
  // beamformer isn't called, so its running averages stand still.
  if (IsEnabled() && beamformer && beamformer->GetFocusGain() != 0.0f) {
    ProcessBeamformer();
    if (noiseMicrophone) noiseMicrophone->Process();
    ProcessSpatialFilter();
  } else {
    ClearBeam();
  }
}

void BeamImpl::ProcessBeamformer() {
  if (!beamformer) return;
  beamformer->Process();
  // Covers just the K beamformed bins, which come from the raw microphones. The HF bins above them
  // were copied from an already equalised spectrum and would otherwise be equalised twice.
  if (deviceEq) applyEQ(*beamSpectrum, *beamSpectrum, deviceEqGains, deviceEqBinCount);
}

void BeamImpl::ProcessSpatialFilter() {
  if (!spatialFilter) return;
  // Runs before its gains are read, and also when the bands don't fit the beam and no gains are
  // applied.
  spatialFilter->Process();
  if (!bandEqUsable) return;
  eq->SetChannelEq(0, spatialFilter->EqGains());
  eq->SetChannelEq(1, spatialFilter->EqGains());
  eq->Process(beamSpectrum->data.data());
}

void BeamImpl::AddTraces(FIO_TRACE* trace, int rate) {
  if (spatialFilter) spatialFilter->AddTraces(trace, rate);
  if (noiseMicrophone) noiseMicrophone->AddTraces(trace, rate);
  if (beamformer) beamformer->AddTraces(trace, rate);
}

}  // namespace algorithm
