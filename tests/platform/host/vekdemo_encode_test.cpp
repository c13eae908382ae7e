// vekdemo encode, tried as a new user would: the bundled tuning document as it stands, a
// simulated four-microphone phone capture of a source at 60 degrees written as WAV, and the
// command line of the example program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "analysis/vekdemo_test_util.h"
#include "micarray.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"
#include "support/noise.h"
#include "support/vekdemo_run.h"
#include "support/wav_formats.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

using namespace aactest;

using vekdemotest::kVekdemo;

using Outcome = vekdemotest::DemoRun;

Outcome RunEncode(const std::string& args) {
  return vekdemotest::RunVekdemo("encode " + args, aactest::scratchPath("encode_run", "txt"));
}

// A phone capture of white noise from azimuth 60 degrees, 16-bit.
std::string PhoneWav(int rate, int channels, double seconds) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 60.0, 0.0, 31, 0.1);
  const auto planar = sim.RenderPcm(int(seconds * 48000));
  Wav w;
  w.sampleRate_Hz = rate;
  w.channels = channels;
  for (size_t i = 0; i < planar[0].size(); ++i)
    for (int c = 0; c < channels; ++c)
      w.samples.push_back(int16_t(std::lround(std::max(-1.0f, std::min(1.0f, planar[size_t(c) % 4][i])) * 32767.0f)));
  const std::string path = scratchPath("encode_in", "wav");
  EXPECT_TRUE(writeWav(path, w));
  return path;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string Probe(const std::string& path) {
  const std::string log = scratchPath("encode_probe", "txt");
  run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 '" + path +
      "' > '" + log + "' 2>&1");
  const Bytes b = readFile(log);
  std::remove(log.c_str());
  return std::string(b.begin(), b.end());
}

TEST(VekdemoEncode, PhoneCaptureToPlayableAac) {
  const std::string in = PhoneWav(48000, 4, 1.0);
  const struct {
    const char* extra;
    const char* extension;
    const char* container;
  } rows[] = {{"", "m4a", "(MP4)"}, {" --adts", "aac", "(ADTS)"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.container);
    const std::string out = scratchPath("encode_out", r.extension);
    const Outcome o = RunEncode("'" + in + "' '" + out + "' --device phone4mic" + r.extra);
    ASSERT_EQ(o.status, 0) << o.err;
    // What it did: the device, the encoder, the delay, the rates and the configuration.
    for (const char* text : {"phone4mic (phone, type 0)", "encoder:       vekaudio", "total delay:", "audio 256 kbit/s",
                             "11 90 00 00 AE 6E 0C 28 70 00 (announces \"spaC\")", r.container}) {
      EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
    }
    EXPECT_EQ(o.out.find("ADTS cannot carry") != std::string::npos, std::string(r.extra) == " --adts") << o.out;
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());

    const std::string probe = Probe(out);
    for (const char* field : {"codec_name=aac", "profile=LC", "sample_rate=48000", "channels=2"})
      EXPECT_NE(probe.find(field), std::string::npos) << field << "\n" << probe;
    const Decoded ff = decodeStrictFfmpeg(out, 2), fa = decodeStrictFaad(out);
    EXPECT_TRUE(ff.accepted) << ff.complaints;
    EXPECT_TRUE(fa.accepted) << fa.complaints;
    // The whole input is in the stream; the MP4 file's edit list skips the coding delay (ADTS
    // cannot state it).
    EXPECT_GE(ff.pcm.size() / 2, size_t(48000 + (std::string(r.extra).empty() ? 0 : 3072)));
    std::remove(out.c_str());
  }
  std::remove(in.c_str());
}

