// vekdemo camera-render --device and phone-render, tried as a new user would: simulated captures
// of the tuning document's yr1 camera and phone4mic phone written to WAV, rendered through the
// processor chains, and read back with sox: the ambisonic output's intensity direction is the
// source's, a source on the left is louder in the left channel, and the loudspeaker nearest the
// source is the loudest. Then the errors: an unknown device, a device of the wrong kind and a
// capture of the wrong channel count each give one line and exit 1, and leave no output.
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
// Neighbouring bins lie 46.875 Hz apart, so a frequency divided by this gives its bin: 1500 Hz is
// bin 32 and 6000 Hz is bin 128.
constexpr double kBinHz = 48000.0 / kFft;
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kSkip = 8192;  // past the chains' latency and settling

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// The channels of a WAV as sox decodes them (32-bit float), planar; empty when sox fails.
std::vector<std::vector<float>> DecodeWithSox(std::string const& wav) {
  // Two scratch files beside the WAV carry the results, since std::system returns only a status:
  // the channel count as text, then the samples without a header.
  std::string const info = wav + ".channels", raw = wav + ".f32";
  if (std::system(("sox --i -c '" + wav + "' >'" + info + "' 2>/dev/null").c_str()) != 0) return {};
  int const channels = std::atoi(ReadAll(info).c_str());
  std::remove(info.c_str());
  // atoi gives 0 for text that is not a number, so this check also keeps the frame count below
  // from dividing by zero.
  if (channels <= 0 || std::system(("sox '" + wav + "' -t f32 '" + raw + "' 2>/dev/null").c_str()) != 0) return {};
  std::string const bytes = ReadAll(raw);
  std::remove(raw.c_str());
  // Four bytes per float sample. The division rounds down, so an incomplete last frame is dropped.
  size_t const frames = bytes.size() / (4 * static_cast<size_t>(channels));
  std::vector<std::vector<float>> pcm(static_cast<size_t>(channels), std::vector<float>(frames));
  // The raw samples are interleaved: with 2 channels, frame 3 of channel 1 starts at byte 4 * (3 *
  // 2 + 1) = 28. memcpy moves the bits into the float without casting the char buffer.
  for (size_t n = 0; n < frames; ++n)
    for (int c = 0; c < channels; ++c) std::memcpy(&pcm[c][n], bytes.data() + 4 * (n * channels + c), 4);
  return pcm;
}

// Hann-windowed 1024-point spectra of every channel, half overlapping, from kSkip on.
template <class Visit>
void ForEachBlock(std::vector<std::vector<float>> const& pcm, Visit visit) {
  // One set of buffers serves every block, so a visitor must take what it needs before it returns.
  // pcm needs at least one channel, and the others must be as long as the first.
  std::vector<std::vector<std::complex<double>>> spectra(pcm.size(), std::vector<std::complex<double>>(kFft));
  // Only whole blocks are visited: 24000 samples give 29 of them, starting at 8192, 8704 and so on
  // up to 22528. Below 9216 samples there are none, and the sums of the callers stay at zero.
  for (size_t start = kSkip; start + kFft <= pcm[0].size(); start += kFft / 2) {
    for (size_t ch = 0; ch < pcm.size(); ++ch) {
      // The window is 0 at n = 0 and 1 at n = 512, and two windows half a block apart add up to 1,
      // so the samples between the two ends count evenly. Writing all kFft values also replaces
      // the spectrum that the previous block left here.
      for (int n = 0; n < kFft; ++n) spectra[ch][n] = (0.5 - 0.5 * std::cos(2.0 * kPi * n / kFft)) * pcm[ch][start + n];
      micarray::Fft(spectra[ch], -1);
    }
    visit(spectra);
  }
}

// Sums the squared magnitudes over all blocks without normalising, so results compare only between
// channels of the same length and over the same band. highHz has to stay below 24 kHz, as the bins
// above the middle mirror those below it.
double BandEnergy(std::vector<std::vector<float>> const& pcm, size_t ch, double lowHz, double highHz) {
  double e = 0.0;
  ForEachBlock(pcm, [&](auto const& s) {
    // Both limits are inclusive, and the lower one rounds up to a bin inside the band: 100 Hz to
    // 16 kHz covers bins 3 to 341.
    for (int k = static_cast<int>(std::ceil(lowHz / kBinHz)); k * kBinHz <= highHz; ++k) e += std::norm(s[ch][k]);
  });
  return e;
}

