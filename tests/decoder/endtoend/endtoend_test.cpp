// Capture to playback, end to end: a simulated capture of the fixture device "yr1" (a white-noise
// plane wave with diffuse noise 20 dB below it, 4 s) is encoded by the "vekaudio" encoder, and the
// stream is decoded by the multi-track decoder to binaural, loudspeakers and ambisonics. Each route
// of the table below carries the metadata its own way: embedded in AAC frames, beside them with
// the configuration up front, or with raw PCM. The rendered image must sit on the source's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aac_encoder_adapter.h"
#include "capture_recorder.h"
#include "memory_file_stream.h"
#include "micarray.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/alloc_count.h"
#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "vekaudioencoder/post_capture.h"
#include "vekaudioencoder/post_capture_file_reader.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Planar = std::vector<std::vector<float>>;
using vekaudiodecoder::VekAudioMultiTrackDecoder;

constexpr int kRate = 48000;
constexpr int kFrame = 1024;
constexpr int kSeconds = 4;
constexpr int kCaptureSamples = kSeconds * kRate;
constexpr double kSourceLevel = 0.1;     // RMS of the plane wave
constexpr double kDiffuseLevel = 0.01;   // 20 dB below it
constexpr int kDiffuseWaves = 12;       // enough for a faint diffuse field, cheap to simulate
constexpr double kMeasureSeconds = 2.5;  // measured once the image has settled

// How the stream travels.
enum class Carriage {
  Embedded,    // "vekaudio" version 1: metadata in the AAC frames, configuration in-band
  UpFront,     // "version" 0: two items beside each AAC frame, the configuration up front
  Raw,         // no host codec: 16-bit PCM with one version-1 item per frame
};

struct Route {
  Carriage carriage;
  bool binauralMeta;  // attribute "binaural"
  double azimuthDeg;  // the source
  int clickAt = -1;   // >= 0: the source is one click at this sample
  friend void PrintTo(const Route& r, std::ostream* os) {
    *os << int(r.carriage) << (r.binauralMeta ? "" : " binaural off") << " at " << r.azimuthDeg;
  }
  bool operator<(const Route& o) const {
    return std::tie(carriage, binauralMeta, azimuthDeg, clickAt) <
           std::tie(o.carriage, o.binauralMeta, o.azimuthDeg, o.clickAt);
  }
};

struct EncoderDeleter {
  void operator()(vekaudioencoder::VekAudioEncoder* e) const { vekaudioencoder::VekAudioEncoder::destroy(e); }
};
struct DecoderDeleter {
  void operator()(VekAudioMultiTrackDecoder* d) const { VekAudioMultiTrackDecoder::destroy(d); }
};
struct PostDeleter {
  void operator()(vekaudioencoder::VekAudioPostCapture* p) const { vekaudioencoder::VekAudioPostCapture::destroy(p); }
};
struct ContainerDeleter {
  void operator()(vekaudioencoder::PostCaptureFileReader* p) const {
    vekaudioencoder::PostCaptureFileReader::destroy(p);
  }
};

bool LoadFixture() {
  static const bool loaded = [] {
    FILE* f = std::fopen(VEK_TEST_DATA_DIR "/tuning_fixture.json", "rb");
    if (!f) return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return vekaudioencoder::loadTuningDocument(text.c_str(), text.size());
  }();
  return loaded;
}

// The capture of yr1 as interleaved float, padded with silence to whole frames that cover the
// capture plus `extraSamples`.
// With clickAt >= 0 the plane wave is a single full-scale sample at that position instead of noise.
std::vector<float> Capture(double azimuthDeg, int extraSamples, int* inputs, int clickAt = -1) {
  micarray::Simulator sim(micarray::Yr1(0.5), 41);
  micarray::PlaneWave wave;
  wave.azimuthDeg = azimuthDeg;
  wave.level = kSourceLevel;
  if (clickAt >= 0) {
    wave.signal = micarray::Signal::Samples;
    wave.samples.assign(size_t(kCaptureSamples), 0.0f);
    wave.samples[size_t(clickAt)] = 1.0f;
  }
  sim.AddPlaneWave(wave);
  sim.AddDiffuse(kDiffuseLevel, kDiffuseWaves);
  const Planar pcm = sim.RenderPcm(kCaptureSamples);
  *inputs = int(pcm.size());
  const int frames = (kCaptureSamples + extraSamples + kFrame - 1) / kFrame;
  std::vector<float> out(size_t(frames) * kFrame * pcm.size(), 0.0f);
  for (size_t c = 0; c < pcm.size(); ++c)
    for (size_t i = 0; i < pcm[c].size(); ++i) out[i * pcm.size() + c] = pcm[c][i];
  return out;
}