TEST(VekdemoEncode, RefusalsGiveOneLineAndNoFile) {
  const std::string good = PhoneWav(48000, 4, 0.2), slow = PhoneWav(44100, 4, 0.2), three = PhoneWav(48000, 3, 0.2);
  const std::string missing = scratchPath("encode_missing", "wav");
  const struct {
    std::string args, cause;
  } rows[] = {
      {"'" + missing + "' OUT --device phone4mic", "cannot read"},
      {"'" + slow + "' OUT --device phone4mic", "44100 Hz"},
      {"'" + three + "' OUT --device phone4mic", "has 3 channels"},
      {"'" + good + "' OUT --device nosuchphone", "unknown device 'nosuchphone'"},
      {"'" + good + "' OUT --device phone4mic --encoder vekaudio-masa", "vekaudio-masa"},
  };
  for (const auto& r : rows) {
    const std::string out = scratchPath("encode_refused", "m4a");
    std::string args = r.args;
    args.replace(args.find("OUT"), 3, "'" + out + "'");
    SCOPED_TRACE(args);
    const Outcome o = RunEncode(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("encode: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(r.cause), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  for (const std::string& p : {good, slow, three}) std::remove(p.c_str());
}

TEST(VekdemoEncode, EverySampleFormatEncodesTheSameSamples) {
  // One 16-bit capture in every WAV sample format: the coded files are byte for byte the same.
  const std::string m4a = scratchPath("encode_fmt", "m4a");
  const auto differing = wavformats::FormatsThatDiffer(
      scratchPath("encode_fmt", ""), 48000, 4, wavformats::Noise(4, 3 * 1024), [&](const std::string& wav) {
        const Outcome o = RunEncode("'" + wav + "' '" + m4a + "' --device phone4mic");
        EXPECT_EQ(0, o.status) << o.err;
        const Bytes coded = readFile(m4a);
        std::remove(m4a.c_str());
        return o.status == 0 ? std::string(coded.begin(), coded.end()) : std::string();
      });
  EXPECT_TRUE(differing.empty()) << "files unlike the 16-bit capture's from " << ::testing::PrintToString(differing);
}

// Every command reads the audio files the renderers read: a capture as FLAC, AIFF or RF64 encodes
// (encode, aac-encode) to the same bytes as the same capture as WAV. The encoders used to refuse
// anything but WAV.
TEST(VekdemoEncode, EncodersReadFlacAiffAndRf64AsTheyReadWav) {
  if (!run("ffmpeg -hide_banner -loglevel error -version >/dev/null 2>&1")) GTEST_SKIP() << "no ffmpeg";
  const std::string wav = PhoneWav(48000, 4, 0.2), stereo = scratchPath("forms_stereo", "wav");
  ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + wav + "' -ac 2 '" + stereo + "'"));
  auto coded = [](const std::string& command, const std::string& in, const char* extension) {
    const std::string out = scratchPath("forms_out", extension);
    const Outcome o = vekdemotest::RunVekdemo(command + " '" + in + "' '" + out + "'" +
                                                  (command == "encode" ? " --device phone4mic" : ""),
                                              scratchPath("forms", "txt"));
    EXPECT_EQ(o.status, 0) << command << " " << in << ": " << o.err;
    const Bytes b = readFile(out);
    std::remove(out.c_str());
    return b;
  };
  const Bytes encoded = coded("encode", wav, "m4a"), aac = coded("aac-encode", stereo, "aac");
  ASSERT_FALSE(encoded.empty());
  ASSERT_FALSE(aac.empty());
  const struct {
    const char* name;
    const char* extension;
    const char* ffmpegOptions;
  } forms[] = {{"FLAC", "flac", ""}, {"AIFF", "aiff", ""}, {"RF64", "wav", "-rf64 always"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string capture = scratchPath("forms_capture", f.extension), two = scratchPath("forms_two", f.extension);
    // 16-bit samples in each form (ffmpeg's default codec of the container for 16-bit input).
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + wav + "' " + f.ffmpegOptions + " '" +
                    capture + "'"));
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + stereo + "' " + f.ffmpegOptions + " '" +
                    two + "'"));
    EXPECT_TRUE(coded("encode", capture, "m4a") == encoded);
    EXPECT_TRUE(coded("aac-encode", two, "aac") == aac);
    std::remove(capture.c_str());
    std::remove(two.c_str());
  }
  std::remove(wav.c_str());
  std::remove(stereo.c_str());
}

