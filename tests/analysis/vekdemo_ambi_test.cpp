// vekdemo ambi-render, tried as a new user would: a first-order ambisonic WAV of a source at 60
// degrees (left front) made with the simulator, rendered binaurally (a stereo WAV that sox reads,
// the left ear louder), analysed (directions near 60 degrees), and a fourth-order WAV decoded to
// five loudspeakers. Then the errors: a WAV of three channels, and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "micarray.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;

constexpr double kSourceAz = 60.0;

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

long Lines(std::string const& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\n')); }

// The channels of a WAV as sox decodes them (32-bit float), planar; empty when sox fails.
std::vector<std::vector<float>> DecodeWithSox(std::string const& wav) {
  std::string const info = wav + ".channels", raw = wav + ".f32";
  if (std::system(("sox --i -c '" + wav + "' >'" + info + "' 2>/dev/null").c_str()) != 0) return {};
  int const channels = std::atoi(ReadAll(info).c_str());
  std::remove(info.c_str());
  if (channels <= 0 || std::system(("sox '" + wav + "' -t f32 '" + raw + "' 2>/dev/null").c_str()) != 0) return {};
  std::string const bytes = ReadAll(raw);
  std::remove(raw.c_str());
  size_t const frames = bytes.size() / (4 * static_cast<size_t>(channels));
  std::vector<std::vector<float>> pcm(static_cast<size_t>(channels), std::vector<float>(frames));
  for (size_t n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c) std::memcpy(&pcm[c][n], bytes.data() + 4 * (n * channels + c), 4);
  return pcm;
}

double Energy(std::vector<float> const& x, size_t from) {
  double e = 0.0;
  for (size_t n = from; n < x.size(); ++n) e += double(x[n]) * x[n];
  return e;
}

std::vector<std::vector<float>> SourceAt60(int order, int samples) {
  micarray::Simulator sim(micarray::Array{}, 60);
  micarray::PlaneWave w;
  w.azimuthDeg = kSourceAz;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  return sim.RenderAmbisonicPcm(order, samples);
}

// The samples of a WAV that vekdemo wrote (16-bit PCM, as integers, or 32-bit float), planar;
// empty when it is neither.
std::vector<std::vector<float>> ReadWav(std::string const& path) {
  std::string const b = ReadAll(path);
  vekdemotest::WavChunks c;
  if (!vekdemotest::ReadWavChunks(b, c) || !(c.format == 1 ? c.bits == 16 : c.format == 3 && c.bits == 32)) return {};
  size_t const bytes = size_t(c.bits) / 8, channels = size_t(c.channels), frames = c.dataBytes / (bytes * channels);
  std::vector<std::vector<float>> pcm(channels, std::vector<float>(frames));
  for (size_t n = 0; n < frames; ++n)
    for (size_t k = 0; k < channels; ++k) {
      char const* sample = b.data() + c.dataAt + (n * channels + k) * bytes;
      if (c.format == 3) {
        std::memcpy(&pcm[k][n], sample, 4);
      } else {
        int16_t v = 0;
        std::memcpy(&v, sample, 2);
        pcm[k][n] = v;
      }
    }
  return pcm;
}

class VekdemoAmbiRender : public testing::Test {
 protected:
  void SetUp() override {
    if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  }
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/ambi_";
};

TEST_F(VekdemoAmbiRender, BinauralPutsTheSourceOnTheLeft) {
  if (!HaveSox()) GTEST_SKIP() << "sox not installed";
  std::string const in = dir + "bin_in.wav", out = dir + "bin_out.wav";
  vekdemotest::WriteWav(in, SourceAt60(1, 48000), true);
  auto const run = RunVekdemo("ambi-render '" + in + "' '" + out + "'", dir + "bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2 output channels (binaural)"), std::string::npos) << run.out;
  auto const pcm = DecodeWithSox(out);
  ASSERT_EQ(pcm.size(), 2u);
  ASSERT_EQ(pcm[0].size(), 48000u);
  double const left = Energy(pcm[0], 4096), right = Energy(pcm[1], 4096);
  ASSERT_GT(right, 0.0);
  EXPECT_GT(10.0 * std::log10(left / right), 2.0);
}

TEST_F(VekdemoAmbiRender, AnalysisPrintsTheSourceDirection) {
  std::string const in = dir + "ana_in.wav", out = dir + "ana_out.wav";
  vekdemotest::WriteWav(in, SourceAt60(1, 48000), true);
  auto const run = RunVekdemo("ambi-render '" + in + "' '" + out + "' --to analysis", dir + "ana");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("latency 2048 samples"), std::string::npos) << run.out;
  std::istringstream lines(run.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    int band = 0;
    double az = 0.0, el = 0.0, ratio = 0.0;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &band, &az, &el, &ratio) != 4 || band < 2 || band > 20) continue;
    ++seen;
    EXPECT_NEAR(az, kSourceAz, 5.0) << line;
    EXPECT_NEAR(el, 0.0, 5.0) << line;
    EXPECT_GT(ratio, 0.8) << line;
  }
  EXPECT_EQ(seen, 19) << run.out;
  // Bands 27 to 30 have upper limits (23920 to 23950 Hz) within band 26's last bin.
  EXPECT_EQ(vekdemotest::BandTableProblems(run.out), "") << run.out;
  EXPECT_NE(run.out.find("  no bins"), std::string::npos) << run.out;
  EXPECT_TRUE(vekdemotest::Exists(out));
}

