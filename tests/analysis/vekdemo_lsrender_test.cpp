// vekdemo ls-render, tried as a new user would: a 5.1 WAV with noise only in the left surround
// channel (110 degrees) rendered to virtual binaural, stereo, another layout and ambisonics; the
// files are read back with sox and the source is where it belongs in each. Then the refusals: a
// 44.1 kHz file, a channel count without a layout, and usage errors.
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
#include "vrprocessor/loudspeaker_config.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;

constexpr double kPi = 3.14159265358979323846;

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// The channels of a WAV as sox decodes them, planar; empty when sox fails.
std::vector<std::vector<float>> Decode(std::string const& wav) {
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

double Energy(std::vector<float> const& x) {
  double e = 0.0;
  for (float v : x) e += double(v) * v;
  return e;
}

double Dot(std::vector<float> const& a, std::vector<float> const& b) {
  double s = 0.0;
  for (size_t n = 0; n < a.size() && n < b.size(); ++n) s += double(a[n]) * b[n];
  return s;
}

class VekdemoLsRender : public testing::Test {
 protected:
  void SetUp() override {
    if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::vector<float>> pcm(6, std::vector<float>(24000, 0.0f));
    for (float& x : pcm[4]) x = noise(rng);  // left surround only
    vekdemotest::WriteWav(in, pcm, true);
  }
  void TearDown() override {
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
  std::string const prefix = vekdemotest::ScratchPrefix("lsrender_");
  std::string const in = prefix + "in.wav", out = prefix + "out.wav";
};

}  // namespace

TEST_F(VekdemoLsRender, LeftSurroundSourceIsOnTheLeftInEveryRendering) {
  struct Case {
    char const* args;
    int channels;
  };
  for (Case c : {Case{"", 2}, Case{"--to stereo", 2}}) {
    SCOPED_TRACE(c.args);
    auto const run = RunVekdemo("ls-render '" + in + "' '" + out + "' " + c.args, prefix);
    ASSERT_EQ(run.status, 0) << run.err;
    auto const pcm = Decode(out);
    ASSERT_EQ(static_cast<int>(pcm.size()), c.channels);
    ASSERT_GE(pcm[0].size(), 24000u);
    double const left = Energy(pcm[0]), right = Energy(pcm[1]);
    EXPECT_GT(left, 0.0);
    EXPECT_GT(10.0 * std::log10(left / std::max(right, 1e-30)), 3.0) << left << " " << right;
  }

  // Seven loudspeakers: the one nearest 110 degrees carries the most energy.
  auto run = RunVekdemo("ls-render '" + in + "' '" + out + "' --to loudspeakers --channels 7", prefix);
  ASSERT_EQ(run.status, 0) << run.err;
  auto pcm = Decode(out);
  ASSERT_EQ(pcm.size(), 7u);
  vrprocessor::LoudspeakerConfig const seven(7);
  int nearest = -1, loudest = -1;
  double best = 1e9, most = -1.0;
  for (int k = 0; k < 7; ++k) {
    double az = 0, el = 0;
    seven.GetLoudspeakerPosition(k, az, el);
    double const apart = std::fabs(std::remainder(az - 110.0, 360.0));
    if (apart < best) best = apart, nearest = k;
    if (Energy(pcm[k]) > most) most = Energy(pcm[k]), loudest = k;
  }
  EXPECT_EQ(loudest, nearest);

  // Second order: nine channels whose first-order intensity points at 110 degrees.
  run = RunVekdemo("ls-render '" + in + "' '" + out + "' --to ambisonics --order 2", prefix);
  ASSERT_EQ(run.status, 0) << run.err;
  pcm = Decode(out);
  ASSERT_EQ(pcm.size(), 9u);
  double const azimuth = std::atan2(Dot(pcm[0], pcm[1]), Dot(pcm[0], pcm[3])) * 180.0 / kPi;
  EXPECT_NEAR(azimuth, 110.0, 1.0);
  EXPECT_NEAR(Dot(pcm[0], pcm[2]) / Energy(pcm[0]), 0.0, 1e-3);  // horizontal
}

// The usage's layout of each count is the one the renderer places that count's channels at: the
// positions of LoudspeakerConfig(count) (held in single precision), in channel order.
TEST_F(VekdemoLsRender, UsageListsThePositionsEachCountIsRenderedAt) {
  auto const run = RunVekdemo("ls-render --help", prefix);
  ASSERT_EQ(run.status, 0) << run.err;
  for (int count : {2, 4, 5, 7, 8, 10, 13, 14}) {
    SCOPED_TRACE(count);
    std::string const key = "(" + std::to_string(count) + "):";
    size_t const at = run.out.find(key);
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string const line = run.out.substr(at + key.size(), run.out.find('\n', at) - at - key.size());
    vrprocessor::LoudspeakerConfig const layout(count);
    char const* p = line.c_str();
    for (int c = 0; c < count; ++c) {
      char* end = nullptr;
      double const azimuth = std::strtod(p, &end);
      ASSERT_NE(end, p) << line;
      double elevation = 0.0;
      if (*end == '/') elevation = std::strtod(end + 1, &end);
      p = end;
      double az = 0.0, el = 0.0;
      ASSERT_EQ(layout.GetLoudspeakerPosition(c, az, el), 0);
      EXPECT_NEAR(azimuth, az, 0.01) << "channel " << c << " of" << line;
      EXPECT_NEAR(elevation, el, 0.01) << "channel " << c << " of" << line;
    }
  }
}

TEST_F(VekdemoLsRender, RefusalsAreOneLineAndTheirExitStatus) {
  std::string const other = prefix + "other.wav";
  vekdemotest::WriteWav(other, std::vector<std::vector<float>>(2, std::vector<float>(4410, 0.1f)), true, 44100);
  auto run = RunVekdemo("ls-render '" + other + "' '" + out + "'", prefix);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find("48000"), std::string::npos) << run.err;
  EXPECT_FALSE(vekdemotest::Exists(out));

  vekdemotest::WriteWav(other, std::vector<std::vector<float>>(3, std::vector<float>(4800, 0.1f)), true);
  run = RunVekdemo("ls-render '" + other + "' '" + out + "'", prefix);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // The same file with a position per channel renders.
  run = RunVekdemo("ls-render '" + other + "' '" + out + "' --to stereo --positions '90,0;0,0;-90,0'", prefix);
  EXPECT_EQ(run.status, 0) << run.err;
  std::remove(other.c_str());

  for (char const* args : {"--to nowhere", "--order 2", "--to ambisonics --order 5", "--to stereo --yaw 10",
                           "--to loudspeakers --channels 3", "--positions '30,0;-30'", "--to virtual-binaural --roll 5",
                           "--bogus"}) {
    SCOPED_TRACE(args);
    run = RunVekdemo("ls-render '" + in + "' '" + out + "' " + args, prefix);
    EXPECT_EQ(run.status, 2) << run.err;
  }
  run = RunVekdemo("ls-render '" + in + "'", prefix);
  EXPECT_EQ(run.status, 2);
}