// What each encoder takes is a matter of its options: a channel count or bitrate it cannot code
// is a usage error (exit 2) whose one line names the option and what the encoder takes.
TEST(VekdemoEncode, ChannelsAndBitratesEachEncoderCannotCodeAreUsageErrors) {
  const std::string good = PhoneWav(48000, 4, 0.2);
  const struct {
    const char* options;
    const char* line;
  } rows[] = {
      {" --channels 1", "encode: --channels '1': takes 2 with the vekaudio encoder"},
      {" --channels 4 --bitrate 512", "encode: --channels '4': takes 2 with the vekaudio encoder"},
      {" --channels 8", "encode: --channels '8': takes 2 with the vekaudio encoder"},
      {" --bitrate 64", "encode: --bitrate '64': takes at least 96 kbit/s for 2 channels"},
      {" --encoder ambisonics --channels 2", "encode: --channels '2': takes 4 with the ambisonics encoder"},
      {" --encoder ls --layout 5.0 --bitrate 200", "encode: --bitrate '200': takes at least 480 kbit/s for 5 channels (5.0)"},
      {" --encoder nosuch", "encode: --encoder 'nosuch': takes vekaudio, ls, ambisonics or enhancement"},
      {" --channels 0", "encode: --channels '0': takes a channel count from 1 to 14"},
      // The enhancement encoder: the layout's count, else --channels; every channel full band.
      {" --encoder enhancement --channels 6",
       "encode: --channels '6': takes 1 to 5, 7, 8, 10, 13 or 14 with the enhancement encoder"},
      {" --encoder enhancement --layout 5.1", "encode: --layout '5.1': takes a layout without LFE with the enhancement"},
      {" --encoder enhancement --channels 4 --layout stereo",
       "encode: --channels '4': takes 2, the channel count of the layout stereo"},
      {" --encoder enhancement --channels 5", "encode: --channels '5': takes at most 4 channels with the enhancement"},
      {" --encoder enhancement --layout 5.0", "encode: --layout '5.0': takes at most 4 channels with the enhancement"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options);
    const std::string out = scratchPath("encode_refused", "m4a");
    const Outcome o = RunEncode("'" + good + "' '" + out + "' --device phone4mic" + r.options);
    EXPECT_EQ(o.status, 2);
    // The command's one line comes last, after the library's own refusal where it logged one.
    const size_t last = o.err.rfind('\n', o.err.size() >= 2 ? o.err.size() - 2 : 0);
    const std::string tail = last == std::string::npos ? o.err : o.err.substr(last + 1);
    EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    EXPECT_EQ(tail.rfind(r.line, 0), 0u) << o.err;
    EXPECT_FALSE(Exists(out));
  }
  std::remove(good.c_str());
}

// The level in dB of a tone in one channel of interleaved PCM, from sample `from` on.
double ToneDb(const std::vector<int16_t>& pcm, int channels, int channel, double hz, size_t from) {
  double re = 0, im = 0;
  const size_t frames = pcm.size() / size_t(channels);
  for (size_t i = from; i < frames; ++i) {
    const double w = 2.0 * M_PI * hz * double(i) / 48000.0;
    re += pcm[i * size_t(channels) + size_t(channel)] / 32767.0 * std::cos(w);
    im += pcm[i * size_t(channels) + size_t(channel)] / 32767.0 * std::sin(w);
  }
  return 20.0 * std::log10(2.0 * std::hypot(re, im) / double(frames > from ? frames - from : 1) + 1e-12);
}

// The enhancement encoder codes microphone channels, all full band, in every count its usage
// offers (as --channels or through a layout): a tone on each yr1 microphone comes back in the
// decoded file within 1 dB of its input level. Coded as LFE (6 channels as 5.1 did) a 1300 Hz
// tone came back 50 dB down.
TEST(VekdemoEncode, EnhancementCodesEveryOfferedCountFullBand) {
  const int kMics = 8;
  auto hz = [](int mic) { return 700.0 + 150.0 * mic; };
  Wav w;
  w.sampleRate_Hz = 48000;
  w.channels = kMics;
  const int samples = 24000;
  for (int i = 0; i < samples; ++i)
    for (int m = 0; m < kMics; ++m)
      w.samples.push_back(int16_t(std::lround(3000.0 * std::sin(2.0 * M_PI * hz(m) * i / 48000.0))));
  const std::string in = scratchPath("enh_in", "wav");
  ASSERT_TRUE(writeWav(in, w));
  // Per run, the level of each microphone's tone in its loudest decoded channel (-inf when absent).
  auto levels = [&](const std::string& options, int channels) {
    std::vector<double> db(kMics, -300.0);
    const std::string m4a = scratchPath("enh_out", "m4a"), wav = scratchPath("enh_out", "wav");
    const Outcome e = RunEncode("'" + in + "' '" + m4a + "' --device yr1 --encoder enhancement" + options);
    EXPECT_EQ(e.status, 0) << e.err;
    const Outcome d = vekdemotest::RunVekdemo("aac-decode '" + m4a + "' '" + wav + "'", scratchPath("enh", "txt"));
    EXPECT_EQ(d.status, 0) << d.err;
    Wav ours;
    if (e.status == 0 && d.status == 0 && readWav(wav, &ours)) {
      EXPECT_EQ(ours.channels, channels);
      for (int ch = 0; ch < ours.channels; ++ch)
        for (int m = 0; m < kMics; ++m) db[size_t(m)] = std::max(db[size_t(m)], ToneDb(ours.samples, ours.channels, ch, hz(m), 8192));
    }
    std::remove(m4a.c_str());
    std::remove(wav.c_str());
    return db;
  };
  const double inputDb = 20.0 * std::log10(3000.0 / 32767.0);
  const struct {
    const char* options;
    int channels;
  } rows[] = {{" --channels 1", 1}, {" --channels 2", 2},         {" --channels 3", 3}, {" --channels 4 --layout quad", 4},
              {" --layout 5.0", 5}, {" --channels 7", 7},         {" --layout 8.0", 8}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options);
    const std::vector<double> db = levels(r.options, r.channels);
    // The tones the run carries are its channels' microphones, each at its input level.
    size_t carried = 0;
    for (int m = 0; m < kMics; ++m)
      if (db[size_t(m)] > inputDb - 20.0) {
        ++carried;
        EXPECT_NEAR(db[size_t(m)], inputDb, 1.0) << "microphone " << m;
      }
    EXPECT_EQ(carried, size_t(r.channels));
  }
  std::remove(in.c_str());
}

