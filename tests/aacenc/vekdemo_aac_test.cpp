// vekdemo aac-encode, tried as a new user would: WAV in, ADTS out, playable by both decoders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "support/wav_formats.h"

namespace {

using namespace aactest;

const std::string kVekdemo = std::string(VEK_BINARY_DIR) + "/examples/vekdemo/vekdemo";

bool haveVekdemo() { return !readFile(kVekdemo).empty(); }

std::string makeWav(int rate, int channels, double seconds) {
  Wav w;
  w.sampleRate_Hz = rate;
  w.channels = channels;
  w.samples = musicLike(rate, channels, seconds);
  const std::string path = scratchPath("demo_in", "wav");
  EXPECT_TRUE(writeWav(path, w));
  return path;
}

// Runs the command; returns its exit status and stderr.
int runDemo(const std::string& args, std::string* err) {
  const std::string log = scratchPath("demo_err", "txt");
  const int rc = std::system((kVekdemo + " aac-encode " + args + " >/dev/null 2>'" + log + "'").c_str());
  const Bytes b = readFile(log);
  *err = std::string(b.begin(), b.end());
  std::remove(log.c_str());
  return rc;
}

TEST(VekdemoAacEncode, CodesWavFilesThatDecodersPlay) {
  if (!haveVekdemo()) GTEST_SKIP() << "vekdemo not built";
  const struct {
    int channels;
    const char* args;
    double kbps;
  } rows[] = {{2, "", 128}, {2, "--bitrate 96", 96}, {1, "", 128}, {6, "", 480}};
  for (const auto& r : rows) {
    const std::string in = makeWav(48000, r.channels, 3.0), out = scratchPath("demo_out", "aac");
    std::string err;
    ASSERT_EQ(runDemo("'" + in + "' '" + out + "' " + r.args, &err), 0) << err;
    const Decoded ff = decodeStrictFfmpeg(out, r.channels), fa = decodeStrictFaad(out);
    EXPECT_TRUE(ff.accepted) << ff.complaints;
    EXPECT_TRUE(fa.accepted) << fa.complaints;
    const double seconds = double(ff.pcm.size()) / r.channels / 48000.0;
    const double kbps = double(readFile(out).size()) * 8.0 / seconds / 1000.0;
    printf("aac-encode %d ch %s: %.1f kbit/s\n", r.channels, r.args, kbps);
    EXPECT_NEAR(kbps, r.kbps, 0.08 * r.kbps);
    // Input plus the two flushed frames, in whole frames.
    EXPECT_EQ(ff.pcm.size() / r.channels, (size_t(3 * 48000 + 1023) / 1024 + 2) * 1024);
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

// The range the usage states, per channel count at 48000 Hz: every bitrate in it codes at about
// that rate, and one step outside is a usage error naming the limit. Without the range mono from
// 288 kbit/s up coded at 288 and 6 channels below 320 coded at a rate of the encoder's own.
TEST(VekdemoAacEncode, CodesTheBitratesItsUsageStatesAndRefusesTheRest) {
  if (!haveVekdemo()) GTEST_SKIP() << "vekdemo not built";
  const struct {
    int channels, kbps;
    const char* refusal;  // null: codes
  } rows[] = {
      {1, 39, "aac-encode: --bitrate '39': takes at least 40 kbit/s for 1 channel at 48000 Hz"},
      {1, 40, nullptr},
      {1, 287, nullptr},
      {1, 320, "aac-encode: --bitrate '320': takes at most 287 kbit/s for 1 channel at 48000 Hz"},
      {2, 575, nullptr},
      {2, 576, "aac-encode: --bitrate '576': takes at most 575 kbit/s for 2 channels at 48000 Hz"},
      {6, 64, "aac-encode: --bitrate '64': takes at least 480 kbit/s for 6 channels at 48000 Hz"},
      {6, 479, "aac-encode: --bitrate '479': takes at least 480 kbit/s"},
      {6, 1536, nullptr},
  };
  std::string inputs[7];
  for (int c : {1, 2, 6}) inputs[c] = makeWav(48000, c, 0.5);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.channels) + " ch at " + std::to_string(r.kbps));
    const std::string out = scratchPath("demo_range", "aac");
    std::string err;
    const int rc = runDemo("'" + inputs[r.channels] + "' '" + out + "' --bitrate " + std::to_string(r.kbps), &err);
    if (r.refusal) {
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << rc;
      EXPECT_EQ(err.rfind(r.refusal, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_TRUE(readFile(out).empty());
      continue;
    }
    ASSERT_EQ(rc, 0) << err;
    const Decoded ff = decodeStrictFfmpeg(out, r.channels);
    EXPECT_TRUE(ff.accepted) << ff.complaints;
    const double seconds = double(ff.pcm.size()) / r.channels / 48000.0;
    // At the top of the range the rate asked (within 8 %, the 7-byte ADTS headers of 2.6 kbit/s
    // on top); at the bottom the encoder spends a little more on a short file.
    if (r.kbps > 100)
      EXPECT_NEAR(double(readFile(out).size()) * 8.0 / seconds / 1000.0, r.kbps, 0.08 * r.kbps + 3.0);
    const Bytes adts = readFile(out);
    ASSERT_GE(adts.size(), 7u);
    EXPECT_EQ((adts[2] >> 2) & 0x0F, 3) << "the ADTS rate index of 48000 Hz";
    std::remove(out.c_str());
  }
  for (int c : {1, 2, 6}) std::remove(inputs[c].c_str());
}

TEST(VekdemoAacEncode, RefusesBadInputWithOneLine) {
  if (!haveVekdemo()) GTEST_SKIP() << "vekdemo not built";
  const std::string stereo = makeWav(48000, 2, 0.2), three = makeWav(48000, 3, 0.2);
  const std::string text = scratchPath("demo_text", "wav");
  writeFile(text, Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v', '\n'});
  // Failures exit 1 with one line; a malformed option is a usage error: exit 2, the problem, then
  // the usage; a bitrate the encoder cannot code is one too, in one line naming the limit.
  const struct {
    std::string args, message;
    int status;
  } rows[] = {
      {"'" + stereo + "' OUT --bitrate 64", "--bitrate '64': takes at least 96 kbit/s for 2 channels at 48000 Hz", 2},
      {"'" + stereo + "' OUT --bitrate 12x", "malformed --bitrate", 2},
      {"'" + stereo + "' OUT --bitrate", "malformed --bitrate", 2},
      {"'/nonexistent/in.wav' OUT", "cannot read", 1},
      {"'" + text + "' OUT", "cannot read", 1},
      {"'" + three + "' OUT", "unsupported channel count 3", 1},
  };
  for (const auto& r : rows) {
    const std::string out = scratchPath("demo_bad", "aac");
    std::string args = r.args;
    args.replace(args.find("OUT"), 3, "'" + out + "'");
    std::string err;
    const int rc = runDemo(args, &err);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == r.status) << args << ": " << rc;
    EXPECT_NE(err.substr(0, err.find('\n')).find(r.message), std::string::npos) << err;  // on the first line
    if (r.status == 1 || r.message.find("takes") != std::string::npos) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_NE(err.find("usage: vekdemo aac-encode"), std::string::npos) << err;
    }
    EXPECT_TRUE(readFile(out).empty()) << "partial output left for " << args;
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  std::remove(stereo.c_str());
  std::remove(three.c_str());
  std::remove(text.c_str());
}

TEST(VekdemoAacEncode, EverySampleFormatCodesTheSameSamples) {
  if (!haveVekdemo()) GTEST_SKIP() << "vekdemo not built";
  // One 16-bit signal in every WAV sample format: the coded streams are byte for byte the same
  // (a reader that takes float files as integers codes silence from them).
  const std::string out = scratchPath("demo_fmt", "aac");
  const auto differing = wavformats::FormatsThatDiffer(
      scratchPath("demo_fmt", ""), 48000, 2, wavformats::Noise(2, 4096), [&](const std::string& in) {
        std::string err;
        const int rc = runDemo("'" + in + "' '" + out + "'", &err);
        EXPECT_EQ(rc, 0) << err;
        const Bytes coded = readFile(out);
        std::remove(out.c_str());
        return rc == 0 ? std::string(coded.begin(), coded.end()) : std::string();
      });
  EXPECT_TRUE(differing.empty()) << "streams unlike the 16-bit file's from " << ::testing::PrintToString(differing);
}

}  // namespace