struct Encoded {
  int initResult = -99;
  Bytes config;                         // AudioSpecificConfig (coded routes)
  Bytes metaConfig;                     // the up-front configuration item
  int32_t metaConfigVersion = 0;
  int32_t totalDelay = 0;
  std::vector<int> results;
  std::vector<Bytes> frames;            // coded frames, or 16-bit PCM
  std::vector<std::vector<Bytes>> meta; // the items beside each frame
  memstream::MemoryFileStream container;  // the capture container (coded embedded route)
};

void Encode(const Route& r, Encoded& e) {
  if (!LoadFixture()) return;
  std::unique_ptr<vekaudioencoder::VekAudioEncoder, EncoderDeleter> enc(
      vekaudioencoder::VekAudioEncoder::create("vekaudio"));
  if (!enc) return;
  const bool coded = r.carriage != Carriage::Raw;
  vekaudiocodec::VekAudioMeta* attributes = enc->getInitMetaControl();
  attributes->setInt32Data("version", r.carriage == Carriage::UpFront ? 0 : 1);
  attributes->setInt32Data("binaural", r.binauralMeta ? 1 : 0);
  std::unique_ptr<vekhost::CaptureRecorder> recorder;
  if (r.carriage == Carriage::Embedded) {
    recorder = std::make_unique<vekhost::CaptureRecorder>(&e.container);
    if (recorder->attach(enc.get()) != 0) return;
  }

  int inputs = 0;
  // The stream must cover the capture plus the encoder's delay; 8192 samples is more than it has.
  const std::vector<float> pcm = Capture(r.azimuthDeg, 8192, &inputs, r.clickAt);
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = int16_t(inputs);
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = kRate;
  init.outputChannels = 2;
  init.outputFormat = coded ? vekaudiocodec::kSampleFormatNone : vekaudiocodec::kSampleFormatInt16;
  init.deviceName = "yr1";
  vekaudioencoder::VekAudioEncoderCodecConfig cc = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &cc;
  vekhost::AacEncoderAdapter aac;
  e.initResult = enc->init(config, coded ? &aac : nullptr);
  if (e.initResult != 0) return;
  EXPECT_EQ(config.frameLength, kFrame);
  if (coded) e.config.assign(config.codecConfigData, config.codecConfigData + config.codecConfigLength);
  if (config.metaConfig.data)
    e.metaConfig.assign(config.metaConfig.data, config.metaConfig.data + config.metaConfig.size);
  e.metaConfigVersion = config.metaConfig.version;
  e.totalDelay = config.totalDelay;
  const size_t frames = pcm.size() / (size_t(kFrame) * size_t(inputs));
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data() + f * kFrame * size_t(inputs));
    vekaudiocodec::AudioDataContainer out;
    e.results.push_back(enc->encode(in, out));
    e.frames.emplace_back(out.frame.data, out.frame.data + out.frame.size);
    std::vector<Bytes> items;
    for (int m = 0; m < out.metaCount && m < vekaudiocodec::AudioDataContainer::kMaxMeta; ++m)
      items.emplace_back(out.meta[m].data, out.meta[m].data + out.meta[m].size);
    e.meta.push_back(std::move(items));
  }
  if (recorder) {
    EXPECT_TRUE(recorder->finish());
  }
}

const Encoded& EncodedRoute(const Route& r) {
  static std::map<Route, std::unique_ptr<Encoded>> cache;
  std::unique_ptr<Encoded>& slot = cache[r];
  if (!slot) {
    slot = std::make_unique<Encoded>();
    Encode(r, *slot);
  }
  return *slot;
}

struct Render {
  const char* mode;
  int channels;
  const char* layout;
};
constexpr Render kBinaural = {"binaural", 2, nullptr};
constexpr Render kFiveZero = {"loudspeakers", 5, "5.0"};
constexpr Render kFoa = {"ambisonics", 4, nullptr};

