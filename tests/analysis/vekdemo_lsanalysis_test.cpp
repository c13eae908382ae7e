// vekdemo ls-render --to analysis, tried as a new user would: a 5-channel loudspeaker WAV with
// noise in the 30-degree channel only; the transport WAV comes out and every printed band points
// at 30 degrees. The binaural variant writes its transport too, and a WAV of a channel count
// without a default layout fails with one line and exit status 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vekdemo_test_util.h"

namespace {

using vekdemotest::DemoRun;
using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;
using vekdemotest::WriteWav;

// `channels` channels of two seconds; channel `active` carries white noise, the others silence.
std::vector<std::vector<float>> LoudspeakerScene(int channels, int active) {
  std::vector<std::vector<float>> pcm(channels, std::vector<float>(2 * 48000, 0.0f));
  std::mt19937 rng(21);
  std::normal_distribution<float> g(0.0f, 0.1f);
  for (float& v : pcm[active]) v = g(rng);
  return pcm;
}

// The printed bands 1..30 as (azimuth, elevation, ratio); how many were found.
int CheckBands(std::string const& text, double azimuth, double tolerance) {
  std::istringstream lines(text);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    int band = -1;
    double az = 0, el = 0, ratio = 0;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &band, &az, &el, &ratio) != 4 || band < 1 || band > 30) continue;
    double const cosine = std::cos(el * M_PI / 180.0) * std::cos((az - azimuth) * M_PI / 180.0);
    EXPECT_LT(std::acos(std::max(-1.0, std::min(1.0, cosine))) * 180.0 / M_PI, tolerance) << line;
    EXPECT_GT(ratio, 0.5) << line;
    ++checked;
  }
  return checked;
}

}  // namespace

TEST(VekdemoLsAnalysis, LoudspeakerWavToTransportAndDirections) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis";
  std::string const in = dir + "/lsanalysis_in.wav", out = dir + "/lsanalysis_out.wav";
  WriteWav(in, LoudspeakerScene(5, 0));  // the default 5-channel layout: channel 0 at 30 degrees

  for (bool binaural : {false, true}) {
    SCOPED_TRACE(binaural ? "binaural" : "plain");
    DemoRun const run = RunVekdemo("ls-render '" + in + "' '" + out + "' --to analysis" +
                                       (binaural ? " --binaural" : ""),
                                   dir + "/lsanalysis_run");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string const wav = ReadAll(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(vekdemotest::WavChannels(wav), 2);  // the two transport channels
    EXPECT_EQ(CheckBands(run.out, 30.0, 12.0), 30) << run.out;
    EXPECT_EQ(vekdemotest::BandTableProblems(run.out), "") << run.out;
  }

  // Three channels have no default layout: one line and exit status 1.
  WriteWav(in, LoudspeakerScene(3, 0));
  DemoRun const bad = RunVekdemo("ls-render '" + in + "' '" + out + "' --to analysis", dir + "/lsanalysis_bad");
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(bad.err.empty() && bad.out.empty());
  std::remove(in.c_str());
  std::remove(out.c_str());
}
