/*
 * Feeds a chain a synthetic capture and turns what comes back into numbers a test can compare.
 * RunScene carries the main path: it builds the processor, reads its latencies after Init, renders
 * the capture, then pushes it through one pair of reused buffers frame by frame, collecting
 * everything in an Outcome. RunStageAlone drives a single stage the same way but keeps only its
 * metadata. The remaining functions are stateless measures over the collected samples or metadata;
 * their block transforms assume 48 kHz.
 */
#include "chain_scene.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "buffers.h"
#include "micarray.h"
#include "shencoding.h"
#include "support/alloc_count.h"

namespace chaintest {

namespace mc = vrprocessor::metadatacontrol;

namespace {

constexpr double kPi = 3.14159265358979323846;

// FirstOrder has no microphones to place: RenderCapture returns before it gets here for that case,
// so the default only serves Yr1.
micarray::Array ArrayOf(Capture c) {
  switch (c) {
    case Capture::Wexol: return micarray::Wexol360p1(0.5);
    case Capture::Phone4: return micarray::Phone4(0.0);
    case Capture::Yr1ExtStereo: {
      micarray::Array a = micarray::Yr1(0.5);
      // The external pair is appended after the camera's own microphones, left (+y) before right,
      // and that order becomes the order of the capture's last two channels.
      for (double side : {1.0, -1.0}) {
        micarray::Microphone m;
        m.position = micarray::Vec3{0.0, 0.1 * side, 0.0};
        m.axis = micarray::Vec3{0.0, side, 0.0};
        m.alpha = 0.5;
        a.mics.push_back(m);
      }
      return a;
    }
    default: return micarray::Yr1(0.5);
  }
}

}  // namespace

// The channel count follows from the capture kind, not from `inputs`. RunScene indexes the result
// by `inputs`, so a scene must not ask for more inputs than its capture has channels.
std::vector<std::vector<float>> RenderCapture(Scene const& s) {
  int const samples = s.frames * s.frame;
  if (s.capture == Capture::FirstOrder) {
    // W, Y, Z, X of a white plane wave: each channel is its SN3D coefficient times the signal.
    micarray::Simulator mono(micarray::MakeArray({micarray::Vec3{}}), s.seed);
    // The wave keeps its default direction, because the scene's direction enters only through the
    // coefficients below.
    micarray::PlaneWave w;
    w.level = 0.1;
    mono.AddPlaneWave(w);
    std::vector<float> const x = mono.RenderPcm(samples)[0];
    // Order 1 has (1 + 1)^2 = 4 coefficients; the encoder takes radians, the scene holds degrees.
    float coeffs[4];
    getShEncodingCoeffs(coeffs, 1, static_cast<float>(s.azimuthDeg * kPi / 180.0),
                        static_cast<float>(s.elevationDeg * kPi / 180.0));
    std::vector<std::vector<float>> pcm(4, std::vector<float>(x.size()));
    for (int ch = 0; ch < 4; ++ch)
      for (size_t n = 0; n < x.size(); ++n) pcm[ch][n] = coeffs[ch] * x[n];
    return pcm;
  }
  micarray::Simulator sim = micarray::PlaneWaveSimulator(ArrayOf(s.capture), s.azimuthDeg, s.elevationDeg, s.seed, 0.1);
  return sim.RenderPcm(samples);
}

// When the type is no composite, `initStatus` keeps its initial 99; when Init fails, it holds that
// status. In both cases `out` stays empty, so callers check `initStatus` before they index a
// channel.
Outcome RunScene(Scene const& s) {
  Outcome o;
  auto p = Make(s.type);
  auto* composite = dynamic_cast<CompositeProcessor*>(p.get());
  if (!composite) return o;
  o.initStatus = p->Init(Config(s.frame, s.inputs, s.outputs, s.device));
  if (o.initStatus != 0) return o;
  o.latency = p->GetLatency();
  int const l1 = Access::Stage(*composite, 0)->GetLatency();
  int const l2 = Access::Stage(*composite, 1)->GetLatency();
  CompositeConfig const record = Access::Record(*composite, p->GetConfig());
  if (record.syncAudioAndMetadata) {
    // A synchronised chain counts its second stage's latency in whole frames, rounded up: with
    // 512-sample frames, 700 samples become (700 + 511) / 512 = 2 frames, so 1024 samples are
    // added to the first stage's latency.
    o.syncFrames = (l2 + s.frame - 1) / s.frame;
    o.latencyFromStages = l1 + o.syncFrames * s.frame;
  } else {
    o.latencyFromStages = l1 + l2;
  }
  auto* analysis = ControlOf<vrprocessor::IAnalysisMetadataControl>(p.get());
  if (analysis && analysis->GetStaticMetadata()) {
    o.hasStatic = true;
    o.binaural = analysis->GetStaticMetadata()->GetBinauralMode();
  }

  o.input = RenderCapture(s);
  BufferArray<float> in(s.inputs, s.frame), out(s.outputs, s.frame);
  p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
  p->SetOutputBuffer(out.pointers.data());
  o.out.assign(static_cast<size_t>(s.outputs), std::vector<float>(static_cast<size_t>(s.frames) * s.frame));
  // Sized up front with copies of the current metadata, so each frame later overwrites its own
  // entry. An empty vector afterwards means that the chain publishes none.
  if (analysis && analysis->GetDynamicMetadata()) {
    o.published.assign(static_cast<size_t>(s.frames), *analysis->GetDynamicMetadata());
  }
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
  bool const counting = true;
#else
  bool const counting = false;
  // Without the allocation hooks the count is -1, which makes ExpectSound skip its allocation
  // check.
  o.allocations = -1;
#endif
  for (int f = 0; f < s.frames; ++f) {
    for (int ch = 0; ch < s.inputs; ++ch) {
      std::copy_n(o.input[ch].data() + static_cast<size_t>(f) * s.frame, s.frame, in.pointers[ch]);
    }
    // Runs outside the counted region, so allocations made by a control change are not charged to
    // Process. A change made at frame f is in place when the samples from f * frame on are
    // processed.
    if (s.beforeFrame) s.beforeFrame(*p, f);
    unsigned int status = 0;
    if (counting) {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
      // The counter spans Process alone; the copies of audio and metadata further down may
      // allocate without being counted.
      testsupport::AllocationCounter counter;
      status = p->Process();
      int const got = counter.Stop();
      o.allocations += got;
#endif
    } else {
      status = p->Process();
    }
    // Only the first failure is kept, and the run goes on, so `out` has its full length even after
    // an error.
    if (status != 0 && o.processStatus == 0) o.processStatus = status;
    for (int ch = 0; ch < s.outputs; ++ch) {
      float const* x = out.pointers[ch];
      std::copy_n(x, s.frame, o.out[ch].data() + static_cast<size_t>(f) * s.frame);
      for (int n = 0; n < s.frame; ++n) o.finite = o.finite && std::isfinite(x[n]);
    }
    if (!o.published.empty() && analysis->GetDynamicMetadata()) o.published[f] = *analysis->GetDynamicMetadata();
  }
  return o;
}

// An empty result stands for any failure: no processor, a failed Init, no analysis control, or a
// nonzero Process, which also discards the frames gathered so far. `capture` needs at least
// `inputChannels` channels as long as the first; a last partial frame is dropped.
std::vector<mc::DynamicMetadata> RunStageAlone(int type, vrprocessor::ProcessorConfig const& config,
                                               std::vector<std::vector<float>> const& capture) {
  std::vector<mc::DynamicMetadata> result;
  auto p = Make(type);
  if (!p || p->Init(config) != 0) return result;
  if (auto* agc = ControlOf<vrprocessor::IAgcControl>(p.get())) agc->SetMode(vrprocessor::AGC_MODE::Limiter);
  auto* analysis = ControlOf<vrprocessor::IAnalysisMetadataControl>(p.get());
  if (!analysis) return result;
  int const frame = config.frameSize;
  BufferArray<float> in(config.inputChannels, frame), out(config.outputChannels, frame);
  // One value more than the frame size, as many as the bins from 0 to Nyquist of a real transform
  // of 2 * frame points: 513 for a frame of 512.
  SplitComplexArray spectra(config.outputChannels, frame + 1);
  p->SetInputBuffer(const_cast<float const* const*>(in.pointers.data()));
  if (config.outputType == vrprocessor::DataType::SplitComplex) {
    p->SetOutputBuffer(spectra);
  } else {
    p->SetOutputBuffer(out.pointers.data());
  }
  size_t const frames = capture[0].size() / static_cast<size_t>(frame);
  for (size_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < config.inputChannels; ++ch) {
      std::copy_n(capture[ch].data() + f * frame, frame, in.pointers[ch]);
    }
    if (p->Process() != 0) return {};
    result.push_back(*analysis->GetDynamicMetadata());
  }
  return result;
}