struct Decoded {
  int addResult = -99, initResult = -99;
  std::vector<int> results;
  int joinFrame = -1;   // the first frame after which the decoder's control exists
  int delay = -1;       // getTrackInfo(-1)
  Planar out;           // per output channel
};

Decoded Decode(const Encoded& e, const Route& r, const Render& render, double yawDeg) {
  Decoded d;
  std::unique_ptr<VekAudioMultiTrackDecoder, DecoderDeleter> dec(VekAudioMultiTrackDecoder::create());
  if (!dec) return d;
  const bool coded = r.carriage != Carriage::Raw;
  static const Bytes kRawRecord = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};  // 48000 Hz, 2 channels
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = vekaudiodecoder::kTrackTypeSpatial;
  track.format = coded ? vekaudiocodec::kSampleFormatNone : vekaudiocodec::kSampleFormatInt16;
  const Bytes& csd = coded ? e.config : kRawRecord;
  track.csd.frame.data = csd.data();
  track.csd.frame.size = uint32_t(csd.size());
  if (r.carriage == Carriage::UpFront) {
    track.csd.metaCount = 1;
    track.csd.meta[0].data = e.metaConfig.data();
    track.csd.meta[0].size = uint32_t(e.metaConfig.size());
    track.csd.meta[0].version = e.metaConfigVersion;
  }
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, int16_t(render.channels),
                                                       render.layout, nullptr, render.mode};
  vekhost::AacDecoderAdapter aac;
  d.addResult = dec->addTrack(track, mixer, coded ? &aac : nullptr);
  if (d.addResult != 0) return d;
  d.initResult = dec->init(mixer);
  if (d.initResult != 0) return d;
  d.out.assign(size_t(render.channels), {});
  for (size_t f = 0; f < e.frames.size(); ++f) {
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = e.frames[f].data();
    in.frame.size = uint32_t(e.frames[f].size());
    if (r.carriage != Carriage::Embedded) {
      in.metaCount = int16_t(e.meta[f].size());
      for (size_t m = 0; m < e.meta[f].size(); ++m) {
        in.meta[m].data = e.meta[f][m].data();
        in.meta[m].size = uint32_t(e.meta[f][m].size());
        in.meta[m].version = r.carriage == Carriage::UpFront ? 0 : 1;
      }
    }
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    vekaudiodecoder::AudioFrameInfo info;
    d.results.push_back(dec->decode(inputs, info));
    if (d.results.back() != 0) continue;
    if (d.joinFrame < 0 && dec->getControl(-1)) {
      d.joinFrame = int(f);
      if (yawDeg != 0.0) {
        EXPECT_EQ(dec->getControl(-1)->setState(vekaudiocodec::kControllerListener,
                                                vekaudiocodec::kStateOrientationYaw, yawDeg),
                  0);
      }
    }
    EXPECT_EQ(info.channels, render.channels);
    EXPECT_EQ(info.samples, kFrame * render.channels);
    const float* pcm = reinterpret_cast<const float*>(info.pcm);
    for (int i = 0; i < info.samples; ++i) d.out[size_t(i % render.channels)].push_back(pcm[i]);
  }
  vekaudiodecoder::AudioFrameInfo info;
  EXPECT_EQ(dec->getTrackInfo(-1, info), 0);
  d.delay = info.delay;
  return d;
}

// The measured span of one output channel: from the first frame with metadata, the decoder's
// delay and the encoder's on, kMeasureSeconds long.
std::vector<double> Span(const Decoded& d, const Encoded& e, size_t channel) {
  const size_t from = size_t(std::max(d.joinFrame, 0)) * kFrame + size_t(std::max(d.delay, 0)) +
                      size_t(std::max(e.totalDelay, 0));
  const size_t n = size_t(kMeasureSeconds * kRate);
  const std::vector<float>& x = d.out[channel];
  if (x.size() < from + n) return {};
  return std::vector<double>(x.begin() + long(from), x.begin() + long(from + n));
}

double Db(double energy) { return 10.0 * std::log10(std::max(energy, 1e-30)); }

// Ear levels over 1-8 kHz, in dB.
struct Ears {
  double left = -300, right = -300;
  double ild() const { return left - right; }
};
Ears EarLevels(const Decoded& d, const Encoded& e) {
  Ears ears;
  const std::vector<double> l = Span(d, e, 0), r = Span(d, e, 1);
  if (l.empty() || r.empty()) return ears;
  ears.left = Db(aactest::bandEnergy(l, kRate, 1000.0, 8000.0));
  ears.right = Db(aactest::bandEnergy(r, kRate, 1000.0, 8000.0));
  return ears;
}

