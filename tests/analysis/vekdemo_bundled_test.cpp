// The bundled tuning document through vekdemo, tried as a new user would: for every phone and
// camera-type device (device types 0 to 2) a simulated plane wave at the device's microphone count
// goes through the analysis command of its kind, and the directions printed for the bands with a
// high ratio lie near the source. Phones run once plain and once with focus, wind and sources on.
// Other device types are rendered through other commands and are skipped here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "micarray.h"
#include "tuningparametermanager.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;

constexpr double kPi = 3.14159265358979323846;
constexpr int kSeconds = 2;
constexpr double kHighRatio = 0.5;
constexpr double kToleranceDeg = 10.0;

std::string const kBundled = std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json";

// Angle between two directions, degrees.
double AngleDeg(double az1, double el1, double az2, double el2) {
  micarray::Vec3 const a = micarray::Direction(az1, el1), b = micarray::Direction(az2, el2);
  return std::acos(std::max(-1.0, std::min(1.0, micarray::Dot(a, b)))) * 180.0 / kPi;
}

// A phone's microphones from the document's micAzis, micEles and micDists (degrees, metres).
micarray::Array PhoneArray(AP_Tunings const& t) {
  std::vector<micarray::Vec3> positions;
  for (int m = 0; m < t.spac_max_num_inputs && m < 4; ++m) {
    micarray::Vec3 const u = micarray::Direction(t.micAzis[m], t.micEles[m]);
    positions.push_back({u.x * t.micDists[m], u.y * t.micDists[m], u.z * t.micDists[m]});
  }
  return micarray::MakeArray(positions);
}

// The camera-type devices' arrays, as their built-in descriptions place them.
bool CameraArray(std::string const& nickname, micarray::Array* array) {
  if (nickname == "yr1") {
    *array = micarray::Yr1();
  } else if (nickname == "wexol360p1") {
    *array = micarray::Wexol360p1();
  } else {
    return false;
  }
  return true;
}

struct Direction {
  double az, el, ratio;
  std::string line;
};

// phone-analyse: "  T s  direction az A el E (band B, ratio R) ...", once per second.
std::vector<Direction> PhoneDirections(std::string const& text) {
  std::vector<Direction> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    double t = 0;
    Direction d{};
    int band = 0;
    if (std::sscanf(line.c_str(), "%lf s direction az %lf el %lf (band %d, ratio %lf)", &t, &d.az, &d.el,
                    &band, &d.ratio) == 5) {
      d.line = line;
      found.push_back(d);
    }
  }
  return found;
}

// camera-analyse: one "band azimuth elevation ratio" row per band.
std::vector<Direction> CameraDirections(std::string const& text) {
  std::vector<Direction> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    int band = 0;
    Direction d{};
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &band, &d.az, &d.el, &d.ratio) == 4) {
      d.line = line;
      found.push_back(d);
    }
  }
  return found;
}

}  // namespace

TEST(VekdemoBundledDocument, EveryCaptureDeviceFindsAPlaneWave) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const document = ReadAll(kBundled);
  ASSERT_TRUE(TuningParameterManager::getInstance().loadTuningDocument(document.data(), document.size()));
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis";
  std::string const in = dir + "/bundled_in.wav", out = dir + "/bundled_out.wav";
  int tried = 0;
  for (KubCaptureDevicePtr const& device : TuningParameterManager::getInstance().getDevices()) {
    if (device->devicetype < 0 || device->devicetype > 2) continue;
    std::string const name = device->nickname ? device->nickname : "";
    SCOPED_TRACE(name);
    bool const phone = device->devicetype == 0;
    micarray::Array array;
    if (phone) {
      array = PhoneArray(device->config.ap_tunings);
    } else {
      ASSERT_TRUE(CameraArray(name, &array)) << "no simulated array for this camera-type device";
    }
    // Phones: a source behind the main pair (the front/back decision counts); without a vertical
    // pair they report elevation 0. The cameras resolve elevation.
    double const sourceAz = phone ? 140.0 : 60.0, sourceEl = phone ? 0.0 : 10.0;
    micarray::Simulator sim(std::move(array), 7);
    micarray::PlaneWave wave;
    wave.azimuthDeg = sourceAz;
    wave.elevationDeg = sourceEl;
    wave.level = 0.05;
    sim.AddPlaneWave(wave);
    vekdemotest::WriteWav(in, sim.RenderPcm(kSeconds * 48000), true);

    std::vector<std::string> commands;
    if (phone) {
      std::string const base = "phone-analyse '" + kBundled + "' " + name + " '" + in + "' '" + out + "'";
      commands = {base, base + " --focus 140 --wind --sources"};
    } else {
      commands = {"camera-analyse '" + in + "' '" + out + "' --device " + name};
    }
    for (std::string const& command : commands) {
      SCOPED_TRACE(command);
      vekdemotest::DemoRun const run = vekdemotest::RunVekdemo(command, dir + "/bundled");
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_TRUE(vekdemotest::Exists(out));
      std::vector<Direction> const directions = phone ? PhoneDirections(run.out) : CameraDirections(run.out);
      int high = 0;
      for (Direction const& d : directions) {
        if (d.ratio < kHighRatio) continue;
        ++high;
        EXPECT_LE(AngleDeg(d.az, d.el, sourceAz, sourceEl), kToleranceDeg) << d.line;
      }
      // Phones print one direction per second, cameras one per band.
      EXPECT_GE(high, phone ? kSeconds : 8) << run.out;
      std::remove(out.c_str());
    }
    ++tried;
  }
  EXPECT_GE(tried, 4);
  std::remove(in.c_str());
}
