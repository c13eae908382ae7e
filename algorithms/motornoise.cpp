// Motor-noise suppression: the facade, the spectral mask, the time-domain Kalman filters.
#include "motornoise.h"

#include <algorithm>
#include <stdexcept>

#include "../rendering/spatialmetadata.h"

namespace algorithm {

namespace {

constexpr int kMetadataBands = 32;
// Mask values: notch depth (-15 dB) and the tilt's two levels (-3 dB and -10 dB).
constexpr float kNotchGain = 0.1778f;
constexpr float kLowGain = 0.7079f;
constexpr float kHighGain = 0.3162f;
constexpr float kNotchSpacingHz = 940.0f;
constexpr int kNotchHalfWidth = 2;
constexpr float kTiltStartHz = 1500.0f;
constexpr float kTiltEndHz = 3000.0f;

// The ratio of bands 0 .. 31 (as many as the record holds) becomes 0.
void ZeroRatios(SpatialMetaData* meta) {
  if (meta == nullptr || meta->energyRatio == nullptr) return;
  // A count of 24 clears 24 entries and a count of 40 clears 32. A negative count becomes 0, so
  // nothing is written.
  std::fill_n(meta->energyRatio, std::min(kMetadataBands, std::max(meta->count, 0)), 0.0f);
}

// A missing device record counts as switched off. Element 0 enables the spectral part and element
// 1 the time-domain part.
bool CustomFlag(devconfig::DeviceConfig const& config, int element) {
  KubCaptureDevicePtr const device = config.GetKubCaptureDeviceConfig();
  return device != nullptr && device->customprocessing[element];
}

}  // namespace

// ---- Kalman

Kalman::Kalman(std::vector<float> const& a, std::vector<float> const& h, std::vector<float> const& k)
    : order(static_cast<int>(a.size())), a(a), h(h), k(k) {
  // h and k may be longer than a; the length of a sets the order, and the extra entries are not
  // read. An empty a is refused because Process accesses element 0 of the state and the
  // prediction.
  if (a.empty() || h.size() < a.size() || k.size() < a.size()) {
    throw std::invalid_argument("Kalman: a must not be empty and h, k at least as long");
  }
  state.assign(order, 0.0f);
  prediction.assign(order, 0.0f);
}

Kalman::Kalman(KalmanParams const& params) : Kalman(params.a, params.h, params.k) {}

// One predict-and-correct step. The new first element is predicted as a weighted sum of the state,
// and the older elements move down one place. The difference between x and the predicted output
// then corrects each element by its gain in k. The state carries over from call to call, so one
// object must see a single channel's samples in order.
float Kalman::Process(float x) {
  float p0 = 0.0f;
  for (int m = 0; m < order; ++m) p0 += a[m] * state[m];
  prediction[0] = p0;
  for (int m = 1; m < order; ++m) prediction[m] = state[m - 1];
  float y = 0.0f;
  for (int m = 0; m < order; ++m) y += h[m] * prediction[m];
  // The state may be overwritten only now, because both prediction steps read its old values.
  for (int m = 0; m < order; ++m) state[m] = prediction[m] + k[m] * (x - y);
  return state[0];
}

// The prediction needs no clearing, since Process rewrites all of it before reading it.
void Kalman::Reset() { std::fill(state.begin(), state.end(), 0.0f); }

KalmanParams MotorNoiseKalmanParams() {
  KalmanParams p;
  // The weights add up to 1, so a constant signal is predicted as itself and passes at full level
  // once settled. From a zero state, an input of 1 gives 0.1324. The next prediction is 0.1324,
  // the error 0.8676 and the output about 0.2473.
  p.a = {1.15f, -0.08f, -0.18f, 0.25f, -0.14f};
  p.h = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  p.k.assign(5, 0.1324f);
  return p;
}

// ---- MotorNoise

MotorNoise::MotorNoise(devconfig::DeviceConfig const& config) : config(&config) {}

// The caller owns the parts and may keep them longer than the facade. Clearing their parent stops
// their destructors from calling Forget on a destroyed object.
MotorNoise::~MotorNoise() {
  if (motorNoiseF != nullptr) motorNoiseF->SetParent(nullptr);
  if (motorNoiseT != nullptr) motorNoiseT->SetParent(nullptr);
}

std::unique_ptr<MotorNoiseF> MotorNoise::CreateMotorNoiseF() {
  auto part = std::make_unique<MotorNoiseF>(*config);
  part->SetEnable(CustomFlag(*config, 0));
  // A part handed out earlier stays alive with its owner but is detached: later SetMode and
  // ModifyMetaData calls reach the new part.
  if (motorNoiseF != nullptr) motorNoiseF->SetParent(nullptr);
  part->SetParent(this);
  motorNoiseF = part.get();
  return part;
}

std::unique_ptr<MotorNoiseT> MotorNoise::CreateMotorNoiseT() {
  AP_Tunings const* ap = config->GetApTunings();
  // Without AP tunings the part gets no channels, and its Process returns at once.
  auto part = std::make_unique<MotorNoiseT>(ap != nullptr ? ap->num_analysis_inputs : 0);
  part->SetEnable(CustomFlag(*config, 1));
  if (motorNoiseT != nullptr) motorNoiseT->SetParent(nullptr);
  part->SetParent(this);
  motorNoiseT = part.get();
  return part;
}

// The facade stores no mode of its own; the value goes to the parts attached at the time of the
// call.
void MotorNoise::SetMode(vrprocessor::CustomControlMode mode) {
  if (motorNoiseF != nullptr) motorNoiseF->SetMode(mode);
  if (motorNoiseT != nullptr) motorNoiseT->SetMode(mode);
}

vrprocessor::CustomControlMode MotorNoise::GetMode() const {
  return motorNoiseF != nullptr ? motorNoiseF->GetMode() : vrprocessor::CustomControlMode::Mode0;
}

void MotorNoise::ModifyMetaData(SpatialMetaData* meta) const {
  if (motorNoiseF != nullptr) motorNoiseF->ModifyMetaData(meta);
  if (motorNoiseT != nullptr) motorNoiseT->ModifyMetaData(meta);
}

// Called from the part's destructor, so that the facade does not keep a pointer to a destroyed
// part. The comparison leaves the pointer alone if it names another part.
void MotorNoise::Forget(MotorNoiseF const* part) {
  if (part == motorNoiseF) motorNoiseF = nullptr;
}

void MotorNoise::Forget(MotorNoiseT const* part) {
  if (part == motorNoiseT) motorNoiseT = nullptr;
}

// ---- MotorNoiseF

MotorNoiseF::MotorNoiseF(devconfig::DeviceConfig const&) {
  int const bins = configuration.bins;
  float const nyquist = configuration.sampleRate / 2.0f;
  mask.assign(bins, 1.0f);
  // Notches sit at multiples of the spacing below half the sample rate. With a nyquist of 24000
  // and 1025 bins, 940 Hz gives 40.6, which truncates to bin 40, so bins 38 .. 42 are set.
  for (float d = kNotchSpacingHz; d < nyquist; d += kNotchSpacingHz) {
    int const centre = static_cast<int>(d / nyquist * (bins - 1) + 0.5f);
    // The limits keep bin 0 out of the notches and the upper edge inside the mask. Gains are
    // assigned, so overlapping notches do not get deeper.
    for (int i = std::max(centre - kNotchHalfWidth, 1); i <= std::min(centre + kNotchHalfWidth, bins - 1); ++i) {
      mask[i] = kNotchGain;
    }
  }
  // The tilt multiplies the mask and must follow the notches, which would overwrite it. A notch
  // above 3000 Hz ends at 0.1778 x 0.3162, about 0.056.
  for (int i = 0; i < bins; ++i) {
    float const f = nyquist * static_cast<float>(i) / static_cast<float>(bins - 1);
    if (f < kTiltStartHz) {
      mask[i] *= kLowGain;
    } else if (f < kTiltEndHz) {
      // Linear in gain between the two levels: at 2250 Hz w is 0.5 and the factor about 0.512. It
      // meets both neighbouring levels without a step.
      float const w = (f - kTiltStartHz) / (kTiltEndHz - kTiltStartHz);
      mask[i] *= w * kHighGain + (1.0f - w) * kLowGain;
    } else {
      mask[i] *= kHighGain;
    }
  }
}

MotorNoiseF::~MotorNoiseF() {
  if (parent != nullptr) parent->Forget(this);
}

void MotorNoiseF::Process() {
  // When the part is off or in mode 0 the output is left untouched; the input is not copied to it.
  if (!IsEnabled() || configuration.mode == 0 || input == nullptr || output == nullptr) return;
  int const ref = configuration.referenceChannel;
  // The reference channel feeds every output channel written, so a frame without it is skipped
  // whole.
  if (input->channels <= ref || static_cast<int>(input->data.size()) <= ref) return;
  int const bins = std::min({input->bins, output->bins, static_cast<int>(mask.size())});
  int const channels = std::min(output->channels, static_cast<int>(output->data.size()));
  float const* re = input->data[ref].real;
  float const* im = input->data[ref].imag;
  // The reference channel is written last, so that in-place processing reads it unchanged.
  auto maskInto = [&](int ch) {
    float* outRe = output->data[ch].real;
    float* outIm = output->data[ch].imag;
    for (int b = 0; b < bins; ++b) {
      outRe[b] = re[b] * mask[b];
      outIm[b] = im[b] * mask[b];
    }
  };
  for (int ch = 0; ch < channels; ++ch) {
    if (ch != ref) maskInto(ch);
  }
  if (ref < channels) maskInto(ref);
}

void MotorNoiseF::AddTraces(FIO_TRACE*, int) {}

void MotorNoiseF::ModifyMetaData(SpatialMetaData* meta) const {
  // Uses the enable flag and mode test of Process, so the ratios stay untouched while the mask is
  // switched off.
  if (IsEnabled() && configuration.mode != 0) ZeroRatios(meta);
}

// ---- MotorNoiseT

MotorNoiseT::MotorNoiseT(int channels) {
  // A negative count becomes 0 here, before reserve would turn it into a huge unsigned size.
  configuration.channels = std::max(channels, 0);
  KalmanParams const params = MotorNoiseKalmanParams();
  configuration.filters.reserve(configuration.channels);
  for (int i = 0; i < configuration.channels; ++i) configuration.filters.emplace_back(params);
}

MotorNoiseT::~MotorNoiseT() {
  if (parent != nullptr) parent->Forget(this);
}

void MotorNoiseT::Process() {
  if (!IsEnabled() || configuration.mode == 0 || configuration.channels <= 0 || input == nullptr ||
      output == nullptr) {
    return;
  }
  // The smallest of the three counts bounds the loop, so no filter or buffer is indexed past its
  // end; extra output channels keep their content.
  std::size_t const channels = std::min({static_cast<std::size_t>(configuration.channels), input->data.size(),
                                         output->data.size()});
  for (std::size_t i = 0; i < channels; ++i) {
    float const* in = input->data[i].data();
    float* out = output->data[i].data();
    std::size_t const frames = std::min(input->data[i].size(), output->data[i].size());
    Kalman& filter = configuration.filters[i];
    // The filter runs on across frame borders. Each sample is read before its place is written, so
    // input and output may be the same buffer.
    for (std::size_t j = 0; j < frames; ++j) out[j] = filter.Process(in[j]);
  }
}

void MotorNoiseT::SetMode(vrprocessor::CustomControlMode mode) {
  // A change of mode drops the history, so filtering does not resume from samples heard before a
  // pause. Setting the current mode again leaves the running filters undisturbed.
  if (static_cast<int>(mode) != configuration.mode) ResetFilters();
  configuration.mode = static_cast<int>(mode);
}

void MotorNoiseT::ResetFilters() {
  for (Kalman& f : configuration.filters) f.Reset();
}

void MotorNoiseT::AddTraces(FIO_TRACE*, int) {}

void MotorNoiseT::ModifyMetaData(SpatialMetaData* meta) const {
  if (IsEnabled() && configuration.mode != 0) ZeroRatios(meta);
}

}  // namespace algorithm