double Energy(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return s;
}
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
  return s;
}

bool Ran(const Encoded& e, const Decoded& d) {
  EXPECT_EQ(e.initResult, 0);
  EXPECT_EQ(d.addResult, 0);
  EXPECT_EQ(d.initResult, 0);
  if (e.initResult != 0 || d.addResult != 0 || d.initResult != 0) return false;
  for (size_t f = 0; f < e.results.size(); ++f) EXPECT_EQ(e.results[f], 0) << "encoding frame " << f;
  for (size_t f = 0; f < d.results.size(); ++f) EXPECT_EQ(d.results[f], 0) << "decoding frame " << f;
  EXPECT_GE(d.joinFrame, 0);
  EXPECT_GE(d.delay, 0);
  return d.joinFrame >= 0;
}

const char* CarriageName(Carriage c) {
  switch (c) {
    case Carriage::Embedded: return "embedded";
    case Carriage::UpFront: return "up-front version 0";
    default: return "raw PCM";
  }
}

std::string Name(const Route& r) {
  return std::string(CarriageName(r.carriage)) + (r.binauralMeta ? "" : ", binaural metadata off") + ", source at " +
         std::to_string(int(r.azimuthDeg));
}

// Binaural rendering of every route: the ear on the source's side is at least 6 dB louder.
class EndToEndRoute : public ::testing::TestWithParam<Route> {};

TEST_P(EndToEndRoute, BinauralPlacesTheSourceOnItsSide) {
  const Route r = GetParam();
  const Encoded& e = EncodedRoute(r);
  const Decoded d = Decode(e, r, kBinaural, 0.0);
  ASSERT_TRUE(Ran(e, d));
  const Ears ears = EarLevels(d, e);
  std::printf("[ figures  ] %s: binaural left %.1f dB, right %.1f dB, ILD %+.1f dB (join frame %d, delay %d)\n",
              Name(r).c_str(), ears.left, ears.right, ears.ild(), d.joinFrame, d.delay);
  if (r.azimuthDeg > 0) {
    EXPECT_GE(ears.ild(), 6.0);
  } else {
    EXPECT_LE(ears.ild(), -6.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, EndToEndRoute,
                         ::testing::Values(Route{Carriage::Embedded, true, 90.0}, Route{Carriage::Embedded, true, -90.0},
                                           Route{Carriage::Embedded, false, 90.0}, Route{Carriage::Raw, true, 90.0},
                                           Route{Carriage::UpFront, true, 90.0}),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           const Route& r = info.param;
                           std::string name = r.carriage == Carriage::Embedded ? "Embedded"
                                              : r.carriage == Carriage::Raw    ? "RawPcm"
                                                                               : "UpFrontVersion0";
                           if (!r.binauralMeta) name += "BinauralMetaOff";
                           return name + (r.azimuthDeg > 0 ? "Left" : "Right");
                         });

// The listener's yaw through the decoder's control turns the image: facing the source (+90)
// centres it, turning around (180) puts it on the other ear.
TEST(EndToEnd, ListenerYawTurnsTheImage) {
  const Route r = {Carriage::Embedded, true, 90.0};
  const Encoded& e = EncodedRoute(r);
  {
    const Decoded d = Decode(e, r, kBinaural, 90.0);
    ASSERT_TRUE(Ran(e, d));
    const Ears ears = EarLevels(d, e);
    std::printf("[ figures  ] yaw +90: left %.1f dB, right %.1f dB, ILD %+.1f dB\n", ears.left, ears.right, ears.ild());
    EXPECT_LE(std::fabs(ears.ild()), 2.0);
  }
  {
    const Decoded d = Decode(e, r, kBinaural, 180.0);
    ASSERT_TRUE(Ran(e, d));
    const Ears ears = EarLevels(d, e);
    std::printf("[ figures  ] yaw 180: left %.1f dB, right %.1f dB, ILD %+.1f dB\n", ears.left, ears.right, ears.ild());
    EXPECT_LE(ears.ild(), -6.0);
  }
}

// The source on either side: every sign of the loudspeaker and ambisonic results follows it.
class EndToEndSide : public ::testing::TestWithParam<double> {};

// "5.0" loudspeakers: the source's side (L + Ls for +90) holds at least 10 dB more than the other.
TEST_P(EndToEndSide, LoudspeakersPutTheSourceOnItsSide) {
  const ISOChannelLayout* layout = iso_find_layout("5.0", 0);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->channels, 5);
  const double azimuth = GetParam();
  const Route r = {Carriage::Embedded, true, azimuth};
  const Encoded& e = EncodedRoute(r);
  const Decoded d = Decode(e, r, kFiveZero, 0.0);
  ASSERT_TRUE(Ran(e, d));
  double left = 0, right = 0;
  std::string shares;
  for (int c = 0; c < layout->channels; ++c) {
    const double energy = Energy(Span(d, e, size_t(c)));
    char share[32];
    std::snprintf(share, sizeof share, " %d:%.1f", layout->positions[c].azimuth, Db(energy));
    shares += share;
    if (layout->positions[c].azimuth > 0) left += energy;
    if (layout->positions[c].azimuth < 0) right += energy;
  }
  std::printf("[ figures  ] %s: 5.0 left side %.1f dB, right side %.1f dB (azimuth:dB%s)\n", Name(r).c_str(), Db(left),
              Db(right), shares.c_str());
  if (azimuth > 0) {
    EXPECT_GE(Db(left) - Db(right), 10.0);
  } else {
    EXPECT_GE(Db(right) - Db(left), 10.0);
  }
}

