// vekdemo decode and vekdemo demo, tried as a new user would: a simulated capture of the fixture
// device "yr1" (a noise source at +90 degrees) encoded by `vekdemo encode`, then decoded on the
// command line; the WAV files are read back with sox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "aac_decoder_adapter.h"
#include "micarray.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace {

using aactest::Bytes;

using vekdemotest::kVekdemo;

using Outcome = vekdemotest::DemoRun;

Outcome RunVekdemo(const std::string& args) {
  return vekdemotest::RunVekdemo(args, aactest::scratchPath("vekdemo_run", "txt"));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// What sox says of a WAV file: channels, rate and samples per channel (-1 when it cannot read it).
struct SoxInfo {
  long channels = -1, rate = -1, samples = -1;
};
long SoxiField(const std::string& path, const char* flag) {
  const std::string log = aactest::scratchPath("soxi", "txt");
  if (!aactest::run(std::string("soxi ") + flag + " '" + path + "' > '" + log + "' 2>/dev/null")) return -1;
  const Bytes b = aactest::readFile(log);
  std::remove(log.c_str());
  return std::strtol(std::string(b.begin(), b.end()).c_str(), nullptr, 10);
}
SoxInfo Soxi(const std::string& path) { return {SoxiField(path, "-c"), SoxiField(path, "-r"), SoxiField(path, "-s")}; }

// The WAV's samples as float, through sox (an independent reader).
std::vector<float> SoxSamples(const std::string& path) {
  const std::string raw = aactest::scratchPath("sox", "f32");
  std::vector<float> x;
  if (!aactest::run("sox '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "' 2>/dev/null")) return x;
  const Bytes b = aactest::readFile(raw);
  std::remove(raw.c_str());
  x.resize(b.size() / 4);
  std::memcpy(x.data(), b.data(), x.size() * 4);
  return x;
}

// Binaural ILD over 1-8 kHz in dB, from `from` samples on.
double Ild(const std::vector<float>& stereo, size_t from) {
  std::vector<double> l, r;
  for (size_t i = from * 2; i + 1 < stereo.size(); i += 2) {
    l.push_back(stereo[i]);
    r.push_back(stereo[i + 1]);
  }
  return 10.0 * std::log10(aactest::bandEnergy(l, 48000, 1000, 8000) / aactest::bandEnergy(r, 48000, 1000, 8000));
}

std::string Line(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// `samples` of a capture device hearing one white plane wave from `azimuth` degrees (RMS 0.1) in a
// faint diffuse field, written as a 16-bit WAV file named after `name`.
std::string CaptureWav(const micarray::Array& array, double azimuth, uint32_t seed, double diffuse, int samples,
                       const char* name) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(array, azimuth, 0.0, seed, 0.1);
  sim.AddDiffuse(diffuse, 12);
  aactest::Wav w;
  w.sampleRate_Hz = 48000;
  aactest::appendPlanar(sim.RenderPcm(samples), &w);
  const std::string path = aactest::scratchPath(name, "wav");
  EXPECT_TRUE(aactest::writeWav(path, w));
  return path;
}

// One second of yr1 hearing white noise from +90 degrees, encoded to MP4 by vekdemo encode.
class VekdemoDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wav_ = CaptureWav(micarray::Yr1(0.5), 90.0, 51, 0.01, 48000, "decode_capture");
    m4a_ = aactest::scratchPath("decode_capture", "m4a");
    const Outcome o = RunVekdemo("encode '" + wav_ + "' '" + m4a_ + "' --device yr1");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(aactest::readMp4(m4a_, &asc_, &frames_)) << "the MP4 file of vekdemo encode";
    // The encoder delay the file's edit list skips.
    const size_t at = o.out.find("total delay:");
    ASSERT_NE(at, std::string::npos) << o.out;
    delay_ = std::atol(o.out.c_str() + at + 12);
    ASSERT_GT(delay_, 0);
  }
  static void TearDownTestSuite() {
    std::remove(wav_.c_str());
    std::remove(m4a_.c_str());
  }
  static std::string wav_, m4a_;
  static Bytes asc_;
  static std::vector<Bytes> frames_;
  static long delay_;
};
long VekdemoDecode::delay_ = 0;
std::string VekdemoDecode::wav_, VekdemoDecode::m4a_;
Bytes VekdemoDecode::asc_;
std::vector<Bytes> VekdemoDecode::frames_;

TEST_F(VekdemoDecode, WritesWavFilesSoxReadsForEachRender) {
  const struct {
    const char* args;
    long channels;
  } rows[] = {
      {"", 2},
      {" --to loudspeakers --layout 5.1", 6},
      {" --to ambisonics --order 1", 4},
      {" --to decomposition", 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string out = aactest::scratchPath("decoded", "wav");
    const Outcome o = RunVekdemo("decode '" + m4a_ + "' '" + out + "'" + r.args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(Line(o.out, "track:").find("spatial, 48000 Hz"), std::string::npos) << o.out;
    EXPECT_NE(Line(o.out, "frames:").find(std::to_string(frames_.size()) + " decoded, 0 failed"), std::string::npos)
        << o.out;
    const SoxInfo info = Soxi(out);
    EXPECT_EQ(info.channels, r.channels);
    EXPECT_EQ(info.rate, 48000);
    EXPECT_EQ(info.samples, long(frames_.size()) * 1024 - delay_);
    std::remove(out.c_str());
  }
}

// --yaw 90 turns the listener to the source; the printed delay is the decoder's own figure.
TEST_F(VekdemoDecode, YawBringsTheSourceToTheFrontAndTheDelayIsTheDecoders) {
  const std::string plain = aactest::scratchPath("plain", "wav"), turned = aactest::scratchPath("turned", "wav");
  const Outcome a = RunVekdemo("decode '" + m4a_ + "' '" + plain + "'");
  const Outcome b = RunVekdemo("decode '" + m4a_ + "' '" + turned + "' --yaw 90");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const size_t from = 8192;  // past the encoder's and decoder's delays
  const double ildPlain = Ild(SoxSamples(plain), from), ildTurned = Ild(SoxSamples(turned), from);
  std::printf("[ figures  ] vekdemo decode: ILD %+.1f dB, with --yaw 90 %+.1f dB\n", ildPlain, ildTurned);
  EXPECT_GE(ildPlain, 6.0);
  EXPECT_LE(std::fabs(ildTurned), 2.0);
  std::remove(plain.c_str());
  std::remove(turned.c_str());

  // The same stream through the library: its getTrackInfo(-1) delay is the printed one.
  vekaudiodecoder::VekAudioMultiTrackDecoder* dec = vekaudiodecoder::VekAudioMultiTrackDecoder::create();
  ASSERT_NE(dec, nullptr);
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = vekaudiodecoder::kTrackTypeSpatial;
  track.csd.frame.data = asc_.data();
  track.csd.frame.size = uint32_t(asc_.size());
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {3, 2, nullptr, nullptr, "binaural"};
  vekhost::AacDecoderAdapter aac;
  ASSERT_EQ(dec->addTrack(track, mixer, &aac), 0);
  ASSERT_EQ(dec->init(mixer), 0);
  for (const Bytes& f : frames_) {
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = f.data();
    in.frame.size = uint32_t(f.size());
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    vekaudiodecoder::AudioFrameInfo out;
    ASSERT_EQ(dec->decode(inputs, out), 0);
  }
  vekaudiodecoder::AudioFrameInfo info;
  ASSERT_EQ(dec->getTrackInfo(-1, info), 0);
  vekaudiodecoder::VekAudioMultiTrackDecoder::destroy(dec);
  EXPECT_GT(info.delay, 0);
  EXPECT_EQ(Line(a.out, "delay:"), "delay:         " + std::to_string(info.delay) + " samples (the decoder's output delay)");
}

// An ADTS copy of the stream (no "spaC" announcement) decodes as a loudspeaker track by default,
// and as the spatial track it is with --track spatial.
TEST_F(VekdemoDecode, AdtsNeedsTheTrackTypeNamed) {
  const std::string adts = aactest::scratchPath("capture", "aac");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + m4a_ + "' -c:a copy -f adts '" +
                           adts + "'"));
  const std::string out = aactest::scratchPath("adts", "wav");
  const Outcome plain = RunVekdemo("decode '" + adts + "' '" + out + "'");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(Line(plain.out, "track:").find("loudspeaker"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("nothing to flush"), std::string::npos) << plain.out;
  const Outcome spatial = RunVekdemo("decode '" + adts + "' '" + out + "' --track spatial");
  ASSERT_EQ(spatial.status, 0) << spatial.err;
  EXPECT_NE(Line(spatial.out, "track:").find("spatial"), std::string::npos) << spatial.out;
  EXPECT_GE(Ild(SoxSamples(out), 8192), 6.0);

  // A damaged frame is reported on its own line and written as silence; the command succeeds with
  // a warning naming it and keeps the WAV at full length.
  Bytes stream = aactest::readFile(adts);
  size_t at = 0;
  for (int f = 0; f < 5 && at + 7 <= stream.size(); ++f)
    at += (size_t(stream[at + 3] & 3) << 11) | (size_t(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
  ASSERT_LT(at + 40, stream.size());
  for (size_t i = at + 7; i < at + 40; ++i) stream[i] = 0xFF;
  ASSERT_TRUE(aactest::writeFile(adts, stream));
  const Outcome damaged = RunVekdemo("decode '" + adts + "' '" + out + "' --track spatial");
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_NE(damaged.err.find("decode: warning: 1 of " + std::to_string(frames_.size()) +
                             " frames damaged, written as silence (frame 5)"),
            std::string::npos)
      << damaged.err;
  EXPECT_NE(damaged.out.find("frame 5:     failed (code -5"), std::string::npos) << damaged.out;
  EXPECT_NE(Line(damaged.out, "frames:").find("1 failed"), std::string::npos) << damaged.out;
  EXPECT_EQ(Soxi(out).samples, long(frames_.size()) * 1024);
  std::remove(out.c_str());
  std::remove(adts.c_str());
}

TEST_F(VekdemoDecode, RefusesBadInputWithOneLineAndNoWav) {
  const std::string text = aactest::scratchPath("notes", "m4a");
  ASSERT_TRUE(aactest::writeFile(text, Bytes{'h', 'e', 'l', 'l', 'o', '\n'}));
  const std::string noAac = aactest::scratchPath("alac", "m4a");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:duration=0.2 "
                           "-c:a alac '" + noAac + "'"));
  // AAC at rates the decoder does not render (it used to say only "code -4").
  const std::string at44 = aactest::scratchPath("aac44", "m4a"), at32 = aactest::scratchPath("aac32", "m4a");
  for (const auto& [path, rate] : {std::pair<std::string, int>{at44, 44100}, {at32, 32000}})
    ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:duration=0.2"
                             ":sample_rate=" + std::to_string(rate) + " -c:a aac '" + path + "'"));
  const struct {
    std::string in, options, cause;
  } rows[] = {
      {"/nonexistent/capture.m4a", "", "cannot read"},
      {text, "", "neither an MP4 nor an ADTS file"},
      {noAac, "", "no AAC audio stream"},
      {at44, "", "track is at 44100 Hz; the decoder renders 48000 Hz tracks only"},
      {at32, "", "track is at 32000 Hz; the decoder renders 48000 Hz tracks only"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in + r.options);
    const std::string out = aactest::scratchPath("refused", "wav");
    const Outcome o = RunVekdemo("decode '" + r.in + "' '" + out + "'" + r.options);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_EQ(o.err.rfind("decode: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(r.cause), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(out + ".part"));
  }
  for (const std::string& p : {text, noAac, at44, at32}) std::remove(p.c_str());
}

// A clean decode prints nothing on stderr; -v adds the SDK's debug and trace lines (among them the
// metadata reader's dump of the configuration).
TEST_F(VekdemoDecode, QuietWithoutVerboseAndTheSdksLinesWithIt) {
  const std::string out = aactest::scratchPath("quiet", "wav");
  const Outcome quiet = RunVekdemo("decode '" + m4a_ + "' '" + out + "'");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // The last line: how much audio, in how long.
  EXPECT_NE(Line(quiet.out, "speed:").find("x real time"), std::string::npos) << quiet.out;
  const Outcome verbose = RunVekdemo("-v decode '" + m4a_ + "' '" + out + "'");
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("Meta reader v1: binaural: 1"), std::string::npos) << verbose.err;
  std::remove(out.c_str());
}

// A bad option value is a usage error: exit 2, one line naming the option and what it takes.
TEST_F(VekdemoDecode, RefusesBadOptionValuesAsUsageErrors) {
  const struct {
    const char* options;
    const char* line;
  } rows[] = {
      {" --to loudspeakers --layout 9.9", "decode: --layout '9.9': takes a layout name"},
      {" --to ambisonics --order 5", "decode: --order '5': takes an ambisonic order from 1 to 4"},
      {" --to ambisonics --order 0", "decode: --order '0': takes an ambisonic order from 1 to 4"},
      {" --to nonsense", "decode: --to 'nonsense': takes binaural, loudspeakers, ambisonics or decomposition"},
      {" --track nosuch", "decode: --track 'nosuch': takes spatial, loudspeaker or foa"},
      {" --yaw left", "decode: --yaw 'left': takes an angle in degrees"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options);
    const std::string out = aactest::scratchPath("refused", "wav");
    const Outcome o = RunVekdemo("decode '" + m4a_ + "' '" + out + "'" + r.options);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_EQ(o.err.rfind(r.line, 0), 0u) << o.err;
    EXPECT_FALSE(Exists(out));
  }
}

// Planar float channels of a WAV (through sox).
std::vector<std::vector<double>> Planar(const std::vector<float>& interleaved, int channels) {
  std::vector<std::vector<double>> p(static_cast<size_t>(channels));
  for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels))
    for (int c = 0; c < channels; ++c) p[size_t(c)].push_back(interleaved[i + size_t(c)]);
  return p;
}