// An ambisonic capture within full scale through the "foa4" chain: a source at +90 degrees whose
// W peaks at -0.7 dBFS. The transport pair puts it up to 6.9 dB above W, so the chain's limiter
// holds the transport under full scale, and the 16-bit host decoder (aac-decode) gives it back
// unclipped (it left the encoder at full scale, and the codec's overshoot came back clipped at
// 32767); the decoded binaural output stays within full scale, and where it reaches it, that is a
// limited peak (a lone sample), not a clipped run.
TEST_F(VekdemoAmbiRender, FoaCaptureWithinFullScaleCodesWithoutClipping) {
  micarray::Simulator sim(micarray::Array{}, 90);
  micarray::PlaneWave w;
  w.azimuthDeg = 90.0;
  w.level = 0.2;
  sim.AddPlaneWave(w);
  std::vector<std::vector<float>> foa = sim.RenderAmbisonicPcm(1, 24000);
  float peak = 0.0f;
  for (float v : foa[0]) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0f);
  for (auto& ch : foa)
    for (float& v : ch) v *= std::pow(10.0f, -0.7f / 20.0f) / peak;
  std::string const in = dir + "foa_in.wav", coded = dir + "foa.m4a", transport = dir + "foa_transport.wav",
                    out = dir + "foa_out.wav";
  vekdemotest::WriteWav(in, foa, true);
  for (std::string const& args : {"encode '" + in + "' '" + coded + "' --device foa4",
                                  "aac-decode '" + coded + "' '" + transport + "'",
                                  "decode '" + coded + "' '" + out + "'"}) {
    auto const run = RunVekdemo(args, dir + "foa");
    ASSERT_EQ(run.status, 0) << args << ": " << run.err;
  }
  auto const t = ReadWav(transport), b = ReadWav(out);
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  float loudest = 0.0f;
  for (auto const& ch : t)
    for (float v : ch) loudest = std::max(loudest, std::fabs(v));
  EXPECT_LT(loudest, 32767.0f) << "the transport reached 16-bit full scale";
  EXPECT_GT(loudest, 16384.0f) << "the transport should be loud";
  // The decoder's limiter holds its peaks under full scale: no sample reaches 1.0.
  float earPeak = 0.0f;
  for (int c = 0; c < 2; ++c) {
    size_t atFullScale = 0;
    for (float v : b[c]) {
      atFullScale += std::fabs(v) >= 1.0f;
      earPeak = std::max(earPeak, std::fabs(v));
    }
    EXPECT_EQ(atFullScale, 0u) << "ear " << c;
  }
  EXPECT_GT(earPeak, 0.5f) << "the near ear should be loud";
  for (std::string const& f : {in, coded, transport, out}) std::remove(f.c_str());
}

TEST_F(VekdemoAmbiRender, FourthOrderToFiveLoudspeakers) {
  std::string const in = dir + "ls_in.wav", out = dir + "ls_out.wav";
  vekdemotest::WriteWav(in, SourceAt60(4, 9600), true);
  auto const run = RunVekdemo("ambi-render '" + in + "' '" + out + "' --to loudspeakers --channels 5", dir + "ls");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("5 output channels (loudspeakers)"), std::string::npos) << run.out;
  std::string const wav = ReadAll(out);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(vekdemotest::WavChannels(wav), 5);
}

TEST_F(VekdemoAmbiRender, Errors) {
  std::string const three = dir + "three.wav", first = dir + "first.wav", slow = dir + "slow.wav";
  std::string const out = dir + "err_out.wav";
  auto pcm = SourceAt60(1, 2048);
  vekdemotest::WriteWav(first, pcm, true);
  vekdemotest::WriteWav(slow, pcm, true, 44100);
  pcm.pop_back();
  vekdemotest::WriteWav(three, pcm, true);
  std::string const o = " '" + out + "'";
  struct Case {
    std::string args;
    int status;
    char const* said;
  } const cases[] = {
      {"'" + three + "'" + o, 1, "has 3 channels at 48000 Hz"},
      {"'" + slow + "'" + o + " --to analysis", 1, "44100 Hz"},
      {"'" + first + "'" + o + " --to loudspeakers", 1, "needs 25 channels"},
      {"'" + dir + "missing.wav'" + o, 1, "cannot read"},
      {"'" + first + "'", 2, "takes IN.wav OUT.wav"},
      {"'" + first + "'" + o + " --to headphones", 2, "unknown --to 'headphones'"},
      {"'" + first + "'" + o + " --channels 5", 2, "--channels applies to --to loudspeakers only"},
      {"'" + first + "'" + o + " --to loudspeakers --channels 6", 2, "--channels needs"},
      {"'" + first + "'" + o + " --to analysis --yaw 10", 2, "apply to --to binaural only"},
      {"'" + first + "'" + o + " --yaw 400", 2, "--yaw needs"},
      {"'" + first + "'" + o + " --focus 30 0", 2, "--focus needs"},
      {"'" + first + "'" + o + " --focus 30 0 6", 2, "--focus needs"},
      {"'" + first + "'" + o + " --to loudspeakers --focus 30 0 5", 2, "--focus applies"},
      {"'" + first + "'" + o + " --zoom", 2, "unknown option '--zoom'"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(out.c_str());
    auto const run = RunVekdemo("ambi-render " + c.args, dir + "err");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    if (c.status == 1) {
      EXPECT_EQ(Lines(run.err), 1) << run.err;
    } else {
      EXPECT_NE(run.err.find("usage: vekdemo ambi-render"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(vekdemotest::Exists(out));
  }
}

}  // namespace