double AngleBetween(double az1, double el1, double az2, double el2) {
  double const d = kPi / 180.0;
  double const c = std::sin(el1 * d) * std::sin(el2 * d) + std::cos(el1 * d) * std::cos(el2 * d) * std::cos((az1 - az2) * d);
  // Rounding can push the cosine just past 1 for equal directions, where acos would return NaN,
  // hence the clamp. Going through the cosine also handles the wrap: azimuths 170 and -170 come
  // out 20 degrees apart.
  return std::acos(std::max(-1.0, std::min(1.0, c))) / d;
}

// Sums unit vectors scaled by the ratio instead of averaging angles, so 170 and -170 degrees
// average to 180 and not to 0. The metadata angles are in radians and `highBand` is inclusive. On
// false the two outputs are left untouched.
bool MeanDirection(std::vector<mc::DynamicMetadata> const& frames, int from, int to, int lowBand, int highBand,
                   double& azimuthDeg, double& elevationDeg) {
  double x = 0, y = 0, z = 0;
  for (int f = from; f < to && f < static_cast<int>(frames.size()); ++f) {
    mc::DirectionMetadata const* d = frames[f].GetDirectionMetadata(frames[f].Directions() - 1);
    if (!d) continue;
    for (int b = lowBand; b <= highBand && b < static_cast<int>(d->ratio.size()); ++b) {
      double const r = d->ratio[b];
      x += r * std::cos(d->azimuth[b]) * std::cos(d->elevation[b]);
      y += r * std::sin(d->azimuth[b]) * std::cos(d->elevation[b]);
      z += r * std::sin(d->elevation[b]);
    }
  }
  if (x == 0 && y == 0 && z == 0) return false;
  azimuthDeg = std::atan2(y, x) * 180.0 / kPi;
  elevationDeg = std::atan2(z, std::hypot(x, y)) * 180.0 / kPi;
  return true;
}