// Half a second of a capture device hearing white noise from +60 degrees.
std::string CaptureAt60(const micarray::Array& array, const char* name) {
  return CaptureWav(array, 60.0, 61, 0.005, 24000, name);
}

// The file says which kind of track it holds: an ambisonic capture comes back as an ambisonic
// track (to binaural: the source on the left), a loudspeaker track keeps its direction through
// ambisonics, and an output the kind has no renderer for is refused in words.
TEST(VekdemoTrackKinds, EachKindRendersWhereItGoesAndSaysWhyNotElsewhere) {
  const std::string phone = CaptureAt60(micarray::Phone4(), "phone4_p60");
  const std::string yr1 = CaptureAt60(micarray::Yr1(0.5), "yr1_p60");
  const std::string foa = aactest::scratchPath("foa", "m4a"), ls = aactest::scratchPath("ls50", "m4a");
  Outcome o = RunVekdemo("encode '" + phone + "' '" + foa + "' --device phone4mic --encoder ambisonics");
  ASSERT_EQ(o.status, 0) << o.err;
  o = RunVekdemo("encode '" + yr1 + "' '" + ls + "' --device yr1 --encoder ls --layout 5.0");
  ASSERT_EQ(o.status, 0) << o.err;
  const size_t from = 8192;  // past the coding and rendering delays
  const std::string out = aactest::scratchPath("kind", "wav");

  o = RunVekdemo("decode '" + foa + "' '" + out + "'");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("ambisonic, 48000 Hz, 4 channels"), std::string::npos) << o.out;
  const double ild = Ild(SoxSamples(out), from);
  EXPECT_GE(ild, 3.0) << "an ambisonic capture of a source at +60 degrees, to binaural";

  o = RunVekdemo("decode '" + ls + "' '" + out + "' --to ambisonics");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 5 channels"), std::string::npos) << o.out;
  const auto b = Planar(SoxSamples(out), 4);  // ACN: W Y Z X
  double wy = 0, wx = 0;
  for (size_t i = from; i < b[0].size(); ++i) {
    wy += b[0][i] * b[1][i];
    wx += b[0][i] * b[3][i];
  }
  const double azimuth = std::atan2(wy, wx) * 180.0 / M_PI;
  std::printf("[ figures  ] ambisonic track to binaural: ILD %+.1f dB; loudspeaker track to ambisonics: azimuth %.1f\n",
              ild, azimuth);
  EXPECT_NEAR(azimuth, 60.0, 10.0);
  std::remove(out.c_str());

  const struct {
    const std::string* in;
    const char* options;
    const char* why;
  } refused[] = {
      {&foa, " --to ambisonics", "an ambisonic track is rendered to binaural only"},
      {&foa, " --to loudspeakers --layout 5.0", "an ambisonic track is rendered to binaural only"},
      {&foa, " --to decomposition", "an ambisonic track is rendered to binaural only"},
      {&ls, " --to loudspeakers --layout 5.0", "a loudspeaker track is rendered to binaural and ambisonics only"},
      {&ls, " --to decomposition", "a loudspeaker track is rendered to binaural and ambisonics only"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.options);
    o = RunVekdemo("decode '" + *r.in + "' '" + out + "'" + r.options);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_NE(o.err.find(r.why), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(out));
  }
  for (const std::string* f : {&phone, &yr1, &foa, &ls}) std::remove(f->c_str());
}

