// vekdemo c2-encode, tried as a new user would: a simulated four-microphone phone capture written
// as WAV, encoded through the component plug-in with the bundled tuning document.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "capture_scene.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "support/wav_formats.h"

namespace {

using vekdemotest::kVekdemo;

using Outcome = vekdemotest::DemoRun;

Outcome RunC2Encode(const std::string& args) {
  return vekdemotest::RunVekdemo("c2-encode " + args, aactest::scratchPath("c2enc_run", "txt"));
}

// The scene's capture as a 16-bit WAV with the first `channels` microphones.
std::string SceneWav(size_t samples, int channels) {
  const c2e2e::Capture capture = c2e2e::renderScene("phone4mic", 16, samples);
  aactest::Wav w;
  w.sampleRate_Hz = c2e2e::kRate_Hz;
  w.channels = channels;
  for (size_t n = 0; n < samples; ++n) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t* p = &capture.bytes[(n * size_t(capture.channels) + size_t(c)) * 2];
      w.samples.push_back(int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8));
    }
  }
  const std::string path = aactest::scratchPath("c2enc_in", "wav");
  EXPECT_TRUE(aactest::writeWav(path, w));
  return path;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(VekdemoC2Encode, EncodesACaptureThatFfmpegPlaysAtItsFullLength) {
  const size_t samples = 100 * c2e2e::kFrame + 300;
  const std::string wav = SceneWav(samples, 4), m4a = aactest::scratchPath("c2enc", "m4a");
  const Outcome o = RunC2Encode("'" + wav + "' '" + m4a + "' --device phone4mic");
  std::remove(wav.c_str());
  ASSERT_EQ(0, o.status) << o.err;
  EXPECT_NE(std::string::npos, o.out.find("101 coded frames")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("leading coded frames dropped")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("sound-source")) << o.out;

  const aactest::Decoded ff = aactest::decodeStrictFfmpeg(m4a, 2);
  EXPECT_TRUE(ff.accepted) << ff.complaints;
  EXPECT_EQ(size_t(101 * c2e2e::kFrame) * 2, ff.pcm.size());
  EXPECT_NEAR(double(c2e2e::kOnsetSample), double(c2e2e::onsetOf(ff.pcm, 2, 0)), 64.0);
  // The container's duration: the WAV's, to the sample (the movie timescale is the sample rate).
  const std::string probe = aactest::scratchPath("c2enc_probe", "txt");
  ASSERT_TRUE(aactest::run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + m4a + "' > '" +
                           probe + "'"));
  const aactest::Bytes text = aactest::readFile(probe);
  std::remove(probe.c_str());
  std::remove(m4a.c_str());
  EXPECT_NEAR(double(samples) / c2e2e::kRate_Hz, std::atof(std::string(text.begin(), text.end()).c_str()), 1e-6);
}

// The component's parameter takes up to 960 kbit/s, but its two AAC channels hold at most 575:
// the usage says so, 575 codes and 576 is a usage error naming the limit, before the component
// starts (it used to refuse to start, exit 1).
TEST(VekdemoC2Encode, CodesUpToTheBitrateTwoAacChannelsHold) {
  const std::string wav = SceneWav(8 * c2e2e::kFrame, 4), m4a = aactest::scratchPath("c2enc_rate", "m4a");
  Outcome o = RunC2Encode("'" + wav + "' '" + m4a + "' --device phone4mic --bitrate 576");
  EXPECT_EQ(2, o.status);
  EXPECT_EQ(1u, Lines(o.err)) << o.err;
  EXPECT_EQ(0u, o.err.rfind("c2-encode: --bitrate '576': takes at most 575 kbit/s for 2 channels", 0)) << o.err;
  EXPECT_FALSE(Exists(m4a));
  o = RunC2Encode("'" + wav + "' '" + m4a + "' --device phone4mic --bitrate 575");
  EXPECT_EQ(0, o.status) << o.err;
  EXPECT_TRUE(aactest::decodeStrictFfmpeg(m4a, 2).accepted);
  std::remove(wav.c_str());
  std::remove(m4a.c_str());
}

TEST(VekdemoC2Encode, RefusalsGiveOneLineAndNoFile) {
  const std::string stereo = SceneWav(4 * c2e2e::kFrame, 2), four = SceneWav(4 * c2e2e::kFrame, 4);
  struct Case {
    const char* name;
    std::string in;
    const char* device;
    const char* says;
  };
  // Each names its cause as encode does, before the component starts.
  const Case cases[] = {
      {"a channel count the device does not give", stereo, "phone4mic",
       "has 2 channels; device phone4mic has 4 microphone inputs"},
      {"a missing file", aactest::scratchPath("c2enc_missing", "wav"), "phone4mic", "cannot read"},
      {"an unknown device", four, "nosuch", "unknown device 'nosuch'"},
      {"a loudspeaker-layout input device", four, "lsinput50", "the component's parameter set has no input-layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = aactest::scratchPath("c2enc_refused", "m4a");
    const Outcome o = RunC2Encode("'" + c.in + "' '" + m4a + "' --device " + c.device);
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(1u, Lines(o.err)) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(c.says)) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_FALSE(Exists(m4a));
    EXPECT_TRUE(vekdemotest::PartialFiles(m4a).empty());
  }
  std::remove(stereo.c_str());
  std::remove(four.c_str());
}

TEST(VekdemoC2Encode, EverySampleFormatEncodesTheSameSamples) {
  // One 16-bit capture in every WAV sample format: 16-bit files go in at 16 bits, the others at 24,
  // and the coded files are byte for byte the same.
  const std::string m4a = aactest::scratchPath("c2enc_fmt", "m4a");
  const auto differing = wavformats::FormatsThatDiffer(
      aactest::scratchPath("c2enc_fmt", ""), c2e2e::kRate_Hz, 4, wavformats::Noise(4, 3 * c2e2e::kFrame),
      [&](const std::string& wav) {
        const Outcome o = RunC2Encode("'" + wav + "' '" + m4a + "' --device phone4mic");
        EXPECT_EQ(0, o.status) << o.err;
        const aactest::Bytes coded = aactest::readFile(m4a);
        std::remove(m4a.c_str());
        return o.status == 0 ? std::string(coded.begin(), coded.end()) : std::string();
      });
  EXPECT_TRUE(differing.empty()) << "files unlike the 16-bit capture's from " << ::testing::PrintToString(differing);
}

}  // namespace
