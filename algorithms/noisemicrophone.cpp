// Noise-microphone suppression on STFT spectra.
#include "noisemicrophone.h"

#include <stdexcept>

#include "../engine/fio_trace.h"

namespace algorithm {

namespace {

// The construction checks: the equaliser and the band estimator then stay within `bins` bins. A
// repeated limit gives an empty band, which keeps its seeds and scales no bins.
NoiseMicParameters const* checkedArguments(NoiseMicParameters const* parameters, int channels, int bins,
                                           algorithmUtils::BandLimits const& limits) {
  if (!parameters) throw std::invalid_argument("NoiseMicrophone: no parameters");
  if (channels < 0) throw std::invalid_argument("NoiseMicrophone: negative channel count");
  // The upper bound keeps fftSize = 2 * bins - 2 within int: 2^30 bins give 2^31 - 2.
  if (bins < 2 || bins > (1 << 30))
    throw std::invalid_argument("NoiseMicrophone: bin count outside 2 to 2^30");
  std::vector<int> const high = limits.HighLimitsBins();
  if (static_cast<int>(high.size()) != NoiseMicrophone::kBands) {
    throw std::invalid_argument("NoiseMicrophone: band limits must give 32 bands");
  }
  // Starting from 0 also rejects a negative first limit. With 1025 bins the highest limit accepted
  // is 1024.
  int previous = 0;
  for (int limit : high) {
    if (limit < previous || limit >= bins) {
      throw std::invalid_argument("NoiseMicrophone: band limits decrease or leave the spectrum");
    }
    previous = limit;
  }
  return parameters;
}

}  // namespace

void NoiseMicrophone::NoiseMicrophoneData::NoiseMicrophoneGain(float energy, int band) {
  UpdateNoiseMicBand(*this, band, energy);
}

// parameters is the first member declared, so checkedArguments runs before the equaliser, the band
// estimator and the channel list are built from the same arguments. Moving that member down would
// let them see unchecked values.
NoiseMicrophone::NoiseMicrophone(NoiseMicParameters const* noiseParameters, int channels, float scale,
                                 int bins, algorithmUtils::BandLimits const& limits)
    : parameters(checkedArguments(noiseParameters, channels, bins, limits)),
      fftSize(2 * bins - 2),
      channelCount(channels),
      bandCount(kBands),
      binCount(bins),
      eq(channels, kBands, limits.HighLimitsBins()),
      bandEst(channels, 0, scale, BandEstParameters{limits.LowLimitsBins(), 0.5f, {}, {}}),
      channelData(channels) {
  // The channel vectors are sized once here; later mode changes only re-seed them through
  // SetNoiseMicrophoneData, which also reads eq.bandLimits and so needs eq built first.
  for (NoiseMicrophoneData& c : channelData) SizeNoiseMicChannel(c, kBands);
  SetNoiseMicrophoneData();
}

NoiseMicrophone::~NoiseMicrophone() = default;

std::unique_ptr<NoiseMicrophone> NoiseMicrophone::MakeNoiseMicrophone(
    NoiseMicParameters const* parameters, int channels, float scale, int bins,
    algorithmUtils::BandLimits const& limits) {
  return std::make_unique<NoiseMicrophone>(parameters, channels, scale, bins, limits);
}

void NoiseMicrophone::SetNoiseMicrophoneData() {
  // The band estimator's energies already carry scale^2.
  for (NoiseMicrophoneData& c : channelData) {
    SeedNoiseMicChannel(c, *parameters, fftSize, 1.0f, bandCount, eq.bandLimits.data());
  }
}

void NoiseMicrophone::SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode newMode) {
  // Call this on a change of mode, not once per frame: a call before each Process would discard
  // the noise estimates every time, so they could never build on more than one frame. The mode
  // starts as Off, so a new object does nothing until this is called with On.
  eq.SetChannelEq(1.0f);
  bandEst.SetStateVariables();
  SetNoiseMicrophoneData();
  mode = newMode;
}

void NoiseMicrophone::Process() {
  if (!IsEnabled() || mode != vrprocessor::NoiseSuppressionMode::On) return;
  // Larger buffers are accepted, but gains are computed for the first channelCount channels only.
  if (!input || !output || input->channels < channelCount || output->channels < channelCount ||
      input->bins < binCount || output->bins < binCount) {
    return;
  }
  // Energies of all channels are measured before any gain is applied. When input and output share
  // spectra, the noise tracking therefore sees the power before suppression.
  bandEst.EstEne(input->data.data());
  for (int ch = 0; ch < channelCount; ++ch) {
    NoiseMicrophoneData& c = channelData[ch];
    std::vector<float> const& e = bandEst.energy[ch];
    for (int b = 0; b < bandCount; ++b) c.NoiseMicrophoneGain(e[b], b);
    eq.SetChannelEq(ch, c.gain);
  }
  // Runs once, after every channel's gains are set. It is given only the output buffer and the
  // input is not copied, so the output must already hold the spectra to be scaled.
  eq.Process(output->data.data());
}

void NoiseMicrophone::AddTraces(FIO_TRACE* trace, int rate) {
  if (!trace) return;
  // The groups receive raw pointers to this object and its bandEst, and the callback casts its
  // state back to NoiseMicrophone. The object must stay alive and in place while the groups are in
  // use.
  trace->add(".noisemicrophone", 'M', NoiseMicrophoneTraceGroup, {this}, rate);
  trace->add(".noisemicrophone.bandest", 'M', BandEstTraceGroup, {&bandEst}, rate);
}

int NoiseMicrophoneTraceGroup(FIO_GROUP* group) {
  auto* n = static_cast<NoiseMicrophone*>(group->states[group->stateIndex]);
  unsigned long const values = static_cast<unsigned long>(n->bandCount);
  // One frame contributes one value per band, so 100 frames per second give 3200 values per
  // second.
  int const rate = n->bandCount * group->rate;
  int r = 0;
  for (NoiseMicrophone::NoiseMicrophoneData const& c : n->channelData) {
    // Results are combined without an early return, so a non-zero result for one signal does not
    // keep the remaining ones from being opened.
    r |= group->open('b', ".pwNoise.wav", c.noise.data(), values, rate, FIO_MODE_WRITE);
    r |= group->open('b', ".gain.wav", c.gain.data(), values, rate, FIO_MODE_WRITE);
  }
  return r;
}

}  // namespace algorithm
