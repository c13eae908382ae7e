// vekdemo's capture commands tried as a new user would: encode with --container, list the
// container, re-encode it to an MP4 that ffmpeg decodes to the first file's PCM, add an edited
// version, and the one-line failures for files that are no containers and for bad arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "micarray.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"

namespace {

using namespace aactest;

using vekdemotest::kVekdemo;

using Outcome = vekdemotest::DemoRun;

Outcome Vekdemo(const std::string& args) {
  return vekdemotest::RunVekdemo(args, aactest::scratchPath("capture_run", "txt"));
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string PhoneWav() {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 60.0, 0.0, 5, 0.1);
  const auto planar = sim.RenderPcm(24000);
  Wav w;
  w.sampleRate_Hz = 48000;
  w.channels = 4;
  for (size_t i = 0; i < planar[0].size(); ++i)
    for (int c = 0; c < 4; ++c)
      w.samples.push_back(int16_t(std::lround(std::max(-1.0f, std::min(1.0f, planar[size_t(c)][i])) * 32767.0f)));
  const std::string path = scratchPath("capture_in", "wav");
  EXPECT_TRUE(writeWav(path, w));
  return path;
}

TEST(VekdemoCapture, EncodeListReencodeAndSaveAVersion) {
  const std::string in = PhoneWav();
  const std::string first = scratchPath("capture_first", "m4a"), again = scratchPath("capture_again", "m4a");
  const std::string edited = scratchPath("capture_edited", "m4a"), cap = scratchPath("capture", "vcap");
  Outcome o = Vekdemo("encode '" + in + "' '" + first + "' --device phone4mic --container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("container:"), std::string::npos) << o.out;

  o = Vekdemo("container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("version 0:"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("version 1:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("static:    vekaudio null 3 4 2 null phone4mic 0 48000 0 1"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("frames:      27 whole frames of 1024 samples"), std::string::npos) << o.out;

  o = Vekdemo("reencode '" + cap + "' '" + again + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<int16_t> a, b;
  ASSERT_TRUE(decodeWithFfmpeg(first, &a));
  ASSERT_TRUE(decodeWithFfmpeg(again, &b));
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "ffmpeg decodes both files to the same PCM";

  o = Vekdemo("reencode '" + cap + "' '" + edited + "' --set 10 kAgcLimiterMode --save limiter");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("saved:         version 1 \"limiter\""), std::string::npos) << o.out;
  o = Vekdemo("container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("version 1:   \"limiter\""), std::string::npos) << o.out;

  // Failures: one line naming the cause, exit 1, no output file.
  const std::string text = scratchPath("capture_text", "txt"), truncated = scratchPath("capture_cut", "vcap");
  ASSERT_TRUE(writeFile(text, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r', '\n'}));
  Bytes whole = readFile(cap);
  whole.resize(whole.size() - 40);
  ASSERT_TRUE(writeFile(truncated, whole));
  const std::string out = scratchPath("capture_fail", "m4a");
  const struct {
    std::string args;
    const char* cause;
  } failures[] = {
      {"container '" + truncated + "'", "truncated"},
      {"container '" + text + "'", "text file"},
      {"container '" + cap + ".missing'", "No such file"},
      {"reencode '" + cap + "' '" + out + "' --version 2", "out of range"},
      {"reencode '" + cap + "' '" + out + "' --set 27 kAgcLimiterMode", "the capture has 27 frames (0 to 26)"},
      // The phone's tuning starts its AGC in auto mode, which takes no channel gain: an edit that
      // would change nothing is refused, not reported as applied.
      {"reencode '" + cap + "' '" + out + "' --set 10 kChannelGain 0.1", "the AGC is in auto mode from frame 0"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.args);
    o = Vekdemo(f.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(f.cause), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  // A malformed frame or version, or an unknown control name, is a usage error.
  for (const char* args : {" --set three kAgcLimiterMode", " --set -3 kAgcLimiterMode", " --version abc", " --set 3 kBogus"}) {
    SCOPED_TRACE(args);
    o = Vekdemo("reencode '" + cap + "' '" + out + "'" + args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("': takes a"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(out));
  }

  // With the AGC switched to user mode first, the channel gain takes effect: 0.1 is -20 dB.
  o = Vekdemo("reencode '" + cap + "' '" + edited + "' --set 0 kAgcUserMode");
  ASSERT_EQ(o.status, 0) << o.err;
  o = Vekdemo("reencode '" + cap + "' '" + out + "' --set 0 kAgcUserMode --set 0 kChannelGain 0.1");
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<int16_t> user, quiet;
  ASSERT_TRUE(decodeWithFfmpeg(edited, &user));
  ASSERT_TRUE(decodeWithFfmpeg(out, &quiet));
  double eu = 0, eq = 0;
  for (size_t i = 8192; i < std::min(user.size(), quiet.size()); ++i) {
    eu += double(user[i]) * user[i];
    eq += double(quiet[i]) * quiet[i];
  }
  EXPECT_NEAR(10.0 * std::log10(eq / eu), -20.0, 1.5);
  for (const std::string& p : {in, first, again, edited, cap, text, truncated, out}) std::remove(p.c_str());
}

// Failures that come late, after an output was started: a command that exits non-zero leaves no
// new file (nor its partial file) and changes no container. reencode saves a new version before OUT takes
// its name, refuses a container without audio instead of writing an MP4 without frames, and encode
// checks its bitrate against what a coded frame holds before set-up, naming the limit (a usage
// error, as a bitrate below the lowest is).
TEST(VekdemoCapture, LateFailuresLeaveNoOutput) {
  const std::string in = PhoneWav();
  const std::string first = scratchPath("late_first", "m4a"), cap = scratchPath("late", "vcap");
  Outcome o = Vekdemo("encode '" + in + "' '" + first + "' --device phone4mic --container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  const Bytes whole = readFile(cap);
  ASSERT_GT(whole.size(), 10u);
  uint64_t audio = 0;
  for (int i = 7; i >= 0; --i) audio = (audio << 8) | whole[size_t(i)];
  ASSERT_LT(8 + audio + 2, whole.size());
  // The same capture with the most versions a container holds: its own, then 65534 empty ones
  // (a 256-byte description, no lines, no blob).
  Bytes full(whole.begin(), whole.begin() + long(8 + audio));
  full.push_back(0xFF);
  full.push_back(0xFF);
  full.insert(full.end(), whole.begin() + long(8 + audio + 2), whole.end());
  full.resize(full.size() + 65534u * (256 + 4 + 2), 0);
  // Its control text without audio: a size field of 0.
  Bytes empty(8, 0);
  empty.insert(empty.end(), whole.begin() + long(8 + audio), whole.end());
  const std::string fullPath = scratchPath("late_full", "vcap"), emptyPath = scratchPath("late_empty", "vcap");
  ASSERT_TRUE(writeFile(fullPath, full));
  ASSERT_TRUE(writeFile(emptyPath, empty));

  const std::string out = scratchPath("late_out", "m4a"), side = scratchPath("late_side", "vcap");
  const struct {
    std::string args;
    int status;
    const char* said;  // on stderr
  } rows[] = {
      {"reencode '" + fullPath + "' '" + out + "' --save edited", 1, "the container holds the most versions it can"},
      {"reencode '" + emptyPath + "' '" + out + "'", 1, "holds no audio to re-encode (0 bytes of microphone data)"},
      {"encode '" + in + "' '" + out + "' --device phone4mic --bitrate 768 --container '" + side + "'", 2,
       "--bitrate '768': takes at most 575 kbit/s for 2 channels: a coded frame holds no more"},
      {"encode '" + in + "' '" + out + "' --device phone4mic --bitrate 575", 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    o = Vekdemo(r.args);
    EXPECT_EQ(o.status, r.status) << o.err;
    EXPECT_NE(o.err.find(r.said), std::string::npos) << o.err;
    EXPECT_EQ(Exists(out), r.status == 0);
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
    EXPECT_FALSE(Exists(side));
    EXPECT_TRUE(vekdemotest::PartialFiles(side).empty());
    std::remove(out.c_str());
  }
  EXPECT_TRUE(readFile(fullPath) == full) << "a failed save leaves the container as it was";
  for (const std::string& p : {in, first, cap, fullPath, emptyPath}) std::remove(p.c_str());
}

}  // namespace
