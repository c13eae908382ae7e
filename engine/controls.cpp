/*
 * Carries out host calls on the control objects and passes processor results back to the host.
 * Stored controls check a value where a range applies and keep it for later reads. Observed
 * controls fetch the attached observer, check the channel where there is one, call the observer
 * and only then update their own copy. That order matters wherever the observer can refuse,
 * because control and processor would otherwise disagree. Status-returning calls give 0 for
 * success and nonzero for refusal.
 */
#include "controls.h"

#include <algorithm>
#include <cstddef>

using vrprocessor::ChannelMetadata;

namespace {

// Inclusive range check that refuses NaN.
bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The float arguments widen to double exactly, so the limits themselves are accepted. With limits
// 0 and 5, a value of 5 is stored, while 5.5 or NaN returns 1 and leaves the field as it was.
int SetChecked(float& field, float v, float lo, float hi) {
  if (!InRange(v, lo, hi)) return 1;
  field = v;
  return 0;
}

// The mode-setter pattern: refused (1) without observer; otherwise the observer's answer, and the
// value is stored when the observer accepts (0).
template <class Observer, class Value>
int AskAndStore(Observer* o, int (Observer::*set)(Value), Value v, Value& stored) {
  if (!o) return 1;
  int r = (o->*set)(v);
  // Any nonzero answer counts as a refusal and reaches the caller unchanged: an answer of 2
  // returns 2 and the old value stays.
  if (r == 0) stored = v;
  return r;
}

}  // namespace

// A negative count is clamped to 0 before the cast; otherwise -1 would become a huge unsigned size
// and the vector constructor would throw. With no channels, Has refuses every index.
ChannelGains::ChannelGains(int channels)
    : gains(static_cast<std::size_t>(std::max(channels, 0)), 1.0f),
      mutes(static_cast<std::size_t>(std::max(channels, 0)), 0) {}

// ---- InputControl

float InputControl::GetChannelGain(int channel) const {
  IInputControlObserver* o = observer.get();
  if (!o || !state.Has(channel)) return 0.0f;
  // The last known gain seeds the call, so an observer that leaves the argument alone yields the
  // stored value.
  double g = state.gains[channel];
  o->GetChannelGain(channel, g);
  // Writing from a const getter works because state is mutable. The observer's double is rounded
  // to float here, and the rounded value is what the caller gets.
  state.gains[channel] = static_cast<float>(g);
  return state.gains[channel];
}

// The observer cannot refuse a gain, and the value is not range-checked, so it is passed on and
// stored as given.
void InputControl::SetChannelGain(int channel, float gain) {
  IInputControlObserver* o = observer.get();
  if (!o || !state.Has(channel)) return;
  o->SetChannelGain(channel, static_cast<double>(gain));
  state.gains[channel] = gain;
}

bool InputControl::GetChannelMute(int channel) const {
  IInputControlObserver* o = observer.get();
  if (!o || !state.Has(channel)) return false;
  bool m = state.mutes[channel] != 0;
  o->GetChannelMute(channel, m);
  // The answer is cached as 0 or 1 and seeds the next query.
  state.mutes[channel] = m ? 1 : 0;
  return m;
}

void InputControl::SetChannelMute(int channel, bool mute) {
  IInputControlObserver* o = observer.get();
  if (!o || !state.Has(channel)) return;
  o->SetChannelMute(channel, mute);
  state.mutes[channel] = mute ? 1 : 0;
}

// ---- OutputControl

float OutputControl::GetChannelGain(int channel) const {
  // This is the channel's own gain; the overall gain is not multiplied in.
  return state.Has(channel) ? state.gains[channel] : 0.0f;
}

void OutputControl::SetChannelGain(int channel, float gain) {
  if (state.Has(channel)) state.gains[channel] = gain;
}

bool OutputControl::GetChannelMute(int channel) const {
  // Has must come first, since the vector index is unchecked.
  return state.Has(channel) && state.mutes[channel] != 0;
}

void OutputControl::SetChannelMute(int channel, bool mute) {
  if (state.Has(channel)) state.mutes[channel] = mute ? 1 : 0;
}

// ---- InputSpatialControl

InputSpatialControl::InputSpatialControl(int channels)
    : positions(static_cast<std::size_t>(std::max(channels, 0))),
      kinds(static_cast<std::size_t>(std::max(channels, 0)), ChannelMetadata::Loudspeaker) {}