// Azimuth (degrees) of the active intensity of first-order ambisonics (W, Y, Z, X), 0.5-8 kHz.
double IntensityAzimuth(std::vector<std::vector<float>> const& pcm) {
  // The real part of conj(W) times a dipole channel is positive where the two are in phase and
  // negative where they are opposed, which gives the sign of each axis. Summing before the
  // arctangent lets strong bins outweigh weak ones. For a source at 60 degrees, iy and ix stand as
  // 0.87 to 0.5, and atan2 gives 60. Four channels are required, so the tests assert the count
  // first.
  double ix = 0.0, iy = 0.0;
  ForEachBlock(pcm, [&](auto const& s) {
    for (int k = static_cast<int>(500.0 / kBinHz); k * kBinHz <= 8000.0; ++k) {
      iy += std::real(std::conj(s[0][k]) * s[1][k]);
      ix += std::real(std::conj(s[0][k]) * s[3][k]);
    }
  });
  return std::atan2(iy, ix) * 180.0 / kPi;
}

// The floor turns zero energy into -300 dB, where the logarithm would give minus infinity.
double Db(double e) { return 10.0 * std::log10(std::max(e, 1e-30)); }

// Positive when channel 0, the left, is louder. The band starts at 1.5 kHz because the head
// shadows the far ear little at low frequencies.
double LeftOverRight_dB(std::vector<std::vector<float>> const& pcm) {
  return Db(BandEnergy(pcm, 0, 1500.0, 6000.0)) - Db(BandEnergy(pcm, 1, 1500.0, 6000.0));
}

// Writes half a second at 48 kHz, enough to leave 15808 samples after kSkip, and returns the path
// so that a test can name and create its input in one step.
std::string Capture(std::string const& path, micarray::Array array, double azimuth) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(std::move(array), azimuth, 0.0, 31, 0.05);
  vekdemotest::WriteWav(path, sim.RenderPcm(24000), true);
  return path;
}

class VekdemoChains : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the tests may count on both programs
  // being there.
  void SetUp() override {
    if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
  }
  // A prefix, not necessarily a directory: file names are appended to it directly. It must stay
  // declared before out, whose initialiser reads it.
  std::string const dir = vekdemotest::ScratchPrefix("chains_");
  std::string const out = dir + "out.wav";
};

}  // namespace

TEST_F(VekdemoChains, CameraRenderToAmbisonicsAndLoudspeakersThroughTheRegistryDevice) {
  std::string const at60 = Capture(dir + "yr1_60.wav", micarray::Yr1(0.5), 60.0);
  {
    auto r = RunVekdemo("camera-render '" + at60 + "' '" + out + "' --device yr1 --to ambisonics", dir + "sh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("device yr1 (chain type 21)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 output channels (ambisonics)"), std::string::npos) << r.out;
    auto const pcm = DecodeWithSox(out);
    ASSERT_EQ(pcm.size(), 4u);
    // The render may be longer than the 24000 samples of the capture but not shorter, which also
    // guarantees blocks to analyse.
    ASSERT_GE(pcm[0].size(), 24000u);
    double const az = IntensityAzimuth(pcm);
    EXPECT_NEAR(az, 60.0, 10.0);
    // Recorded in the test report only; the check above decides the result.
    RecordProperty("camera_ambisonic_azimuth_deg", std::to_string(az));
  }
  {
    // The tuning document named explicitly, and loudspeakers: the 30-degree one is nearest 60.
    std::string const tuning = std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json";
    auto r = RunVekdemo("camera-render '" + at60 + "' '" + out + "' --tuning '" + tuning +
                            "' --device yr1 --to loudspeakers",
                        dir + "ls");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(chain type 20)"), std::string::npos) << r.out;
    auto const pcm = DecodeWithSox(out);
    ASSERT_EQ(pcm.size(), 5u);
    std::vector<double> e;
    for (size_t ch = 0; ch < 5; ++ch) e.push_back(BandEnergy(pcm, ch, 100.0, 16000.0));
    // The distance from begin() is the index of the loudest channel, and channel 0 must win.
    EXPECT_EQ(std::max_element(e.begin(), e.end()) - e.begin(), 0) << "the 30-degree loudspeaker";
  }
}

TEST_F(VekdemoChains, CameraRenderToBinauralThroughTheRegistryDevice) {
  std::string const left = Capture(dir + "yr1_90.wav", micarray::Yr1(0.5), 90.0);
  auto r = RunVekdemo("camera-render '" + left + "' '" + out + "' --device yr1 --to binaural", dir + "bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(chain type 16)"), std::string::npos) << r.out;
  auto const pcm = DecodeWithSox(out);
  ASSERT_EQ(pcm.size(), 2u);
  double const ild = LeftOverRight_dB(pcm);
  // 3 dB means about twice the energy in the left channel.
  EXPECT_GE(ild, 3.0);
  RecordProperty("camera_binaural_left_over_right_dB", std::to_string(ild));
}

