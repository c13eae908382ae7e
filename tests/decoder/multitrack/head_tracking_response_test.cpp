// How soon the binaural image of a head-tracked track follows the listener's yaw, as a host drives
// the decoder: one yaw set through getControl(-1) before each decode of a 1024-sample frame, the
// head turning as a real one would between the decodes. The image's direction is read from the
// output's interaural level difference at 4-8 kHz, block by block (512 samples), against the same
// track rendered at rest at known yaws. The figures are those the decoder header and the README
// state for spatial tracks (phone and camera-type metadata) and ambisonic tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multitrack_harness.h"

namespace mttest {
namespace {

constexpr int kFrame = 1024;  // samples per decode
constexpr int kBlock = 512;   // samples per direction reading
constexpr double kFrameS = kFrame / static_cast<double>(kRate);
constexpr double kBlockMs = kBlock * 1000.0 / kRate;

// A head-tracked track with one source straight ahead.
class Source {
 public:
  virtual ~Source() = default;
  virtual VekAudioMultiTrackDecoderConfig config() const = 0;
  virtual vekaudiodecoder::AudioDecoder* host() { return nullptr; }
  // Frame f of the track's input (the sound repeats after its last frame).
  virtual VekAudioDecoderDynamicData input(int f) const = 0;
  virtual void rewind() {}
};

// A raw spatial track of ratio 1 from the front over the +-90 degree microphone pair, with engine
// frames of 512 (camera-type devices) or 1024 samples (phones).
class SpatialSource : public Source {
 public:
  SpatialSource(int engineFrame, int frames) : frames(frames) {
    shape = spatialtrack::DefaultShape(1);
    shape.frameLength = engineFrame;
    shape.subframes = kFrame / engineFrame;
    if (engineFrame == kFrame) shape.row = 14;  // a row of 1025 bins
    const spatialtrack::Scene front = spatialtrack::UniformScene(shape, 0.0f);
    std::string error;
    EXPECT_TRUE(spatialtrack::MakeSpatialTrack(shape, {front}, frames * shape.subframes, meta, &error)) << error;
    pcm = spatialtrack::Transport(shape, front, frames * kFrame, 3);
  }
  VekAudioMultiTrackDecoderConfig config() const override {
    VekAudioMultiTrackDecoderConfig c{};
    c.type = vekaudiodecoder::kTrackTypeSpatial;
    c.format = vekaudiocodec::kSampleFormatFloat;
    c.csd.frame.data = csd.data();
    c.csd.frame.size = static_cast<uint32_t>(csd.size());
    c.csd.metaCount = 1;
    c.csd.meta[0] = meta.configItem();
    c.guidance = vekaudiodecoder::kRenderingHeadTracking;
    return c;
  }
  VekAudioDecoderDynamicData input(int f) const override {
    f %= frames;
    VekAudioDecoderDynamicData d{};
    d.frame.data = reinterpret_cast<const uint8_t*>(pcm.data() + static_cast<size_t>(f) * kFrame * shape.mics);
    d.frame.size = static_cast<uint32_t>(kFrame * shape.mics * sizeof(float));
    d.metaCount = 1;
    d.meta[0] = meta.frameItem(static_cast<size_t>(f * shape.subframes));
    return d;
  }

 private:
  int frames;
  spatialtrack::TrackShape shape;
  spatialtrack::SpatialTrack meta;
  std::vector<float> pcm;
  std::vector<uint8_t> csd = spatialtrack::RawPcmDescription(kRate, 2);
};

// A coded first-order ambisonic track: a plane wave from the front (W = X = s, Y = Z = 0), handed
// out by the host decoder in the coded track's channel order (position k holds ACN channel
// {2, 0, 1, 3}[k]).
class AmbisonicSource : public Source {
 public:
  explicit AmbisonicSource(int frames) : decoder(4, kFrame, 5, frames) {
    const std::vector<float> s = spatialtrack::WhiteNoise(1, frames * kFrame, 11, 0.3f);
    constexpr int kCodedOrder[4] = {2, 0, 1, 3};
    for (size_t i = 0; i < s.size(); ++i) {
      const int16_t v = static_cast<int16_t>(std::lround(s[i] * 32767.0f));
      const int16_t acn[4] = {v, 0, 0, v};
      for (int k = 0; k < 4; ++k) decoder.table[i * 4 + static_cast<size_t>(k)] = acn[kCodedOrder[k]];
    }
  }
  VekAudioMultiTrackDecoderConfig config() const override {
    return CodedConfig(vekaudiodecoder::kTrackTypeAmbisonics, csd, vekaudiodecoder::kRenderingHeadTracking);
  }
  vekaudiodecoder::AudioDecoder* host() override { return &decoder; }
  VekAudioDecoderDynamicData input(int) const override { return CodedInput(&kByte, 1); }
  void rewind() override { decoder.decodes = 0; }

