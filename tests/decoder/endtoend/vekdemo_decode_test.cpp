// vekdemo decode and vekdemo demo, tried as a new user would: a simulated capture of the fixture
// device "yr1" (a noise source at +90 degrees, with a click and two bursts) encoded by `vekdemo
// encode`, then decoded on the command line; the WAV files are read back with sox.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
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

// The note of decode on stderr for a file without spatial metadata.
std::string NoMetadataNote(const std::string& file, int channels, const std::string& kind) {
  return "decode: note: '" + file + "': no spatial metadata: decoded as a " + std::to_string(channels) + "-channel " +
         kind + " track\n";
}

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

// Planar float channels of a WAV (through sox).
std::vector<std::vector<double>> Planar(const std::vector<float>& interleaved, int channels) {
  std::vector<std::vector<double>> p(static_cast<size_t>(channels));
  for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels))
    for (int c = 0; c < channels; ++c) p[size_t(c)].push_back(interleaved[i + size_t(c)]);
  return p;
}

// Where a first-order ambisonic WAV (ACN W Y Z X) hears its sound from, from sample `from` on: the
// direction of W times each dipole, in degrees (azimuth positive to the left).
struct Direction {
  double azimuth = 0, elevation = 0;
};
Direction AmbisonicDirection(const std::string& wav, size_t from) {
  const auto b = Planar(SoxSamples(wav), 4);
  double wy = 0, wz = 0, wx = 0;
  for (size_t i = from; i < b[0].size(); ++i) {
    wy += b[0][i] * b[1][i];
    wz += b[0][i] * b[2][i];
    wx += b[0][i] * b[3][i];
  }
  return {std::atan2(wy, wx) * 180.0 / M_PI, std::atan2(wz, std::hypot(wx, wy)) * 180.0 / M_PI};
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

// Where the capture of VekdemoDecode has its click and its bursts (30 ms each), and its length.
constexpr int kCaptureSamples = 48000, kClick = 2400, kBurst = 1440, kMidBurst = 24000,
              kEndBurst = kCaptureSamples - kBurst, kNoiseEnd = kMidBurst - 4096;
// The encoder's delay (vekdemo encode's total delay), which the MP4 file's edit list skips.
constexpr int kCodingDelay = 3072;

// kCaptureSamples of yr1 hearing from +90 degrees white noise (RMS 0.03) up to kNoiseEnd with a
// click at kClick, then the same noise burst (RMS 0.15) at kMidBurst and in the last 30 ms, in a
// faint diffuse field; encoded to MP4 by vekdemo encode.
class VekdemoDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    micarray::Simulator sim(micarray::Yr1(0.5), 51);
    sim.AddDiffuse(0.003, 12);
    micarray::PlaneWave source;
    source.azimuthDeg = 90.0;
    source.signal = micarray::Signal::Samples;
    source.samples.assign(kCaptureSamples, 0.0f);
    std::mt19937 rng(52);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < kNoiseEnd; ++i) source.samples[size_t(i)] = 0.03f * noise(rng);
    source.samples[kClick] += 0.9f;
    for (int i = 0; i < kBurst; ++i)
      source.samples[size_t(kMidBurst + i)] = source.samples[size_t(kEndBurst + i)] = 0.15f * noise(rng);
    sim.AddPlaneWave(source);
    aactest::Wav w;
    w.sampleRate_Hz = 48000;
    aactest::appendPlanar(sim.RenderPcm(kCaptureSamples), &w);
    wav_ = aactest::scratchPath("decode_capture", "wav");
    ASSERT_TRUE(aactest::writeWav(wav_, w));
    m4a_ = aactest::scratchPath("decode_capture", "m4a");
    const Outcome o = RunVekdemo("encode '" + wav_ + "' '" + m4a_ + "' --device yr1");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(aactest::readMp4(m4a_, &asc_, &frames_)) << "the MP4 file of vekdemo encode";
  }
  static void TearDownTestSuite() {
    std::remove(wav_.c_str());
    std::remove(m4a_.c_str());
  }
  // Where the MP4 file's decode to first-order ambisonics hears the source (decoded once).
  static Direction Original() {
    static const Direction d = [] {
      const std::string out = aactest::scratchPath("original_foa", "wav");
      const Outcome o = RunVekdemo("decode '" + m4a_ + "' '" + out + "' --to ambisonics");
      EXPECT_EQ(o.status, 0) << o.err;
      const Direction found = AmbisonicDirection(out, 8192);
      std::remove(out.c_str());
      return found;
    }();
    return d;
  }
  // The MP4 file's output by `command` (decode or aac-decode), as sox reads it (decoded once).
  static const std::vector<float>& Own(const std::string& command) {
    static std::vector<float> outputs[2];
    std::vector<float>& output = outputs[command == "decode" ? 0 : 1];
    if (output.empty()) {
      const std::string out = aactest::scratchPath("own", "wav");
      EXPECT_EQ(RunVekdemo(command + " '" + m4a_ + "' '" + out + "'").status, 0);
      output = SoxSamples(out);
      std::remove(out.c_str());
    }
    return output;
  }
  // A decode to ambisonics (into wav) of a copy of the file in `container` that announces no
  // spatial metadata (`unannounced` says why): found spatial by the metadata in frame 0, with a
  // note, the source where the MP4 file's decode has it.
  static void ExpectFoundSpatial(const Outcome& o, const std::string& wav, const std::string& container,
                                 const std::string& unannounced) {
    EXPECT_EQ(Line(o.out, "track:"),
              "track:         spatial, 48000 Hz, 2 channels in (" + container + "; frame 0 carries spatial metadata)");
    EXPECT_NE(o.out.find("\nnote:          " + unannounced + ", but frame 0 carries it: decoded as a spatial track\n"),
              std::string::npos)
        << o.out;
    const Direction found = AmbisonicDirection(wav, 8192), original = Original();
    std::printf("[ figures  ] %s copy to ambisonics: %.1f/%.1f degrees, the MP4 file %.1f/%.1f\n", container.c_str(),
                found.azimuth, found.elevation, original.azimuth, original.elevation);
    EXPECT_NEAR(found.azimuth, original.azimuth, 3.0);
    EXPECT_NEAR(found.elevation, original.elevation, 3.0);
  }
  static std::string wav_, m4a_;
  static Bytes asc_;
  static std::vector<Bytes> frames_;
};
std::string VekdemoDecode::wav_, VekdemoDecode::m4a_;
Bytes VekdemoDecode::asc_;
std::vector<Bytes> VekdemoDecode::frames_;

// The position of the loudest sample of the first `within` samples, over all channels.
long Peak(const std::vector<float>& pcm, int channels, size_t within) {
  size_t best = 0;
  for (size_t i = 0; i < pcm.size() && i < within * size_t(channels); ++i)
    if (std::fabs(pcm[i]) > std::fabs(pcm[best])) best = i;
  return long(best / size_t(channels));
}

// The energy of samples [from, from + count) of every channel, in dB.
double EnergyDb(const std::vector<float>& pcm, int channels, size_t from, size_t count) {
  double e = 0;
  for (size_t i = from * size_t(channels); i < (from + count) * size_t(channels) && i < pcm.size(); ++i)
    e += double(pcm[i]) * pcm[i];
  return 10.0 * std::log10(e + 1e-30);
}

// Every output starts with the capture and is as long as it: the click comes out where ffmpeg's
// decode of the transport channels has it (the coding delay is the edit list's, the renderer's
// own is taken off the start), and the burst in the last 30 ms as loud as the same burst mid-file
// (the renderer's tail is flushed). Before, the output started late by the renderer's delay and
// lost the end burst's last samples: 1536 of them to ambisonics. ffprobe reads the length the edit list states, to the sample,
// and aac-decode writes as many.
TEST_F(VekdemoDecode, WritesWavFilesSoxReadsForEachRender) {
  std::vector<int16_t> ff;
  ASSERT_TRUE(aactest::decodeWithFfmpeg(m4a_, &ff));
  std::vector<float> transport(ff.begin(), ff.end());
  const long click = Peak(transport, 2, 12000);
  EXPECT_NEAR(double(click), double(kClick), 32.0) << "ffmpeg's click";
  const std::string probe = aactest::scratchPath("decode_probe", "txt");
  ASSERT_TRUE(aactest::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
                           "default=nw=1:nk=1 '" + m4a_ + "' > '" + probe + "'"));
  const Bytes stated = aactest::readFile(probe);
  std::remove(probe.c_str());
  EXPECT_EQ(std::atol(std::string(stated.begin(), stated.end()).c_str()), kCaptureSamples) << "ffprobe";
  const std::string plain = aactest::scratchPath("decoded_aac", "wav");
  const Outcome a = RunVekdemo("aac-decode '" + m4a_ + "' '" + plain + "'");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(Soxi(plain).samples, kCaptureSamples) << "aac-decode";
  std::remove(plain.c_str());

  const struct {
    const char* args;
    long channels;
  } rows[] = {
      {"", 2},
      {" --to loudspeakers --layout 5.1", 6},
      {" --to ambisonics --order 3", 16},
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
    EXPECT_EQ(info.samples, kCaptureSamples);
    const std::vector<float> pcm = SoxSamples(out);
    const int ch = int(r.channels);
    const long at = Peak(pcm, ch, 12000);
    // Each burst with room on either side for the renderer's filters (the capture is silent there).
    const double mid = EnergyDb(pcm, ch, kMidBurst - 2048, kBurst + 4096);
    const double end = EnergyDb(pcm, ch, kEndBurst - 2048, kBurst + 4096);
    std::printf("[ figures  ] decode%s: click at %ld (ffmpeg %ld), end burst %+.2f dB against mid-file\n", r.args, at,
                click, end - mid);
    EXPECT_NEAR(double(at), double(click), 8.0);
    EXPECT_NEAR(end, mid, 1.0);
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
  EXPECT_EQ(Line(a.out, "delay:"),
            "delay:         " + std::to_string(info.delay) + " samples (the decoder's own, taken off the start)");
}

// An ADTS copy of the stream (no "spaC" announcement) decodes as the spatial track it is, found by
// the metadata in its first frame, with a note: to ambisonics the source comes from where the MP4
// file's decode has it. --track spatial decodes it so too. Before, it decoded as a stereo
// loudspeaker track (the source at +28 degrees for +90), with a note to give --track spatial.
TEST_F(VekdemoDecode, AdtsOfASpatialTrackIsFoundByTheMetadataInItsFrames) {
  const std::string adts = aactest::scratchPath("capture", "aac");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + m4a_ + "' -c:a copy -f adts '" +
                           adts + "'"));
  const std::string out = aactest::scratchPath("adts", "wav");
  const Outcome plain = RunVekdemo("decode '" + adts + "' '" + out + "' --to ambisonics");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "decode: warning: '" + adts +
                           "': an ADTS stream states neither the encoder's delay nor the input's length, as an MP4 "
                           "file's edit list does: every coded frame is written, the delay included\n");
  ExpectFoundSpatial(plain, out, "ADTS", "ADTS cannot announce spatial metadata");
  const Outcome spatial = RunVekdemo("decode '" + adts + "' '" + out + "' --track spatial");
  ASSERT_EQ(spatial.status, 0) << spatial.err;
  EXPECT_NE(Line(spatial.out, "track:").find("spatial"), std::string::npos) << spatial.out;
  EXPECT_GE(Ild(SoxSamples(out), 8192), 6.0);

  // A damaged frame is reported on its own line and written as silence; the command succeeds with
  // a warning naming it and keeps the WAV at full length. So are three frames whose metadata
  // configuration is damaged into another one that the decoder reads (3 subframes for 2): too few
  // to be another capture joined to this one.
  Bytes stream = aactest::readFile(adts);
  std::vector<size_t> starts = {0};
  while (starts.back() + 7 <= stream.size()) {
    const size_t at = starts.back();
    starts.push_back(at + ((size_t(stream[at + 3] & 3) << 11) | (size_t(stream[at + 4]) << 3) |
                           (stream[at + 5] >> 5)));
  }
  ASSERT_GT(starts.size(), 13u);
  for (size_t i = starts[5] + 7; i < starts[5] + 40; ++i) stream[i] = 0xFF;
  const uint8_t config[] = {0x51, 0x76, 0x19};  // "Qv", version 1, binaural, 2 subframes
  for (size_t f = 10; f <= 12; ++f) {
    const auto from = stream.begin() + long(starts[f]), to = stream.begin() + long(starts[f + 1]);
    const auto at = std::search(from, to, config, config + 3);
    ASSERT_NE(at, to) << "frame " << f << "'s metadata configuration";
    at[2] = 0x1A;
  }
  ASSERT_TRUE(aactest::writeFile(adts, stream));
  const Outcome damaged = RunVekdemo("decode '" + adts + "' '" + out + "' --track spatial");
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_NE(damaged.err.find("decode: warning: 4 of " + std::to_string(frames_.size()) +
                             " frames damaged, written as silence (frames 5, 10-12)"),
            std::string::npos)
      << damaged.err;
  // One line for each run of them, with where it lies in the output.
  EXPECT_NE(damaged.out.find("frame 5:       failed (code -5"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("frames 10-12:  failed (code -16, "), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("the first of them); written as silence at 0.213-0.277 s of the output\n"),
            std::string::npos)
      << damaged.out;
  EXPECT_NE(Line(damaged.out, "frames:").find("4 failed"), std::string::npos) << damaged.out;
  EXPECT_EQ(Soxi(out).samples, long(frames_.size()) * 1024);
  std::remove(out.c_str());
  std::remove(adts.c_str());
}

// Each refusal is one line naming its cause, exit 1 and no WAV: a file that is not one, a track
// the decoder cannot render, a spatial track no frame of which carries its metadata, and a second
// capture whose metadata configuration the running track cannot take (as a change of AAC
// configuration is refused).
TEST_F(VekdemoDecode, RefusesBadInputWithOneLineAndNoWav) {
  const std::string text = aactest::scratchPath("notes", "m4a");
  ASSERT_TRUE(aactest::writeFile(text, Bytes{'h', 'e', 'l', 'l', 'o', '\n'}));
  const std::string noAac = aactest::scratchPath("alac", "m4a");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:duration=0.2 "
                           "-c:a alac '" + noAac + "'"));
  // AAC at rates the decoder does not render (it used to say only "code -4"), and at the one it
  // renders but without spatial metadata.
  const std::string at44 = aactest::scratchPath("aac44", "m4a"), at32 = aactest::scratchPath("aac32", "m4a"),
                    at48 = aactest::scratchPath("aac48", "m4a");
  for (const auto& [path, rate] : {std::pair<std::string, int>{at44, 44100}, {at32, 32000}, {at48, 48000}})
    ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=1000:duration=0.2"
                             ":sample_rate=" + std::to_string(rate) + " -ac 2 -c:a aac '" + path + "'"));
  // The fixture's capture joined as ADTS to half a second of a phone's, whose metadata runs on
  // whole frames (the camera's on half frames).
  const std::string camera = aactest::scratchPath("join_camera", "aac");
  const std::string phone = aactest::scratchPath("join_phone", "aac");
  const std::string phoneWav = CaptureWav(micarray::Phone4(), 60.0, 61, 0.005, 24000, "join_phone");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + m4a_ + "' -c:a copy -f adts '" +
                           camera + "'"));
  const Outcome e = RunVekdemo("encode '" + phoneWav + "' '" + phone + "' --device phone4mic --adts");
  ASSERT_EQ(e.status, 0) << e.err;
  Bytes joined = aactest::readFile(camera);
  const Bytes second = aactest::readFile(phone);
  joined.insert(joined.end(), second.begin(), second.end());
  const std::string captures = aactest::scratchPath("joined", "aac");
  ASSERT_TRUE(aactest::writeFile(captures, joined));
  const struct {
    std::string in, options, cause;
  } rows[] = {
      {"/nonexistent/capture.m4a", "", "cannot read"},
      {text, "", "neither an MP4 nor an ADTS file"},
      {noAac, "", "no AAC audio stream"},
      {at44, "", "track is at 44100 Hz; the decoder renders 48000 Hz tracks only"},
      {at32, "", "track is at 32000 Hz; the decoder renders 48000 Hz tracks only"},
      // It used to write a silent WAV with a note, exit 0.
      {at48, " --track spatial",
       "frames carries spatial metadata that the decoder reads, and a spatial track renders nothing without it"},
      // It used to write the phone's intact frames as silence, called damaged, exit 0.
      {captures, " --track spatial",
       "': frame " + std::to_string(frames_.size()) + ": the spatial metadata configuration changes from 2 subframes, "
       "32 bands, 1 direction, 2 microphones, binaural to 1 subframe"},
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
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  for (const std::string& p : {text, noAac, at44, at32, at48, camera, phone, phoneWav, captures})
    std::remove(p.c_str());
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
    bool usage = false;  // the usage follows the line
  } rows[] = {
      {" --to loudspeakers --layout 9.9", "decode: --layout '9.9': takes a layout name"},
      {" --to ambisonics --order 5", "decode: --order '5': takes an ambisonic order from 1 to 4"},
      {" --to ambisonics --order 0", "decode: --order '0': takes an ambisonic order from 1 to 4"},
      {" --to nonsense", "decode: --to 'nonsense': takes binaural, loudspeakers, ambisonics or decomposition"},
      {" --track nosuch", "decode: --track 'nosuch': takes spatial, loudspeaker or foa"},
      {" --yaw left", "decode: --yaw 'left': takes an angle in degrees"},
      // An option the output does not use is refused with the usage, as the orientation is.
      {" --to binaural --layout 5.1", "decode: --layout applies to --to loudspeakers only\n", true},
      {" --to decomposition --order 2", "decode: --order applies to --to ambisonics only\n", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options);
    const std::string out = aactest::scratchPath("refused", "wav");
    const Outcome o = RunVekdemo("decode '" + m4a_ + "' '" + out + "'" + r.options);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(r.line, 0), 0u) << o.err;
    if (r.usage)
      EXPECT_NE(o.err.find("usage: vekdemo decode"), std::string::npos) << o.err;
    else
      EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_FALSE(Exists(out));
  }
}