// A click through encode lands where it was in the input, within 64 samples, in ffmpeg's decode
// (the MP4 file's edit list skips the encoder's delay) and in aac-decode's (our reader applies
// that edit list): before, both put it 3072 samples late. aac-decode ends with the input, where
// ffmpeg plays the last frame whole.
TEST(VekdemoEncode, AClickLandsAtItsInputPositionInFfmpegAndInOurDecoder) {
  const int kClick = 20000;
  Wav w;
  w.sampleRate_Hz = 48000;
  w.channels = 4;
  w.samples.assign(size_t(48000) * 4, 0);
  for (int i = 0; i < 48; ++i)
    for (int c = 0; c < 4; ++c)
      w.samples[size_t(kClick + i) * 4 + size_t(c)] = int16_t(std::lround(20000.0 * std::sin(M_PI * i / 48.0)));
  const std::string in = scratchPath("click_in", "wav");
  ASSERT_TRUE(writeWav(in, w));
  // The first sample of channel 0 above a third of the channel's peak.
  auto onset = [](const std::vector<int16_t>& pcm, int channels) {
    int peak = 0;
    for (size_t i = 0; i < pcm.size(); i += size_t(channels)) peak = std::max(peak, std::abs(int(pcm[i])));
    for (size_t i = 0; i < pcm.size(); i += size_t(channels))
      if (peak > 0 && 3 * std::abs(int(pcm[i])) > peak) return long(i / size_t(channels));
    return -1L;
  };
  for (const char* encoder : {"vekaudio", "enhancement"}) {
    SCOPED_TRACE(encoder);
    const std::string m4a = scratchPath("click", "m4a"), wav = scratchPath("click", "wav");
    const Outcome e = RunEncode("'" + in + "' '" + m4a + "' --device phone4mic --encoder " + encoder);
    ASSERT_EQ(e.status, 0) << e.err;
    std::vector<int16_t> ff;
    ASSERT_TRUE(decodeWithFfmpeg(m4a, &ff));
    EXPECT_NEAR(double(onset(ff, 2)), double(kClick), 64.0);
    const Outcome d = vekdemotest::RunVekdemo("aac-decode '" + m4a + "' '" + wav + "'", scratchPath("click", "txt"));
    ASSERT_EQ(d.status, 0) << d.err;
    Wav ours;
    ASSERT_TRUE(readWav(wav, &ours));
    EXPECT_NEAR(double(onset(ours.samples, 2)), double(kClick), 64.0);
    EXPECT_EQ(ours.samples.size(), size_t(48000) * 2);
    EXPECT_GE(ff.size(), ours.samples.size());
    EXPECT_LT(ff.size(), ours.samples.size() + 1024 * 2);
    std::remove(m4a.c_str());
    std::remove(wav.c_str());
  }
  std::remove(in.c_str());
}