int InputSpatialControl::GetChannelPosition(int channel, double& azimuth, double& elevation,
                                            double& distance) const {
  ISpatialControlObserver* o = observer.get();
  // On failure the three output arguments are left untouched.
  if (!o || !Has(channel)) return 1;
  Position p = positions[channel];
  o->GetChannelPosition(channel, p.azimuth, p.elevation, p.distance);
  // The channel kind overrides the observer's answer: 30, 10, 2 becomes 30, 10, 0 for a
  // loudspeaker and 0, 0, 0 for an LFE channel. The corrected position is what gets stored and
  // returned.
  if (kinds[channel] == ChannelMetadata::Lfe) {
    p = Position();
  } else if (kinds[channel] == ChannelMetadata::Loudspeaker) {
    p.distance = 0.0;
  }
  positions[channel] = p;
  azimuth = p.azimuth;
  elevation = p.elevation;
  distance = p.distance;
  return 0;
}

int InputSpatialControl::SetChannelPosition(int channel, double azimuth, double elevation, double distance) {
  ISpatialControlObserver* o = observer.get();
  if (!o || !Has(channel) || kinds[channel] == ChannelMetadata::Lfe) return 1;
  // The distance is cleared before the observer is called, so both sides hold the same position:
  // 30, 0, 2 arrives as 30, 0, 0.
  if (kinds[channel] == ChannelMetadata::Loudspeaker) distance = 0.0;
  // A refusing observer keeps its old position, so the control keeps its own too.
  int const answer = o->SetChannelPosition(channel, azimuth, elevation, distance);
  if (answer != 0) return answer;
  positions[channel] = Position{azimuth, elevation, distance};
  return 0;
}

// The answer comes from the control's own list, yet an observer is still required; on failure kind
// is not written.
int InputSpatialControl::GetChannelMetadata(int channel, ChannelMetadata& kind) const {
  if (!observer.get() || !Has(channel)) return 1;
  kind = kinds[channel];
  return 0;
}

int InputSpatialControl::SetChannelMetadata(int channel, ChannelMetadata kind) {
  ISpatialControlObserver* o = observer.get();
  if (!o || !Has(channel)) return 1;
  // Only the kind changes here. The stored position stays until the next position call, so a
  // channel switched to LFE is zeroed by the next GetChannelPosition.
  o->SetChannelMetadata(channel, kind);
  kinds[channel] = kind;
  return 0;
}

// ---- VbapControl

int VbapControl::SetSmoothingFactor(double factor) {
  // Both ends are allowed: 0 and 1 are stored, 1.01 is refused.
  if (!InRange(factor, 0.0, 1.0)) return 1;
  smoothing = factor;
  return 0;
}

int VbapControl::GetSmoothingFactor(double& factor) const {
  factor = smoothing;
  return 0;
}

// ---- BeamControl and FocusControl

int BeamControl::SetFocusAzi(float v) { return SetChecked(params.azimuth, v, -180.0f, 180.0f); }
// Angles out of range are refused, not wrapped: 90 is stored, 91 returns 1 and keeps the old
// elevation.
int BeamControl::SetFocusEle(float v) { return SetChecked(params.elevation, v, -90.0f, 90.0f); }
int BeamControl::SetFocusSectorWidth(float v) { return SetChecked(params.sectorWidth, v, 0.0f, 360.0f); }
int BeamControl::SetFocusSectorHeight(float v) { return SetChecked(params.sectorHeight, v, 0.0f, 180.0f); }
int BeamControl::SetFocusGain(float v) { return SetChecked(params.gain, v, 0.0f, 5.0f); }

int BeamControl::SetFocusMode(vrprocessor::FocusMode mode) {
  // Only the values 0 and 1 pass; 2 returns 1 and keeps the current mode.
  if (static_cast<uint8_t>(mode) > 1u) return 1;
  params.mode = mode;
  return 0;
}

int BeamControl::SetFocusEnable(vrprocessor::FocusEnable enable) {
  if (static_cast<uint32_t>(enable) > 1u) return 1;
  params.enable = enable;
  return 0;
}

int BeamControl::SetFocusOutputMode(vrprocessor::OutputMode mode) {
  params.outputMode = mode;
  return 0;
}

// Replaces all fields together, including mode, enable and output mode, so to change a single
// value start from GetFocusParams.
int BeamControl::SetFocusParams(vrprocessor::FocusParams p) {
  params = p;
  return 0;
}

// The vector is never resized after this, which keeps pointers from GetBeam valid as long as the
// control lives.
FocusControl::FocusControl(int beams) : beamControls(static_cast<std::size_t>(std::max(beams, 0))) {}

// The control keeps ownership of the beam. A negative argument converts to a huge index and gives
// null, as does an index equal to the beam count.
vrprocessor::IBeamControl* FocusControl::GetBeam(unsigned long index) {
  return index < beamControls.size() ? &beamControls[index] : nullptr;
}

int FocusControl::SetMixingMode(vrprocessor::BeamMixingMode mode) {
  mixingMode = mode;
  return 0;
}