// Half a second of a capture device hearing white noise from +60 degrees.
std::string CaptureAt60(const micarray::Array& array, const char* name) {
  return CaptureWav(array, 60.0, 61, 0.005, 24000, name);
}

// The file says which kind of track it holds: an ambisonic capture comes back as an ambisonic
// track (to binaural: the source on the left), a loudspeaker track keeps its direction through
// ambisonics, and an output the kind has no renderer for is refused in words. Remuxed, the
// ambisonic track is coded as quad loudspeakers are, and a warning says so, but not for 4.0
// (channel configuration 4, which names loudspeakers); --track loudspeaker of a file of both kinds
// takes the loudspeaker track behind the ambisonic one, and --track foa of a track without 4
// channels says that none has them. Before, the 4.0 file was warned about as announcing no layout,
// --track loudspeaker took the ambisonic track, and --track foa said "the decoder refused the
// ambisonic track (code -4)".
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
  EXPECT_EQ(o.err, NoMetadataNote(foa, 4, "ambisonic"));

  // Remuxed, it has lost its tags and renders as four loudspeakers (the source slightly right),
  // with a warning that names --track foa, which brings the source back to the left.
  const std::string remuxed = aactest::scratchPath("foa_remux", "m4a");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + foa + "' -c copy '" + remuxed + "'"));
  o = RunVekdemo("decode '" + remuxed + "' '" + out + "'");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 4 channels"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, NoMetadataNote(remuxed, 4, "loudspeaker") + "decode: warning: '" + remuxed +
                       "': its 4 channels are coded as quad, as an ambisonic track is too (a remux drops the tags "
                       "that tell them apart), so they are rendered as loudspeakers; an ambisonic track needs "
                       "--track foa\n");
  const double ildRemuxed = Ild(SoxSamples(out), from);
  o = RunVekdemo("decode '" + remuxed + "' '" + out + "' --track foa");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  const double ildNamed = Ild(SoxSamples(out), from);
  std::printf("[ figures  ] remuxed ambisonic track to binaural: ILD %+.1f dB as loudspeakers, %+.1f dB with --track foa\n",
              ildRemuxed, ildNamed);
  EXPECT_GE(ildNamed, 3.0);
  std::remove(remuxed.c_str());

  // 4.0 from ffmpeg's encoder (channel configuration 4) names its loudspeakers: no warning.
  const std::string four = aactest::scratchPath("four_0", "m4a");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + phone +
                           "' -af channelmap=channel_layout=4.0 -c:a aac '" + four + "'"));
  o = RunVekdemo("decode '" + four + "' '" + out + "'");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 4 channels"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, NoMetadataNote(four, 4, "loudspeaker"));
  std::remove(four.c_str());

  // Of the ambisonic track and the loudspeaker one in a file (the ambisonic first), --track
  // loudspeaker takes the loudspeaker one.
  const std::string both = aactest::scratchPath("foa_and_ls", "m4a");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + foa + "' -i '" + ls +
                           "' -map 0:a -map 1:a -c copy '" + both + "'"));
  o = RunVekdemo("decode '" + both + "' '" + out + "' --track loudspeaker");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 5 channels"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "decode: note: '" + both +
                       "': track 2 of its 2 audio tracks is decoded (AAC, 5 channels), the first of the kind "
                       "--track loudspeaker names; not decoded: track 1 (AAC, 4 channels, coded as quad)\n");
  std::remove(both.c_str());

  o = RunVekdemo("decode '" + ls + "' '" + out + "' --to ambisonics");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 5 channels"), std::string::npos) << o.out;
  const double azimuth = AmbisonicDirection(out, from).azimuth;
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
      {&ls, " --track foa",
       "': --track foa takes an ambisonic track, of 4 channels, and no audio track of it has 4 (the one read has 5)"},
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

// The offset of the first four-byte tag in b (0: none), and its big-endian 32-bit fields: the box
// edits of the MP4 damage tests.
size_t FindTag(const Bytes& b, const char* tag) {
  const auto at = std::search(b.begin(), b.end(), tag, tag + 4);
  return at == b.end() ? size_t(0) : size_t(at - b.begin());
}
uint32_t GetU32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void SetU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
Bytes U32s(std::initializer_list<uint32_t> values) {
  Bytes b(values.size() * 4);
  size_t at = 0;
  for (const uint32_t v : values) SetU32(b, (at += 4) - 4, v);
  return b;
}
// b with `insert` put at `at`, and the boxes `parents` (by their tags' first places, each holding
// `at`) grown to hold it.
Bytes Inserted(const Bytes& b, size_t at, const Bytes& insert, std::initializer_list<const char*> parents) {
  Bytes out = b;
  out.insert(out.begin() + long(at), insert.begin(), insert.end());
  for (const char* parent : parents) {
    const size_t size = FindTag(b, parent) - 4;
    SetU32(out, size, GetU32(b, size) + uint32_t(insert.size()));
  }
  return out;
}

