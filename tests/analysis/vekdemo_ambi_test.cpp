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
  EXPECT_TRUE(vekdemotest::Exists(out));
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