// First-order ambisonics (ACN, SN3D): Y follows W with the source's sign, X stays small.
TEST_P(EndToEndSide, AmbisonicsPointsAtTheSource) {
  const double azimuth = GetParam();
  const Route r = {Carriage::Embedded, true, azimuth};
  const Encoded& e = EncodedRoute(r);
  const Decoded d = Decode(e, r, kFoa, 0.0);
  ASSERT_TRUE(Ran(e, d));
  const std::vector<double> w = Span(d, e, 0), y = Span(d, e, 1), x = Span(d, e, 3);
  ASSERT_FALSE(w.empty());
  const double ww = Energy(w);
  ASSERT_GT(ww, 0.0);
  const double yw = Correlation(y, w) / ww, xw = Correlation(x, w) / ww;
  std::printf("[ figures  ] %s: <YW>/<WW> %.3f, <XW>/<WW> %.3f\n", Name(r).c_str(), yw, xw);
  EXPECT_GE(azimuth > 0 ? yw : -yw, 0.6);
  EXPECT_LE(std::fabs(xw), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Sides, EndToEndSide, ::testing::Values(90.0, -90.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::string(info.param > 0 ? "Left" : "Right");
                         });

// A click in the capture comes out of the binaural decode after the encoder's total delay plus
// the decoder's reported delay, give or take the ear filters' onset and the array's size.
TEST(EndToEnd, AClickAppearsAfterTheReportedDelays) {
  constexpr int kClickAt = kRate;
  const Route r = {Carriage::Embedded, true, 90.0, kClickAt};
  const Encoded& e = EncodedRoute(r);
  const Decoded d = Decode(e, r, kBinaural, 0.0);
  ASSERT_TRUE(Ran(e, d));
  size_t peak = 0;
  double best = -1.0;
  for (size_t i = 0; i < d.out[0].size(); ++i) {
    const double p = double(d.out[0][i]) * d.out[0][i] + double(d.out[1][i]) * d.out[1][i];
    if (p > best) {
      best = p;
      peak = i;
    }
  }
  const long offset = long(peak) - kClickAt;
  const long expected = long(e.totalDelay) + d.delay;
  std::printf("[ figures  ] click offset %ld samples; encoder totalDelay %d + decoder delay %d = %ld\n", offset,
              e.totalDelay, d.delay, expected);
  // The wave reaches the array's outer microphones a few samples before its centre.
  EXPECT_GE(offset, expected - 32);
  EXPECT_LE(offset, expected + 64);
}

// The coded path (the AAC decoder adapter, the metadata extractor, the renderer) allocates nothing
// per frame once four frames have run.
TEST(EndToEnd, TheCodedPathAllocatesNothingPerFrame) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "needs the AddressSanitizer runtime's allocation hooks";
#else
  const Route r = {Carriage::Embedded, true, 90.0};
  const Encoded& e = EncodedRoute(r);
  ASSERT_EQ(e.initResult, 0);
  std::unique_ptr<VekAudioMultiTrackDecoder, DecoderDeleter> dec(VekAudioMultiTrackDecoder::create());
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = vekaudiodecoder::kTrackTypeSpatial;
  track.csd.frame.data = e.config.data();
  track.csd.frame.size = uint32_t(e.config.size());
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {vekaudiocodec::kSampleFormatFloat, 2, nullptr, nullptr,
                                                             "binaural"};
  vekhost::AacDecoderAdapter aac;
  ASSERT_EQ(dec->addTrack(track, mixer, &aac), 0);
  ASSERT_EQ(dec->init(mixer), 0);
  auto decodeFrame = [&](size_t f) {
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = e.frames[f].data();
    in.frame.size = uint32_t(e.frames[f].size());
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    vekaudiodecoder::AudioFrameInfo info;
    return dec->decode(inputs, info);
  };
  for (size_t f = 0; f < 4; ++f) ASSERT_EQ(decodeFrame(f), 0);
  ASSERT_NE(dec->getControl(-1), nullptr);
  testsupport::AllocationCounter counter;
  for (size_t f = 4; f < 64; ++f) ASSERT_EQ(decodeFrame(f), 0);
  const int allocations = counter.Stop();
  std::printf("[ figures  ] coded path: %d allocations over 60 frames\n", allocations);
  EXPECT_EQ(allocations, 0);
#endif
}

