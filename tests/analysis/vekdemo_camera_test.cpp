// vekdemo camera-analyse, tried as a new user would: a simulated 8-channel capture of a source at
// azimuth 60 degrees in, a playable stereo WAV and per-band directions out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "micarray.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::WriteWav;

}  // namespace

TEST(VekdemoCameraAnalyse, SimulatedCaptureToStereoAndDirections) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  micarray::Simulator sim(micarray::Yr1(0.5), 17);
  micarray::PlaneWave w;
  w.azimuthDeg = 60.0;
  w.level = 0.05;
  sim.AddPlaneWave(w);
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis";
  std::string const in = dir + "/camera_capture_in.wav", out = dir + "/camera_capture_out.wav",
                    log = dir + "/camera_capture_log.txt";
  WriteWav(in, sim.RenderPcm(48000));
  int const rc = std::system((kVekdemo + " camera-analyse '" + in + "' '" + out + "' >'" + log + "' 2>&1").c_str());
  std::string const text = ReadAll(log);
  ASSERT_EQ(rc, 0) << text;
  std::string const wav = ReadAll(out);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(vekdemotest::WavChannels(wav), 2);  // two channels
  // Low bands print azimuths near 60 degrees.
  std::istringstream lines(text);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    int band = -1;
    double az = 0, el = 0, ratio = 0;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &band, &az, &el, &ratio) == 4 && band >= 1 && band <= 9) {
      EXPECT_NEAR(az, 60.0, 5.0) << line;
      EXPECT_NEAR(el, 0.0, 5.0) << line;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 9) << text;
  EXPECT_EQ(vekdemotest::BandTableProblems(text), "") << text;
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(log.c_str());
  // A file the command cannot use fails with a message.
  EXPECT_NE(std::system((kVekdemo + " camera-analyse '" + dir + "/no-such.wav' '" + out + "' >/dev/null 2>&1").c_str()), 0);
}