// The capture's file (its stts box of two entries) with its time-to-sample table (stts: version and
// flags, entry count, then sample count and duration pairs) as `entries` give it.
Bytes Timed(const Bytes& file, const std::vector<uint32_t>& entries) {
  const size_t stts = FindTag(file, "stts");
  EXPECT_EQ(GetU32(file, stts + 8), 2u);
  Bytes pairs;
  for (const uint32_t v : entries)
    pairs.insert(pairs.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  // Room for the entries past the two there.
  Bytes out =
      Inserted(file, stts + 12, Bytes(pairs.size() - 16), {"moov", "trak", "mdia", "minf", "stbl", "stts"});
  std::copy(pairs.begin(), pairs.end(), out.begin() + long(stts + 12));
  SetU32(out, stts + 8, uint32_t(entries.size() / 2));
  return out;
}

// The capture's file (one chunk, the moov box last) with its frames `perChunk` to a chunk, as
// other muxers lay them out: the chunk table (stco: version and flags, entry count, then each
// chunk's offset) lists every chunk; chunk `moved` (-1: none) is placed at `offset`.
Bytes Chunked(const Bytes& intact, const std::vector<Bytes>& frames, uint32_t perChunk, int moved = -1,
              uint32_t offset = 0) {
  const size_t stsc = FindTag(intact, "stsc"), stco = FindTag(intact, "stco");
  EXPECT_EQ(GetU32(intact, stsc + 8), 1u) << "one entry in the sample-to-chunk table";
  EXPECT_EQ(GetU32(intact, stco + 8), 1u) << "one chunk";
  EXPECT_EQ(frames.size() % perChunk, 0u);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0, at = GetU32(intact, stco + 12); i < frames.size(); at += uint32_t(frames[i++].size()))
    if (i % perChunk == 0) offsets.push_back(at);
  if (moved >= 0) offsets[size_t(moved)] = offset;
  Bytes later;
  for (size_t i = 1; i < offsets.size(); ++i) later.insert(later.end(), {0, 0, 0, 0});
  Bytes chunked = Inserted(intact, stco + 16, later, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
  SetU32(chunked, stsc + 16, perChunk);  // samples per chunk
  SetU32(chunked, stco + 8, uint32_t(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i) SetU32(chunked, stco + 12 + 4 * i, offsets[i]);
  return chunked;
}

// The samples per channel of ffmpeg's decodes of the first audio stream of each of `paths`, as
// stereo 16-bit, in one run of ffmpeg (-1 each when it fails); with pcm, the decodes too.
std::vector<long> FfmpegSamples(const std::vector<std::string>& paths, std::vector<Bytes>* pcm = nullptr) {
  std::string inputs, outputs;
  std::vector<std::string> raws;
  for (size_t i = 0; i < paths.size(); ++i) {
    raws.push_back(aactest::scratchPath("ffmpeg_samples", "s16"));
    inputs += " -i '" + paths[i] + "'";
    outputs += " -map " + std::to_string(i) + ":a:0 -ac 2 -f s16le '" + raws.back() + "'";
  }
  const bool ok = aactest::run("ffmpeg -nostdin -v quiet -y" + inputs + outputs);
  std::vector<long> samples;
  for (const std::string& raw : raws) {
    Bytes decoded = ok ? aactest::readFile(raw) : Bytes();
    samples.push_back(ok ? long(decoded.size() / 4) : -1);
    if (pcm) pcm->push_back(std::move(decoded));
    std::remove(raw.c_str());
  }
  return samples;
}
long FfmpegSamples(const std::string& path) { return FfmpegSamples(std::vector<std::string>{path})[0]; }

// An MP4 file whose sample tables cannot be read is refused in one line naming the table, not
// decoded as the few frames its reader returns: a time-to-sample or chunk table whose entry count
// is more than its box holds (said to be "Cannot allocate memory" before), a size table of fewer
// frames than the time table times. The same frames one to a chunk, as other muxers lay them out,
// decode without a word. A time-to-sample table whose times are wrong is no damage: every frame is
// decoded in order, as ffmpeg decodes them, with one note naming the first frame whose time strays
// from the count of frames (a duration of 2751464448 units, of 1536, of 0; an entry of 5 frames
// fewer, whose short last duration libavformat gives the frames behind it). Their edit list ends in
// the coded frames' samples, or where their times place it where that is later, so no wrong time
// cuts a frame: the output of the first is the intact file's, those of 0 and the short table hold
// every frame, and that of 1536, whose times place the frames 1.5 frames apart, holds every frame
// with silence that keeps each within half a frame of its time (ffmpeg cuts it at 31,744 samples,
// where the edit's end falls by those times, as the reader did). They were refused ("frame 0 lasts
// 2751464448 time units", "frame 0 lasts 1536", "frame 0 lasts 0", "frame 48 lasts 896").
TEST_F(VekdemoDecode, RefusesDamagedSampleTables) {
  const Bytes intact = aactest::readFile(m4a_);
  const auto box = [&](const char* tag) { return FindTag(intact, tag); };
  const size_t stts = box("stts"), stsz = box("stsz"), stco = box("stco");
  ASSERT_GT(stts, 0u);
  ASSERT_GT(stsz, 0u);
  ASSERT_GT(stco, 0u);
  const uint32_t frames = uint32_t(frames_.size());
  {
    const std::string in = aactest::scratchPath("chunked", "m4a"), out = aactest::scratchPath("chunked", "wav");
    ASSERT_TRUE(aactest::writeFile(in, Chunked(intact, frames_, 1)));
    const Outcome o = RunVekdemo("aac-decode '" + in + "' '" + out + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.err.find("warning"), std::string::npos) << o.err;
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
  const struct {
    const char* damage;
    size_t at;  // byte to write
    uint32_t value;
    std::string said;
  } rows[] = {
      // stts: version and flags, entry count, then (sample count, duration) pairs; two pairs here.
      {"stts entry count 0xFFFFFFFF", stts + 8, 0xFFFFFFFFu,
       "the stts table announces 4294967295 entries, more than the file holds (its box has room for 2)"},
      // stco: version and flags, entry count.
      {"stco entry count 0xFFFFFFFF", stco + 8, 0xFFFFFFFFu, "the stco table announces 4294967295 entries"},
      // stsz: version and flags, sample size, sample count.
      {"stsz sample count", stsz + 12, frames - 5, "announce"},
  };
  // The file with the 4-byte field at `at` set to `value`, written to `in`.
  const auto damage = [&](size_t at, uint32_t value, const std::string& in) {
    Bytes damaged = intact;
    SetU32(damaged, at, value);
    return aactest::writeFile(in, damaged);
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.damage);
    const std::string in = aactest::scratchPath("tables", "m4a"), out = aactest::scratchPath("tables", "wav");
    ASSERT_TRUE(damage(r.at, r.value, in));
    const Outcome o = RunVekdemo("decode '" + in + "' '" + out + "'");
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.err.find("its sample tables are damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(r.said), std::string::npos) << o.err;
    EXPECT_EQ(Lines(o.err), 1u) << o.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
    std::remove(in.c_str());
  }
  const std::string own = aactest::scratchPath("tables_own", "wav");
  ASSERT_EQ(RunVekdemo("aac-decode '" + m4a_ + "' '" + own + "'").status, 0);
  const std::vector<float> intactPcm = SoxSamples(own);
  std::remove(own.c_str());
  const long whole = long(frames) * 1024;
  const struct {
    const char* damage;
    size_t at;
    uint32_t value;
    long strays;   // the first frame whose time strays
    long samples;  // 0: the intact file's output; -1: ffmpeg's length
  } timed[] = {
      {"stts duration 0xA4000400", stts + 16, 0xA4000400u, 1, 0},
      // A frame of silence after every second frame: 23 in the output (one more in the encoder's
      // delay), and the last frame's 896 samples.
      {"stts duration 1536", stts + 16, 1536u, 1, (frames - 1 + 23) * 1024 + 896 - kCodingDelay},
      {"stts duration 0", stts + 16, 0u, 1, whole - kCodingDelay},
      // Its first entry (the last frame, shorter, is the second).
      {"stts sample count", stts + 12, frames - 5, frames - 3, -1},
  };
  for (const auto& r : timed) {
    SCOPED_TRACE(r.damage);
    const std::string in = aactest::scratchPath("timed", "m4a"), out = aactest::scratchPath("timed", "wav");
    ASSERT_TRUE(damage(r.at, r.value, in));
    const Outcome o = RunVekdemo("aac-decode '" + in + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("aac-decode: note: '" + in + "': the timestamp"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("frame " + std::to_string(r.strays) + " at byte "), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("aac-decode: " + std::to_string(frames) + " frames, 0 failed"), std::string::npos)
        << o.out;
    if (r.samples == 0) {
      EXPECT_TRUE(SoxSamples(out) == intactPcm) << "the intact file's output";
    } else if (r.samples > 0) {
      EXPECT_EQ(Soxi(out).samples, r.samples);
    } else {
      const long samples = Soxi(out).samples, ffmpeg = FfmpegSamples(in);
      std::printf("[ figures  ] %s: %ld samples, ffmpeg %ld\n", r.damage, samples, ffmpeg);
      EXPECT_NEAR(samples, ffmpeg, 1024);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

// The timing of a damaged MP4 file comes from libavformat's reading of its edit list, so every
// reader agrees: a moov box cut short at the end (its tags) still starts at the capture and lasts
// its length; an edit list that cannot be applied (a damaged start, a timescale of 1 or 0, an elst
// box too small for its entry, two elst boxes or two edits, which the box reader and libavformat
// read each their own way) is ignored with a warning naming it (the timescale the file holds), and
// every coded frame is written; so is one that libavformat drops without a word (a chunk table of
// more samples per chunk than the file holds). A movie timescale of 0 or 1 makes the edit list
// last past the coded frames, also in a file of ffmpeg's own encoder (whose elst box counts
// milliseconds): its start holds, and it is decoded to their end with a warning. Every exit-0
// decode writes the capture's length or warns. Before, the first played the encoder's delay, the
// next wrote an empty WAV with exit 0 (decode) or failed naming the output (aac-decode), a
// timescale of 0 was called 1, the dropped edit list left the encoder's delay in the output without
// a word, and so did the small elst boxes (147,072 of 144,000 samples for a 3-second capture), two
// elst boxes or edits, and the movie timescale of the ffmpeg file (48,128 samples). Frames timed
// off their places by rounding (a table of 1016 and 1032, as a remux from Matroska's milliseconds
// writes; a timescale of 44100, its frames lasting 940 or 941) decode as the intact file does
// (they were refused: "frame 0 lasts 1016 time units"), a frame lasting two is followed by a frame
// of silence, warned as a gap in the times, and every frame is written (the last was cut, and the
// gap called a damaged frame), and an empty edit before the edit (audio placed later beside a
// video) is passed over with a note (the edit list was ignored, "its start lies outside the 51200
// samples"). An edit that ends half a second before the frames do ends the output there with one
// warning of the frames past it, which the summary counts as not written (nothing was said, and
// the summary's 50 frames "0 failed" held 27).
TEST_F(VekdemoDecode, DamagedMp4TimingIsReadAsLibavformatReadsIt) {
  const Bytes intact = aactest::readFile(m4a_);
  const auto box = [&](const char* tag) { return FindTag(intact, tag); };
  const auto u32 = [&](size_t at) { return GetU32(intact, at); };
  const size_t udta = box("udta"), keys = box("keys"), elst = box("elst"), mdhd = box("mdhd"),
               mvhd = box("mvhd"), stsc = box("stsc");
  ASSERT_GT(udta, 4u);
  ASSERT_GT(keys, udta);
  ASSERT_GT(elst, 0u);
  ASSERT_GT(mdhd, 0u);
  ASSERT_GT(mvhd, 0u);
  ASSERT_GT(stsc, 0u);
  ASSERT_EQ(udta - 4 + u32(udta - 4), intact.size()) << "the tags end the file";
  // A second of ffmpeg's own encoder: its elst box (in milliseconds) skips its 1024-sample delay.
  const std::string sine = aactest::scratchPath("timing_ffmpeg", "m4a");
  ASSERT_TRUE(
      aactest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:duration=1:sample_rate=48000 "
                   "-ac 2 -c:a aac '" +
                   sine + "'"));
  const Bytes ffmpeg = aactest::readFile(sine);
  std::remove(sine.c_str());
  const size_t ffmpegElst = FindTag(ffmpeg, "elst"), ffmpegMvhd = FindTag(ffmpeg, "mvhd");
  ASSERT_GT(ffmpegElst, 0u);
  ASSERT_GT(ffmpegMvhd, 0u);
  ASSERT_EQ(GetU32(ffmpeg, ffmpegElst + 16), 1024u);
  const size_t ffmpegFrames = GetU32(ffmpeg, FindTag(ffmpeg, "stsz") + 12);
  const auto set = [](const Bytes& file, size_t at, uint32_t value) {
    Bytes b = file;
    SetU32(b, at, value);
    return b;
  };
  const long whole = long(frames_.size()) * 1024;
  const std::string unapplied = "its edit list cannot be applied (";
  // elst: size, "elst", version and flags, entry count, then segment duration, media time, rate.
  const size_t elstBytes = u32(elst - 4);
  Bytes twoEdits =
      Inserted(intact, elst + 24, U32s({24000u, uint32_t(kCodingDelay + 24000 + 4800), 0x10000u}),
               {"moov", "trak", "edts", "elst"});
  SetU32(twoEdits, elst + 8, 2u);
  SetU32(twoEdits, elst + 12, 24000u);
  // The time-to-sample table (stts: version and flags, entry count, then sample count and
  // duration pairs) of its 50 frames (49 of 1024, 1 of 896) as `entries` give it.
  const size_t stts = box("stts");
  ASSERT_EQ(u32(stts + 8), 2u);
  const auto timed = [](const Bytes& file, const std::vector<uint32_t>& entries) {
    return Timed(file, entries);
  };
  // A timescale of 44100: each frame from where 1024 samples a frame place it, rounded (941, 941,
  // 940, ...); the track's length and the edit list's start at that timescale.
  std::vector<uint32_t> at44100;
  const auto time44100 = [](int64_t samples) { return uint32_t((samples * 44100 + 24000) / 48000); };
  for (int64_t f = 0; f < long(frames_.size()); ++f) {
    const uint32_t lasts =
        time44100(f + 1 == long(frames_.size()) ? whole - 1024 + 896 : (f + 1) * 1024) - time44100(f * 1024);
    if (!at44100.empty() && at44100.back() == lasts)
      ++at44100[at44100.size() - 2];
    else
      at44100.insert(at44100.end(), {1u, lasts});
  }
  Bytes timescale44100 =
      set(set(timed(intact, at44100), mdhd + 16, 44100u), mdhd + 20, time44100(whole - 128));
  SetU32(timescale44100, elst + 16, time44100(kCodingDelay));
  Bytes emptyEdit = Inserted(intact, elst + 12, U32s({u32(mvhd + 16) / 2, 0xFFFFFFFFu, 0x10000u}),
                             {"moov", "trak", "edts", "elst"});
  SetU32(emptyEdit, elst + 8, 2u);
  const uint32_t frames = uint32_t(frames_.size());
  const struct {
    const char* damage;
    Bytes file;
    long samples;             // written by both decoders
    std::string said;         // the warning's cause ("": no warning but `silent`)
    std::string silent = "";  // "": none, else the frames written as silence
    std::string note = "";
    bool asIntact = false;  // the output is the intact file's
  } rows[] = {
      {"moov cut at its tags' keys", Bytes(intact.begin(), intact.begin() + long(keys - 4)), kCaptureSamples,
       ""},
      {"elst media time 0x5A000C00", set(intact, elst + 16, 0x5A000C00u), whole,
       unapplied + "its start lies outside"},
      {"elst box of 4 bytes", set(intact, elst - 4, 4u), whole,
       unapplied + "its elst box states a size of 4 bytes"},
      {"elst box of 8 bytes", set(intact, elst - 4, 8u), whole,
       unapplied + "its elst box of 8 bytes holds no entry count"},
      // The second starts at the first frame.
      {"two elst boxes",
       Inserted(
           intact, elst - 4 + elstBytes,
           set(Bytes(intact.begin() + long(elst - 4), intact.begin() + long(elst - 4 + elstBytes)), 20, 0u),
           {"moov", "trak", "edts"}),
       whole, unapplied + "its edts box holds 2 elst boxes"},
      // Half a second each, a tenth of a second apart.
      {"two edits", twoEdits, whole, unapplied + "it holds 2 edits"},
      // mdhd and mvhd version 0: version and flags, creation and modification time, timescale.
      {"mdhd timescale 1", set(intact, mdhd + 16, 1u), whole,
       unapplied + "the track's timescale of 1 per second"},
      {"mdhd timescale 0", set(intact, mdhd + 16, 0u), whole,
       unapplied + "the track's timescale of 0 per second"},
      // libavformat takes 1 for the movie's timescale: the edit list's start holds, its end is lost.
      {"mvhd timescale 0", set(intact, mvhd + 16, 0u), whole - kCodingDelay, "its edit list lasts"},
      {"ffmpeg's, mvhd timescale 0", set(ffmpeg, ffmpegMvhd + 16, 0u), long(ffmpegFrames) * 1024 - 1024,
       "its edit list lasts 48000000 samples (its elst box states 1000 at the movie's timescale of 0 per "
       "second)"},
      {"ffmpeg's, mvhd timescale 1", set(ffmpeg, ffmpegMvhd + 16, 1u), long(ffmpegFrames) * 1024 - 1024,
       "its edit list lasts 48000000 samples"},
      // stsc: version and flags, entry count, then first chunk and samples per chunk.
      {"stsc samples per chunk 51", set(intact, stsc + 16, 51u), whole,
       unapplied + "libavformat drops it when reading the file"},
      {"stsc samples per chunk 100", set(intact, stsc + 16, 100u), whole, unapplied + "libavformat drops it"},
      {"stts 1016, 1032, then 1024", timed(intact, {1, 1016, 1, 1032, frames - 3, 1024, 1, 896}),
       kCaptureSamples, "", "", "", true},
      {"mdhd timescale 44100, the stts timing the frames by it", timescale44100, kCaptureSamples, "", "", "",
       true},
      {"stts: frame 10 lasting two frames", timed(intact, {10, 1024, 1, 2048, frames - 12, 1024, 1, 896}),
       kCaptureSamples + 1024, "",
       "': 1 gap in its times, 0.021 s of silence written (at 0.171 s of the output): frames lost, or parts "
       "joined"},
      {"an empty edit before the edit", emptyEdit, kCaptureSamples, "", "",
       "its edit list starts the track 0.500 s into the file's presentation (an empty edit", true},
      // The edit half a second long: it ends 24,128 samples before the 50 frames' 51,200.
      {"elst segment duration 0.5 s", set(intact, elst + 12, u32(mvhd + 16) / 2), kCaptureSamples / 2,
       "its edit list ends 0.503 s before its coded frames do: 23 frames past it not written", "",
       "0 failed, 23 not written (past the edit list's end)"},
  };
  const std::vector<float>* own[2] = {&Own("decode"), &Own("aac-decode")};  // the intact file's output
  ASSERT_FALSE(own[0]->empty() || own[1]->empty());
  for (const auto& r : rows) {
    const std::string in = aactest::scratchPath("timing", "m4a"), out = aactest::scratchPath("timing", "wav");
    ASSERT_TRUE(aactest::writeFile(in, r.file));
    for (const char* command : {"decode", "aac-decode"}) {
      SCOPED_TRACE(std::string(command) + ", " + r.damage);
      const Outcome o = RunVekdemo(std::string(command) + " '" + in + "' '" + out + "'");
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      if (r.said.empty() && r.silent.empty())
        EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
      else if (!r.said.empty())
        EXPECT_NE(o.err.find(std::string(command) + ": warning: '" + in + "': " + r.said), std::string::npos)
            << o.err;
      EXPECT_NE(o.err.find(r.silent), std::string::npos) << o.err;
      EXPECT_NE((o.out + o.err).find(r.note), std::string::npos) << o.out << o.err;
      const long samples = Soxi(out).samples;
      EXPECT_EQ(samples, r.samples);
      if (samples != kCaptureSamples) EXPECT_NE(o.err.find(": warning: "), std::string::npos) << o.err;
      if (r.asIntact)
        EXPECT_TRUE(SoxSamples(out) == *own[command[0] == 'd' ? 0 : 1]) << "the intact file's output";
      std::remove(out.c_str());
    }
    std::remove(in.c_str());
  }
}

// The capture remuxed by ffmpeg, made once: with its moov box first (as for the web), in fragments
// (frag_keyframe+empty_moov: one fragment of every frame), one frame a fragment (its first frame in
// the moov box; `moofs` the first bytes of their moof boxes: fragment k holds frame k), and as an
// ADTS stream.
struct Remuxes {
  Bytes faststart, frag, every, adts;
  std::vector<size_t> moofs;
};
const Remuxes& FfmpegRemuxes(const std::string& m4a) {
  static Remuxes r;
  if (!r.faststart.empty()) return r;
  const std::string stem = aactest::scratchPath("remux", "");
  EXPECT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + m4a + "' -c copy -movflags +faststart '" +
                           stem + "fast.m4a' -c copy -movflags frag_keyframe+empty_moov '" + stem +
                           "frag.m4a' -c copy -movflags frag_every_frame '" + stem +
                           "every.m4a' -c copy -f adts '" + stem + "adts.aac'"));
  Bytes* const files[] = {&r.faststart, &r.frag, &r.every, &r.adts};
  const char* const names[] = {"fast.m4a", "frag.m4a", "every.m4a", "adts.aac"};
  for (int k = 0; k < 4; ++k) {
    *files[k] = aactest::readFile(stem + names[k]);
    std::remove((stem + names[k]).c_str());
  }
  for (size_t at = 0; at + 8 <= r.every.size() && GetU32(r.every, at) >= 8; at += GetU32(r.every, at))
    if (std::equal(r.every.begin() + long(at) + 4, r.every.begin() + long(at) + 8, "moof"))
      r.moofs.push_back(at);
  return r;
}

// An MP4 file that ends before the frames its tables announce is decoded up to its end by both
// commands, the frame cut off written as silence, with warnings naming the end and the frame: the
// capture remuxed with its moov first (as for the web) and cut at 10 % and 50 % of its bytes (a
// download cut short). The output holds the frames that are there, less the delay the edit list
// skips. A whole file whose tables place frames past its end (a chunk's offset, a fragment's
// sample size, which costs its frame alone: those behind it are placed back from the end of the
// mdat box) is no cut file: those frames are silence, every other frame is decoded as in the
// intact file (aac-decode's samples are the same but for the frame after the silence, which lacks
// its overlap), and the warning names the tables or the fragment. Before, the cut files failed
// after decoding every frame ("its sample tables are damaged: they announce 50 frames and hold
// 25"), a chunk past the end refused the file ("they announce 50 frames and hold 10") or, the last
// chunk, was read as a cut file, and the fragmented file wrote its first frames only, said to end
// there. A file of one frame a fragment (its first in the moov box) decodes whole (it was refused:
// "they announce 1 frames and hold 50"); one fragment's trun box that libavformat cannot read past
// (its data offset placing the frame before the start of the file, or a sample count of
// 0x7FFFFFFF) costs that fragment's frame, written as silence, and the warning names the fragment
// (they failed: "reading failed after 25 frames", "neither an MP4 nor an ADTS file"). A fragment
// whose mdat box holds more than its trun box lists (the single fragment's count lowered to 1, the
// last fragment's to 0) decodes what it lists with a warning (1,024 and 50,176 samples without a
// word before). A fragmented file has no edit list: the warning says the encoder's delay is in.
TEST_F(VekdemoDecode, CutAndFragmentedMp4sDecodeWhatTheyHoldAndSaySo) {
  const Remuxes& remuxes = FfmpegRemuxes(m4a_);
  const Bytes &fast = remuxes.faststart, &frag = remuxes.frag, &every = remuxes.every;
  const Bytes intact = aactest::readFile(m4a_);
  const size_t moov = FindTag(fast, "moov"), mdat = FindTag(fast, "mdat");
  ASSERT_GT(moov, 0u);
  ASSERT_GT(mdat, moov) << "the moov box comes first";
  const long frames = long(frames_.size());
  ASSERT_EQ(frames, 50);
  // A faststart file cut to `bytes`: the frames that start before the cut, the last one cut off
  // unless it ends there.
  const auto cut = [&](size_t bytes, long* present, bool* partial) {
    size_t start = mdat + 4;
    long n = 0;
    while (n < frames && start < bytes) start += frames_[size_t(n++)].size();
    *present = n;
    *partial = start > bytes;
    return Bytes(fast.begin(), fast.begin() + long(bytes));
  };
  // The fragment's trun box: version and flags, sample count, the data offset and first sample's
  // flags where its flags say, then per sample its duration, size, flags and time offset where
  // they say.
  const size_t trun = FindTag(frag, "trun"), moof = FindTag(frag, "moof") - 4;
  ASSERT_GT(trun, 0u);
  const uint32_t flags = GetU32(frag, trun + 4) & 0xFFFFFF;
  ASSERT_TRUE(flags & 0x200) << "the trun box lists the sample sizes";
  ASSERT_EQ(GetU32(frag, trun + 8), uint32_t(frames)) << "one fragment";
  const size_t entries = trun + 12 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
  const size_t entryBytes = 4 * size_t(__builtin_popcount(flags & 0xF00)), sizeAt = flags & 0x100 ? 4 : 0;
  const long kDamaged = 5;
  Bytes fragDamaged = frag;
  fragDamaged[entries + size_t(kDamaged) * entryBytes + sizeAt] = 0x01;  // 16 MiB larger
  const uint32_t past = 0x7FFFFF00u;                                     // a chunk offset past the end

  struct Row {
    std::string damage;
    Bytes file;
    long samples = 0;
    std::string said;                     // the warning on the frames' end
    long silentFrom = -1, silentTo = -1;  // frames written as silence, [from, to] (-1: the cut one)
    const Bytes* clean = nullptr;         // the file intact, whose other frames the output holds
  };
  std::vector<Row> rows;
  for (const int percent : {10, 50}) {
    Row r;
    r.damage = "faststart cut at " + std::to_string(percent) + " %";
    long present = 0;
    bool partial = false;
    r.file = cut(fast.size() * size_t(percent) / 100, &present, &partial);
    r.samples = present * 1024 - kCodingDelay;
    ASSERT_GT(r.samples, 0) << r.damage << ": the cut leaves frames to present";
    r.said = "the file ends after frame " + std::to_string(present - 1) + " of the " +
             std::to_string(frames) + " its tables announce";
    if (partial) r.silentFrom = r.silentTo = present - 1;
    rows.push_back(r);
  }
  const std::string tables = "its sample tables are damaged: they place frame";
  rows.push_back(Row{"second of five chunks past the end", Chunked(intact, frames_, 10, 1, past),
                     kCaptureSamples, tables + "s 10-19 past the end of the file", 10, 19, &intact});
  rows.push_back(Row{"last of five chunks past the end", Chunked(intact, frames_, 10, 4, past),
                     kCaptureSamples, tables + "s 40-49 past the end of the file", 40, 49, &intact});
  rows.push_back(Row{"one frame a chunk, the 21st past the end", Chunked(intact, frames_, 1, 20, past),
                     kCaptureSamples, tables + " 20 past the end of the file", 20, 20, &intact});
  // No edit list: every frame, the last as long as its duration says. The frames behind the damaged
  // one, the last of the mdat box, are placed back from its end.
  rows.push_back(Row{"fragmented, a sample size past the end", fragDamaged, kCodingDelay + kCaptureSamples,
                     "its fragments are damaged: fragment 1 (its moof box at byte " + std::to_string(moof) +
                         ") places frame " + std::to_string(kDamaged) + " past the end of the file",
                     kDamaged, kDamaged, &frag});
  // Its last frame's duration (the capture's end) made longer than the frame.
  Bytes fragLong = frag;
  ASSERT_TRUE(flags & 0x100) << "the trun box lists the sample durations";
  SetU32(fragLong, entries + size_t(frames - 1) * entryBytes, 2000u);
  rows.push_back(Row{"fragmented, the last frame lasting 2000 samples", fragLong, frames * 1024,
                     "its fragments last " + std::to_string((frames - 1) * 1024 + 2000) +
                         " samples, past the " + std::to_string(frames * 1024) +
                         " that its coded frames hold: decoded to their end"});
  const std::string noEditList =
      "it has no edit list to state the encoder's delay and the input's length: every coded frame is written, "
      "the delay included";
  rows.push_back(Row{"one frame a fragment", every, kCodingDelay + kCaptureSamples, noEditList});
  // Its moof boxes: fragment k holds frame k (the moov box frame 0).
  std::vector<size_t> moofs;
  for (size_t at = 0; at + 8 <= every.size() && GetU32(every, at) >= 8; at += GetU32(every, at))
    if (std::equal(every.begin() + long(at) + 4, every.begin() + long(at) + 8, "moof")) moofs.push_back(at);
  ASSERT_EQ(moofs.size(), size_t(frames - 1));
  const auto everyTrun = [&](size_t fragment) {
    return moofs[fragment - 1] + 4 +
           FindTag(Bytes(every.begin() + long(moofs[fragment - 1]) + 4, every.end()), "trun");
  };
  ASSERT_EQ(GetU32(every, everyTrun(25) + 4) & 0xFFFFFF, 0x1u) << "a data offset, no sample entries";
  const std::string fragment25 =
      "its fragments are damaged: fragment 25 (its moof box at byte " + std::to_string(moofs[24]) + "): ";
  Bytes before = every, uncounted = every, lastEmpty = every, fragOne = frag;
  SetU32(before, everyTrun(25) + 12, 0x80000000u);  // the data offset: -2^31
  SetU32(uncounted, everyTrun(25) + 8, 0x7FFFFFFFu);
  SetU32(lastEmpty, everyTrun(frames - 1) + 8, 0u);
  SetU32(fragOne, trun + 8, 1u);
  rows.push_back(Row{"one frame a fragment, fragment 25's data before the file", before,
                     kCodingDelay + kCaptureSamples,
                     fragment25 + "its trun box places its frames at byte " +
                         std::to_string(int64_t(moofs[24]) - 2147483648LL) + ", before the start of the file",
                     25, 25, &every});
  rows.push_back(Row{"one frame a fragment, fragment 25 of 0x7FFFFFFF frames", uncounted,
                     kCodingDelay + kCaptureSamples,
                     fragment25 + "the trun table announces 2147483647 frames of ", 25, 25, &every});
  const std::string unlisted = " bytes more than its trun tables list, which are not decoded";
  rows.push_back(Row{"one frame a fragment, the last of 0 frames", lastEmpty, (frames - 1) * 1024,
                     "its fragments are damaged: fragment 49 (its moof box at byte " +
                         std::to_string(moofs[48]) + "): its mdat box holds " +
                         std::to_string(frames_.back().size()) + unlisted});
  size_t listed = 0;
  for (const Bytes& f : frames_) listed += f.size();
  rows.push_back(Row{"fragmented, 1 of its 50 frames listed", fragOne, 1024,
                     "its fragments are damaged: fragment 1 (its moof box at byte " + std::to_string(moof) +
                         "): its mdat box holds " + std::to_string(listed - frames_[0].size()) + unlisted});
  const std::string clean = aactest::scratchPath("cut_clean", "m4a"),
                    reference = aactest::scratchPath("cut_ref", "wav");
  for (const Row& r : rows) {
    const std::string in = aactest::scratchPath("cut", "m4a"), out = aactest::scratchPath("cut", "wav");
    ASSERT_TRUE(aactest::writeFile(in, r.file));
    for (const char* command : {"decode", "aac-decode"}) {
      SCOPED_TRACE(std::string(command) + ", " + r.damage);
      const Outcome o = RunVekdemo(std::string(command) + " '" + in + "' '" + out + "'");
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      const std::string warning = std::string(command) + ": warning: ";
      EXPECT_NE(o.err.find(warning + "'" + in + "': " + r.said), std::string::npos) << o.err;
      if (r.silentFrom >= 0)
        EXPECT_NE(o.err.find(" written as silence (frame" +
                             (r.silentFrom == r.silentTo
                                  ? " " + std::to_string(r.silentTo)
                                  : "s " + std::to_string(r.silentFrom) + "-" + std::to_string(r.silentTo)) +
                             ")"),
                  std::string::npos)
            << o.err;
      EXPECT_EQ(Soxi(out).samples, r.samples);
      if (r.clean && command[0] == 'a') {
        ASSERT_TRUE(aactest::writeFile(clean, *r.clean));
        ASSERT_EQ(RunVekdemo("aac-decode '" + clean + "' '" + reference + "'").status, 0);
        const std::vector<float> got = SoxSamples(out), want = SoxSamples(reference);
        ASSERT_EQ(got.size(), want.size());
        const long skip = r.clean == &intact ? kCodingDelay : 0;
        for (size_t i = 0; i < got.size(); i += 2) {
          const long frame = (long(i / 2) + skip) / 1024;
          if (frame >= r.silentFrom && frame <= r.silentTo)
            ASSERT_EQ(got[i], 0.0f) << "sample " << i / 2 << " of frame " << frame;
          else if (frame != r.silentTo + 1)
            ASSERT_EQ(got[i], want[i]) << "sample " << i / 2 << " of frame " << frame;
        }
      }
      std::remove(out.c_str());
    }
    std::remove(in.c_str());
  }
  // A trun table longer than its box is refused naming the fragment. Before: "reading failed
  // after 50 frames (Cannot allocate memory)", and for the longest "neither an MP4 nor an ADTS file".
  for (const uint32_t count : {uint32_t(frames + 1), 0xFFFFFFFFu}) {
    const std::string in = aactest::scratchPath("trun", "m4a"), out = aactest::scratchPath("trun", "wav");
    Bytes overlong = frag;
    SetU32(overlong, trun + 8, count);
    ASSERT_TRUE(aactest::writeFile(in, overlong));
    for (const char* command : {"decode", "aac-decode"}) {
      SCOPED_TRACE(std::string(command) + ", trun count " + std::to_string(count));
      const Outcome o = RunVekdemo(std::string(command) + " '" + in + "' '" + out + "'");
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, std::string(command) + ": '" + in +
                           "': its fragments are damaged: fragment 1 (its moof box at byte " +
                           std::to_string(moof) + "): the trun table announces " + std::to_string(count) +
                           " entries, more than the file holds (its box has room for " +
                           std::to_string(frames) + ")\n");
      EXPECT_FALSE(Exists(out));
    }
    std::remove(in.c_str());
  }
  for (const std::string& p : {clean, reference}) std::remove(p.c_str());
}

// The capture's file with its chunk table made a co64 one (8-byte offsets, as a muxer writes it past
// 4 GB): co64, version and flags, entry count, then each chunk's offset.
Bytes Co64(const Bytes& file) {
  const size_t stco = FindTag(file, "stco");
  const uint32_t chunks = GetU32(file, stco + 8);
  Bytes out =
      Inserted(file, stco + 12, Bytes(4 * size_t(chunks)), {"moov", "trak", "mdia", "minf", "stbl", "stco"});
  std::copy_n("co64", 4, out.begin() + long(stco));
  for (size_t i = 0; i < chunks; ++i) {
    SetU32(out, stco + 12 + 8 * i, 0);
    SetU32(out, stco + 16 + 8 * i, GetU32(file, stco + 12 + 4 * i));
  }
  return out;
}

// Damage costs its own frames, and the frames behind it keep their place: each damaged copy of the
// capture decodes (aac-decode) to the length of the file as it should be, every frame the damage
// does not reach equal to the intact file's decode at the same place (but for the overlap of the
// frame after a silent one), the damage named once, and each run of silent frames one line with
// where it lies in the output (there was a line for each frame). In the sample tables (one file): sizes of
// 512 MB, 1 GB and 2 GB (one damaged top byte) in three of five chunks cost that frame and the ones
// behind it in its chunk (in the last, that frame alone: below), as a smaller size past the end
// does, where the whole file failed
// ("reading failed after 12 frames (Cannot allocate memory)"; "they announce 50 frames and hold
// 25", "is neither an MP4 nor an ADTS file" for the others alone); the first chunk's co64 offset
// of 2^63 places it past the end (libavformat read other bytes as its frames, and a first chunk
// lost took the edit list's start with it: "its start lies outside"); an mdhd box of a damaged
// type, without which libavformat drops the end of the edit list, keeps that end (128 samples of
// padding were added without a word). In a fragment's trun box, a size of 512 MB costs its frame
// as in the last chunk ("Cannot allocate memory"). In a file of one frame a fragment, a moof box 100 bytes
// or more too long costs nothing: it is read as ending at the next moof box (every fragment behind
// it was lost, exit 0, without a word), though it leads to frame data that reads as a box type (a
// box of that type past the end of the file is no box whose size is damaged), and so do one that
// states 3 bytes, one of size 0 or that reaches the end of the file past the moof boxes behind it,
// and an mdat box of size 0 (each of those three lost the fragments behind it without a word:
// "31 frames, 0 failed"); the same file cut inside a later moof box is named as cut. In a chunk
// whose frames run to the end of the media data (the last of the sample tables' five, the one
// chunk of the capture's file and of ffmpeg's remux with the moov box first) and in a fragment's
// only trun box, whose data is its mdat box's last, a size past the end of the file costs that
// frame alone: the frames behind it are placed back from the data's end (they were all silent, in
// one chunk the rest of the file).
TEST_F(VekdemoDecode, DamageCostsItsOwnFramesAndTheFramesBehindItKeepTheirPlace) {
  const Bytes intact = aactest::readFile(m4a_);
  const long frames = long(frames_.size());
  ASSERT_EQ(frames, 50);
  const Remuxes& remuxes = FfmpegRemuxes(m4a_);
  const Bytes &every = remuxes.every, &frag = remuxes.frag;
  const std::vector<size_t>& moofs = remuxes.moofs;
  ASSERT_EQ(moofs.size(), size_t(frames - 1));

  // The sample tables, five chunks of ten frames: sizes (stsz: version and flags, one size for
  // all or 0, count, then each size), the chunk table made co64 (version and flags, count, 8-byte
  // offsets), the mdhd box's type.
  Bytes tables = Co64(Chunked(intact, frames_, 10));
  const size_t stsz = FindTag(tables, "stsz"), co64 = FindTag(tables, "co64");
  ASSERT_GT(co64, 0u);
  SetU32(tables, stsz + 16 + 4 * 12, 0x20000100u);
  SetU32(tables, stsz + 16 + 4 * 25, 0x40000100u);
  SetU32(tables, stsz + 16 + 4 * 42, 0x80000100u);
  SetU32(tables, co64 + 12, 0x80000000u);
  SetU32(tables, co64 + 16, 0);
  std::copy_n("mdhx", 4, tables.begin() + long(FindTag(tables, "mdhd")));
  // Frame 45's size in the fragment's trun box (version and flags, count, the data offset and first
  // sample's flags where its flags say, then per sample its duration, size, flags and time offset
  // where they say).
  Bytes trunSize = frag;
  const size_t trun = FindTag(frag, "trun"), fragMoof = FindTag(frag, "moof") - 4;
  const uint32_t flags = GetU32(frag, trun + 4) & 0xFFFFFF;
  ASSERT_EQ(flags & 0x300, 0x300u) << "durations and sizes";
  SetU32(trunSize,
         trun + 12 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0) +
             45 * 4 * size_t(__builtin_popcount(flags & 0xF00)) + 4,
         0x20000100u);
  // Fragment 25's moof box too long by 100 bytes or more, so that it leads into its frame's data
  // where four bytes read as a box type behind a size past the end of the file; the file cut 30
  // bytes into fragment 40's moof box.
  const size_t moofEnd = moofs[24] + GetU32(every, moofs[24]);
  size_t longer = 100;
  const auto typed = [&every](size_t at) {
    return std::all_of(every.begin() + long(at + 4), every.begin() + long(at + 8),
                       [](uint8_t c) { return c >= 0x20 && c <= 0x7E; }) &&
           GetU32(every, at) > every.size();
  };
  while (moofEnd + longer + 8 < moofs[25] && !typed(moofEnd + longer)) ++longer;
  ASSERT_LT(moofEnd + longer + 8, moofs[25]) << "no such bytes in frame 25";
  Bytes moofSize(every.begin(), every.begin() + long(moofs[39] + 30));
  SetU32(moofSize, moofs[24], uint32_t(moofEnd + longer - moofs[24]));
  // Fragment 30's moof box of a size less than its header, of 0 (to the end of the file) and of one
  // that reaches the end of the file; its mdat box of size 0.
  Bytes moofHeader = every, moofZero = every, moofToEnd = every, mdatZero = every;
  SetU32(moofHeader, moofs[29], 3);
  SetU32(moofZero, moofs[29], 0);
  SetU32(moofToEnd, moofs[29], uint32_t(every.size() - moofs[29]));
  const size_t mdat30 = moofs[29] + GetU32(every, moofs[29]);
  SetU32(mdatZero, mdat30, 0);
  // Frame 20's size of 1 MB in the one chunk of the capture's file (its moov box last) and of
  // ffmpeg's remux with the moov box first, whose chunk runs to the end of the file.
  Bytes chunkSize = intact, fastSize = remuxes.faststart;
  SetU32(chunkSize, FindTag(chunkSize, "stsz") + 16 + 4 * 20, 0x00100000u);
  SetU32(fastSize, FindTag(fastSize, "stsz") + 16 + 4 * 20, 0x00100000u);

  const struct {
    const char* damage;
    const Bytes& file;
    long from, samples;  // the frames' sample the output starts at (the edit list's delay, or 0), its length
    std::vector<std::string> said;              // each once among the warnings
    std::vector<std::pair<long, long>> silent;  // frames written as silence
  } rows[] = {
      {"sample tables: sizes of 512 MB, 1 GB and 2 GB, the first chunk at 2^63, the mdhd box's type",
       tables,
       kCodingDelay,
       kCaptureSamples,
       {"its sample tables are damaged: they place frames 0-9, 12-19, 25-29, 42 past the end of the file",
        "its mdhd box cannot be read (the first box of its mdia box is of type 'mdhx'): libavformat reads "
        "the track without it and drops the end of its edit list, which is applied as its elst box states "
        "it (48000 samples)"},
       {{0, 9}, {12, 19}, {25, 29}, {42, 42}}},
      {"a fragment's sample size of 512 MB",
       trunSize,
       0,
       (frames - 1) * 1024 + 896,
       {"its fragments are damaged: fragment 1 (its moof box at byte " + std::to_string(fragMoof) +
        ") places frame 45 past the end of the file"},
       {{45, 45}}},
      {"one frame a fragment: a moof box too long, the file cut inside a later one",
       moofSize,
       0,
       40 * 1024,
       {"its fragments are damaged: the size of fragment 25's moof box (at byte " +
            std::to_string(moofs[24]) + ") leads to byte " + std::to_string(moofEnd + longer) +
            ", where no box begins: read as ending at the next moof box (byte " + std::to_string(moofs[25]) +
            ")",
        "the file ends inside fragment 40 (its moof box at byte " + std::to_string(moofs[39]) +
            " runs past the end of the file): it is cut short after frame 39"},
       {}},
      {"one frame a fragment: a moof box of 3 bytes",
       moofHeader,
       0,
       (frames - 1) * 1024 + 896,
       {"its fragments are damaged: the size of fragment 30's moof box (at byte " +
        std::to_string(moofs[29]) +
        ") states 3 bytes, less than its header: read as ending at the next moof box (byte " +
        std::to_string(moofs[30]) + ")"},
       {}},
      {"one frame a fragment: a moof box of size 0",
       moofZero,
       0,
       (frames - 1) * 1024 + 896,
       {"its fragments are damaged: the size of fragment 30's moof box (at byte " +
        std::to_string(moofs[29]) +
        ") states 0 (the rest of the file), past the moof boxes behind it: read as ending at the next moof "
        "box (byte " +
        std::to_string(moofs[30]) + ")"},
       {}},
      {"one frame a fragment: a moof box to the end of the file",
       moofToEnd,
       0,
       (frames - 1) * 1024 + 896,
       {"its fragments are damaged: the size of fragment 30's moof box (at byte " +
        std::to_string(moofs[29]) +
        ") leads to the end of the file, past the moof boxes behind it: read as ending at the next moof "
        "box (byte " +
        std::to_string(moofs[30]) + ")"},
       {}},
      {"one frame a fragment: an mdat box of size 0",
       mdatZero,
       0,
       (frames - 1) * 1024 + 896,
       {"its fragments are damaged: the size of fragment 30's mdat box (at byte " + std::to_string(mdat30) +
        ") states 0 (the rest of the file), past the moof boxes behind it: read as ending at the next moof "
        "box (byte " +
        std::to_string(moofs[30]) + ")"},
       {}},
      {"one chunk, the moov box last: a sample size of 1 MB",
       chunkSize,
       kCodingDelay,
       kCaptureSamples,
       {"its sample tables are damaged: they place frame 20 past the end of the file"},
       {{20, 20}}},
      {"one chunk, the moov box first: a sample size of 1 MB",
       fastSize,
       kCodingDelay,
       kCaptureSamples,
       {"its sample tables are damaged: they place frame 20 past the end of the file"},
       {{20, 20}}},
  };
  const std::vector<float>& own = Own("aac-decode");  // from the frames' sample kCodingDelay on
  ASSERT_EQ(own.size(), size_t(2 * kCaptureSamples));
  const std::string in = aactest::scratchPath("damage", "m4a"), out = aactest::scratchPath("damage", "wav");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.damage);
    ASSERT_TRUE(aactest::writeFile(in, r.file));
    const Outcome o = RunVekdemo("aac-decode '" + in + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    for (const std::string& said : r.said) {
      const std::string line = "aac-decode: warning: '" + in + "': " + said + "\n";
      const size_t at = o.err.find(line);
      EXPECT_NE(at, std::string::npos) << o.err;
      if (at != std::string::npos)
        EXPECT_EQ(o.err.find(said, at + line.size()), std::string::npos) << "named once";
    }
    std::vector<long> silent;
    for (const auto& range : r.silent)
      for (long f = range.first; f <= range.second; ++f) silent.push_back(f);
    EXPECT_EQ(o.err.find(" frames damaged, written as silence (") != std::string::npos, !silent.empty())
        << o.err;
    if (!silent.empty())
      EXPECT_NE(o.err.find(std::to_string(silent.size()) + " of 50 frames damaged"), std::string::npos)
          << o.err;
    // One line a run of silent frames, with where it lies in the output.
    size_t runs = 0;
    for (size_t at = o.err.find("aac-decode: frame"); at != std::string::npos;
         at = o.err.find("aac-decode: frame", at + 1))
      runs += Line(o.err.substr(at), "aac-decode: frame").find("; written as silence at ") !=
              std::string::npos;
    EXPECT_EQ(runs, r.silent.size()) << o.err;
    const std::vector<float> got = SoxSamples(out);
    if (got.size() != size_t(2 * r.samples)) {
      ADD_FAILURE() << got.size() / 2 << " samples, not " << r.samples;
      continue;
    }
    const auto isSilent = [&silent](long f) {
      return std::find(silent.begin(), silent.end(), f) != silent.end();
    };
    long compared = 0, wrong = -1;  // the first sample out of place
    for (size_t i = 0; i < got.size() && wrong < 0; i += 2) {
      const long sample = long(i / 2) + r.from, frame = sample / 1024;
      if (isSilent(frame)) {
        if (got[i] != 0.0f) wrong = sample;
      } else if (!isSilent(frame - 1) && sample >= kCodingDelay) {
        if (got[i] != own[size_t(2 * (sample - kCodingDelay))]) wrong = sample;
        ++compared;
      }
    }
    EXPECT_EQ(wrong, -1) << "frame " << wrong / 1024 << " differs from the intact file's";
    EXPECT_GT(compared, 10 * 1024);
  }
  for (const std::string& p : {in, out}) std::remove(p.c_str());
}

// A file that grows while a command reads it (a recorder or `ffmpeg -re` still writing it) is
// decoded as it was when the command opened it, with a warning naming both sizes and the byte it is
// decoded to, where nothing was said: a fragmented file of one frame a fragment and an ADTS stream
// (a stray byte behind its third frame), each holding the capture's first 30 frames, the other 20
// appended while the command waits at its first write (`vekdemo -v decode` writes the metadata
// reader's lines as it reads the frames, aac-decode the stray byte's line).
TEST_F(VekdemoDecode, AFileThatGrowsWhileReadIsDecodedAsItWasAndSaysSo) {
  const Remuxes& remuxes = FfmpegRemuxes(m4a_);
  const Bytes &every = remuxes.every, &adts = remuxes.adts;
  ASSERT_EQ(remuxes.moofs.size(), frames_.size() - 1);
  const size_t moof30 = remuxes.moofs[29];
  // Where the ADTS stream's frames 3 and 30 start, by the length fields.
  size_t adts3 = 0, adts30 = 0;
  for (int k = 0; k < 30 && adts30 + 7 <= adts.size(); ++k) {
    adts30 +=
        (size_t(adts[adts30 + 3] & 3) << 11) | (size_t(adts[adts30 + 4]) << 3) | (adts[adts30 + 5] >> 5);
    if (k == 2) adts3 = adts30;
  }
  Bytes adtsStart(adts.begin(), adts.begin() + long(adts30));
  adtsStart.insert(adtsStart.begin() + long(adts3), 0);
  const struct {
    const char* what;
    std::vector<std::string> command;
    Bytes start, rest;
  } rows[] = {
      {"fragmented, -v decode",
       {"-v", "decode"},
       Bytes(every.begin(), every.begin() + long(moof30)),
       Bytes(every.begin() + long(moof30), every.end())},
      {"ADTS, aac-decode", {"aac-decode"}, adtsStart, Bytes(adts.begin() + long(adts30), adts.end())},
  };
  const std::string in = aactest::scratchPath("growing", "in"), out = aactest::scratchPath("growing", "wav");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(aactest::writeFile(in, r.start));
    std::vector<std::string> args = {kVekdemo};
    args.insert(args.end(), r.command.begin(), r.command.end());
    args.insert(args.end(), {in, out});
    std::string log;
    const int status = vekdemotest::RunHeldAtFirstWrite(
        args,
        [&] {
          std::ofstream grow(in, std::ios::binary | std::ios::app);
          grow.write(reinterpret_cast<const char*>(r.rest.data()), std::streamsize(r.rest.size()));
        },
        &log);
    if (status == -2) GTEST_SKIP() << "cannot hold a program at its first write here";
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(
        log.find(r.command.back() + ": warning: '" + in + "': the file grew from " +
                 std::to_string(r.start.size()) + " to " + std::to_string(r.start.size() + r.rest.size()) +
                 " bytes while it was read: decoded to byte " + std::to_string(r.start.size()) + "\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(Soxi(out).samples, 30 * 1024);
  }
  for (const std::string& p : {in, out}) std::remove(p.c_str());
}

// Where each of `frames` starts in `file` that holds them in order, as any container stores them
// (their bytes whole, in a row); it ends at the first frame not found.
std::vector<size_t> FrameStarts(const Bytes& file, const std::vector<Bytes>& frames) {
  std::vector<size_t> starts;
  for (auto at = file.begin(); starts.size() < frames.size();) {
    const Bytes& frame = frames[starts.size()];
    at = std::search(at, file.end(), frame.begin(), frame.end());
    if (at == file.end()) break;
    starts.push_back(size_t(at - file.begin()));
    at += long(frame.size());
  }
  return starts;
}

// A file that shrinks while a command reads it (overwritten by a re-export, truncated by a sync
// client) is decoded as far as it was read, exit 0, with the warning an ADTS stream gets, naming the
// last frame and both sizes: the capture's frames four times over (200 frames, 4.3 s) remuxed by
// ffmpeg with the moov box last and first, in fragments of one frame, and into Matroska, each cut
// where the first frame past half its bytes starts while `vekdemo -v decode` waits at its first
// write (the metadata reader's lines of frame 0). The output holds every frame up to there, those
// before the renderer's tail as the intact file's decode has them. Before, the MP4 files were
// refused ("its sample tables are damaged: they announce 200 frames and hold 101"), nothing
// written, the fragmented one was called damaged ("its fragments are damaged: reading stops after
// frame 101 of the 200 they announce") and the Matroska file was cut without a word.
TEST_F(VekdemoDecode, AFileThatShrinksWhileReadIsDecodedAsFarAsItWasReadAndSaysSo) {
  const Remuxes& remuxes = FfmpegRemuxes(m4a_);
  Bytes adts;
  for (int k = 0; k < 4; ++k) adts.insert(adts.end(), remuxes.adts.begin(), remuxes.adts.end());
  const std::string stem = aactest::scratchPath("shrink", "");
  ASSERT_TRUE(aactest::writeFile(stem + "4.aac", adts));
  const std::string files[] = {stem + "last.m4a", stem + "first.m4a", stem + "frag.m4a", stem + "mkv.mkv"};
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + stem + "4.aac' -c copy '" + files[0] +
                           "' -c copy -movflags +faststart '" + files[1] +
                           "' -c copy -movflags frag_every_frame '" + files[2] + "' -c copy '" + files[3] +
                           "'"));
  std::vector<Bytes> copies;  // the frames of the four copies
  for (int k = 0; k < 4; ++k) copies.insert(copies.end(), frames_.begin(), frames_.end());
  const std::string in = stem + "held", out = stem + "out.wav";
  // The capture's own decode, from its frames' sample kCodingDelay on (its edit list's start):
  // every frame of its first copy but the last two (the renderer's tail).
  const std::vector<float>& own = Own("decode");
  const size_t compared = 2 * (size_t(frames_.size() - 2) * 1024 - kCodingDelay);
  ASSERT_GE(own.size(), compared);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes bytes = aactest::readFile(file);
    const std::vector<size_t> starts = FrameStarts(bytes, copies);
    ASSERT_EQ(starts.size(), copies.size());
    // Cut where the first frame past half the file starts: the frames before it are whole.
    const long kept = long(std::lower_bound(starts.begin(), starts.end(), bytes.size() / 2) - starts.begin());
    ASSERT_GT(kept, 16);
    const size_t cut = starts[size_t(kept)];
    ASSERT_TRUE(aactest::writeFile(in, bytes));
    std::string log;
    const int status = vekdemotest::RunHeldAtFirstWrite(
        {kVekdemo, "-v", "decode", in, out}, [&] { ASSERT_EQ(truncate(in.c_str(), off_t(cut)), 0); }, &log);
    if (status == -2) GTEST_SKIP() << "cannot hold a program at its first write here";
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("decode: warning: '" + in + "': the file ends after frame " +
                       std::to_string(kept - 1) + ": it shrank from " + std::to_string(bytes.size()) +
                       " to " + std::to_string(cut) + " bytes while it was read\n"),
              std::string::npos)
        << log;
    const std::vector<float> pcm = SoxSamples(out);
    std::remove(out.c_str());
    if (pcm.size() != size_t(kept) * 2048) {
      ADD_FAILURE() << pcm.size() / 2 << " samples, not " << kept * 1024;
      continue;
    }
    EXPECT_TRUE(std::equal(own.begin(), own.begin() + long(compared), pcm.begin() + 2 * kCodingDelay));
  }
  for (const std::string& p : {stem + "4.aac", files[0], files[1], files[2], files[3], in})
    std::remove(p.c_str());
}