 private:
  static constexpr uint8_t kByte = 0;  // the table decoder ignores the coded bytes
  std::vector<uint8_t> csd = AacConfig(4);
  TableDecoder decoder;
};

// The head's yaw (DEGREES) at a time (s).
using Head = std::function<double(double)>;

// The level difference (left minus right, dB) at 4-8 kHz of each block of the decoded output,
// the head's yaw set before decode f to its value at the frame's start.
std::vector<double> RenderLevels(Source& source, const Head& head, int frames) {
  source.rewind();
  DecoderPtr d;
  const VekAudioDecoderMixerConfig binaural = Mixer("binaural", 2);
  EXPECT_EQ(d->addTrack(source.config(), binaural, source.host()), 0);
  EXPECT_EQ(d->init(binaural), 0);
  vekaudiocodec::AudioControl* control = d->getControl(-1);
  EXPECT_NE(control, nullptr);
  if (!control) return {};
  // A band-pass biquad of one octave around 5.66 kHz per ear.
  const double w = 2.0 * M_PI * 5657.0 / kRate, alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * w / std::sin(w));
  const double a0 = 1.0 + alpha, b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
  double z[2][2] = {};
  std::vector<double> levels;
  double energy[2] = {};
  int inBlock = 0;
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(control->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw,
                                head(f * kFrameS)),
              0);
    const VekAudioDecoderDynamicData input = source.input(f);
    const VekAudioDecoderDynamicData* inputs[] = {&input};
    AudioFrameInfo out{};
    EXPECT_EQ(d->decode(inputs, out), 0);
    EXPECT_EQ(out.samples, kFrame * 2);
    const float* pcm = reinterpret_cast<const float*>(out.pcm);
    for (int i = 0; pcm && i < out.samples / 2; ++i) {
      for (int ear = 0; ear < 2; ++ear) {
        // Transposed direct form II.
        const double x = pcm[2 * i + ear], y = b0 * x + z[ear][0];
        z[ear][0] = z[ear][1] - a1 * y;
        z[ear][1] = -b0 * x - a2 * y;
        energy[ear] += y * y;
      }
      if (++inBlock == kBlock) {
        levels.push_back(10.0 * std::log10((energy[0] + 1e-30) / (energy[1] + 1e-30)));
        energy[0] = energy[1] = 0.0;
        inBlock = 0;
      }
    }
  }
  return levels;
}

// The yaw at which the resting head hears each level, from renders at rest every 10 degrees: the
// level falls as the yaw grows (the source moves to the right ear).
class Compass {
 public:
  explicit Compass(Source& source) {
    for (double yaw = -kLimit; yaw <= kLimit; yaw += 10.0) {
      // The second frame: past the renderers' latency and the first frame's fade.
      const std::vector<double> levels = RenderLevels(source, [yaw](double) { return yaw; }, 2);
      yaws.push_back(yaw);
      atRest.push_back(levels.size() == 4 ? 0.5 * (levels[2] + levels[3]) : 0.0);
    }
  }
  // The image's yaw (DEGREES) for a level, clamped to the yaws measured.
  double yaw(double level) const {
    for (size_t k = 1; k < atRest.size(); ++k) {
      if (level >= atRest[k]) {
        const double t = std::clamp((atRest[k - 1] - level) / (atRest[k - 1] - atRest[k]), 0.0, 1.0);
        return yaws[k - 1] + t * (yaws[k] - yaws[k - 1]);
      }
    }
    return yaws.back();
  }
  bool monotonic() const {
    for (size_t k = 1; k < atRest.size(); ++k) {
      if (atRest[k] >= atRest[k - 1] - 1.0) return false;
    }
    return true;
  }
  static constexpr double kLimit = 50.0;

 private:
  std::vector<double> yaws, atRest;
};

// Milliseconds from `fromS` until the image stays within `degrees` of `target` (block ends).
double SettledMs(const Compass& compass, const std::vector<double>& levels, double fromS, double target,
                 double degrees) {
  double last = fromS * 1000.0;
  for (size_t b = 0; b < levels.size(); ++b) {
    const double endMs = static_cast<double>(b + 1) * kBlockMs;
    if (endMs > fromS * 1000.0 && std::fabs(compass.yaw(levels[b]) - target) > degrees) last = endMs;
  }
  return last - fromS * 1000.0;
}

// How far (DEGREES) the head is past straight ahead when the image passes it during a turn of
// `speed` degrees per second; the first passage after `afterS`.
double TrailDeg(const Compass& compass, const std::vector<double>& levels, const Head& head, double afterS) {
  for (size_t b = 1; b < levels.size(); ++b) {
    const double before = compass.yaw(levels[b - 1]), now = compass.yaw(levels[b]);
    const double t = (static_cast<double>(b) - 0.5) * kBlockMs / 1000.0;  // centre of block b - 1
    if (t < afterS || before >= 0.0 || now < 0.0) continue;
    const double at = t + (0.0 - before) / (now - before) * kBlockMs / 1000.0;
    return head(at);
  }
  return -1.0;
}

// The first decode whose yaw is `yaw`.
int FirstFrameAt(const Head& head, double yaw) {
  int f = 0;
  while (head(f * kFrameS) != yaw) ++f;
  return f;
}

