// vekdemo camera-render, tried as a new user would: a simulated yr1 capture of a source at +90
// degrees (left) in, a WAV out that sox reads back, with the source where it belongs: left of a
// still listener, ahead of one who turned 90 degrees left, and in the binaural remainder of the
// decomposition, and on the left again when all microphones are rendered binaurally. Then the
// errors: a capture of the wrong channel count and an unknown --to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fft.h"
#include "micarray.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;

constexpr int kFft = 1024;
constexpr double kBinHz = 48000.0 / kFft;

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// The channels of a WAV as sox decodes them (32-bit float), planar; empty when sox fails.
std::vector<std::vector<float>> DecodeWithSox(std::string const& wav, int& channels) {
  std::string const info = wav + ".channels", raw = wav + ".f32";
  channels = 0;
  if (std::system(("sox --i -c '" + wav + "' >'" + info + "' 2>/dev/null").c_str()) != 0) return {};
  channels = std::atoi(ReadAll(info).c_str());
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

// Energy of one channel in [lowHz, highHz), summed over Hann-windowed 1024-sample blocks after
// the first `skip` samples.
double BandEnergy(std::vector<float> const& x, double lowHz, double highHz, size_t skip = 4096) {
  double e = 0.0;
  std::vector<std::complex<double>> buf(kFft);
  for (size_t start = skip; start + kFft <= x.size(); start += kFft / 2) {
    for (int n = 0; n < kFft; ++n) {
      double const w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * n / kFft);
      buf[n] = w * x[start + n];
    }
    micarray::Fft(buf, -1);
    for (int k = static_cast<int>(std::ceil(lowHz / kBinHz)); k * kBinHz < highHz; ++k) e += std::norm(buf[k]);
  }
  return e;
}

double Db(double e) { return 10.0 * std::log10(std::max(e, 1e-30)); }

}  // namespace