// An MP4 file whose sample tables disagree is refused, not decoded as the few frames its reader
// returns: a time-to-sample entry whose duration is not the frame length (the one packet the
// reader then returns would pass for a clean decode of one frame), or a frame count that the
// size table and the time table do not share.
TEST_F(VekdemoDecode, RefusesDamagedSampleTables) {
  const Bytes intact = aactest::readFile(m4a_);
  const auto box = [&](const char* tag) {
    const auto at = std::search(intact.begin(), intact.end(), tag, tag + 4);
    return at == intact.end() ? size_t(0) : size_t(at - intact.begin());
  };
  const size_t stts = box("stts"), stsz = box("stsz");
  ASSERT_GT(stts, 0u);
  ASSERT_GT(stsz, 0u);
  const auto setU32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  const uint32_t frames = uint32_t(frames_.size());
  const struct {
    const char* damage;
    size_t at;  // byte to write
    uint32_t value;
    std::string said;
  } rows[] = {
      // stts: version and flags, entry count, then (sample count, duration) pairs; one pair here.
      {"stts duration 0xA4000400", stts + 16, 0xA4000400u, "frame 0 lasts 2751464448 time units"},
      {"stts duration 1025", stts + 16, 1025u, "frame 0 lasts 1025 time units, not the frame length of 1024"},
      {"stts sample count", stts + 12, frames - 5, "announce"},
      // stsz: version and flags, sample size, sample count.
      {"stsz sample count", stsz + 12, frames - 5, "announce"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.damage);
    Bytes damaged = intact;
    setU32(damaged, r.at, r.value);
    const std::string in = aactest::scratchPath("tables", "m4a"), out = aactest::scratchPath("tables", "wav");
    ASSERT_TRUE(aactest::writeFile(in, damaged));
    const Outcome o = RunVekdemo("decode '" + in + "' '" + out + "'");
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.err.find("its sample tables are damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(r.said), std::string::npos) << o.err;
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(out + ".part"));
    std::remove(in.c_str());
  }
}

