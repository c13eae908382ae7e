// Every render and analysis command writes its output aligned with its input and complete. One
// input per kind carries a click near the start and then the same 30 ms noise burst every 4096
// samples, the last one in the file's last 30 ms; each command mode runs once over it. In the
// output the click is where it was in the input (within a sample: the processing's latency is
// taken off), the end burst comes back at the level of the burst before it (the processing's tail
// is pushed out after the input), and the output has exactly as many samples as the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "micarray.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;
using vekdemotest::ReadFloatWav;
using vekdemotest::RunVekdemo;

constexpr int kSamples = 20480;  // 0.43 s
constexpr int kClick = 1500;
constexpr int kBurst = 1440;  // 30 ms
constexpr int kEnd = kSamples - kBurst;
// The bursts follow each other at a whole number of frames (of 512 or 1024 samples), and the
// first ones prime the processing (its gains and smoothed estimates), so that the burst before
// the last and the last meet the same state.
constexpr int kPeriod = 4 * 1024;
constexpr int kMid = kEnd - kPeriod;
constexpr int kPrimers = 2;
constexpr int kPrimer = kMid - kPrimers * kPeriod;

using Planar = std::vector<std::vector<float>>;

// The events as one source signal: the click, then the bursts.
std::vector<float> Events() {
  std::vector<float> s(kSamples, 0.0f);
  s[kClick] = 0.5f;
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss(0.0f, 0.02f);
  std::vector<float> burst(kBurst);
  for (float& v : burst) v = gauss(rng);
  for (int at = kPrimer; at <= kEnd; at += kPeriod) std::copy(burst.begin(), burst.end(), s.begin() + at);
  return s;
}

// The events as a plane wave from the front, as `array` hears it.
Planar Capture(micarray::Array array, double az = 0.0, double el = 0.0) {
  micarray::Simulator sim(array, 3);
  micarray::PlaneWave w;
  w.azimuthDeg = az;
  w.elevationDeg = el;
  w.signal = micarray::Signal::Samples;
  w.samples = Events();
  sim.AddPlaneWave(w);
  return sim.RenderPcm(kSamples);
}

// The events from straight ahead in ambisonics of `order`, or in the centre of a 5.0 layout.
Planar Ambisonics(int order) {
  std::vector<double> const y = micarray::Sn3dCoefficients(order, 0.0, 0.0);
  std::vector<float> const s = Events();
  Planar pcm(y.size(), std::vector<float>(kSamples));
  for (size_t c = 0; c < y.size(); ++c)
    for (int n = 0; n < kSamples; ++n) pcm[c][n] = float(y[c] * s[n]);
  return pcm;
}
Planar Centre50() {
  Planar pcm(5, std::vector<float>(kSamples, 0.0f));
  pcm[2] = Events();
  return pcm;
}

double Energy(Planar const& pcm, int from, int to) {
  double e = 0.0;
  for (auto const& ch : pcm)
    for (int n = from; n < to && n < int(ch.size()); ++n) e += double(ch[n]) * ch[n];
  return e;
}

// Where the click is, in an input and in an output alike: the first sample before the first
// burst at which the energy of all channels together reaches half its largest value there. (A
// binaural response may peak twice within a few samples; its rise is where it is.)
int ClickAt(Planar const& pcm) {
  int const end = std::min<int>(kPrimer, int(pcm[0].size()));
  std::vector<double> e(end, 0.0);
  for (auto const& ch : pcm)
    for (int n = 0; n < end; ++n) e[n] += double(ch[n]) * ch[n];
  double const half = 0.5 * *std::max_element(e.begin(), e.end());
  return int(std::find_if(e.begin(), e.end(), [half](double v) { return v >= half; }) - e.begin());
}

struct Row {
  std::string args;  // IN, OUT and TUNING (the bundled document) stand for the files
  Planar const* in;
  // Samples the click may be off: 1, and 4 where the processor states a latency 3 samples short of
  // where its click rises (the camera-microphone binaural synthesis, 549 samples; the simulated
  // capture of the loudspeaker analyses, 603 and 1115, whose own lag test measures 606).
  int bound = 1;
};