// ---- AgcControl

int AgcControl::SetMode(vrprocessor::AGC_MODE m) {
  // Storing on acceptance matters here because GetMode answers from the stored mode.
  return AskAndStore(observer.get(), &IAgcControlObserver::SetAgcMode, m, mode);
}

int AgcControl::SetNoiseSuppression(vrprocessor::NoiseSuppressionMode m) {
  return AskAndStore(observer.get(), &IAgcControlObserver::SetNoiseSuppressionMode, m, noiseSuppression);
}

void AgcControl::GetNoiseSuppression(vrprocessor::NoiseSuppressionMode& m) {
  // Presetting Off gives the caller a defined value when no observer is attached.
  m = vrprocessor::NoiseSuppressionMode::Off;
  if (IAgcControlObserver* o = observer.get()) o->GetNoiseSuppressionMode(m);
}

// ---- HpFilterControl

int HpFilterControl::SetCutoff(vrprocessor::HpFilterCutoff v) {
  return AskAndStore(observer.get(), &IHpFilterControlObserver::SetCutoff, v, cutoff);
}

void HpFilterControl::GetCutoff(vrprocessor::HpFilterCutoff& v) const {
  v = vrprocessor::HpFilterCutoff::Off;
  if (IHpFilterControlObserver* o = observer.get()) o->GetCutoff(v);
}

// ---- WindNoiseControl

int WindNoiseControl::SetIndicationMode(vrprocessor::WindIndicationMode m) {
  IWindNoiseControlObserver* o = observer.get();
  // Nothing is stored, so the observer's answer is simply handed back.
  return o ? o->SetIndicationMode(m) : 1;
}

void WindNoiseControl::GetIndicationMode(vrprocessor::WindIndicationMode& m) const {
  m = vrprocessor::WindIndicationMode::Off;
  if (IWindNoiseControlObserver* o = observer.get()) o->GetIndicationMode(m);
}

int WindNoiseControl::SetProcessingMode(vrprocessor::WindNoiseControlMode m) {
  return AskAndStore(observer.get(), &IWindNoiseControlObserver::SetProcessingMode, m, processingMode);
}

void WindNoiseControl::GetProcessingMode(vrprocessor::WindNoiseControlMode& m) const {
  m = vrprocessor::WindNoiseControlMode::Off;
  if (IWindNoiseControlObserver* o = observer.get()) o->GetProcessingMode(m);
}

void WindNoiseControl::SetWindIndication(vrprocessor::WindParams params) {
  // This goes to the indicator slot, which is separate from the observer slot that receives mode
  // changes. Update runs inside the caller's call, and without an indicator the values are
  // dropped.
  if (vrprocessor::IWindNoiseIndicatorObserver* o = indicator.get()) o->Update(params);
}

// ---- CustomControl

int CustomControl::SetMode(vrprocessor::CustomControlMode m) {
  return AskAndStore(observer.get(), &ICustomControlObserver::SetCustomMode, m, mode);
}

vrprocessor::CustomControlMode CustomControl::GetMode() const {
  ICustomControlObserver* o = observer.get();
  // The stored mode is not consulted, so once the observer detaches this gives Mode0 even after
  // another mode was accepted.
  return o ? o->GetCustomMode() : vrprocessor::CustomControlMode::Mode0;
}

// ---- SourceLocalizationControl

int SourceLocalizationControl::SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode m) {
  ISourceLocalizationControlObserver* o = observer.get();
  return o ? o->SetIndicationMode(m) : 1;
}

vrprocessor::SourceLocalizationIndicationMode SourceLocalizationControl::GetIndicationMode() const {
  ISourceLocalizationControlObserver* o = observer.get();
  return o ? o->GetIndicationMode() : vrprocessor::SourceLocalizationIndicationMode::Off;
}

int SourceLocalizationControl::SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode m) {
  ISourceLocalizationControlObserver* o = observer.get();
  // Unlike the wind noise processing mode, this one is not copied into the control; the getter
  // asks the observer each time.
  return o ? o->SetProcessingMode(m) : 1;
}

vrprocessor::SourceLocalizationProcessingMode SourceLocalizationControl::GetProcessingMode() const {
  ISourceLocalizationControlObserver* o = observer.get();
  return o ? o->GetProcessingMode() : vrprocessor::SourceLocalizationProcessingMode::Off;
}

void SourceLocalizationControl::SetSourceLocalization(vrprocessor::SourceLocalizationParams const& params) {
  // The results are forwarded by reference and not kept, so an indicator attached later does not
  // receive earlier ones.
  if (vrprocessor::ISourceLocalizationIndicationObserver* o = indicator.get()) o->Update(params);
}