// The embedded stream is plain stereo AAC to decoders that know nothing of the metadata.
TEST(EndToEnd, IndependentDecodersPlayTheStreamAsPlainStereoAac) {
  const Route r = {Carriage::Embedded, true, 90.0};
  const Encoded& e = EncodedRoute(r);
  ASSERT_EQ(e.initResult, 0);
  const std::string path = std::string(VEK_BINARY_DIR) + "/endtoend_embedded.m4a";
  ASSERT_TRUE(aactest::writeMp4(path, e.config, e.frames, kRate, 2));
  const aactest::Decoded ff = aactest::decodeStrictFfmpeg(path, 2);
  EXPECT_TRUE(ff.accepted) << ff.complaints;
  EXPECT_EQ(ff.channels, 2);
  EXPECT_EQ(ff.pcm.size(), e.frames.size() * kFrame * 2);
  const aactest::Decoded faad = aactest::decodeStrictFaad(path);
  EXPECT_TRUE(faad.accepted) << faad.complaints;
  EXPECT_EQ(faad.channels, 2);
  EXPECT_EQ(faad.sampleRate, kRate);
  std::remove(path.c_str());
}

// The capture container written beside the embedded stream re-encodes, with a fresh adapter, to
// the same configuration and byte-identical frames.
TEST(EndToEnd, TheCaptureContainerReencodesToTheSameStream) {
  const Route r = {Carriage::Embedded, true, 90.0};
  const Encoded& e = EncodedRoute(r);
  ASSERT_EQ(e.initResult, 0);
  memstream::MemoryFileStream file(e.container.bytes);
  std::unique_ptr<vekaudioencoder::PostCaptureFileReader, ContainerDeleter> container(
      vekaudioencoder::PostCaptureFileReader::create());
  ASSERT_TRUE(container && container->init(&file));
  ASSERT_TRUE(container->setActiveVersion(0));
  std::unique_ptr<vekaudioencoder::VekAudioPostCapture, PostDeleter> post(vekaudioencoder::VekAudioPostCapture::create());
  ASSERT_TRUE(post);
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  ASSERT_EQ(post->init(container->getMicReader(), container->getCtrlReader(), &aac, out), 0);
  EXPECT_EQ(Bytes(out.codecConfigData, out.codecConfigData + out.codecConfigLength), e.config);
  size_t frames = 0;
  vekaudiocodec::AudioDataContainer frame;
  int rc;
  while ((rc = post->encode(frame)) == 0) {
    ASSERT_LT(frames, e.frames.size());
    EXPECT_EQ(Bytes(frame.frame.data, frame.frame.data + frame.frame.size), e.frames[frames]) << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(rc, -26);
  EXPECT_EQ(frames, e.frames.size());
}

}  // namespace