// The EBML number at `at` (an element's ID with its length marker, or a size without it) and its
// length in bytes (0 where none starts there).
uint64_t EbmlNumber(const Bytes& b, size_t at, bool marker, size_t* bytes) {
  *bytes = 0;
  if (at >= b.size() || b[at] == 0) return 0;
  size_t n = 1;
  while (!(b[at] & (0x80 >> (n - 1)))) ++n;
  if (at + n > b.size()) return 0;
  uint64_t v = marker ? b[at] : b[at] & (0xFFu >> n);
  for (size_t i = 1; i < n; ++i) v = v << 8 | b[at + i];
  *bytes = n;
  return v;
}

// Two variants of a Matroska file of several clusters (ffmpeg's, without CRC elements): `laced`
// with its first eight SimpleBlocks in a row made one block of Xiph lacing in a BlockGroup that
// lasts 170 ms (as mkvmerge laces them: libavformat times the laces 21 or 22 ms apart) and an
// EBML Void for the bytes saved, so that nothing else moves; `lost` with the first 1000 bytes of
// its middle cluster zeroed. False when the file has no such blocks.
bool MatroskaVariants(const Bytes& mkv, const std::string& laced, const std::string& lost) {
  const uint8_t clusterId[] = {0x1F, 0x43, 0xB6, 0x75};
  std::vector<size_t> clusters;
  for (auto it = mkv.begin(); (it = std::search(it, mkv.end(), clusterId, clusterId + 4)) != mkv.end(); ++it)
    clusters.push_back(size_t(it - mkv.begin()));
  if (clusters.size() < 3) return false;
  Bytes zeroed = mkv;
  std::fill_n(zeroed.begin() + long(clusters[clusters.size() / 2]), 1000, uint8_t(0));
  const auto size4 = [](size_t v) {  // an EBML size of 4 bytes
    return Bytes{uint8_t(0x10 | v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  for (const size_t cluster : clusters) {
    size_t n = 0, m = 0;
    const uint64_t clusterSize = EbmlNumber(mkv, cluster + 4, false, &n);
    const size_t end = size_t(std::min<uint64_t>(mkv.size(), cluster + 4 + n + clusterSize));
    std::vector<std::pair<size_t, size_t>> run;  // SimpleBlocks in a row: first byte, end
    for (size_t at = cluster + 4 + n; n > 0 && at < end && run.size() < 8;) {
      const uint64_t id = EbmlNumber(mkv, at, true, &n), size = EbmlNumber(mkv, at + n, false, &m);
      if (n == 0 || m == 0) break;
      const size_t next = at + n + m + size_t(size);
      if (id == 0xA3)
        run.emplace_back(at, next);
      else
        run.clear();
      at = next;
    }
    if (run.size() < 8) continue;
    // A SimpleBlock: its ID (one byte) and size, the track number (one byte), timestamp (2),
    // flags, then the frame.
    const auto frameAt = [&](size_t simpleBlock) {
      size_t bytes = 0;
      EbmlNumber(mkv, simpleBlock + 1, false, &bytes);
      return simpleBlock + 1 + bytes + 4;
    };
    Bytes block(mkv.begin() + long(frameAt(run[0].first) - 4), mkv.begin() + long(frameAt(run[0].first) - 1));
    block.push_back(0x02);  // Xiph lacing
    block.push_back(uint8_t(run.size() - 1));
    for (size_t k = 0; k + 1 < run.size(); ++k) {
      size_t bytes = run[k].second - frameAt(run[k].first);
      for (; bytes >= 255; bytes -= 255) block.push_back(255);
      block.push_back(uint8_t(bytes));
    }
    for (const auto& simpleBlock : run)
      block.insert(block.end(), mkv.begin() + long(frameAt(simpleBlock.first)),
                   mkv.begin() + long(simpleBlock.second));
    Bytes group = size4(block.size());
    group.insert(group.begin(), 0xA1);
    group.insert(group.end(), block.begin(), block.end());
    group.insert(group.end(), {0x9B, 0x81, 170});  // BlockDuration
    Bytes replaced = size4(group.size());
    replaced.insert(replaced.begin(), 0xA0);
    replaced.insert(replaced.end(), group.begin(), group.end());
    const size_t old = run.back().second - run.front().first;
    if (old < replaced.size() + 2 || old - replaced.size() - 2 > 126) return false;
    const size_t pad = old - replaced.size();
    replaced.insert(replaced.end(), {0xEC, uint8_t(0x80 | (pad - 2))});  // Void
    replaced.resize(old, 0);
    Bytes out = mkv;
    std::copy(replaced.begin(), replaced.end(), out.begin() + long(run.front().first));
    return aactest::writeFile(laced, out) && aactest::writeFile(lost, zeroed);
  }
  return false;
}

// A remux of the capture into another container is read as libavformat gives it, or refused in
// one line saying what to do, and never called damaged: Matroska gives every coded frame whole (its
// timestamps count milliseconds, so the frames last 21 or 22 of them), and both commands decode
// it, the encoder's delay in, with a warning that the container states neither the delay nor the
// length (aac-decode's samples are the MP4 file's behind the delay), and so a fragmented MP4 file,
// which has no edit list. MPEG-TS gives ADTS frames without a configuration, which their headers
// give; it announces no spatial metadata, and both the TS file and its remux to MP4 (whose edit
// list presents every frame) decode as the spatial track they are, found by the metadata in their
// frames (to ambisonics the source comes from where the MP4 file's decode has it), with a note and
// the same warning on the delay. An MP4 file with its moov box last cut short has no index: the
// refusal says so. Before, the Matroska file was refused ("its fragments are damaged: frame 1 lasts
// 22 time units, not the frame length of 21"), the MPEG-TS file said to lack its configuration
// (later refused with the advice to remux it), and
// the cut file to be neither an MP4 nor an ADTS file; later the fragmented file and the MPEG-TS
// remux kept the delay without a word, and the remux decoded as a stereo loudspeaker track (the
// source at +28 degrees for +90). The timing rule holds for Matroska's millisecond clock: eight
// frames laced in one block (as mkvmerge writes them), whose last is timed 2 ms before its place,
// decode as the same frames unlaced (they were refused: "its timestamps jump at frame 8"), and a
// lost cluster (its first 1000 bytes zeroed) is silence of its length, warned as a gap in the
// times (it was called damaged frames), every other frame decoded (the whole file was refused).
TEST_F(VekdemoDecode, RemuxedAndUnindexedFilesAreReadOrNamedForWhatTheyAre) {
  const std::string mkv = aactest::scratchPath("remux", "mkv"), ts = aactest::scratchPath("remux", "ts"),
                    frag = aactest::scratchPath("remux_frag", "m4a"), again = aactest::scratchPath("remux_ts", "m4a"),
                    cut = aactest::scratchPath("unindexed", "m4a"),
                    clusters = aactest::scratchPath("remux_clusters", "mkv"),
                    laced = aactest::scratchPath("remux_laced", "mkv"), lost = aactest::scratchPath("remux_lost", "mkv");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + m4a_ + "' -c copy '" + mkv + "' -c copy '" + ts +
                           "' -c copy -movflags frag_keyframe+empty_moov '" + frag +
                           "' -c copy -write_crc32 0 -cluster_time_limit 200 '" + clusters + "'"));
  ASSERT_TRUE(MatroskaVariants(aactest::readFile(clusters), laced, lost));
  const Bytes intact = aactest::readFile(m4a_);
  ASSERT_GT(FindTag(intact, "moov"), FindTag(intact, "mdat")) << "the moov box comes last";
  ASSERT_TRUE(aactest::writeFile(cut, Bytes(intact.begin(), intact.begin() + long(intact.size() / 2))));
  const std::string out = aactest::scratchPath("remux", "wav"),
                    reference = aactest::scratchPath("remux_ref", "wav");
  ASSERT_EQ(RunVekdemo("aac-decode '" + m4a_ + "' '" + reference + "'").status, 0);
  const std::vector<float> mp4 = SoxSamples(reference);
  ASSERT_EQ(mp4.size(), size_t(kCaptureSamples) * 2);
  const std::string allFrames = ": every coded frame is written, the delay included";
  const struct {
    const std::string* in;
    const char* container;
    std::string said;
    long samples;  // every frame; the fragmented file's last one lasts as its duration says
  } remuxes[] = {
      {&mkv, "Matroska",
       "its Matroska container states neither the encoder's delay nor the input's length, as an MP4 file's edit "
       "list does" + allFrames,
       long(frames_.size()) * 1024},
      {&frag, "MP4", "it has no edit list to state the encoder's delay and the input's length" + allFrames,
       kCodingDelay + kCaptureSamples},
  };
  for (const char* command : {"decode", "aac-decode"}) {
    std::vector<float> unlaced;  // the Matroska file's output
    for (const auto& r : remuxes) {
      SCOPED_TRACE(std::string(command) + " " + r.container);
      Outcome o = RunVekdemo(std::string(command) + " '" + *r.in + "' '" + out + "'");
      ASSERT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_EQ(o.err, std::string(command) + ": warning: '" + *r.in + "': " + r.said + "\n");
      EXPECT_EQ(Soxi(out).samples, r.samples);
      if (command[0] == 'd') {
        EXPECT_NE(Line(o.out, "track:").find("spatial, 48000 Hz, 2 channels in (" + std::string(r.container) + "; "),
                  std::string::npos)
            << o.out;
      } else {
        const std::vector<float> pcm = SoxSamples(out);
        ASSERT_GE(pcm.size(), mp4.size() + 2 * kCodingDelay);
        EXPECT_TRUE(std::equal(mp4.begin(), mp4.end(), pcm.begin() + 2 * kCodingDelay));
      }
      if (r.in == &mkv) unlaced = SoxSamples(out);
      std::remove(out.c_str());
    }
    Outcome o = RunVekdemo(std::string(command) + " '" + laced + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err.find("damaged"), std::string::npos) << o.err;
    EXPECT_EQ(SoxSamples(out), unlaced);
    std::remove(out.c_str());
    // The lost cluster is a gap in the times, no damage: its silence is as long as the line on it
    // says (a cluster's worth), before the frame it names, the others as aac-decode writes the MP4
    // file.
    o = RunVekdemo(std::string(command) + " '" + lost + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err.find("damaged"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("': 1 gap in its times, "), std::string::npos) << o.err;
    const std::string gap = "frames lost, or parts joined; ", lines = o.out + o.err;
    const size_t at = lines.find(gap);
    ASSERT_NE(at, std::string::npos) << lines;
    long from = -1, to = -1;
    const char* const format = "%ld frames of silence written (frame %ld,";
    ASSERT_EQ(std::sscanf(lines.c_str() + at + gap.size(), format, &to, &from), 2) << lines;
    to += from - 1;
    EXPECT_GE(to, from + 5) << "a cluster's frames";
    EXPECT_EQ(Soxi(out).samples, long(frames_.size()) * 1024) << "the gap is silence of its length";
    if (command[0] == 'a') {
      const std::vector<float> pcm = SoxSamples(out);
      ASSERT_GE(pcm.size(), mp4.size() + 2 * kCodingDelay);
      for (size_t i = 2 * kCodingDelay; i < mp4.size() + 2 * kCodingDelay; i += 2) {
        const long frame = long(i / 2) / 1024;
        if (frame >= from && frame <= to)
          ASSERT_EQ(pcm[i], 0.0f) << "sample " << i / 2 << " of frame " << frame;
        else if (frame != to + 1)
          ASSERT_EQ(pcm[i], mp4[i - 2 * kCodingDelay]) << "sample " << i / 2 << " of frame " << frame;
      }
    }
    std::remove(out.c_str());
    o = RunVekdemo(std::string(command) + " '" + cut + "' '" + out + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              std::string(command) + ": '" + cut +
                  "' is an MP4 file without its index (no whole moov box): cut short, or its recording was "
                  "interrupted\n");
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  // The TS file, and its remux to MP4.
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + ts + "' -c copy '" + again + "'"));
  const struct {
    const std::string* in;
    const char* container;
    std::string unannounced, said;
  } unannounced[] = {
      {&ts, "MPEG-TS", "ADTS frames in MPEG-TS cannot announce spatial metadata",
       "its MPEG-TS container states neither the encoder's delay nor the input's length, as an MP4 file's "
       "edit "
       "list does"},
      {&again, "MP4",
       "its configuration does not announce spatial metadata (a remux through MPEG-TS drops the "
       "announcement)",
       "its edit list presents every coded frame from the first, so it states neither the encoder's delay "
       "nor "
       "the input's length"},
  };
  for (const auto& r : unannounced) {
    SCOPED_TRACE(r.container);
    const Outcome o = RunVekdemo("decode '" + *r.in + "' '" + out + "' --to ambisonics");
    ASSERT_EQ(o.status, 0) << o.err;
    ExpectFoundSpatial(o, out, r.container, r.unannounced);
    EXPECT_EQ(o.err, "decode: warning: '" + *r.in + "': " + r.said + allFrames + "\n");
    EXPECT_EQ(Soxi(out).samples, long(frames_.size()) * 1024);
  }
  for (const std::string& p : {mkv, ts, frag, again, cut, out, reference, clusters, laced, lost})
    std::remove(p.c_str());
}

// How the files other tools write reach decode, each made by ffmpeg from the capture (1 s, 50
// frames): every frame they hold is decoded in the order they hold it, as ffmpeg decodes them (the
// length within a frame of ffmpeg's own decode), and timestamps that stray from the count of frames
// are one note, never damage: the concat of TS segments and ffmpeg's HLS pull into MP4 and
// Matroska (the times squashed at each join), the fMP4 HLS of a picture and the sound joined by
// `cat` (its segment index states 0.6 s), default_base_moof of a video and the sound (its second
// audio frame 768 units late), an MP4 file whose mdhd box states half its frames' length, a
// Matroska file whose video lasts longer and that starts at 1 s. Picture and sound split by
// mkvmerge and joined by it again (the sound of each part starts up to a picture frame after the
// sound before it ends) hold three gaps in the times, each a frame of silence that keeps the frames
// after it within half a frame of their times: no damage, "0 failed" (each was "frame 18: damaged
// in the file", and the summary "53 frames, 3 failed"). DASH's init segment and chunks
// joined start where the capture's decode starts, and end within a frame of it. A Matroska file
// whose first cluster is lost is silence of that cluster's length, named as a missing start. An
// edit whose end at a movie timescale of 1800 falls within one unit of the frames' end ends with
// them, and one from media time 0 that ends before them, of a file without our encoder's tag, warns
// that the delay may be included. Before, the joins were refused ("frame 0 lasts 1 time units",
// "its timestamps jump"), the cat-joined HLS lost its last segment and the mdhd file half its
// frames without a word, default_base_moof got a frame of silence, DASH started with the encoder's
// delay (its edit list "ignored"), the Matroska files were said to end early, the lost first
// cluster too (its sound 0.19 s early), the coarse edit cut 26 samples, and the edit from 0 said
// nothing. A DASH chunk alone is told to put its init segment in front (it was "an MP4 file without
// its index").
TEST_F(VekdemoDecode, ForeignFilesDecodeEveryFrameTheyHoldAsFfmpegDoes) {
  const std::string dir = aactest::scratchPath("foreign", "d");
  ASSERT_TRUE(aactest::run("mkdir -p '" + dir + "/hls' '" + dir + "/fmp4' '" + dir + "/dash'"));
  const std::string in = "'" + m4a_ + "'", video = "-f lavfi -i color=size=64x64:rate=10:duration=";
  const auto ff = [](const std::string& args) { return aactest::run("ffmpeg -nostdin -v error -y " + args); };
  // TS segments of 0.3 s, joined by the concat demuxer; ffmpeg's HLS of them, pulled.
  ASSERT_TRUE(ff("-i " + in + " -c copy -f segment -segment_time 0.3 '" + dir + "/seg%d.ts'"));
  ASSERT_TRUE(aactest::run("cd '" + dir + "' && for f in seg*.ts; do echo \"file $f\"; done > list.txt"));
  ASSERT_TRUE(ff("-f concat -i '" + dir + "/list.txt' -c copy '" + dir + "/concat.m4a' -c copy '" + dir +
                 "/concat.mkv'"));
  ASSERT_TRUE(ff("-i " + in + " -c copy -f hls -hls_time 0.3 -hls_list_size 0 '" + dir + "/hls/p.m3u8'"));
  ASSERT_TRUE(ff("-i '" + dir + "/hls/p.m3u8' -c copy '" + dir + "/pull.m4a'"));
  // Picture and sound: HLS in fragmented MP4, its init and segments joined by cat; default_base_moof.
  ASSERT_TRUE(ff(video + "1 -i " + in +
                 " -map 0:v -map 1:a -c:v mpeg4 -c:a copy -f hls -hls_segment_type fmp4 "
                 "-hls_time 0.3 -hls_list_size 0 '" +
                 dir + "/fmp4/p.m3u8'"));
  ASSERT_TRUE(aactest::run("cd '" + dir + "/fmp4' && cat init.mp4 $(ls p*.m4s | sort -V) > ../fmp4.mp4"));
  ASSERT_TRUE(ff(video + "1 -i " + in +
                 " -map 0:v -map 1:a -c:v libx264 -c:a copy -movflags "
                 "+frag_keyframe+empty_moov+default_base_moof '" +
                 dir + "/dbm.mp4'"));
  ASSERT_TRUE(ff("-i " + in + " -c copy -f dash -seg_duration 0.3 '" + dir + "/dash/m.mpd'"));
  ASSERT_TRUE(aactest::run("cd '" + dir +
                           "/dash' && cat init-stream0.m4s $(ls chunk-stream0-*.m4s | sort -V) > "
                           "../dash.mp4"));
  ASSERT_TRUE(ff(video + "2 -i " + in + " -map 0:v -map 1:a -c:v mpeg4 -c:a copy -output_ts_offset 1 '" +
                 dir + "/video.mkv'"));
  // Picture and sound split by mkvmerge and joined again: it stamps each part from the end of the
  // picture before, so the sound jumps by up to a picture frame at each join.
  ASSERT_TRUE(ff(video + "1 -i " + in + " -map 0:v -map 1:a -c:v mpeg4 -g 1 -c:a copy '" + dir + "/av.mkv'"));
  ASSERT_TRUE(aactest::run("cd '" + dir +
                           "' && mkvmerge -q --split duration:00:00:00.3 -o part.mkv av.mkv && mkvmerge -q "
                           "-o join.mkv part-001.mkv + part-002.mkv + part-003.mkv + part-004.mkv"));
  ASSERT_TRUE(ff("-i " + in + " -c copy -write_crc32 0 -cluster_time_limit 200 '" + dir +
                 "/clusters.mkv' -c copy '" + dir + "/untagged.m4a'"));
  const Bytes intact = aactest::readFile(m4a_);
  // mdhd (version 0): version and flags, creation and modification time, timescale, duration.
  Bytes half = intact;
  const size_t mdhd = FindTag(intact, "mdhd"), mvhd = FindTag(intact, "mvhd"), elst = FindTag(intact, "elst");
  ASSERT_EQ(intact[mdhd + 4], 0);
  SetU32(half, mdhd + 20, GetU32(intact, mdhd + 20) / 2);
  // A movie timescale of 1800: the edit (segment duration, media time) ends 1 or 2 units of it,
  // 26.7 samples each, before the frames' end.
  const uint32_t presented = uint32_t(frames_.size() * 1024 - kCodingDelay);
  Bytes coarse = intact;
  SetU32(coarse, mvhd + 16, 1800u);
  SetU32(coarse, elst + 12, presented * 1800 / 48000);
  Bytes coarser = coarse;
  SetU32(coarser, elst + 12, presented * 1800 / 48000 - 1);
  // The untagged remux with its edit from media time 0.
  Bytes fromZero = aactest::readFile(dir + "/untagged.m4a");
  const size_t untaggedElst = FindTag(fromZero, "elst");
  ASSERT_GT(untaggedElst, 0u);
  SetU32(fromZero, untaggedElst + 16, 0u);
  // The first cluster's first 1000 bytes zeroed.
  Bytes lostFirst = aactest::readFile(dir + "/clusters.mkv");
  const uint8_t clusterId[] = {0x1F, 0x43, 0xB6, 0x75};
  const auto first = std::search(lostFirst.begin(), lostFirst.end(), clusterId, clusterId + 4);
  ASSERT_LT(first + 1000, lostFirst.end());
  std::fill_n(first, 1000, uint8_t(0));
  // The same file without its last two clusters, its Segment's size (8 bytes behind its ID) made
  // the bytes left, as a tool that dropped them writes it; and cut inside the Cues behind its
  // clusters.
  const Bytes clusters = aactest::readFile(dir + "/clusters.mkv");
  std::vector<size_t> clusterAt;
  for (auto it = clusters.begin();
       (it = std::search(it, clusters.end(), clusterId, clusterId + 4)) != clusters.end(); ++it)
    clusterAt.push_back(size_t(it - clusters.begin()));
  ASSERT_GE(clusterAt.size(), 4u);
  const uint8_t segmentId[] = {0x18, 0x53, 0x80, 0x67};
  const size_t segmentAt =
      size_t(std::search(clusters.begin(), clusters.end(), segmentId, segmentId + 4) - clusters.begin());
  ASSERT_EQ(clusters[segmentAt + 4], 0x01) << "an 8-byte size";
  Bytes lostEnd(clusters.begin(), clusters.begin() + long(clusterAt[clusterAt.size() - 2]));
  for (size_t k = 0, left = lostEnd.size() - segmentAt - 12; k < 7; ++k, left >>= 8)
    lostEnd[segmentAt + 11 - k] = uint8_t(left);
  const Bytes cuesCut(clusters.begin(), clusters.end() - 20);
  for (const auto& [name, bytes] : {std::pair<const char*, const Bytes*>{"half.m4a", &half},
                                    {"coarse.m4a", &coarse},
                                    {"coarser.m4a", &coarser},
                                    {"zero.m4a", &fromZero},
                                    {"lost.mkv", &lostFirst},
                                    {"lostend.mkv", &lostEnd},
                                    {"cuescut.mkv", &cuesCut}})
    ASSERT_TRUE(aactest::writeFile(dir + "/" + name, *bytes));

  const long whole = long(frames_.size()) * 1024;
  const std::string stray = "aac-decode: note: '", states = "it states a length of ";
  const struct {
    const char* file;
    long samples;  // -1: ffmpeg's, within a frame
    std::vector<std::string> said;
    bool damage = false;  // the stderr names damage
    long gapFrames = 0;   // the silence for a gap in the times, in frames, beside ffmpeg's length
  } rows[] = {
      {"concat.m4a", -1, {stray}},
      {"concat.mkv", -1, {stray}},
      {"pull.m4a", -1, {stray}},
      {"fmp4.mp4", -1, {}},
      // Its trun box times the first frame 7552 units long: the frames after it follow 6 frames of
      // silence, which keep them within half a frame of their times.
      {"dbm.mp4", -1, {"': 1 gap in its times, 0.128 s of silence written (at 0.021 s of the output)"}, false,
       6},
      {"dash.mp4", whole - kCodingDelay, {}},
      {"half.m4a", kCaptureSamples, {states}},
      {"video.mkv", -1, {}},
      // The sound of parts 2-4 starts 20, 17 and 13 ms after the frames before it end.
      {"join.mkv",
       -1,
       {"': 3 gaps in its times, 0.064 s of silence written (the first at 0.384 s of the output)"},
       false,
       3},
      {"lost.mkv", whole, {"its start is missing: byte "}, true},
      {"lostend.mkv", -1, {"': the file ends after frame ", " s its Matroska header states"}, true},
      {"cuescut.mkv",
       whole,
       {"': the file ends after frame 49, inside its last element (it is cut short)"},
       true},
      {"coarse.m4a", whole - kCodingDelay, {}},
      {"coarser.m4a", long(presented * 1800 / 48000 - 1) * 48000 / 1800, {}},
      {"zero.m4a", -1, {"the delay may be included"}},
  };
  const std::string out = dir + "/out.wav", own = dir + "/own.wav";
  ASSERT_EQ(RunVekdemo("aac-decode " + in + " '" + own + "'").status, 0);
  const std::vector<float> original = SoxSamples(own);
  std::vector<std::string> compared;  // ffmpeg's lengths, in one run
  for (const auto& r : rows)
    if (r.samples < 0) compared.push_back(dir + "/" + r.file);
  const std::vector<long> ffmpeg = FfmpegSamples(compared);
  size_t next = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const long ffmpegLength = r.samples < 0 ? ffmpeg[next++] : -1;
    const std::string path = dir + "/" + r.file;
    const Outcome o = RunVekdemo("aac-decode '" + path + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    if (o.status != 0) continue;
    for (const std::string& said : r.said) EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    // No sentence gives two lengths that contradict each other.
    for (size_t at = o.err.find(", at "); at != std::string::npos; at = o.err.find(", at ", at + 1)) {
      double read = 0, stated = 0;
      if (std::sscanf(o.err.c_str() + at, ", at %lf s of the %lf s", &read, &stated) == 2)
        EXPECT_LT(read, stated) << o.err;
    }
    if (!r.damage) {
      EXPECT_NE(o.out.find(" frames, 0 failed, "), std::string::npos) << o.out;
      for (const char* word : {"damaged", "ends after", "written as silence",
                               r.gapFrames > 0 ? "damaged" : "lost", r.gapFrames > 0 ? "damaged" : "gap in"})
        EXPECT_EQ(o.err.find(word), std::string::npos) << o.err;
    }
    const long samples = Soxi(out).samples;
    if (r.samples >= 0) {
      EXPECT_EQ(samples, r.samples);
    } else {
      std::printf("[ figures  ] %s: %ld samples, ffmpeg %ld\n", r.file, samples, ffmpegLength);
      EXPECT_NEAR(samples, ffmpegLength + r.gapFrames * 1024, 1024);
    }
    const std::vector<float> pcm = SoxSamples(out);
    if (std::string(r.file) == "dash.mp4") {
      // Aligned with the capture's decode: the same samples from the first.
      EXPECT_TRUE(pcm.size() >= original.size() && std::equal(original.begin(), original.end(), pcm.begin()));
    } else if (std::string(r.file) == "lost.mkv") {
      // The lost frames' time is silence before the rest.
      const std::string silent = "frames damaged, written as silence (frames 0-";
      const size_t from = o.err.find(silent);
      const long lostFrames =
          from == std::string::npos ? 0 : std::atol(o.err.c_str() + from + silent.size()) + 1;
      EXPECT_GE(lostFrames, 5) << "a cluster's frames\n" << o.err;
      EXPECT_TRUE(
          pcm.size() >= size_t(lostFrames) * 2048 &&
          std::all_of(pcm.begin(), pcm.begin() + lostFrames * 2048, [](float x) { return x == 0.0f; }));
    }
    std::remove(out.c_str());
  }
  // A media segment without its init segment.
  const std::string segment = dir + "/dash/chunk-stream0-00001.m4s";
  const Outcome o = RunVekdemo("aac-decode '" + segment + "' '" + out + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "aac-decode: '" + segment +
                "' is a media segment without its init segment (a moof box and no moov box): put the init "
                "segment in front of it (cat init.mp4 '" +
                segment + "' > whole.mp4)\n");
  aactest::run("rm -rf '" + dir + "'");
}

// The level of 16-bit samples: their RMS in dB of full scale.
double RmsDb(const int16_t* samples, size_t count) {
  double e = 0;
  for (size_t i = 0; i < count; ++i) e += double(samples[i]) * samples[i];
  return 10.0 * std::log10(e / double(std::max<size_t>(count, 1)) / (32768.0 * 32768.0) + 1e-30);
}

// MPEG-TS is read as MPEG-TS, through libavformat with its times: ffmpeg's TS of a 2-s tone (frames
// so small that runs of their ADTS headers follow each other inside the TS packets), its TS segments
// joined by cat and named .aac (as HLS names segments that hold TS), its M2TS (192-byte packets),
// the file cut 100 bytes into its first audio packet (it starts mid-packet and mid-frame) and the
// file with four of its audio packets lost (three in a row, and one alone) decode every frame they
// hold at ffmpeg's length, within half a frame, aac-decode at the level of ffmpeg's decode of the
// same file. The lost packets are silence of their length: that file is as long as the intact one
// (ffmpeg's decode of it lacks the frames lost), and aac-decode's last half second of it is that of
// the intact file. Before, each was taken for ADTS, most of its frames damaged and written as
// silence (the TS file 126,976 samples of ffmpeg's 97,280, at -28.4 dB for ffmpeg's -24.3).
TEST(VekdemoTs, TsFilesJoinsCutsAndLossesDecodeEveryFrameAtFfmpegsLength) {
  const std::string dir = aactest::scratchPath("ts", "d");
  ASSERT_TRUE(aactest::run("mkdir -p '" + dir + "'"));
  const std::string coded = " -ac 2 -c:a aac -b:a 32k ";
  ASSERT_TRUE(aactest::run(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2" + coded +
      "-f mpegts '" + dir + "/tone.ts'" + coded + "-f segment -segment_time 0.5 -segment_format mpegts '" +
      dir + "/seg%d.ts'" + coded + "-f mpegts -mpegts_m2ts_mode 1 '" + dir + "/tone.m2ts'"));
  ASSERT_TRUE(aactest::run("cd '" + dir + "' && cat $(ls seg*.ts | sort -V) > joined.aac"));
  const Bytes ts = aactest::readFile(dir + "/tone.ts");
  ASSERT_EQ(ts.size() % 188, 0u);
  // The packets of the audio stream (ffmpeg's PID 0x100), and those among them that go on a PES
  // packet (a loss that takes frames from its middle): one at a third, and three in a row from two
  // thirds.
  std::vector<size_t> audio, inner;
  for (size_t at = 0; at < ts.size(); at += 188)
    if (((ts[at + 1] & 0x1F) << 8 | ts[at + 2]) == 0x100) {
      audio.push_back(at);
      if (!(ts[at + 1] & 0x40)) inner.push_back(at);
    }
  ASSERT_GT(inner.size(), 20u);
  size_t run = inner.size() * 2 / 3;
  while (run + 2 < inner.size() && inner[run + 2] != inner[run] + 2 * 188) ++run;
  ASSERT_LT(run + 2, inner.size());
  const std::vector<size_t> dropped = {inner[inner.size() / 3], inner[run], inner[run + 1], inner[run + 2]};
  Bytes lost;
  for (size_t at = 0; at < ts.size(); at += 188)
    if (std::find(dropped.begin(), dropped.end(), at) == dropped.end())
      lost.insert(lost.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
  ASSERT_TRUE(aactest::writeFile(dir + "/lost.ts", lost));
  ASSERT_TRUE(aactest::writeFile(dir + "/mid.ts", Bytes(ts.begin() + long(audio[0] + 100), ts.end())));
  const char* const files[] = {"tone.ts", "joined.aac", "tone.m2ts", "mid.ts", "lost.ts"};
  std::vector<std::string> paths;
  for (const char* f : files) paths.push_back(dir + "/" + f);
  std::vector<Bytes> reference;
  const std::vector<long> ffmpeg = FfmpegSamples(paths, &reference);
  const size_t lossy = 4;
  ASSERT_EQ(ffmpeg.size(), 5u);
  ASSERT_LT(ffmpeg[lossy], ffmpeg[0] - 1024) << "ffmpeg decodes fewer frames of the file that lost packets";
  for (const char* command : {"decode", "aac-decode"}) {
    std::vector<int16_t> intact;  // aac-decode's output of the TS file
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(std::string(command) + " " + files[i]);
      const bool losses = i == lossy;
      const std::string out = dir + "/out.wav";
      const Outcome o = RunVekdemo(std::string(command) + " '" + paths[i] + "' '" + out + "'");
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      if (o.status != 0) continue;
      EXPECT_NE(o.out.find("MPEG-TS"), std::string::npos) << o.out;
      if (!losses)
        for (const char* word : {"damaged", "lost", "silence"})
          EXPECT_EQ(o.err.find(word), std::string::npos) << o.err;
      const long samples = Soxi(out).samples, expected = ffmpeg[losses ? 0 : i];
      std::printf("[ figures  ] %s %s: %ld samples, ffmpeg %ld\n", command, files[i], samples, ffmpeg[i]);
      EXPECT_NEAR(samples, expected, 512);
      if (command[0] == 'a') {
        aactest::Wav wav;
        ASSERT_TRUE(aactest::readWav(out, &wav));
        if (i == 0) intact = wav.samples;
        if (losses) {
          // Each frame is the intact file's in its place, or silence, or the first behind silence
          // (the decoder's overlap starts from it).
          const size_t frame = 2 * 1024;
          ASSERT_EQ(wav.samples.size(), intact.size());
          int silent = 0;
          for (size_t k = 0; k * frame < wav.samples.size(); ++k) {
            const auto at = wav.samples.begin() + long(k * frame);
            const auto end = at + long(std::min(frame, wav.samples.size() - k * frame));
            if (std::all_of(at, end, [](int16_t v) { return v == 0; })) {
              ++silent;
              continue;
            }
            const bool behindSilence =
                k > 0 && std::all_of(at - long(frame), at, [](int16_t v) { return v == 0; });
            EXPECT_TRUE(std::equal(at, end, intact.begin() + long(k * frame)) || behindSilence)
                << "frame " << k << " out of its place";
          }
          std::printf("[ figures  ] %s: %d silent frames\n", files[i], silent);
          EXPECT_GE(silent, 2);
          EXPECT_LE(silent, 12);
          continue;
        }
        const Bytes& theirs = reference[i];
        const double ours = RmsDb(wav.samples.data(), wav.samples.size()),
                     level = RmsDb(reinterpret_cast<const int16_t*>(theirs.data()), theirs.size() / 2);
        std::printf("[ figures  ] %s: %.2f dB, ffmpeg %.2f dB\n", files[i], ours, level);
        EXPECT_NEAR(ours, level, 0.1);
      }
      std::remove(out.c_str());
    }
  }
  aactest::run("rm -rf '" + dir + "'");
}

// Timestamps rewritten in the capture's sample tables, as a clock or a muxer writes them: a clock
// 0.3 % fast gives no silent frame, only a note. Where the times leave frames out, the output holds
// every frame the intact file's output holds, sample for sample, and between them silence of the
// whole frames nearest to the time left out, which keeps the frames after it within half a frame of
// their times: ten frames' time missing after a squashed time (frame 10 timed one unit after frame
// 9, frame 11 back in its place), 5,000 samples (4.88 frames, as a capture that lost 104 ms: 5
// frames of silence), a frame 2 s too long (one damaged entry: 94 frames), a jump of 100 frames past
// the 1.07 s the file states (silence is bounded by the frames, at least a minute, not by what the
// file states). Each is one gap in the times, no damage, and the summary says no frame failed.
// Before, the 4.88 frames gave no silence (the frames after it 104 ms early), the frame 2 s too
// long cut the output at 0.6 s with "0 failed", the jump past the stated length was no gap, and
// the gap after the squash was called damaged frames ("10 of 60 frames damaged"); before those, all
// were refused ("frame 0 lasts 1027 time units", "frame 9 lasts 1 time units", "frame 29 lasts
// 103424 time units"). A file of one frame a fragment whose fragments lie a minute apart (2,813
// frames) writes a minute of silence for the first gap, and reads the 48 after it, past what the
// gaps together may take (as long as the frames, at least a minute), on in order with one warning:
// 11.7 MB of WAV, where it wrote 49 minutes (564 MB, "137838 frames, 137788 failed").
TEST_F(VekdemoDecode, TimesOffTheFramesCountAreReadInOrderAndGapsAreSilence) {
  const Bytes intact = aactest::readFile(m4a_);
  const uint32_t frames = uint32_t(frames_.size());
  const std::vector<float>& own = Own("aac-decode");
  ASSERT_EQ(own.size(), size_t(2 * kCaptureSamples));
  const struct {
    const char* pattern;
    std::vector<uint32_t> stts;  // sample count and duration pairs
    std::string said;
    long gapAt, gapFrames;  // the frames of silence, and the slot they start at (-1: none)
  } rows[] = {
      {"0.3 % fast", {frames - 1, 1027, 1, 896}, "aac-decode: note: '", -1, 0},
      {"lost after a squash", {9, 1024, 1, 1, 1, 2047, 19, 1024, 1, 11264, frames - 32, 1024, 1, 896},
       "aac-decode: no frames for 0.213 s at 0.597 s of the output: frames lost, or parts joined; 10 frames "
       "of silence written (frame 31, ",
       31, 10},
      {"a gap of 4.88 frames", {29, 1024, 1, 1024 + 5000, frames - 31, 1024, 1, 896},
       "aac-decode: no frames for 0.104 s at 0.576 s of the output: frames lost, or parts joined; 5 frames "
       "of silence written (frame 30, ",
       30, 5},
      {"a frame 2 s too long", {30, 1024, 1, 1024 + 96000, frames - 32, 1024, 1, 896},
       "aac-decode: no frames for 2.000 s at 0.597 s of the output", 31, 94},
      {"a jump past the stated length", {29, 1024, 1, 101 * 1024, frames - 31, 1024, 1, 896},
       "aac-decode: no frames for 2.133 s at 0.576 s of the output", 30, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    const std::string in = aactest::scratchPath("rewritten", "m4a"),
                      out = aactest::scratchPath("rewritten", "wav");
    ASSERT_TRUE(aactest::writeFile(in, Timed(intact, r.stts)));
    const Outcome o = RunVekdemo("aac-decode '" + in + "' '" + out + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    if (o.status != 0) continue;
    EXPECT_NE((o.out + o.err).find(r.said), std::string::npos) << o.out << o.err;
    EXPECT_EQ(o.err.find("damaged"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("jump"), std::string::npos) << o.err;
    const std::string summary = "aac-decode: " + std::to_string(frames) + " frames, 0 failed, ";
    EXPECT_NE(o.out.find(summary), std::string::npos) << o.out;
    const std::vector<float> pcm = SoxSamples(out);
    if (r.gapAt < 0) {
      EXPECT_EQ(o.err.find("silence"), std::string::npos) << o.err;
      EXPECT_EQ(pcm.size(), own.size());
      continue;
    }
    char silence[64];
    std::snprintf(silence, sizeof silence, "%.3f s of silence for 1 gap in the times",
                  r.gapFrames * 1024 / 48000.0);
    EXPECT_NE(o.out.find(summary + silence), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("': 1 gap in its times, "), std::string::npos) << o.err;
    // The intact file's output with the silence put in.
    std::vector<float> want = own;
    want.insert(want.begin() + (r.gapAt * 1024 - kCodingDelay) * 2, size_t(r.gapFrames) * 2048, 0.0f);
    EXPECT_TRUE(pcm == want) << pcm.size() / 2 << " samples, " << want.size() / 2 << " wanted";
    std::remove(in.c_str());
    std::remove(out.c_str());
  }

  // One frame a fragment, each fragment's time (its tfdt box: version and flags, then a 64-bit time
  // at version 1) 2813 frames (60.01 s) after the one before: fragment k holds frame k.
  const Remuxes& remuxes = FfmpegRemuxes(m4a_);
  Bytes minutes = remuxes.every;
  for (size_t k = 0; k < remuxes.moofs.size(); ++k) {
    const char* const tag = "tfdt";
    const size_t tfdt = size_t(
        std::search(minutes.begin() + long(remuxes.moofs[k]), minutes.end(), tag, tag + 4) - minutes.begin());
    ASSERT_LT(tfdt + 16, minutes.size());
    ASSERT_EQ(minutes[tfdt + 4], 1) << "a 64-bit time";
    SetU32(minutes, tfdt + 8, 0);
    SetU32(minutes, tfdt + 12, uint32_t(k + 1) * 2813 * 1024);
  }
  const std::string in = aactest::scratchPath("minutes", "m4a"), out = aactest::scratchPath("minutes", "wav");
  ASSERT_TRUE(aactest::writeFile(in, minutes));
  // A minute and a second of WAV is 11.7 MB: the file may not grow to 16 MB.
  const Outcome o = vekdemotest::RunVekdemoWithFileLimit("aac-decode '" + in + "' '" + out + "'",
                                                         aactest::scratchPath("minutes", "txt"), 16 << 20);
  EXPECT_EQ(o.status, 0) << o.err;
  // The first gap takes the minute; the next 48 are read on in order, in one warning.
  const long silence = 2812;  // frames, 59.989 s
  EXPECT_NE(o.out.find("aac-decode: 50 frames, 0 failed, 59.989 s of silence for 1 gap in the times, "),
            std::string::npos)
      << o.out;
  const std::string jump = "': its timestamps jump ";
  const size_t at = o.err.find(jump);
  EXPECT_NE(at, std::string::npos) << o.err;
  if (at != std::string::npos) {
    EXPECT_EQ(o.err.find(jump, at + 1), std::string::npos) << "one warning\n" << o.err;
    const size_t frame2 = remuxes.moofs[1] + GetU32(minutes, remuxes.moofs[1]) + 8;  // behind mdat's header
    EXPECT_NE(Line(o.err.substr(at), jump).find(
                  " at frame 2 (byte " + std::to_string(frame2) +
                  "): it starts at 5761024 time units of 1/48000 s, where the output places it at 2881536, "
                  "past the time that the gaps together may take (as long as its frames, at least a minute): "
                  "no silence is put in, every frame is read in the order the file holds it (and 47 more "
                  "jumps like it)"),
              std::string::npos)
        << o.err;
  }
  const std::vector<float> pcm = SoxSamples(out);
  EXPECT_EQ(pcm.size() / 2, size_t((frames - 1 + silence) * 1024 + 896));
  EXPECT_TRUE(pcm.size() > 2 * (silence + 1) * 1024 &&
              std::all_of(pcm.begin() + 2 * 1024, pcm.begin() + 2 * (silence + 1) * 1024,
                          [](float x) { return x == 0.0f; }));
  for (const std::string& p : {in, out}) std::remove(p.c_str());
}

// A file of two audio tracks decodes one and names it and the other in a note; --track KIND takes
// the first track of that kind: here a loudspeaker track (ffmpeg's AAC) and then the capture's
// spatial one, which --track spatial decodes as the capture's own file decodes. aac-decode takes
// the first. Before, decode took the first without a word, and --track spatial said that no frame
// of it carried spatial metadata.
TEST_F(VekdemoDecode, OfTwoAudioTracksTheNoteNamesTheOneDecodedAndTrackTakesItsKind) {
  const std::string sine = aactest::scratchPath("tracks_sine", "m4a"),
                    two = aactest::scratchPath("tracks", "m4a");
  ASSERT_TRUE(
      aactest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:duration=1:sample_rate=48000 "
                   "-ac 2 -c:a aac '" +
                   sine + "'"));
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + sine + "' -i '" + m4a_ +
                           "' -map 0:a -map 1:a -c copy '" + two + "'"));
  const std::string out = aactest::scratchPath("tracks", "wav"),
                    own = aactest::scratchPath("tracks_own", "wav");
  ASSERT_EQ(RunVekdemo("decode '" + m4a_ + "' '" + own + "'").status, 0);
  const std::string plain = "(AAC, 2 channels)", spatial = "(AAC, 2 channels, announces spatial metadata)";
  const struct {
    const char* command;
    const char* options;
    const char* kind;  // on decode's track line
    std::string note;
  } rows[] = {
      {"decode", "", "loudspeaker",
       "track 1 of its 2 audio tracks is decoded " + plain + "; not decoded: track 2 " + spatial +
           "; --track spatial, loudspeaker or foa takes the first track of that kind"},
      {"decode", " --track spatial", "spatial",
       "track 2 of its 2 audio tracks is decoded " + spatial +
           ", the first of the kind --track spatial names; not decoded: track 1 " + plain},
      {"decode", " --track loudspeaker", "loudspeaker",
       "track 1 of its 2 audio tracks is decoded " + plain +
           ", the first of the kind --track loudspeaker names; not decoded: track 2 " + spatial},
      {"aac-decode", "", nullptr,
       "track 1 of its 2 audio tracks is decoded " + plain + "; not decoded: track 2 " + spatial},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.command) + r.options);
    const Outcome o = RunVekdemo(std::string(r.command) + " '" + two + "' '" + out + "'" + r.options);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, std::string(r.command) + ": note: '" + two + "': " + r.note + "\n");
    if (r.kind)
      EXPECT_EQ(Line(o.out, "track:").rfind(std::string("track:         ") + r.kind + ",", 0), 0u) << o.out;
    if (std::string(r.options) == " --track spatial") EXPECT_EQ(SoxSamples(out), SoxSamples(own));
    std::remove(out.c_str());
  }
  for (const std::string& p : {sine, two, own}) std::remove(p.c_str());
}