TEST(VekdemoCameraRender, BinauralAndDecompositionOfASourceOnTheLeft) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  if (!HaveSox()) GTEST_SKIP() << "sox not installed";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/render_";
  std::string const in = dir + "in.wav", out = dir + "out.wav", six = dir + "six.wav";
  micarray::Simulator sim(micarray::Yr1(0.5), 23);
  micarray::PlaneWave w;
  w.azimuthDeg = 90.0;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  vekdemotest::WriteWav(in, sim.RenderPcm(36000), true);

  // Left minus right in every 750 Hz band from 2 to 8 kHz: the smallest and the largest.
  auto leftOverRight = [](std::vector<std::vector<float>> const& pcm, double& lo, double& hi) {
    lo = 1e9;
    hi = -1e9;
    for (double f = 2000.0; f < 8000.0; f += 750.0) {
      double const d = Db(BandEnergy(pcm[0], f, f + 750.0)) - Db(BandEnergy(pcm[1], f, f + 750.0));
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  };
  {
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to binaural", dir + "bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("device yr1AnalysisMicEq"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 output channels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency 1024"), std::string::npos) << r.out;
    // The summary line, then the line of duration and speed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 2);
    ASSERT_GE(pcm[0].size(), 36000u);
    double lo = 0, hi = 0;
    leftOverRight(pcm, lo, hi);
    EXPECT_GE(lo, 6.0) << "left over right, 2-8 kHz";
  }
  {
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to binaural --yaw 90", dir + "yaw");
    ASSERT_EQ(r.status, 0) << r.err;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 2);
    double lo = 0, hi = 0;
    leftOverRight(pcm, lo, hi);
    EXPECT_LE(std::max(std::fabs(lo), std::fabs(hi)), 2.0) << "a listener facing the source";
  }
  {
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to decomposition", dir + "dec");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 output channels"), std::string::npos) << r.out;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 4);
    double remainder = 0, front = 0;
    for (int ch = 0; ch < 4; ++ch) (ch < 2 ? remainder : front) += BandEnergy(pcm[ch], 100.0, 16000.0);
    EXPECT_GT(Db(remainder) - Db(front), 40.0) << "the source lies outside the front region";
  }
  {
    // The source at +90 degrees lies between the 30 and 110 degree loudspeakers of 5.0.
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to loudspeakers --channels 5", dir + "ls");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("5 output channels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency 1024"), std::string::npos) << r.out;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 5);
    ASSERT_GE(pcm[0].size(), 36000u);
    double e[5] = {};
    double total = 0.0;
    for (int ch = 0; ch < 5; ++ch) total += e[ch] = BandEnergy(pcm[ch], 100.0, 16000.0);
    ASSERT_GT(total, 0.0);
    EXPECT_GE((e[0] + e[3]) / total, 0.8) << "30 and 110 degree loudspeakers";
    RecordProperty("loudspeakers_share_30_110", std::to_string((e[0] + e[3]) / total));
  }
  {
    // All 8 microphones through the camera's binaural synthesis: the source stays on the left.
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to binaural-mics", dir + "binmics");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 output channels (binaural-mics)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency 1061"), std::string::npos) << r.out;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 2);
    ASSERT_GE(pcm[0].size(), 36000u);
    double lo = 0, hi = 0;
    leftOverRight(pcm, lo, hi);
    EXPECT_GE(lo, 6.0) << "left over right, 2-8 kHz";
    RecordProperty("binaural_mics_smallest_ild_2_8kHz_dB", std::to_string(lo));
  }
  {
    // First-order ambisonics from all 8 microphones: the source at +90 degrees is in Y, in phase
    // with W at the SN3D gain 1; X and Z stay small.
    auto r = RunVekdemo("camera-render '" + in + "' '" + out + "' --to ambisonics --order 1", dir + "sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 output channels (ambisonics)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("order 1, ACN channel order, SN3D"), std::string::npos) << r.out;
    int channels = 0;
    auto pcm = DecodeWithSox(out, channels);
    ASSERT_EQ(channels, 4);
    ASSERT_GE(pcm[0].size(), 36000u);
    double ww = 0.0, wy = 0.0, wz = 0.0, wx = 0.0;
    for (size_t n = 4096; n < pcm[0].size(); ++n) {
      ww += static_cast<double>(pcm[0][n]) * pcm[0][n];
      wy += static_cast<double>(pcm[0][n]) * pcm[1][n];
      wz += static_cast<double>(pcm[0][n]) * pcm[2][n];
      wx += static_cast<double>(pcm[0][n]) * pcm[3][n];
    }
    ASSERT_GT(ww, 0.0);
    EXPECT_NEAR(wy / ww, 1.0, 0.2) << "Y over W";
    EXPECT_LT(std::fabs(wx / ww), 0.3) << "X over W";
    EXPECT_LT(std::fabs(wz / ww), 0.3) << "Z over W";
    RecordProperty("ambisonics_y_over_w", std::to_string(wy / ww));
    RecordProperty("ambisonics_x_over_w", std::to_string(wx / ww));
    RecordProperty("ambisonics_z_over_w", std::to_string(wz / ww));
  }
  // A 6-channel capture: one line, exit 1, no output. An unknown --to, or a loudspeaker count
  // without a default layout, an ambisonic order above 4: the usage, exit 2.
  std::remove(out.c_str());
  vekdemotest::WriteWav(six, std::vector<std::vector<float>>(6, std::vector<float>(4800, 0.0f)));
  auto bad = RunVekdemo("camera-render '" + six + "' '" + out + "' --to binaural", dir + "six");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_NE(bad.err.find("6 channels"), std::string::npos) << bad.err;
  EXPECT_FALSE(vekdemotest::Exists(out));
  for (char const* options : {"--to ambisonics --order 5", "--to loudspeakers --channels 6", "--to binaural --order 1"}) {
    SCOPED_TRACE(options);
    auto usage = RunVekdemo("camera-render '" + in + "' '" + out + "' " + options, dir + "usage");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: vekdemo camera-render"), std::string::npos) << usage.err;
    EXPECT_FALSE(vekdemotest::Exists(out));
  }
  std::remove(in.c_str());
  std::remove(six.c_str());
}
