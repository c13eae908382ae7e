// vekdemo ls-render --to binaural, tried as a new user would: a 5.1 WAV with white noise only in
// the front-left channel comes back as a stereo float WAV of the same length, louder on the left,
// and balanced once the head turns 30 degrees toward the source; a 3-channel WAV is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;

constexpr size_t kFrames = 24000;

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// One `sox --i` field of a file (e.g. "-c", "-s", "-e"), trimmed; empty when sox fails.
std::string SoxInfo(std::string const& wav, char const* field) {
  std::string const info = wav + ".info";
  if (std::system(("sox --i " + std::string(field) + " '" + wav + "' >'" + info + "' 2>/dev/null").c_str()) != 0) {
    return {};
  }
  std::string s = ReadAll(info);
  std::remove(info.c_str());
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Energy of each channel of a WAV as sox decodes it.
std::vector<double> ChannelEnergies(std::string const& wav) {
  int const channels = std::atoi(SoxInfo(wav, "-c").c_str());
  std::string const raw = wav + ".f32";
  if (channels <= 0 || std::system(("sox '" + wav + "' -t f32 '" + raw + "' 2>/dev/null").c_str()) != 0) return {};
  std::string const bytes = ReadAll(raw);
  std::remove(raw.c_str());
  std::vector<double> energy(static_cast<size_t>(channels), 0.0);
  size_t const frames = bytes.size() / (4 * static_cast<size_t>(channels));
  for (size_t n = 0; n < frames; ++n) {
    for (int c = 0; c < channels; ++c) {
      float v = 0.0f;
      std::memcpy(&v, bytes.data() + 4 * (n * channels + c), 4);
      energy[c] += double(v) * v;
    }
  }
  return energy;
}

class VekdemoLsRenderBinaural : public testing::Test {
 protected:
  void SetUp() override {
    if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<std::vector<float>> pcm(6, std::vector<float>(kFrames, 0.0f));
    for (float& x : pcm[0]) x = noise(rng);  // front left only
    vekdemotest::WriteWav(in, pcm, true);
  }
  void TearDown() override {
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
  std::string const prefix = vekdemotest::ScratchPrefix("lsrender_binaural_");
  std::string const in = prefix + "in.wav", out = prefix + "out.wav";
};

}  // namespace

TEST_F(VekdemoLsRenderBinaural, FrontLeftSourceAndTurnedHead) {
  struct Case {
    char const* args;
    bool balanced;  // the head faces the source
  };
  for (Case c : {Case{"", false}, Case{"--yaw 30", true}}) {
    SCOPED_TRACE(c.args);
    auto const run = RunVekdemo("ls-render '" + in + "' '" + out + "' --to binaural " + c.args, prefix);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SoxInfo(out, "-c"), "2");
    EXPECT_EQ(SoxInfo(out, "-s"), std::to_string(kFrames));
    EXPECT_NE(SoxInfo(out, "-e").find("Floating Point"), std::string::npos) << SoxInfo(out, "-e");
    std::vector<double> const e = ChannelEnergies(out);
    ASSERT_EQ(e.size(), 2u);
    ASSERT_GT(e[0], 0.0);
    double const leftOverRight_dB = 10.0 * std::log10(e[0] / std::max(e[1], 1e-30));
    if (c.balanced) {
      EXPECT_LT(std::fabs(leftOverRight_dB), 1.0) << leftOverRight_dB;
    } else {
      EXPECT_GE(leftOverRight_dB, 3.0) << leftOverRight_dB;
    }
  }
}

TEST_F(VekdemoLsRenderBinaural, ThreeChannelFileIsRefused) {
  std::string const other = prefix + "three.wav";
  vekdemotest::WriteWav(other, std::vector<std::vector<float>>(3, std::vector<float>(4800, 0.1f)), true);
  auto const run = RunVekdemo("ls-render '" + other + "' '" + out + "' --to binaural", prefix);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(vekdemotest::Exists(out));
  std::remove(other.c_str());
}
