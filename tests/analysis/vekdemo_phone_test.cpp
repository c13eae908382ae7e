// vekdemo phone-analyse, tried as a new user would: the bundled tuning document's "phone4mic", a
// simulated 4-channel capture of a source at azimuth 40 with two wind bursts in, a playable stereo
// WAV, wind indications during the bursts and a source near 40 degrees out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "micarray.h"
#include "vekdemo_test_util.h"

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;

TEST(VekdemoPhoneAnalyse, SimulatedCaptureWithWindAndASource) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis";
  std::string const tuning = std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json";
  std::string const in = dir + "/phone_capture_in.wav", out = dir + "/phone_capture_out.wav",
                    log = dir + "/phone_capture_log.txt";

  // 6 s: a talker at azimuth 40 throughout, wind on microphone 0 during 1.5-2.5 s and 4-5 s.
  int const seconds = 6, samples = seconds * 48000;
  micarray::Simulator scene(micarray::Phone4(), 31);
  micarray::PlaneWave talker;
  talker.azimuthDeg = 40.0;
  talker.level = 0.03;
  scene.AddPlaneWave(talker);
  auto pcm = scene.RenderPcm(samples);
  micarray::Simulator windSim(micarray::Phone4(), 32);
  micarray::MicNoise wind;
  wind.level = 0.5;
  wind.lowPassHz = 800;
  wind.burstOnFrames = 94;    // about 1 s in blocks of 512 samples
  wind.burstOffFrames = 141;  // 1.5 s
  wind.mics = {0};
  windSim.AddMicNoise(wind);
  auto const gusts = windSim.RenderPcm(samples - 72000);
  for (size_t n = 0; n < gusts[0].size(); ++n) pcm[0][72000 + n] += gusts[0][n];
  vekdemotest::WriteWav(in, pcm, true);

  std::string const command = kVekdemo + " phone-analyse '" + tuning + "' phone4mic '" + in + "' '" + out +
                              "' --wind --sources >'" + log + "' 2>&1";
  int const rc = std::system(command.c_str());
  std::string const text = ReadAll(log);
  ASSERT_EQ(rc, 0) << text;
  std::string const wav = ReadAll(out);
  ASSERT_GT(wav.size(), 44u + 2u * 4u * samples - 1u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(vekdemotest::WavChannels(wav), 2);  // two channels

  // One line per second: "  T s  direction ... | wind windy level L | sources: [id I az A ...] ...".
  std::istringstream lines(text);
  std::string line;
  int reports = 0, windyInBursts = 0, nearForty = 0;
  while (std::getline(lines, line)) {
    double t = 0.0;
    if (std::sscanf(line.c_str(), "%lf s", &t) != 1 || line.find("| wind") == std::string::npos) continue;
    ++reports;
    bool const windy = line.find("wind windy") != std::string::npos;
    if ((t >= 1.9 && t < 2.6) || (t >= 4.4 && t < 5.1)) windyInBursts += windy ? 1 : 0;
    if (t < 1.4) {
      EXPECT_FALSE(windy) << line;
    }
    size_t at = line.find("sources:");
    while ((at = line.find(" az ", at)) != std::string::npos) {
      int az = 0;
      if (std::sscanf(line.c_str() + at, " az %d", &az) == 1 && az >= 30 && az <= 50) ++nearForty;
      at += 4;
    }
  }
  EXPECT_EQ(reports, seconds) << text;
  EXPECT_EQ(windyInBursts, 2) << text;
  EXPECT_GE(nearForty, 3) << text;
  for (std::string const& path : {in, out, log}) std::remove(path.c_str());
  // A device the document does not describe fails with a message.
  EXPECT_NE(std::system((kVekdemo + " phone-analyse '" + tuning + "' nosuchphone '" + in + "' '" + out +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
}

// One source at +60 degrees: the report lists the document's sectors apart from the tracked
// sources, and every tracked source once, near the source (no phantom at 0 degrees).
TEST(VekdemoPhoneAnalyse, ReportsEachTrackedSourceOnceApartFromTheSectors) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis";
  std::string const tuning = std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json";
  std::string const in = dir + "/phone_source_in.wav", out = dir + "/phone_source_out.wav",
                    log = dir + "/phone_source_log.txt";
  int const seconds = 3;
  micarray::Simulator scene(micarray::Phone4(), 41);
  micarray::PlaneWave talker;
  talker.azimuthDeg = 60.0;
  talker.level = 0.03;
  scene.AddPlaneWave(talker);
  vekdemotest::WriteWav(in, scene.RenderPcm(seconds * 48000), true);
  std::string const command = kVekdemo + " phone-analyse '" + tuning + "' phone4mic '" + in + "' '" + out +
                              "' --sources >'" + log + "' 2>&1";
  int const rc = std::system(command.c_str());
  std::string const text = ReadAll(log);
  ASSERT_EQ(rc, 0) << text;
  std::istringstream lines(text);
  std::string line;
  int reports = 0, near60 = 0;
  while (std::getline(lines, line)) {
    double t = 0.0;
    if (std::sscanf(line.c_str(), "%lf s", &t) != 1 || line.find("sources:") == std::string::npos) continue;
    ++reports;
    // The phone4mic document has one sector, id 1 at azimuth 0, listed as such.
    EXPECT_NE(line.find("| sector 1 (az 0 el 0) strength"), std::string::npos) << line;
    std::vector<int> ids;
    size_t at = line.find("sources:");
    int id = 0, az = 0, el = 0, strength = 0;
    while ((at = line.find("[id ", at)) != std::string::npos) {
      ASSERT_EQ(std::sscanf(line.c_str() + at, "[id %d az %d el %d strength %d]", &id, &az, &el, &strength), 4) << line;
      for (int seen : ids) EXPECT_NE(seen, id) << "source " << id << " listed twice: " << line;
      ids.push_back(id);
      EXPECT_NEAR(az, 60, 15) << line;
      if (std::abs(az - 60) <= 10) ++near60;
      at += 4;
    }
  }
  EXPECT_EQ(reports, seconds) << text;
  EXPECT_GE(near60, 2) << text;
  for (std::string const& path : {in, out, log}) std::remove(path.c_str());
}