// For a plane wave each channel is a coefficient times one signal, so conj(W) times X, Y or Z has
// a real part proportional to that axis of the source direction. `end` must not exceed the channel
// length, which is not checked here; if no 1024-sample block fits, both angles come out 0.
void IntensityDirection(std::vector<std::vector<float>> const& sh, double lowHz, double highHz, size_t skip,
                        size_t end, double& azimuthDeg, double& elevationDeg) {
  constexpr int kFft = 1024;
  double const binHz = 48000.0 / kFft;
  double ix = 0, iy = 0, iz = 0;
  std::vector<std::complex<double>> w(kFft), y(kFft), z(kFft), x(kFft);
  std::vector<std::complex<double>>* bufs[4] = {&w, &y, &z, &x};
  for (size_t start = skip; start + kFft <= end; start += kFft / 2) {
    for (int ch = 0; ch < 4; ++ch) {
      for (int n = 0; n < kFft; ++n) {
        double const hann = 0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft);
        (*bufs[ch])[n] = hann * sh[ch][start + n];
      }
      micarray::Fft(*bufs[ch], -1);
    }
    // Bins are 46.875 Hz apart, so 500 to 8000 Hz takes bins 11 (515.6 Hz) to 170 (7968.75 Hz).
    for (int k = static_cast<int>(std::ceil(lowHz / binHz)); k * binHz <= highHz; ++k) {
      ix += std::real(std::conj(w[k]) * x[k]);
      iy += std::real(std::conj(w[k]) * y[k]);
      iz += std::real(std::conj(w[k]) * z[k]);
    }
  }
  azimuthDeg = std::atan2(iy, ix) * 180.0 / kPi;
  elevationDeg = std::atan2(iz, std::hypot(ix, iy)) * 180.0 / kPi;
}

double Energy(std::vector<float> const& x, size_t from, size_t to) {
  double e = 0.0;
  for (size_t n = from; n < to && n < x.size(); ++n) e += static_cast<double>(x[n]) * x[n];
  return e;
}

// The sum is not normalised for window, overlap or length, so it only has meaning against another
// one over an equally long range, as in LeftOverRight_dB. A range shorter than 1024 samples gives
// 0. Both band edges count: 1500 to 6000 Hz is bins 32 to 128.
double BandEnergy(std::vector<float> const& x, size_t from, size_t to, double lowHz, double highHz) {
  constexpr int kFft = 1024;
  double const binHz = 48000.0 / kFft;
  double e = 0.0;
  std::vector<std::complex<double>> buf(kFft);
  for (size_t start = from; start + kFft <= to && start + kFft <= x.size(); start += kFft / 2) {
    for (int n = 0; n < kFft; ++n) buf[n] = (0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft)) * x[start + n];
    micarray::Fft(buf, -1);
    for (int k = static_cast<int>(std::ceil(lowHz / binHz)); k * binHz <= highHz; ++k) e += std::norm(buf[k]);
  }
  return e;
}

void Figure(std::string const& name, double value) { std::printf("[   figure ] %s: %.2f\n", name.c_str(), value); }

std::vector<double> DefaultLayoutAzimuths(int count) {
  vrprocessor::LoudspeakerConfig const layout(count);
  std::vector<double> az(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    double el = 0.0;
    layout.GetLoudspeakerPosition(i, az[i], el);
  }
  return az;
}

// The floor keeps a ratio of 0 finite, at -300 dB.
double Db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

// Compares with exact zero, without a tolerance. An empty range counts as silent, which is why
// ExpectMutedTail first asserts that its range starts inside the output.
bool Silent(std::vector<std::vector<float>> const& out, size_t from, size_t to) {
  for (auto const& ch : out)
    for (size_t n = from; n < to && n < ch.size(); ++n)
      if (ch[n] != 0.0f) return false;
  return true;
}

}  // namespace chaintest