// What a script sees on stderr: an AAC re-encode of a spatial file (the usual loudness pass, which
// drops the metadata) is named as decoded without it, in MP4 and in ADTS, and an ADTS stream's
// decode says that the encoder's delay is in its output, which decode --help says too. Before, both
// decodes said nothing on stderr, and the help said that the delays are taken off.
TEST_F(VekdemoDecode, ARecodeWithoutMetadataAndAnAdtsDelayAreNamedOnStderr) {
  const std::string recoded = aactest::scratchPath("recoded", "m4a"), adts = aactest::scratchPath("recoded", "aac");
  const std::string out = aactest::scratchPath("recoded", "wav");
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + m4a_ + "' -c:a aac '" + recoded + "'"));
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -i '" + recoded + "' -c copy -f adts '" + adts + "'"));
  const std::string delay = "decode: warning: '" + adts +
                            "': an ADTS stream states neither the encoder's delay nor the input's length, as an MP4 "
                            "file's edit list does: every coded frame is written, the delay included\n";
  for (const std::string& file : {recoded, adts}) {
    SCOPED_TRACE(file);
    const Outcome o = RunVekdemo("decode '" + file + "' '" + out + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(Line(o.out, "track:").find("loudspeaker, 48000 Hz, 2 channels"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, NoMetadataNote(file, 2, "loudspeaker") + (file == adts ? delay : ""));
  }
  const Outcome help = RunVekdemo("decode --help");
  EXPECT_NE(help.out.find("ADTS, Matroska and an MP4 file without an\nedit list state neither: every coded frame is "
                          "written, the encoder's delay included"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("the coding and decoding delays are taken off the start"), std::string::npos);
  for (const std::string& p : {recoded, adts, out}) std::remove(p.c_str());
}

// The edit list states the input's length to the sample: ffprobe reads it, and aac-decode writes
// as many samples, for a capture of one sample, one short of a frame, 1.5 and 5 seconds; decode
// too for the two shorter than a frame, where the tail it flushes (of a loudspeaker track here) is
// all of its output (the fixture's renders give the spatial track's length for a second). Before, the file stated the coded frames less
// the delay, in milliseconds rounded up (22 ms for one sample), and decode wrote every coded frame.
TEST(VekdemoLengths, FfprobeAndBothDecodersGiveTheInputsLength) {
  const std::string wav = aactest::scratchPath("length", "wav"), m4a = aactest::scratchPath("length", "m4a");
  const std::string out = aactest::scratchPath("length_out", "wav"), probe = aactest::scratchPath("length", "txt");
  for (const int samples : {1, 1023, 72000, 240000}) {
    SCOPED_TRACE(samples);
    aactest::Wav w;
    w.sampleRate_Hz = 48000;
    w.channels = 8;
    w.samples = aactest::whiteNoise(48000, 8, samples / 48000.0, -30.0);
    w.samples.resize(size_t(samples) * 8);
    ASSERT_TRUE(aactest::writeWav(wav, w));
    // The enhancement encoder costs about half the spatial one.
    const Outcome e = RunVekdemo("encode '" + wav + "' '" + m4a + "' --device yr1 --encoder enhancement --layout stereo");
    ASSERT_EQ(e.status, 0) << e.err;
    ASSERT_TRUE(aactest::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
                             "default=nw=1:nk=1 '" + m4a + "' > '" + probe + "'"));
    const Bytes stated = aactest::readFile(probe);
    EXPECT_EQ(std::atol(std::string(stated.begin(), stated.end()).c_str()), samples) << "ffprobe";
    for (const char* command : {"aac-decode", "decode"}) {
      if (samples > 1024 && command[0] == 'd') continue;
      const Outcome d = RunVekdemo(std::string(command) + " '" + m4a + "' '" + out + "'");
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_EQ(Soxi(out).samples, samples) << command;
    }
  }
  for (const std::string& p : {wav, m4a, out, probe}) std::remove(p.c_str());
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
  // The scene's second, to the sample.
  EXPECT_EQ(info.samples, 48000);
  aactest::run("rm -rf '" + dir + "'");
}

}  // namespace