class VekdemoAlignment : public testing::Test {
 protected:
  void SetUp() override {
    if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  }
  // Runs each row (one process), its input written when it differs from the row before.
  void Check(std::vector<Row> const& rows) {
    std::string const dir = vekdemotest::ScratchPrefix("align_");
    std::string const in = dir + "in.wav", out = dir + "out.wav";
    Planar const* written = nullptr;
    for (Row const& r : rows) {
      SCOPED_TRACE(r.args);
      if (r.in != written) vekdemotest::WriteWav(in, *r.in, true);
      written = r.in;
      std::string args = r.args;
      if (args.find("TUNING") != std::string::npos)
        args.replace(args.find("TUNING"), 6, "'" + std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json'");
      args.replace(args.find(" IN "), 4, " '" + in + "' ");
      args.replace(args.find(" OUT"), 4, " '" + out + "'");
      vekdemotest::DemoRun const run = RunVekdemo(args, dir + "run");
      ASSERT_EQ(run.status, 0) << run.err;
      Planar const pcm = ReadFloatWav(out);
      ASSERT_FALSE(pcm.empty());
      EXPECT_EQ(pcm[0].size(), size_t(kSamples));
      int const click = ClickAt(pcm) - ClickAt(*r.in);
      double const endDb = 10.0 * std::log10(Energy(pcm, kEnd, kSamples) / Energy(pcm, kMid, kMid + kBurst));
      EXPECT_LE(std::abs(click), r.bound) << "the click is " << click << " samples off";
      EXPECT_NEAR(endDb, 0.0, 1.0) << "the end burst against the one before it";
      RecordProperty(r.args,
                     "click " + std::to_string(click) + ", end burst " + std::to_string(endDb) + " dB");
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
};

TEST_F(VekdemoAlignment, CameraRender) {
  Planar const yr1 = Capture(micarray::Yr1(0.5));
  Check({
      {"camera-render IN OUT --to binaural", &yr1},
      {"camera-render IN OUT --to binaural-mics", &yr1, 4},
      {"camera-render IN OUT --to decomposition", &yr1},
      {"camera-render IN OUT --to loudspeakers", &yr1},
      {"camera-render IN OUT --to ambisonics --order 2", &yr1},
      {"camera-render IN OUT --device yr1 --to binaural", &yr1, 4},
      {"camera-render IN OUT --device yr1 --to loudspeakers", &yr1},
      {"camera-render IN OUT --device yr1 --to ambisonics", &yr1},
      {"camera-analyse IN OUT", &yr1},
  });
}

TEST_F(VekdemoAlignment, PhoneRender) {
  Planar const phone = Capture(micarray::Phone4());
  Check({
      {"phone-render IN OUT --device phone4mic --to binaural", &phone},
      {"phone-render IN OUT --device phone4mic --to loudspeakers", &phone},
      {"phone-render IN OUT --device phone4mic --to ambisonics", &phone},
      {"phone-analyse TUNING phone4mic IN OUT", &phone},
  });
}

TEST_F(VekdemoAlignment, LsRender) {
  Planar const centre = Centre50();
  Check({
      {"ls-render IN OUT", &centre},
      {"ls-render IN OUT --to binaural", &centre},
      {"ls-render IN OUT --to stereo", &centre},
      {"ls-render IN OUT --to ambisonics --order 3", &centre},
      {"ls-render IN OUT --to loudspeakers --channels 7", &centre},
      {"ls-render IN OUT --to analysis", &centre, 4},
      {"ls-render IN OUT --to analysis --binaural", &centre, 4},
  });
}

TEST_F(VekdemoAlignment, AmbiRender) {
  Planar const hoa = Ambisonics(4);
  Check({
      {"ambi-render IN OUT", &hoa},
      {"ambi-render IN OUT --to analysis", &hoa},
      {"ambi-render IN OUT --to loudspeakers", &hoa},
  });
}

}  // namespace