// Loud microphone captures (float WAVs) through encode and ffmpeg's float decode stay under full
// scale: four phone microphones of uniform noise at +-0.3, and yr1 hearing a white source at 60
// degrees at 0.5 RMS, which a float capture carries above full scale. Both drive the binaural
// transport into its limiter, which holds it under full scale for the codec's overshoot; held at
// full scale, they decoded to 1.14 and 1.09; now they peak at 0.90 and 0.89.
TEST(VekdemoEncode, LoudMicrophoneCapturesDecodeUnderFullScale) {
  const int kSamples = 2 * 48000;
  std::vector<std::vector<float>> noise;
  for (unsigned c = 0; c < 4; ++c) noise.push_back(testsupport::UniformNoise(kSamples, 40 + c, 0.3f));
  micarray::Simulator source(micarray::Yr1(0.5), 1);
  micarray::PlaneWave wave;
  wave.azimuthDeg = 60.0;
  wave.level = 0.5;
  source.AddPlaneWave(wave);
  const struct {
    const char* device;
    std::vector<std::vector<float>> capture;
  } rows[] = {{"phone4mic", noise}, {"yr1", source.RenderPcm(kSamples)}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.device);
    const std::string in = scratchPath("loud_in", "wav"), m4a = scratchPath("loud", "m4a"),
                      raw = scratchPath("loud", "f32");
    vekdemotest::WriteWav(in, r.capture, true);
    const Outcome o = RunEncode("'" + in + "' '" + m4a + "' --device " + r.device);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -i '" + m4a + "' -f f32le '" + raw + "'"));
    const Bytes b = readFile(raw);
    std::vector<float> pcm(b.size() / sizeof(float));
    std::memcpy(pcm.data(), b.data(), pcm.size() * sizeof(float));
    ASSERT_GE(pcm.size(), size_t(kSamples) * 2);
    float peak = 0.0f;
    size_t atFullScale = 0;
    for (float v : pcm) {
      peak = std::max(peak, std::fabs(v));
      atFullScale += std::fabs(v) >= 1.0f;
    }
    EXPECT_EQ(atFullScale, 0u) << "peak " << peak;
    EXPECT_GT(peak, 0.7f) << "the transport should be loud";
    for (const std::string& f : {in, m4a, raw}) std::remove(f.c_str());
  }
}

// An m4a file that ffmpeg made (its edit list skips its encoder's 1024 samples of priming and
// ends at the input's length) decodes in aac-decode aligned with ffmpeg's own decode, and as long
// as the input: before, ours came 1024 samples late and ran on past the end.
TEST(VekdemoEncode, AnFfmpegMadeM4aDecodesAlignedWithFfmpeg) {
  if (!run("ffmpeg -hide_banner -loglevel error -encoders 2>/dev/null | grep -q ' aac '")) GTEST_SKIP() << "no ffmpeg";
  Wav w;
  w.sampleRate_Hz = 48000;
  w.channels = 2;
  const int kSamples = 30000, kClick = 12345;
  w.samples.assign(size_t(kSamples) * 2, 0);
  for (int i = 0; i < 48; ++i)
    for (int c = 0; c < 2; ++c)
      w.samples[size_t(kClick + i) * 2 + size_t(c)] = int16_t(std::lround(20000.0 * std::sin(M_PI * i / 48.0)));
  const std::string in = scratchPath("ffm4a_in", "wav"), m4a = scratchPath("ffm4a", "m4a");
  const std::string ours = scratchPath("ffm4a_ours", "wav");
  ASSERT_TRUE(writeWav(in, w));
  ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + in + "' -c:a aac -b:a 192k '" + m4a + "'"));
  std::vector<int16_t> ff;
  ASSERT_TRUE(decodeWithFfmpeg(m4a, &ff));
  ASSERT_GE(ff.size(), size_t(kSamples) * 2);  // ffmpeg plays the last frame whole
  const Outcome d = vekdemotest::RunVekdemo("aac-decode '" + m4a + "' '" + ours + "'", scratchPath("ffm4a", "txt"));
  ASSERT_EQ(d.status, 0) << d.err;
  Wav decoded;
  ASSERT_TRUE(readWav(ours, &decoded));
  ASSERT_EQ(decoded.samples.size(), size_t(kSamples) * 2);
  // Two decoders of one stream, sample for sample: a click 1024 samples off differs by 20000.
  int worst = 0;
  for (size_t i = 0; i < decoded.samples.size(); ++i)
    worst = std::max(worst, std::abs(int(ff[i]) - int(decoded.samples[i])));
  EXPECT_LE(worst, 256);
  for (const std::string& p : {in, m4a, ours}) std::remove(p.c_str());
}