// The default command, as ./build.sh run runs it, for one second into a scratch folder.
TEST(VekdemoDemo, RunsTheWholeRoadAndHearsTheSourceOnTheLeft) {
  const std::string dir = aactest::scratchPath("demo", "d");
  const Outcome o = RunVekdemo("demo --seconds 1 --out '" + dir + "'");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(vekaudiodecoder::VekAudioMultiTrackDecoder::version()), std::string::npos) << o.out;
  for (const char* step : {"== 1. tuning", "== 2. capture", "== 3. encode", "== 4. decode", "== 5. result"})
    EXPECT_NE(o.out.find(step), std::string::npos) << step;
  for (const char* figure : {"device:        yr1", "frames:", "coded bitrate:", "metadata:      version 1",
                             "decoder delay:", "heard on the left"})
    EXPECT_NE(o.out.find(figure), std::string::npos) << figure << "\n" << o.out;
  EXPECT_TRUE(Exists(dir + "/capture.wav"));
  EXPECT_TRUE(Exists(dir + "/capture.m4a"));
  EXPECT_TRUE(Exists(dir + "/capture.vcap"));
  const SoxInfo info = Soxi(dir + "/binaural.wav");
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.rate, 48000);
  // The scene's second, plus the coding and rendering delay that the stream covers, in whole frames.
  EXPECT_GE(info.samples, 48000);
  EXPECT_LE(info.samples, 48000 + 8192);
  aactest::run("rm -rf '" + dir + "'");
}

}  // namespace
