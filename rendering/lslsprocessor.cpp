/*
 * Re-pans positioned input channels onto a loudspeaker layout with VBAP. DoInit clears old state
 * and lets Build create the panning record, the VBAP state and the gain and position records,
 * which the host's setters then change between frames. DoProcess checks its pointers first, then
 * runs AudioFeeder before PanSources, because PanSources reads the source gains and frame copies
 * that AudioFeeder fills. The panned sum is scaled and limited in the internal loudspeaker buffers
 * and reaches the host through outputTable. Each input's row of gains survives from frame to
 * frame, so a ramp begins where the last one ended.
 */
#include "lslsprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>

#include "agclimiter.h"
#include "allocation_note.h"
#include "channelgain.h"
#include "loudspeaker_layout.h"
#include "lsinputobservers.h"
#include "spatialmetadata.h"
#include "vbap.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;

namespace {

// Smoothed gains whose squares sum below this have no direction left to normalise (a fresh or
// muted input with c = 1); the VBAP gains are used unsmoothed instead.
constexpr float kSilentGainEnergy = 1e-20f;
// Distances below this count as this, so a positioned source is amplified at most four times.
constexpr float kMinDistance = 0.25f;

SupportedConfig MakeRules() {
  SupportedConfig r;
  // A list {0} compared with GREATER accepts whatever lies above 0: a frame size of 1 passes, 0
  // does not.
  r.frameSizes = {0};
  r.frameSizeCompare = GREATER<int>;
  r.sampleRates = {0};
  r.sampleRateCompare = GREATER<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {0.5f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off};
  r.controls = {{Control::InputChannel, true}, {Control::InputSpatial, true}, {Control::OutputChannel, true},
                {Control::Agc, true},          {Control::Vbap, true},         {Control::Listener, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Builds a table of separately allocated, zeroed rows. Null means failure with nothing left
// allocated: if row i fails, rows 0 .. i - 1 and the table are freed first. Zero rows still give a
// non-null table, so callers can treat null purely as an error.
float** AllocRows(int rows, int length) {
  float** table = new (vrprocessor::noted) float*[static_cast<size_t>(rows)]();
  if (!table) return nullptr;
  for (int i = 0; i < rows; ++i) {
    table[i] = new (vrprocessor::noted) float[static_cast<size_t>(length)]();
    if (!table[i]) {
      for (int k = 0; k < i; ++k) delete[] table[k];
      delete[] table;
      return nullptr;
    }
  }
  return table;
}

// `rows` must be the count the table was allocated with. A null table is accepted because a partly
// built record may hold one.
void FreeRows(float** table, int rows) {
  if (!table) return;
  for (int i = 0; i < rows; ++i) delete[] table[i];
  delete[] table;
}

}  // namespace

namespace lsls {

void initVbapData(VbapData** out, int sourceCount, int lsCount, int positionCount, int frameSize) {
  if (!out) return;
  *out = nullptr;
  if (sourceCount < 0 || lsCount < 0 || positionCount < 0 || frameSize < 1) return;
  // The parentheses zero the record, so its pointers start null and smoothing starts at 0.
  VbapData* d = new (vrprocessor::noted) VbapData();
  if (!d) return;
  // The counts are stored before the arrays are allocated because freeVbapData needs them to free
  // the row tables, even after a failure halfway.
  d->sourceCount = sourceCount;
  d->lsCount = lsCount;
  d->positionCount = positionCount;
  d->frameSize = frameSize;
  size_t const sources = static_cast<size_t>(sourceCount);
  size_t const ls = static_cast<size_t>(lsCount);
  size_t const positionsCount = static_cast<size_t>(positionCount);
  d->lsAzimuths = new (vrprocessor::noted) float[positionsCount]();
  d->lsElevations = new (vrprocessor::noted) float[positionsCount]();
  d->objectFlags = new (vrprocessor::noted) uint8_t[sources]();
  d->inputs = new (vrprocessor::noted) float const*[sources]();
  d->sourceBuffers = AllocRows(sourceCount, frameSize);
  d->outputs = AllocRows(lsCount, frameSize);
  d->gains = AllocRows(sourceCount, lsCount);
  d->targetGains = new (vrprocessor::noted) float[ls]();
  d->gainSteps = new (vrprocessor::noted) float[ls]();
  d->sourceGains = new (vrprocessor::noted) float[sources]();
  // One check covers all the allocations above. Those that succeeded are freed with the record,
  // and deleting the null ones does nothing.
  if (!d->lsAzimuths || !d->lsElevations || !d->objectFlags || !d->inputs || !d->sourceBuffers || !d->outputs ||
      !d->gains || !d->targetGains || !d->gainSteps || !d->sourceGains) {
    freeVbapData(d);
    return;
  }
  *out = d;
}

// Returns null so that a caller can free and clear its pointer in one statement, as Reset does
// with `panning`.
VbapData* freeVbapData(VbapData* d) {
  if (!d) return nullptr;
  delete[] d->lsAzimuths;
  delete[] d->lsElevations;
  delete[] d->objectFlags;
  // Frees only the pointer table; the channels it points to belong to the host.
  delete[] d->inputs;
  FreeRows(d->sourceBuffers, d->sourceCount);
  FreeRows(d->outputs, d->lsCount);
  FreeRows(d->gains, d->sourceCount);
  delete[] d->targetGains;
  delete[] d->gainSteps;
  delete[] d->sourceGains;
  delete d;
  return nullptr;
}

}  // namespace lsls

vrprocessor::IProcessor* LsLsProcessor::Create() { return new LsLsProcessor(); }

LsLsProcessor::LsLsProcessor() { SetSupportedConfig(kRules); }

LsLsProcessor::~LsLsProcessor() { Reset(); }

// The processor's own Reset goes first because it uses the base's control pointers to detach. The
// qualified call is needed since this class's Reset hides the base's.
void LsLsProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

// Detaches before freeing, so that no host gain or position call reaches a freed record.
// Afterwards the null pointers make DoProcess return 1 and ValidInput refuse each index until the
// next successful Init.
void LsLsProcessor::Reset() {
  if (inputControl) inputControl->Detach(this);
  if (inputSpatialControl) inputSpatialControl->Detach(this);
  vbap = VBAPfree(vbap);
  channelGains = freeChannelGainData(channelGains);
  positions = freeSpatialMetaData(positions);
  panning = lsls::freeVbapData(panning);
  loudspeakers = 0;
  // The table points into the buffers just freed, so it must not outlive them.
  outputTable.clear();
}

void LsLsProcessor::SetLoudspeakerPositions(float*& azimuths, float*& elevations,
                                            vrprocessor::LoudspeakerConfig layout) {
  for (int i = 0; i < layout.ChannelCount(); ++i) {
    double az = 0.0, el = 0.0;
    layout.GetLoudspeakerPosition(i, az, el);
    azimuths[i] = static_cast<float>(az);
    elevations[i] = static_cast<float>(el);
  }
}

unsigned int LsLsProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  vrprocessor::LoudspeakerConfig internal;
  // `internal` is the output layout without its LFE channel. With six outputs of which one is LFE,
  // `loudspeakers` becomes 5 while c.outputChannels stays 6.
  SetLFEIndexAndFormInternalLSConfig(internal, c);
  loudspeakers = internal.ChannelCount();
  if (loudspeakers <= 0) return 1;
  bool built = false;
  try {
    // Build reports failure by false or by an exception. Both end in the same Reset below, which
    // detaches the controls and frees whatever was already built.
    built = Build(c, internal);
  } catch (std::exception const&) {
    vrprocessor::NoteCurrentException();
    built = false;
  }
  if (!built) {
    Reset();
    return 1;
  }
  return 0;
}

// Returns at the first step that fails and leaves the partial state to DoInit's Reset. The order
// matters: the position arrays must be filled before VBAPcheckSetup and VBAPinit read them.
bool LsLsProcessor::Build(vrprocessor::ProcessorConfig const& c, vrprocessor::LoudspeakerConfig const& internal) {
  lsls::initVbapData(&panning, c.inputChannels, loudspeakers, loudspeakers, c.frameSize);
  if (!panning) return false;
  SetLoudspeakerPositions(panning->lsAzimuths, panning->lsElevations, internal);
  if (VBAPcheckSetup(panning->lsAzimuths, panning->lsElevations, loudspeakers) != 0) return false;
  VBAPinit(&vbap, panning->lsAzimuths, panning->lsElevations, loudspeakers, 1);
  if (!vbap) return false;
  initChannelGainData(&channelGains, c.inputChannels);
  if (!channelGainDataIsValid(channelGains)) return false;
  initSpatialMetaData(&positions, c.inputChannels);
  if (!positions) return false;
  // Every input starts straight ahead at distance 1; the record holds DEGREES here.
  for (int i = 0; i < c.inputChannels; ++i) {
    positions->azimuth[i] = 0.0f;
    positions->elevation[i] = 0.0f;
    positions->distance[i] = 1.0f;
  }
  if (!inputControl || !inputSpatialControl) return false;
  // Attached only once the records exist, since host calls arriving from here on write into them.
  inputControl->Attach(this);
  inputSpatialControl->Attach(this);
  // The limiter works on the panned loudspeakers only; the LFE channel stays silent.
  AgcLimiterData* limiter = nullptr;
  initAgcLimiter(&limiter, c.sampleRate, loudspeakers);
  if (!limiter) return false;
  // From here agcLimiter owns the limiter.
  agcLimiter.reset(limiter);
  // One frame of zeros for the LFE channel. With six outputs and five loudspeakers, outputTable
  // refers to five panned buffers and this one.
  lfeBuffer = BufferArray<float>(1, static_cast<size_t>(c.frameSize));
  outputTable = SetLsOutputBuffers(panning->outputs, c.outputChannels);
  return true;
}

void LsLsProcessor::SetInputBuffer(float const* const* inputs) {
  inputs = HostInput(inputs);
  if (!panning) return;
  // Only pointers are kept; the samples are read in AudioFeeder, so the host's channels must stay
  // valid until then. After a null table, DoProcess returns 1.
  for (int j = 0; j < panning->sourceCount; ++j) panning->inputs[j] = inputs ? inputs[j] : nullptr;
}

bool LsLsProcessor::ValidInput(int channel) const {
  return panning && positions && channel >= 0 && channel < panning->sourceCount && channel < positions->count;
}

void LsLsProcessor::GetChannelGain(int channel, double& gain) const {
  gain = getChannelGain(channelGains, channel);
}

void LsLsProcessor::SetChannelGain(int channel, double gain) {
  // A gain of 1e300 is finite as a double but overflows float, so it is refused and the old gain
  // stays.
  if (!lsinput::isUsableHostValue(gain)) return;
  setChannelGain(channelGains, channel, gain);
}

void LsLsProcessor::GetChannelMute(int channel, bool& mute) const {
  mute = getChannelMute(channelGains, channel) == 1;
}

void LsLsProcessor::SetChannelMute(int channel, bool mute) {
  setChannelMute(channelGains, channel, mute ? 1 : 0);
}

void LsLsProcessor::GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) {
  if (!ValidInput(channel)) return;
  azimuth = positions->azimuth[channel];
  elevation = positions->elevation[channel];
  distance = positions->distance[channel];
}

int LsLsProcessor::SetChannelPosition(int channel, double azimuth, double elevation, double distance) {
  float az = 0.0f, el = 0.0f, d = 0.0f;
  // usablePosition also normalises the direction: elevation 100 becomes 80 with the azimuth turned
  // by 180. The distance is not limited to a range here; AudioFeeder applies the lower bound.
  if (!ValidInput(channel) || !lsinput::usablePosition(azimuth, elevation, distance, az, el, d)) return 1;
  positions->azimuth[channel] = az;  // DEGREES: this renderer pans in degrees
  positions->elevation[channel] = el;
  positions->distance[channel] = d;
  return 0;
}

void LsLsProcessor::SetChannelMetadata(int channel, ChannelMetadata kind) {
  if (!panning || channel < 0 || channel >= panning->sourceCount) return;
  panning->objectFlags[channel] = kind == ChannelMetadata::Object ? 1 : 0;
}

// Has no null checks of its own: the records and the host's input pointers must be present, which
// DoProcess verifies before calling.
void LsLsProcessor::AudioFeeder() {
  float const* effective = getChannelGains(channelGains);
  int const frame = panning->frameSize;
  for (int j = 0; j < panning->sourceCount; ++j) {
    float gain = effective ? effective[j] : 1.0f;
    // With gain 1, distance 2 gives 0.5, while distance 0.1 counts as 0.25 and gives 4. The lower
    // bound also keeps a zero or negative distance from dividing by zero or flipping the sign.
    if (panning->objectFlags[j]) gain = gain / std::max(positions->distance[j], kMinDistance);
    // A finite user gain can still overflow here; an infinite gain would stay in the panning memory.
    if (!std::isfinite(gain)) gain = 0.0f;
    panning->sourceGains[j] = gain;
    std::copy_n(panning->inputs[j], frame, panning->sourceBuffers[j]);
  }
}

// The first pass only measures the mix, so a silent one can be refused before targetGains changes;
// the second writes it. With c = 0.5, previous gains (1, 0) and targets (0, 1), the mix is (0.5,
// 0.5) with energy 0.5, and scaling by 1.414 gives about (0.707, 0.707).
bool LsLsProcessor::SmoothInto(int j, float c) {
  int const ls = panning->lsCount;
  float const* previous = panning->gains[j];
  float* target = panning->targetGains;
  float energy = 0.0f;
  for (int k = 0; k < ls; ++k) {
    float const mixed = c * previous[k] + (1.0f - c) * target[k];
    energy += mixed * mixed;
  }
  // Written as a negated >= so that a NaN energy is refused too.
  if (!(energy >= kSilentGainEnergy)) return false;
  float const scale = 1.0f / std::sqrt(energy);
  for (int k = 0; k < ls; ++k) target[k] = (c * previous[k] + (1.0f - c) * target[k]) * scale;
  return true;
}

// Uses the factor PanSources stored for the latest frame. Before the first frame it is 0, so the
// call only normalises targetGains.
void LsLsProcessor::SmoothAndNormalizeGains(int j) {
  if (!panning || j < 0 || j >= panning->sourceCount) return;
  SmoothInto(j, panning->smoothing);
}

void LsLsProcessor::PanSources() {
  // Stays 0, meaning no smoothing, when there is no VBAP control.
  double factor = 0.0;
  if (vbapControl) vbapControl->GetSmoothingFactor(factor);
  panning->smoothing = static_cast<float>(factor);
  float const c = panning->smoothing;
  int const ls = panning->lsCount;
  int const frame = panning->frameSize;
  float const invFrame = 1.0f / static_cast<float>(frame);
  // The inputs are added into these buffers, so the last frame must be cleared first.
  for (int k = 0; k < ls; ++k) std::fill_n(panning->outputs[k], frame, 0.0f);

  for (int j = 0; j < panning->sourceCount; ++j) {
    // One scratch row serves all inputs in turn; its content holds for the current j only.
    float* target = panning->targetGains;
    VBAPgetAll(vbap, target, positions->azimuth[j], positions->elevation[j]);
    if (c > 0.0f) SmoothInto(j, c);
    float* gains = panning->gains[j];
    float const* source = panning->sourceBuffers[j];
    float const sourceGain = panning->sourceGains[j];
    for (int k = 0; k < ls; ++k) {
      float const start = gains[k];
      // The source gain is applied after smoothing, so normalisation does not cancel it, and gain,
      // mute and position changes share one ramp.
      float const end = target[k] * sourceGain;
      // From 0 to 1 over four samples the step is 0.25, and the samples carry 0.25, 0.5, 0.75 and
      // 1.
      float const step = (end - start) * invFrame;
      panning->gainSteps[k] = step;
      float* out = panning->outputs[k];
      // The ramp is evaluated in closed form, start + (n + 1) * step, so it does not drift, and the
      // last sample lands exactly on the end gain the next frame starts from.
      for (int n = 0; n < frame - 1; ++n) out[n] += source[n] * (start + static_cast<float>(n + 1) * step);
      // With a frame of one sample the loop above does not run and this line does all the work.
      out[frame - 1] += source[frame - 1] * end;
      gains[k] = end;
    }
  }
}

// All checks come before the first write, so a refused frame leaves the host's output and the
// stored gains as they were.
unsigned int LsLsProcessor::DoProcess() {
  if (!panning || !vbap || !positions || !channelGainDataIsValid(channelGains) || !outputConverter ||
      !agcLimiter || !outputBuffers || outputTable.empty()) {
    return 1;
  }
  for (int j = 0; j < panning->sourceCount; ++j)
    if (!panning->inputs[j]) return 1;
  // Planar output has one pointer per channel, interleaved output a single one.
  int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int i = 0; i < written; ++i)
    if (!outputBuffers[i]) return 1;

  // Without an output control the gain stays 0 and the frame is silent.
  float g = 0.0f;
  if (outputControl) g = FrameOutputGain(innerGain * outputControl->GetGain(), outputControl->GetMute());

  AudioFeeder();
  PanSources();

  AGC_MODE mode = AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  // A zero gain (output mute) is exact silence from the first sample, not a limiter ramp down.
  ProcessAgcLimiterOutput(agcLimiter.get(), panning->outputs, panning->frameSize, mode != AGC_MODE::Off, g);
  // Converts from outputTable rather than panning->outputs, because only the table includes the
  // LFE channel.
  outputConverter->Process(outputTable.data(), outputBuffers, panning->frameSize);
  return 0;
}