// Transport channel c carries a tone of this frequency (low enough for an LFE element).
double ToneHz(int c) { return 60.0 + 25.0 * c; }

// For each channel of an interleaved decode, the transport channel (of `transport`, by default
// as many as the decode has) whose tone it carries most.
std::vector<int> TonesHeard(const std::vector<int16_t>& pcm, int channels, int transport = 0) {
  std::vector<int> heard;
  const size_t frames = pcm.size() / size_t(channels);
  for (int ch = 0; ch < channels; ++ch) {
    int best = -1;
    double bestEnergy = 0;
    for (int c = 0; c < (transport > 0 ? transport : channels); ++c) {
      double re = 0, im = 0;
      for (size_t i = 2048; i < frames; ++i) {  // past the coding delay
        const double w = 2.0 * M_PI * ToneHz(c) * double(i) / 48000.0;
        re += pcm[i * size_t(channels) + size_t(ch)] * std::cos(w);
        im += pcm[i * size_t(channels) + size_t(ch)] * std::sin(w);
      }
      if (re * re + im * im > bestEnergy) {
        bestEnergy = re * re + im * im;
        best = c;
      }
    }
    heard.push_back(best);
  }
  return heard;
}

std::string Text(const std::vector<int>& v) {
  std::string t;
  for (int x : v) t += (t.empty() ? "" : " ") + std::to_string(x);
  return t;
}

// A tone per transport channel (ToneHz), 8 frames coded by the host adapter for `layout` (null: by
// count), written to an MP4 file at path.
bool TonesToMp4(int channels, const char* layout, const std::string& path) {
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::AudioEncoderConfig config = {};
  config.codecParameter = int16_t(96 * channels);
  config.encoderName = "loudspeakers";
  config.inputFormat = "raw";
  config.channels = int16_t(channels);
  config.outputLayout = layout;
  config.sampleRate = 48000;
  config.hostFlag = 1;
  const int status = aac.init(config);
  EXPECT_EQ(status, 0) << vekhost::AacAdapterStatusText(status);
  if (status != 0) return false;
  std::vector<Bytes> blocks;
  std::vector<int16_t> pcm(size_t(1024 * channels));
  std::vector<uint8_t> out(size_t(config.maxOutputBytes));
  for (int f = 0; f < 8; ++f) {
    for (int i = 0; i < 1024; ++i)
      for (int c = 0; c < channels; ++c)
        pcm[size_t(i * channels + c)] =
            int16_t(std::lround(6000.0 * std::sin(2.0 * M_PI * ToneHz(c) * double(f * 1024 + i) / 48000.0)));
    int length = 0;
    if (aac.encode(reinterpret_cast<const uint8_t*>(pcm.data()), out.data(), &length, nullptr, nullptr, 0) != 0)
      return false;
    blocks.emplace_back(out.begin(), out.begin() + length);
  }
  return writeMp4(path, Bytes(config.codecConfigData, config.codecConfigData + config.codecConfigLength), blocks,
                  48000, channels);
}

// Every channel count and layout our AAC encoder writes for encode (the host adapter) and
// aac-encode: a tone per transport channel, coded into an MP4 file, comes out of ffmpeg in the
// same channel order as out of vekdemo aac-decode (our decoder).
TEST(VekdemoEncode, FfmpegDecodesEveryLayoutInOurChannelOrder) {
  const struct {
    int channels;
    const char* layout;
  } rows[] = {{1, nullptr}, {2, nullptr},   {3, nullptr},     {4, nullptr},       {4, "quad"},
              {4, "4.0"},   {5, "5.0"},     {6, "5.1"},       {6, "5.1_iso"},     {7, "7.0"},
              {8, "7.1_iso"}, {8, "7.1_iso_vek"}, {8, "8.0"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.channels) + " " + (r.layout ? r.layout : "(by count)"));
    const std::string mp4 = scratchPath("order", "m4a"), wav = scratchPath("order", "wav");
    ASSERT_TRUE(TonesToMp4(r.channels, r.layout, mp4));
    const Decoded ff = decodeStrictFfmpeg(mp4, r.channels);
    ASSERT_TRUE(ff.ran) << ff.complaints;
    const Outcome o = vekdemotest::RunVekdemo("aac-decode '" + mp4 + "' '" + wav + "'", scratchPath("order", "txt"));
    ASSERT_EQ(o.status, 0) << o.err;
    Wav ours;
    ASSERT_TRUE(readWav(wav, &ours));
    ASSERT_EQ(ours.channels, r.channels);
    const std::vector<int> ffOrder = TonesHeard(ff.pcm, r.channels), ourOrder = TonesHeard(ours.samples, r.channels);
    std::printf("[ order    ] %d %-12s ffmpeg %s, ours %s\n", r.channels, r.layout ? r.layout : "(by count)",
                Text(ffOrder).c_str(), Text(ourOrder).c_str());
    EXPECT_EQ(Text(ffOrder), Text(ourOrder));
    std::remove(mp4.c_str());
    std::remove(wav.c_str());
  }
}