struct Response {
  double jumpHalfMs;    // after a jump from -30 to +30: until the image passes straight ahead,
  double jumpMs;        //   and until it stays within 5 degrees of +30
  double trail300Deg;   // a steady turn at 300 degrees/s: the head's lead when the image passes 0
  double trail1000Deg;  // ... at 1000 degrees/s
  double settle300Ms;   // after that turn stops at +40: from the first decode at +40 until the
                        //   image stays within 5 degrees of it
  double settle1000Ms;  // after a whip at 1000 degrees/s from -60 to +40, likewise
};

Response Measure(Source& source) {
  Response r{};
  const Compass compass(source);
  EXPECT_TRUE(compass.monotonic());
  // Jump: the decode of frame 4 is the first with the new yaw.
  const Head jump = [](double t) { return t < 4 * kFrameS - 1e-9 ? -30.0 : 30.0; };
  std::vector<double> levels = RenderLevels(source, jump, 16);
  r.jumpHalfMs = -1.0;
  for (size_t b = 8; b < levels.size() && r.jumpHalfMs < 0.0; ++b) {
    if (compass.yaw(levels[b]) >= 0.0) r.jumpHalfMs = static_cast<double>(b + 1) * kBlockMs - 4 * kFrameS * 1000.0;
  }
  r.jumpMs = SettledMs(compass, levels, 4 * kFrameS, 30.0, 5.0);
  // 300 degrees/s from -75 degrees: the image passes the front after 250 ms and more, when the
  // smoothing has forgotten the start; the head stops at +40.
  const Head turn300 = [](double t) { return std::min(-75.0 + 300.0 * t, 40.0); };
  levels = RenderLevels(source, turn300, 32);
  r.trail300Deg = TrailDeg(compass, levels, turn300, 0.25);
  r.settle300Ms = SettledMs(compass, levels, FirstFrameAt(turn300, 40.0) * kFrameS, 40.0, 5.0);
  // 1000 degrees/s from -250 degrees, likewise.
  const Head turn1000 = [](double t) { return -250.0 + 1000.0 * t; };
  levels = RenderLevels(source, turn1000, 17);
  r.trail1000Deg = TrailDeg(compass, levels, turn1000, 0.25);
  // A whip of 100 ms from rest.
  const Head whip = [](double t) { return std::clamp(-60.0 + 1000.0 * (t - 2 * kFrameS), -60.0, 40.0); };
  levels = RenderLevels(source, whip, 20);
  r.settle1000Ms = SettledMs(compass, levels, FirstFrameAt(whip, 40.0) * kFrameS, 40.0, 5.0);
  std::printf("jump: half %.0f ms, within 5 degrees %.0f ms; trail %.1f deg at 300/s, %.1f deg at 1000/s; "
              "settled %.0f ms after 300/s, %.0f ms after 1000/s\n",
              r.jumpHalfMs, r.jumpMs, r.trail300Deg, r.trail1000Deg, r.settle300Ms, r.settle1000Ms);
  return r;
}

// [lo, hi] of each figure.
struct Bounds {
  double lo, hi;
};
void ExpectWithin(double value, Bounds b, const char* what) {
  EXPECT_GE(value, b.lo) << what;
  EXPECT_LE(value, b.hi) << what;
}

// The figures the decoder header and the README state, with their margins.
TEST(HeadTracking, ASpatialTrackFollowsTheHeadThroughItsSmoothing) {
  for (int engineFrame : {1024, 512}) {
    SCOPED_TRACE(engineFrame);
    SpatialSource source(engineFrame, 16);
    const Response r = Measure(source);
    ExpectWithin(r.jumpHalfMs, {30, 75}, "halfway after a jump (about 50 ms)");
    ExpectWithin(r.jumpMs, {190, 270}, "within 5 degrees after a jump (about 230 ms)");
    ExpectWithin(r.trail300Deg, {18, 27}, "trail at 300 degrees/s (about 22 degrees)");
    ExpectWithin(r.trail1000Deg, {50, 70}, "trail at 1000 degrees/s (about 60 degrees)");
    ExpectWithin(r.settle300Ms, {160, 260}, "settling after a turn at 300 degrees/s (about 210 ms)");
    ExpectWithin(r.settle1000Ms, {220, 310}, "settling after a whip at 1000 degrees/s (about 270 ms)");
  }
}

TEST(HeadTracking, AnAmbisonicTrackFollowsWithinAnEngineFrame) {
  AmbisonicSource source(16);
  const Response r = Measure(source);
  // The rotation reaches the new yaw at the end of the first 512-sample engine frame.
  ExpectWithin(r.jumpMs, {0, kBlockMs + 0.1}, "within 5 degrees after a jump (11 ms)");
  ExpectWithin(r.trail300Deg, {2, 8}, "trail at 300 degrees/s (about 5 degrees)");
  ExpectWithin(r.trail1000Deg, {12, 22}, "trail at 1000 degrees/s (about 17 degrees)");
  ExpectWithin(r.settle300Ms, {0, kBlockMs + 0.1}, "settling after a turn at 300 degrees/s (11 ms)");
  ExpectWithin(r.settle1000Ms, {0, kBlockMs + 0.1}, "settling after a whip at 1000 degrees/s (11 ms)");
}

}  // namespace
}  // namespace mttest