// A four-microphone camera renders through the transport binaural chain.
TEST_F(VekdemoChains, FourMicrophoneCameraRenderToBinaural) {
  std::string const wexol = Capture(dir + "wexol_90.wav", micarray::Wexol360p1(0.5), 90.0);
  auto w = RunVekdemo("camera-render '" + wexol + "' '" + out + "' --device wexol360p1 --to binaural", dir + "wex");
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find("(chain type 15)"), std::string::npos) << w.out;
  EXPECT_GE(LeftOverRight_dB(DecodeWithSox(out)), 3.0);
}

TEST_F(VekdemoChains, PhoneRenderToAmbisonicsAndLoudspeakers) {
  std::string const at60 = Capture(dir + "phone_60.wav", micarray::Phone4(), 60.0);
  {
    auto r = RunVekdemo("phone-render '" + at60 + "' '" + out + "' --device phone4mic --to ambisonics", dir + "psh");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("device phone4mic (chain type 21)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames of 1024 samples"), std::string::npos) << r.out;
    auto const pcm = DecodeWithSox(out);
    ASSERT_EQ(pcm.size(), 4u);
    double const az = IntensityAzimuth(pcm);
    // The tolerance is wider than the 10 degrees allowed for the camera.
    EXPECT_NEAR(az, 60.0, 15.0);
    RecordProperty("phone_ambisonic_azimuth_deg", std::to_string(az));
  }
  {
    auto r = RunVekdemo("phone-render '" + at60 + "' '" + out + "' --device phone4mic --to loudspeakers --channels 5",
                        dir + "pls");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(chain type 19)"), std::string::npos) << r.out;
    auto const pcm = DecodeWithSox(out);
    ASSERT_EQ(pcm.size(), 5u);
    std::vector<double> e;
    for (size_t ch = 0; ch < 5; ++ch) e.push_back(BandEnergy(pcm, ch, 100.0, 16000.0));
    EXPECT_EQ(std::max_element(e.begin(), e.end()) - e.begin(), 0) << "the 30-degree loudspeaker";
  }
}

TEST_F(VekdemoChains, PhoneRenderToBinaural) {
  std::string const left = Capture(dir + "phone_90.wav", micarray::Phone4(), 90.0);
  auto r = RunVekdemo("phone-render '" + left + "' '" + out + "' --device phone4mic --to binaural", dir + "pbin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(chain type 15)"), std::string::npos) << r.out;
  // The summary line, then the line of duration and speed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
  double const ild = LeftOverRight_dB(DecodeWithSox(out));
  EXPECT_GE(ild, 3.0);
  RecordProperty("phone_binaural_left_over_right_dB", std::to_string(ild));
}

TEST_F(VekdemoChains, WrongDeviceOrChannelCountGivesOneLine) {
  std::string const camera = Capture(dir + "err_yr1.wav", micarray::Yr1(0.5), 0.0);
  std::string const phone = Capture(dir + "err_phone.wav", micarray::Phone4(), 0.0);
  // says is a fragment that must occur in the error output, not the whole message.
  struct Case {
    std::string args;
    const char* says;
  };
  // A phone named to camera-render gets the same message as an unknown name, while phone-render
  // tells the two apart. The channel count cases hand each command the other kind's capture: 4
  // channels for yr1, 8 for phone4mic.
  Case const cases[] = {
      {"camera-render '" + camera + "' '" + out + "' --device nosuchcamera --to ambisonics", "no camera-type device"},
      {"camera-render '" + camera + "' '" + out + "' --device phone4mic --to binaural", "no camera-type device"},
      {"camera-render '" + phone + "' '" + out + "' --device yr1 --to binaural", "4 channels"},
      {"camera-render '" + camera + "' '" + out + "' --tuning '" + dir + "missing.json' --device yr1 --to binaural",
       "missing.json"},
      {"phone-render '" + phone + "' '" + out + "' --device nosuchphone --to binaural", "no device nosuchphone"},
      {"phone-render '" + phone + "' '" + out + "' --device yr1 --to binaural", "not a phone"},
      {"phone-render '" + camera + "' '" + out + "' --device phone4mic --to ambisonics", "8 channels"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args);
    // Without this, a file left by an earlier run would fail the check that no output exists.
    std::remove(out.c_str());
    auto r = RunVekdemo(c.args, dir + "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(vekdemotest::Exists(out));
  }
  // Usage errors: exit 2 with the usage.
  for (std::string const& args :
       {"phone-render '" + phone + "' '" + out + "' --to binaural",
        "phone-render '" + phone + "' '" + out + "' --device phone4mic --to binaural --order 2",
        "camera-render '" + camera + "' '" + out + "' --device yr1 --to decomposition",
        "camera-render '" + camera + "' '" + out + "' --tuning x.json --to binaural"}) {
    // In order: no --device, --order with binaural output, decomposition together with --device,
    // and --tuning without --device. The captures are valid, so the options alone cause the
    // refusal.
    SCOPED_TRACE(args);
    auto r = RunVekdemo(args, dir + "usage");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: vekdemo"), std::string::npos) << r.err;
  }
}