// ffmpeg's strict decode of files to 16-bit WAV files in one run, whose WAVE channel masks name
// the channels ffmpeg decoded, in its output order (mono and stereo: by count; none without a
// mask). The run's complaints count against every file.
struct PlayerDecode {
  bool accepted = false;
  std::string complaints;
  std::vector<std::string> names;
  Wav wav;
};

std::vector<PlayerDecode> DecodeToWavWithFfmpeg(const std::vector<std::string>& paths) {
  static const char* const kMaskNames[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
  const std::string err = scratchPath("player", "txt");
  std::vector<std::string> wavs;
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    wavs.push_back(scratchPath("player", "wav"));
    inputs += " -err_detect crccheck+bitstream+buffer+explode -i '" + paths[i] + "'";
    outputs += " -map " + std::to_string(i) + ":a -c:a pcm_s16le '" + wavs.back() + "'";
  }
  const bool ok = run("ffmpeg -nostdin -v warning" + inputs + outputs + " 2> '" + err + "'");
  const Bytes text = readFile(err);
  std::remove(err.c_str());
  std::vector<PlayerDecode> decoded(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    PlayerDecode& d = decoded[i];
    d.complaints.assign(text.begin(), text.end());
    d.accepted = ok && d.complaints.empty() && readWav(wavs[i], &d.wav);
    for (int bit = 0; bit < 11; ++bit)
      if (d.wav.channelMask & (1u << bit)) d.names.push_back(kMaskNames[bit]);
    if (d.wav.channelMask == 0 && d.wav.channels == 1) d.names = {"FC"};
    if (d.wav.channelMask == 0 && d.wav.channels == 2) d.names = {"FL", "FR"};
    std::remove(wavs[i].c_str());
  }
  return decoded;
}

// In a standard player (ffmpeg) every transport channel of the layouts `encode --encoder ls`
// codes plays on the speaker nearest its position: the decoded file's channel mask names the
// speakers, and a tone on each transport channel (a source at that loudspeaker's position, as a
// renderer pans it) is loudest on the player's channel whose speaker lies nearest that azimuth
// (the LFE on LFE). ffmpeg 5.1 names at most a centre and two pairs in front, a side pair and a
// back pair and centre: of 10.0 and 14.0 it drops the pairs the README lists, and it names the
// two front pairs it keeps FLC/FRC and FL/FR, so there each channel plays in the front, side or
// back group of its azimuth; 13.0 it decodes whole without names. Not listed: 7.1_iso, whose
// channel configuration 7 ffmpeg 5.1 reads as 7.1 with side and back pairs (the README says so).
TEST(VekdemoEncode, StandardPlayersPutEachChannelOnTheNearestSpeaker) {
  // Player channels in ffmpeg's order (DEGREES, positive to the left).
  const std::vector<const char*> k50 = {"FL", "FR", "FC", "BL", "BR"}, k51 = {"FL", "FR", "FC", "LFE", "BL", "BR"},
                                 k70 = {"FL", "FR", "FC", "BL", "BR", "SL", "SR"},
                                 kTwoFrontPairs = {"FL", "FR", "BL", "BR", "FLC", "FRC", "SL", "SR"};
  const struct {
    const char* layout;  // ours
    std::vector<const char*> names;
    std::vector<int> dropped;  // the transport channels ffmpeg does not decode
  } rows[] = {
      {"mono", {"FC"}, {}},
      {"stereo", {"FL", "FR"}, {}},
      {"quad", {"FL", "FR", "BL", "BR"}, {}},
      {"4.0", {"FL", "FR", "FC", "BC"}, {}},
      {"5.0", k50, {}},
      {"5.0_iso", k50, {}},
      {"5.0_protools", k50, {}},
      {"5.1", k51, {}},
      {"5.1_iso", k51, {}},
      {"7.0", k70, {}},
      {"7.0_nuendo", k70, {}},
      {"7.1_iso_vek", {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}, {}},
      {"8.0", {"FL", "FR", "FC", "BL", "BR", "BC", "SL", "SR"}, {}},
      {"10.0", kTwoFrontPairs, {8, 9}},
      {"13.0", {}, {}},
      {"14.0", kTwoFrontPairs, {8, 9, 10, 11, 12, 13}},
  };
  const auto nominal = [](const std::string& n) {
    const struct {
      const char* name;
      double azimuth;
    } speakers[] = {{"FL", 30},   {"FR", -30}, {"FC", 0},  {"FLC", 15}, {"FRC", -15},
                    {"BL", 150},  {"BR", -150}, {"BC", 180}, {"SL", 90},  {"SR", -90}};
    for (const auto& s : speakers)
      if (n == s.name) return s.azimuth;
    return 1000.0;
  };
  const auto apart = [](double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); };
  // Front (below 60 degrees either side), side (to 120) or back.
  const auto group = [](double azimuth) { return std::fabs(azimuth) < 60 ? 0 : std::fabs(azimuth) <= 120 ? 1 : 2; };
  std::vector<std::string> mp4s;
  for (const auto& r : rows) {
    mp4s.push_back(scratchPath("speakers", "m4a"));
    ASSERT_TRUE(TonesToMp4(iso_find_layout(r.layout, 0)->channels, r.layout, mp4s.back())) << r.layout;
  }
  const std::vector<PlayerDecode> decoded = DecodeToWavWithFfmpeg(mp4s);
  for (const std::string& mp4 : mp4s) std::remove(mp4.c_str());
  for (size_t k = 0; k < decoded.size(); ++k) {
    const auto& r = rows[k];
    const PlayerDecode& ff = decoded[k];
    SCOPED_TRACE(r.layout);
    const ISOChannelLayout* row = iso_find_layout(r.layout, 0);
    const int channels = row->channels;
    ASSERT_TRUE(ff.accepted) << ff.complaints;
    std::string names;
    for (const std::string& n : ff.names) names += (names.empty() ? "" : "+") + n;
    EXPECT_EQ(ff.names, std::vector<std::string>(r.names.begin(), r.names.end())) << names;
    const int played = ff.wav.channels;
    EXPECT_EQ(played + int(r.dropped.size()), channels);
    const std::vector<int> heard = TonesHeard(ff.wav.samples, played, channels);
    std::vector<int> missing(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) missing[size_t(c)] = c;
    std::string speakers;
    for (int p = 0; p < played; ++p) {
      const int c = heard[size_t(p)];
      ASSERT_GE(c, 0);
      missing.erase(std::remove(missing.begin(), missing.end(), c), missing.end());
      const double azimuth = row->positions[c].azimuth;
      const std::string name = size_t(p) < ff.names.size() ? ff.names[size_t(p)] : std::to_string(p);
      speakers += std::string(speakers.empty() ? "" : ", ") + name + " " + std::to_string(int(azimuth)) + "/" +
                  std::to_string(int(row->positions[c].elevation));
      if (ff.names.empty()) continue;
      if (name == "LFE" || c == row->lfeIndex) {
        EXPECT_TRUE(name == "LFE" && c == row->lfeIndex) << "transport channel " << c << " plays on " << name;
      } else if (r.dropped.empty()) {
        double nearest = 1e9;
        for (const std::string& n : ff.names)
          if (n != "LFE") nearest = std::min(nearest, apart(azimuth, nominal(n)));
        EXPECT_EQ(apart(azimuth, nominal(name)), nearest)
            << "the transport channel at " << azimuth << " plays on " << name;
      } else {
        EXPECT_EQ(group(azimuth), group(nominal(name))) << "the transport channel at " << azimuth << " plays on " << name;
      }
    }
    EXPECT_EQ(missing, r.dropped);
    std::printf("[ speakers ] %-12s ffmpeg %s: %s\n", r.layout, names.empty() ? "(no names)" : names.c_str(),
                speakers.c_str());
  }
}

}  // namespace
