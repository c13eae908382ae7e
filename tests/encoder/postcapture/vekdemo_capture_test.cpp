// vekdemo's capture commands tried as a new user would: encode with --container, list the
// container, re-encode it to an MP4 that ffmpeg decodes to the first file's PCM, add an edited
// version, and the one-line failures for files that are no containers and for bad arguments;
// saves that cannot finish, saves into one container at once, re-ingests onto a container with
// saved versions, and what a save reports whatever stops the command after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// The size field of a container: the bytes of microphone audio behind it.
uint64_t AudioBytes(const Bytes& file) {
  uint64_t audio = 0;
  for (int i = 7; i >= 0 && file.size() >= 8; --i) audio = (audio << 8) | file[size_t(i)];
  return audio;
}

// The descriptions of a container's versions, in order, read from its bytes; empty when the
// collection does not parse.
std::vector<std::string> Descriptions(const Bytes& file) {
  const uint64_t audio = AudioBytes(file);
  if (file.size() < 10 || audio > file.size() - 10) return {};
  size_t at = size_t(8 + audio);
  const auto has = [&](size_t n) { return file.size() - at >= n; };
  const unsigned count = file[at] | unsigned(file[at + 1]) << 8;
  at += 2;
  std::vector<std::string> found;
  for (unsigned v = 0; v < count; ++v) {
    if (!has(260)) return {};
    const char* text = reinterpret_cast<const char*>(&file[at]);
    found.emplace_back(text, std::find(text, text + 256, '\0'));
    uint32_t lines = 0;
    for (int i = 3; i >= 0; --i) lines = (lines << 8) | file[at + 256 + size_t(i)];
    at += 260;
    for (uint32_t l = 0; l < lines; ++l) {
      const auto newline = std::find(file.begin() + long(at), file.end(), '\n');
      if (newline == file.end()) return {};
      at = size_t(newline - file.begin()) + 1;
    }
    if (!has(2)) return {};
    at += 2 + (file[at] | size_t(file[at + 1]) << 8);
    if (at > file.size()) return {};
  }
  return found;
}

// Every version that the report `out` says was saved ("saved: version N \"D\"") is in the container
// bytes `file` under that number; the report of a version not there in the result.
std::string NotSaved(const std::string& out, const Bytes& file) {
  const std::vector<std::string> versions = Descriptions(file);
  const std::regex saved("saved: +version ([0-9]+) \"([^\"]*)\"");
  std::string missing;
  for (auto m = std::sregex_iterator(out.begin(), out.end(), saved); m != std::sregex_iterator(); ++m) {
    const size_t n = std::stoul((*m)[1].str());
    if (n >= versions.size() || versions[n] != (*m)[2].str()) missing += m->str() + "\n";
  }
  return missing;
}

std::string PhoneWav(size_t samples = 24000) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 60.0, 0.0, 5, 0.1);
  const auto planar = sim.RenderPcm(samples);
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
  EXPECT_NE(o.out.find("events:        2 replayed (2 recorded, 0 added)\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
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
  // A collection that does not parse (cut short, or one byte damaged: the first record's line count
  // far over the most a version holds) is refused whole, naming where the audio lies intact.
  const Bytes whole = readFile(cap);
  const uint64_t audio = AudioBytes(whole);
  ASSERT_LT(8 + audio + 2 + 256 + 4, whole.size());
  const std::string cut = scratchPath("capture_cut10", "vcap"), damaged = scratchPath("capture_damaged", "vcap");
  ASSERT_TRUE(writeFile(truncated, Bytes(whole.begin(), whole.end() - 40)));
  ASSERT_TRUE(writeFile(cut, Bytes(whole.begin(), whole.end() - 10)));
  Bytes flipped = whole;
  flipped[size_t(8 + audio + 2 + 256 + 3)] = 0x7F;
  ASSERT_TRUE(writeFile(damaged, flipped));
  const std::string intact = "does not parse, so no version can be read; its microphone audio is intact in bytes 8 to " +
                             std::to_string(audio + 7) + ", behind the 8-byte size, where it can be recovered";
  const std::string out = scratchPath("capture_fail", "m4a");
  const struct {
    std::string args;
    std::string cause;
  } failures[] = {
      {"container '" + truncated + "'", "'" + truncated + "' is truncated or damaged: the control collection behind its " +
                                            std::to_string(audio) + " bytes of audio " + intact},
      {"container '" + cut + "'", intact},
      {"reencode '" + damaged + "' '" + out + "' --save never", intact},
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
  EXPECT_TRUE(readFile(damaged) == flipped);
  for (const std::string& p : {in, first, again, edited, cap, text, truncated, cut, damaged, out}) std::remove(p.c_str());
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

// A capture container made once for the tests below; each works on a copy of its own.
std::string CaptureCopy(const std::string& stem) {
  static const Bytes pristine = [] {
    const std::string in = PhoneWav(), first = scratchPath("copy_first", "m4a"), cap = scratchPath("copy", "vcap");
    const Outcome o = Vekdemo("encode '" + in + "' '" + first + "' --device phone4mic --container '" + cap + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    const Bytes bytes = readFile(cap);
    for (const std::string& p : {in, first, cap}) std::remove(p.c_str());
    return bytes;
  }();
  const std::string path = scratchPath(stem, "vcap");
  EXPECT_TRUE(writeFile(path, pristine));
  return path;
}

// The container with `lines` (each without its newline) appended to the text of its version 0.
Bytes WithLines(Bytes container, const std::vector<std::string>& lines) {
  uint64_t audio = 0;
  for (int i = 7; i >= 0; --i) audio = (audio << 8) | container[size_t(i)];
  const size_t count = size_t(8 + audio + 2 + 256);  // the line count of version 0
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | container[count + size_t(i)];
  size_t end = count + 4;
  for (uint32_t i = 0; i < n; ++i) end = size_t(std::find(container.begin() + long(end), container.end(), '\n') - container.begin()) + 1;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  container.insert(container.begin() + long(end), text.begin(), text.end());
  n += uint32_t(lines.size());
  for (int i = 0; i < 4; ++i) container[count + size_t(i)] = uint8_t(n >> (8 * i));
  return container;
}

// A version's lines are replayed as --set takes its events: each line that is no event line, names
// an unknown control or a value the control does not take is named in a warning with its line number
// and skipped, an event past the capture's last frame is named as not replayed, and the summary counts
// the events replayed. The version line is line 1, the static line 2, the capture's two events 3 and 4.
TEST(VekdemoCapture, ReencodeNamesTheLinesItDoesNotReplay) {
  const std::string cap = CaptureCopy("lines"), out = scratchPath("lines_out", "m4a");
  const struct {
    std::string line;
    std::string said;  // "" for a line that is replayed
  } rows[] = {
      {"frame: 10 evnt: kAgcLimiterMode", "not an event line (\"frame: N event: NAME [value: V]\"); skipped"},
      {"frame: ten event: kAgcUserMode", "frame 'ten' is not a frame number; skipped"},
      {"frame: 10 event: kBogus\x1b[31m", "unknown control name 'kBogus\\x1B[31m'; skipped"},
      {"frame: 12 event: kFocusGain value: 7.000000",
       "the control list refuses kFocusGain 7.000000 at frame 12 (a value the control does not take); skipped"},
      {"frame: 3 event: kWnrToggle value: kFocusOnMode",
       "the control list refuses kWnrToggle kFocusOnMode at frame 3 (a value the control does not take); skipped"},
      {"frame: 6 event: kFocusAzimuth value: abc", "value 'abc' of kFocusAzimuth is not a number; skipped"},
      {"frame: 6 event: kFocusAzimuth", "kFocusAzimuth has no value; skipped"},
      {"frame: 5 event: kAgcUserMode", ""},
      {"frame: 8 event: kFocusAzimuth value: 30.000000", ""},
      {"frame: 27 event: kAgcOffMode", "the capture has 27 frames (0 to 26); frame 27 is past its last: not replayed"},
  };
  std::vector<std::string> lines;
  for (const auto& r : rows) lines.push_back(r.line);
  ASSERT_TRUE(writeFile(cap, WithLines(readFile(cap), lines)));
  const Outcome o = Vekdemo("reencode '" + cap + "' '" + out + "' --set 20 kFocusGain 2");
  ASSERT_EQ(o.status, 0) << o.err;
  std::string expected;
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (rows[i].said.empty()) continue;
    std::string shown = rows[i].line;
    if (const size_t esc = shown.find('\x1b'); esc != std::string::npos) shown.replace(esc, 1, "\\x1B");
    expected += "reencode: warning: line " + std::to_string(5 + i) + " of version 0 (\"" + shown + "\"): " +
                rows[i].said + "\n";
  }
  EXPECT_EQ(o.err, expected);
  // The capture's two events, the two good lines and the one past the end are taken; all but the
  // last are replayed, with the --set.
  EXPECT_NE(o.out.find("events:        5 replayed (5 recorded, 1 added, 7 lines skipped)\n"), std::string::npos)
      << o.out;
  for (const std::string& p : {cap, out}) std::remove(p.c_str());
}

// A vekdemo run in the background: its stdout, stderr and (once it has ended) exit status in files
// beside scratch.
struct Started {
  std::string out, err, status;
};

// `prefix`: shell words in front of the program (a tracer that runs it).
Started Start(const std::string& args, const std::string& scratch, const std::string& prefix = "") {
  const Started s{scratch + ".stdout", scratch + ".stderr", scratch + ".status"};
  const std::string command = "(" + prefix + kVekdemo + " " + args + " >'" + s.out + "' 2>'" + s.err +
                              "'; echo $? >'" + s.status + ".tmp'; mv '" + s.status + ".tmp' '" + s.status + "') &";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return s;
}

// Waits, at most `seconds`, until the file at path holds text; false when the run ended first.
bool WaitForText(const Started& s, const std::string& path, const std::string& text, int seconds = 60) {
  for (int i = 0; i < seconds * 50; ++i) {
    const bool ended = Exists(s.status);
    if (vekdemotest::ReadAll(path).find(text) != std::string::npos) return true;
    if (ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Outcome Finish(const Started& s) {
  Outcome o;
  if (!Exists(s.status)) WaitForText(s, s.status, "\n");
  const std::string status = vekdemotest::ReadAll(s.status);
  o.status = status.empty() ? -1 : std::atoi(status.c_str());
  o.out = vekdemotest::ReadAll(s.out);
  o.err = vekdemotest::ReadAll(s.err);
  for (const std::string& p : {s.out, s.err, s.status}) std::remove(p.c_str());
  return o;
}

// A save that cannot finish, on a full disk (a file-size limit stands in for one: no byte more, or
// room for part of the new version), fails naming the system's reason and leaves the container
// byte for byte as it was, with every version, and no output file behind.
TEST(VekdemoCapture, FailedSaveLeavesTheContainerAsItWas) {
  const std::string cap = CaptureCopy("full"), out = scratchPath("full_out", "m4a");
  Outcome o = Vekdemo("reencode '" + cap + "' '" + out + "' --save first");
  ASSERT_EQ(o.status, 0) << o.err;
  std::remove(out.c_str());
  const Bytes before = readFile(cap);
  for (long long room : {0LL, 100LL}) {
    SCOPED_TRACE(room);
    o = vekdemotest::RunVekdemoWithFileLimit(
        "reencode '" + cap + "' '" + out + "' --set 10 kAgcLimiterMode --save second",
        scratchPath("full_run", "txt"), (long long)before.size() + room);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("reencode: cannot save the new version into '" + cap +
                         "': File too large; the container is unchanged\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(readFile(cap) == before);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  o = Vekdemo("container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("version 0:   \"\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("version 1:   \"first\""), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("version 2:"), std::string::npos) << o.out;
  std::remove(cap.c_str());
}

// Four saves into one container at once: each adds its own version, under the number it printed,
// with the description as stored (a 300-byte one keeps its first 255 bytes).
TEST(VekdemoCapture, SavesAtOnceKeepEveryVersion) {
  const std::string cap = CaptureCopy("parallel");
  const std::string descriptions[] = {"par1", "par2", "par3", "par4 " + std::string(295, 'x')};
  std::vector<Started> runs;
  std::vector<std::string> outs;
  for (const std::string& d : descriptions) {
    outs.push_back(scratchPath("parallel_out", "m4a"));
    runs.push_back(Start("reencode '" + cap + "' '" + outs.back() + "' --set 10 kAgcLimiterMode --save '" + d + "'",
                         scratchPath("parallel_run", "txt")));
  }
  const std::regex saved("saved: +version ([0-9]+) \"([^\"]*)\" \\(");
  std::set<std::string> printed, expected;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Outcome o = Finish(runs[i]);
    EXPECT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, saved)) << o.out;
    EXPECT_EQ(m[2].str(), descriptions[i].substr(0, 255));
    printed.insert(m[1].str());
    expected.insert("version " + m[1].str() + ":   \"" + descriptions[i].substr(0, 255) + "\"");
  }
  EXPECT_EQ(printed, (std::set<std::string>{"1", "2", "3", "4"}));
  const Outcome o = Vekdemo("container '" + cap + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  for (const std::string& line : expected) EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  EXPECT_EQ(o.out.find("version 5:"), std::string::npos) << o.out;
  for (const std::string& p : outs) std::remove(p.c_str());
  std::remove(cap.c_str());
}

// While another process holds a container's lock, a save waits for it whether that process reads or
// saves, a listing only when it saves; a command that waits says so, and goes on once the lock is
// released. The lock is on the file itself, also when the command names a link to it.
TEST(VekdemoCapture, CommandsWaitForTheContainersLock) {
  const std::string cap = CaptureCopy("locked"), link = scratchPath("locked_link", "vcap");
  const std::string out = scratchPath("locked_out", "m4a");
  ASSERT_EQ(symlink(cap.c_str(), link.c_str()), 0);
  const Bytes pristine = readFile(cap);
  const struct {
    int lock;  // held by this test
    std::string args;
    bool waits;
  } rows[] = {
      {LOCK_SH, "container '" + cap + "'", false},
      {LOCK_EX, "container '" + link + "'", true},
      {LOCK_SH, "reencode '" + link + "' '" + out + "' --save waited", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const int fd = open(cap.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, r.lock), 0);
    const Started s = Start(r.args, scratchPath("locked_run", "txt"));
    if (r.waits) {
      EXPECT_TRUE(WaitForText(s, s.err, "waiting for the lock on '" + link + "'")) << vekdemotest::ReadAll(s.err);
      EXPECT_FALSE(Exists(s.status)) << "it goes on only once the lock is released";
      EXPECT_TRUE(readFile(cap) == pristine);
    }
    const Outcome held = r.waits ? Outcome{} : Finish(s);
    close(fd);
    const Outcome o = r.waits ? Finish(s) : held;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("waiting") != std::string::npos, r.waits) << o.err;
  }
  const Outcome o = Vekdemo("container '" + cap + "'");
  EXPECT_NE(o.out.find("version 1:   \"waited\""), std::string::npos) << o.out;
  for (const std::string& p : {cap, link, out}) std::remove(p.c_str());
}

// A tuning document through a FIFO holds a command where the test wants it: the command opens it
// after the container (whose lock it then holds, or which it has looked at), and waits until the
// test feeds it. The writing end, open once the command reads: -1 when the run ended first.
int TuningWriter(const std::string& fifo, const Started& s) {
  for (int i = 0; i < 3000 && !Exists(s.status); ++i) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void FeedTuning(int fd) {
  const Bytes document = readFile(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json");
  EXPECT_EQ(write(fd, document.data(), document.size()), ssize_t(document.size()));
  close(fd);
}

// A re-ingest (encode --container onto a container) keeps a container with saved versions, and is
// refused: those there when it starts, and those saved while it encodes, which it finds under the
// container's exclusive lock before the new one would take the name (it waits for a listing or save
// in progress). Beside it, a reencode --save reads and re-encodes under a shared lock, so that a
// listing does not wait for it, and every version it reports saved is in the file at that path.
TEST(VekdemoCapture, ReingestKeepsSavedVersions) {
  const std::string in = PhoneWav(), cap = CaptureCopy("reingest");
  const std::string out = scratchPath("reingest_out", "m4a"), edits = scratchPath("reingest_edits", "vcap");
  // Six saved versions behind the capture's own: empty ones, described.
  Bytes edited = readFile(cap);
  const size_t count = size_t(8 + AudioBytes(edited));
  ASSERT_LT(count + 2, edited.size());
  edited[count] = 7;
  for (int v = 1; v <= 6; ++v) {
    Bytes record(256 + 4 + 2, 0);
    record[0] = 'e';
    record[1] = uint8_t('0' + v);
    edited.insert(edited.end(), record.begin(), record.end());
  }
  ASSERT_EQ(Descriptions(edited).size(), 7u);
  ASSERT_TRUE(writeFile(edits, edited));
  Outcome o = Vekdemo("encode '" + in + "' '" + out + "' --device phone4mic --container '" + edits + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "encode: '" + edits + "' holds 6 saved versions: remove it or name another container\n");
  EXPECT_TRUE(readFile(edits) == edited);
  EXPECT_FALSE(Exists(out));

  const std::string tuning[2] = {scratchPath("reingest_tuning", "fifo"), scratchPath("reingest_tuning", "fifo")};
  for (const std::string& t : tuning) ASSERT_EQ(mkfifo(t.c_str(), 0600), 0);
  const std::string edit = scratchPath("reingest_edit", "m4a");
  const Started save = Start("reencode '" + cap + "' '" + edit + "' --set 10 kAgcLimiterMode --save work --tuning '" +
                                 tuning[0] + "'",
                             scratchPath("reingest_save", "txt"));
  const int saveTuning = TuningWriter(tuning[0], save);
  ASSERT_GE(saveTuning, 0) << vekdemotest::ReadAll(save.err);
  const Started listing = Start("container '" + cap + "'", scratchPath("reingest_list", "txt"));
  EXPECT_TRUE(WaitForText(listing, listing.status, "\n", 20)) << "the listing waits for the re-encode";
  const Started reingest = Start("encode '" + in + "' '" + out + "' --device phone4mic --container '" + cap +
                                     "' --tuning '" + tuning[1] + "'",
                                 scratchPath("reingest_encode", "txt"));
  const int encodeTuning = TuningWriter(tuning[1], reingest);
  ASSERT_GE(encodeTuning, 0) << vekdemotest::ReadAll(reingest.err);
  FeedTuning(saveTuning);
  const Outcome saved = Finish(save);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.out.find("saved:         version 1 \"work\""), std::string::npos) << saved.out;
  const Bytes afterSave = readFile(cap);
  // The re-ingest, which found the capture's own version alone when it started, meets a listing
  // at the end of its encode.
  const int listingLock = open(cap.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(listingLock, 0);
  ASSERT_EQ(flock(listingLock, LOCK_SH), 0);
  FeedTuning(encodeTuning);
  EXPECT_TRUE(WaitForText(reingest, reingest.err, "encode: waiting for the lock on '" + cap + "'"))
      << vekdemotest::ReadAll(reingest.err);
  close(listingLock);
  o = Finish(reingest);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.substr(o.err.find('\n') + 1),
            "encode: '" + cap + "' holds 1 saved version: remove it or name another container\n");
  EXPECT_TRUE(readFile(cap) == afterSave);
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(NotSaved(saved.out, readFile(cap)), "");
  const Outcome listed = Finish(listing);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  for (const std::string& p : {out, edit, cap, edits}) {
    EXPECT_TRUE(vekdemotest::PartialFiles(p).empty()) << p;
    std::remove(p.c_str());
  }
  for (const std::string& p : {in, tuning[0], tuning[1]}) std::remove(p.c_str());
}

// The container with one saved version behind the capture's own: an empty one, described.
Bytes WithSavedVersion(Bytes container) {
  const size_t count = size_t(8 + AudioBytes(container));
  container[count] = uint8_t(container[count] + 1);
  Bytes record(256 + 4 + 2, 0);
  record[0] = 'e';
  container.insert(container.end(), record.begin(), record.end());
  return container;
}

// A re-ingest refuses, as it refuses one with saved versions, a container whose header is one (a
// size within the file) and whose collection does not parse: cut short or with a byte damaged,
// it still holds its versions' text and its audio to recover, and nobody can tell how many
// versions were saved. It keeps one the user may read but not write, and says so before it
// encodes: the lock it takes before the replacement needs the file open for writing. A file whose
// header is no container's (an empty file, a WAV file) is replaced, as a container of the
// capture's own version alone is (ExclusiveLocksAreOnDescriptorsOpenForWriting).
TEST(VekdemoCapture, ReingestKeepsAContainerThatDoesNotParse) {
  const std::string in = PhoneWav(2400);
  const Bytes alone = readFile(CaptureCopy("unparsed")), saved = WithSavedVersion(alone);
  ASSERT_EQ(Descriptions(saved).size(), 2u);
  Bytes damaged = saved;
  damaged.back() = 0x7F;  // the saved version's blob size, far over the 512 bytes a blob holds
  const auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.end() - long(n)); };
  // Every file in a folder that anybody may write, so that a row can run as another user.
  const std::string folder = scratchPath("reingest_rows", "d");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string cap = folder + "/cap.vcap", out = folder + "/out.m4a";
  // A user who may not write the container: root may write any file, so root runs that row as nobody.
  const std::string otherUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const bool canBeOtherUser =
      otherUser.empty() || std::system((otherUser + "sh -c \"test -x '" + kVekdemo + "' && test -r '" + in +
                                        "' && test -w '" + folder + "'\"")
                                           .c_str()) == 0;
  const std::string unparsed = "encode: '" + cap +
                               "' does not parse, so its saved versions cannot be counted: recover it (README) or "
                               "name another container\n";
  const struct {
    const char* what;
    Bytes bytes;
    std::string said;  // on stderr; "" where the file is replaced
    bool readOnly;
  } rows[] = {
      {"a saved version, cut by 10 bytes", cut(saved, 10), unparsed, false},
      {"a saved version, cut by 40 bytes", cut(saved, 40), unparsed, false},
      {"a saved version whose blob size is damaged", damaged, unparsed, false},
      {"the capture's own version alone, cut by 10 bytes", cut(alone, 10), unparsed, false},
      {"the capture's own version alone, not writable", alone,
       "encode: cannot replace '" + cap + "': cannot open it for writing, which the lock on it needs: Permission denied\n",
       true},
      {"an empty file", Bytes{}, "", false},
      {"a WAV file", readFile(in), "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.readOnly && !canBeOtherUser) continue;
    ASSERT_TRUE(writeFile(cap, r.bytes));
    ASSERT_EQ(chmod(cap.c_str(), r.readOnly ? 0444 : 0644), 0);
    const std::string run = scratchPath("reingest_rows", "txt");
    const Outcome o = vekdemotest::Collected(
        std::system(((r.readOnly ? otherUser : "") + kVekdemo + " encode '" + in + "' '" + out +
                     "' --device phone4mic --container '" + cap + "' >'" + run + ".stdout' 2>'" + run + ".stderr'")
                        .c_str()),
        run + ".stdout", run + ".stderr");
    if (r.said.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      const Bytes now = readFile(cap);
      EXPECT_EQ(Descriptions(now).size(), 1u) << "a new container, of the capture's own version";
      EXPECT_NE(o.out.find("container:     " + cap + " (" + std::to_string(AudioBytes(now)) + " bytes of input audio"),
                std::string::npos)
          << o.out;
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, r.said);
      EXPECT_TRUE(readFile(cap) == r.bytes) << "the container is left as it was";
    }
    EXPECT_EQ(Exists(out), r.said.empty());
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
    EXPECT_TRUE(vekdemotest::PartialFiles(cap).empty());
    for (const std::string& p : {cap, out}) std::remove(p.c_str());
  }
  std::remove(in.c_str());
  rmdir(folder.c_str());
}

// The open flags of the descriptor behind each exclusive flock call in an strace log (strace -f
// with the calls open, openat, creat, dup, dup2, dup3, fcntl, close and flock traced); "?" for a
// descriptor that no traced call opened.
std::vector<std::string> ExclusiveLockModes(const std::string& trace) {
  std::map<std::string, std::string> flags;  // by descriptor
  std::map<std::string, std::string> unfinished;  // by process: a call that another one interrupted
  std::vector<std::string> modes;
  const std::regex call("^(\\d+) +(.*)$"), resumed("^<\\.\\.\\. [a-z0-9_]+ resumed>(.*)$");
  const std::regex opened("^(?:open|openat)\\(.*\", (O_[A-Z_|]+)[,)].* = (\\d+)$"), created("^creat\\(.* = (\\d+)$");
  const std::regex duplicated("^(?:dup[23]?\\((\\d+)|fcntl\\((\\d+), F_DUPFD(?:_CLOEXEC)?)[,)].* = (\\d+)$");
  const std::regex closed("^close\\((\\d+)\\)"), locked("^flock\\((\\d+), ([A-Z_|]+)\\)");
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, call)) continue;
    const std::string pid = m[1];
    std::string text = m[2];
    const std::string cut = " <unfinished ...>";
    if (text.size() > cut.size() && text.compare(text.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = text.substr(0, text.size() - cut.size());
      continue;
    }
    if (std::regex_match(text, m, resumed)) {
      text = unfinished[pid] + m[1].str();
      unfinished.erase(pid);
    }
    if (std::regex_match(text, m, opened)) {
      flags[m[2]] = m[1];
    } else if (std::regex_match(text, m, created)) {
      flags[m[1]] = "O_WRONLY|O_CREAT|O_TRUNC";
    } else if (std::regex_match(text, m, duplicated)) {
      const auto from = flags.find(m[1].matched ? m[1].str() : m[2].str());
      flags[m[3]] = from == flags.end() ? "?" : from->second;
    } else if (std::regex_search(text, m, closed)) {
      flags.erase(m[1]);
    } else if (std::regex_search(text, m, locked) && m[2].str().find("LOCK_EX") != std::string::npos) {
      const auto fd = flags.find(m[1]);
      modes.push_back(fd == flags.end() ? "?" : fd->second);
    }
  }
  return modes;
}

// Every exclusive lock a command takes is on a descriptor open for writing, without creating or
// truncating the file: NFS grants LOCK_EX on no other (flock(2)), so a re-ingest or a save there
// failed with "Bad file descriptor". A shared lock may stay on a descriptor open for reading.
TEST(VekdemoCapture, ExclusiveLocksAreOnDescriptorsOpenForWriting) {
  if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  // Stops at the traced calls alone, where the kernel can filter them.
  const std::string filter =
      std::system("strace -f --seccomp-bpf -qq -o /dev/null true >/dev/null 2>&1") == 0 ? "--seccomp-bpf " : "";
  const std::string in = PhoneWav(2400), cap = CaptureCopy("exclusive");
  const std::string out = scratchPath("exclusive_out", "m4a"), trace = scratchPath("exclusive_trace", "txt");
  const uint64_t oldAudio = AudioBytes(readFile(cap));
  std::string reported;
  const struct {
    std::string args;
    std::string said;  // on stdout
  } rows[] = {
      // A re-ingest over a container of the capture's own version alone, which it replaces.
      {"encode '" + in + "' '" + out + "' --device phone4mic --container '" + cap + "'",
       "container:     " + cap + " ("},
      {"reencode '" + cap + "' '" + out + "' --save locked", "saved:         version 1 \"locked\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string run = scratchPath("exclusive_run", "txt");
    // The leak checker cannot run under a tracer.
    const Outcome traced = vekdemotest::Collected(
        std::system(("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f " + filter + "-qq -o '" + trace +
                     "' -e trace=open,openat,creat,dup,dup2,dup3,fcntl,close,flock " + kVekdemo + " " + r.args +
                     " >'" + run + ".stdout' 2>'" + run + ".stderr'")
                        .c_str()),
        run + ".stdout", run + ".stderr");
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_NE(traced.out.find(r.said), std::string::npos) << traced.out;
    reported += traced.out;
    const std::vector<std::string> modes = ExclusiveLockModes(vekdemotest::ReadAll(trace));
    ASSERT_FALSE(modes.empty()) << "the command takes an exclusive lock";
    for (const std::string& mode : modes) {
      EXPECT_TRUE(mode.find("O_RDWR") != std::string::npos || mode.find("O_WRONLY") != std::string::npos) << mode;
      EXPECT_EQ(mode.find("O_CREAT"), std::string::npos) << mode;
      EXPECT_EQ(mode.find("O_TRUNC"), std::string::npos) << mode;
    }
    std::remove(out.c_str());
  }
  const Bytes now = readFile(cap);
  EXPECT_NE(AudioBytes(now), oldAudio);
  EXPECT_NE(reported.find("container:     " + cap + " (" + std::to_string(AudioBytes(now)) + " bytes of input audio"),
            std::string::npos)
      << "the new capture's audio: " << reported;
  EXPECT_EQ(Descriptions(now).size(), 2u) << "its own version and the one saved";
  for (const std::string& p : {in, cap, out, trace}) std::remove(p.c_str());
}

// A version once saved is reported ("saved:") whatever follows, and stderr says that OUT is not
// written and why: a signal that came during the save waits until it has ended and then ends the
// command by its status; an OUT that cannot take its name fails it. A save after which the
// container's path names another file (one that a program taking no lock put there) fails and is
// never reported saved. strace delivers each signal, and the failure, at a step of the save.
TEST(VekdemoCapture, SaveIsReportedWhateverFollows) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  // The commands take the signals as a shell gives them to one it runs in the foreground, also
  // where this program was started with them ignored (in the background of a script, by nohup).
  struct DefaultSignals {
    struct sigaction before[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    DefaultSignals() {
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      for (int i = 0; i < 3; ++i) sigaction(signals[i], &standard, &before[i]);
    }
    ~DefaultSignals() {
      for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
    }
  } defaultSignals;
  const std::string cap = CaptureCopy("reported"), out = scratchPath("reported_out", "m4a");
  // The leak checker cannot run under a tracer.
  const std::string strace = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -qq -o /dev/null ";
  const struct {
    std::string fault;
    int status;
    std::string said;  // on stderr
  } rows[] = {
      {"-e trace=fdatasync -e inject=fdatasync:signal=SIGTERM", 143, "reencode: stopped by SIGTERM during the save: "},
      {"-e trace=fallocate -e inject=fallocate:signal=SIGINT", 130, "reencode: stopped by SIGINT during the save: "},
      {"-e trace=pwrite64 -e inject=pwrite64:signal=SIGHUP", 129, "reencode: stopped by SIGHUP during the save: "},
      {"-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EACCES", 1,
       "reencode: cannot write '" + out + "': Permission denied; "},
  };
  int version = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fault);
    const std::string description = "row " + std::to_string(++version);
    // In the foreground, as a shell starts a command: one it starts in the background ignores SIGINT.
    const std::string run = scratchPath("reported_run", "txt");
    const Outcome o = vekdemotest::Collected(
        std::system((strace + r.fault + " " + kVekdemo + " reencode '" + cap + "' '" + out + "' --save '" +
                     description + "' >'" + run + ".stdout' 2>'" + run + ".stderr'; exit $?")
                        .c_str()),
        run + ".stdout", run + ".stderr");
    EXPECT_EQ(o.status, r.status) << o.err;
    EXPECT_EQ(o.out, "saved:         version " + std::to_string(version) + " \"" + description + "\" (4 lines)\n");
    // (The shell may add the signal's name on a line of its own.)
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), r.said + "version " + std::to_string(version) + " is saved in '" + cap + "', '" + out +
                         "' is not written\n");
    EXPECT_EQ(NotSaved(o.out, readFile(cap)), "");
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }

  // Another file takes the container's name while the save waits for its data to reach the disk.
  const Bytes other = readFile(cap);
  const Started s = Start("reencode '" + cap + "' '" + out + "' --save moved", scratchPath("reported_run", "txt"),
                          strace + "-e trace=fdatasync -e inject=fdatasync:delay_enter=2000000 ");
  // The save has begun once the container grows by the room it reserves.
  bool grew = false;
  for (int i = 0; i < 3000 && !grew && !Exists(s.status); ++i) {
    grew = std::filesystem::file_size(cap) != other.size();
    if (!grew) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(grew);
  ASSERT_TRUE(writeFile(cap, other));
  const Outcome o = Finish(s);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.find("saved:"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "reencode: cannot save the new version into '" + cap +
                       "': another program put a file in its place during the save (the version went into the "
                       "file it replaced)\n");
  EXPECT_TRUE(readFile(cap) == other);
  EXPECT_FALSE(Exists(out));
  EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  std::remove(cap.c_str());
}

// The last steps that give files their names: encode --container renames its container and then
// OUT, and reencode --save gives OUT its name after the save. SIGINT, SIGTERM or SIGHUP at those
// steps waits until both files are done; then the command prints its whole report, names the signal
// and what is written on stderr, and ends by the signal. strace delivers each signal at its step.
TEST(VekdemoCapture, ASignalAtTheCommitsIsNamedWithWhatIsWritten) {
  if (!vekdemotest::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // A capture of 0.1 s; the reencode row saves into the container the encode rows write.
  const std::string in = PhoneWav(4800), cap = scratchPath("commits", "vcap"), out = scratchPath("commits_out", "m4a");
  const Bytes old = {'o', 'l', 'd', '\n'};
  const std::string encode = "encode '" + in + "' '" + out + "' --device phone4mic --container '" + cap + "'";
  const std::string renames = "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=";
  const std::string written = "'" + cap + "' and '" + out + "' are written";
  const struct {
    std::string args, fault;
    int status;
    std::string said;    // the first line on stderr (the shell may add one with the signal's name)
    std::string report;  // the start of the report's last line on stdout
  } rows[] = {
      // The container's rename, the first; OUT's, the last.
      {encode, renames + "SIGINT:when=1", 130, "encode: stopped by SIGINT: " + written, "container:     " + cap + " ("},
      {encode, renames + "SIGHUP:when=2", 129, "encode: stopped by SIGHUP: " + written, "container:     " + cap + " ("},
      // OUT's sync, behind the save's.
      {"reencode '" + cap + "' '" + out + "' --save late", "-e trace=fsync -e inject=fsync:signal=SIGTERM:when=2", 143,
       "reencode: stopped by SIGTERM after the save: version 1 is saved in '" + cap + "' and '" + out + "' is written",
       "saved:         version 1 \"late\" ("},
  };
  Bytes encoded, container;  // OUT and the container as the first encode row writes them
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args + " " + r.fault);
    const bool encodes = r.args == encode;
    ASSERT_TRUE(writeFile(out, old) && (!encodes || writeFile(cap, old)));
    const Outcome o = vekdemotest::RunVekdemoTraced(r.fault, r.args, scratchPath("commits_run", "txt"));
    EXPECT_EQ(o.status, r.status) << o.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), r.said + "\n");
    const size_t last = o.out.size() < 2 ? 0 : o.out.rfind('\n', o.out.size() - 2) + 1;
    EXPECT_EQ(o.out.compare(last, r.report.size(), r.report), 0) << o.out;
    EXPECT_NE(o.out.find("output:        " + out + " (MP4)\n"), std::string::npos) << o.out;
    const Bytes mp4 = readFile(out), file = readFile(cap);
    EXPECT_TRUE(mp4.size() > 8 && std::string(mp4.begin() + 4, mp4.begin() + 8) == "ftyp") << "OUT is not the new MP4";
    if (encodes) {
      EXPECT_EQ(Descriptions(file).size(), 1u) << "the container is not the new one";
      if (encoded.empty() && mp4 != old) {
        encoded = mp4;
        container = file;
      }
      EXPECT_TRUE(mp4 == encoded) << "OUT is not the whole file the encode writes";
      EXPECT_TRUE(file == container) << "the container is not the whole file the encode writes";
    } else {
      EXPECT_EQ(NotSaved(o.out, file), "");
      EXPECT_EQ(Descriptions(file).size(), 2u);
    }
    for (const std::string& p : {out, cap})
      for (const std::string& left : vekdemotest::PartialFiles(p)) {
        ADD_FAILURE() << "left behind: " << left;
        std::remove(left.c_str());
      }
  }
  for (const std::string& p : {in, cap, out}) std::remove(p.c_str());
}

// A file system that keeps no sync (every fsync and fdatasync answers EOPNOTSUPP, EINVAL or EROFS,
// as some FUSE and network file systems do) takes a save as it takes every output of the commands,
// without one: the version is saved and OUT written. A save that fails there (a write that fails
// after the room is reserved, which is undone; no room for the collection, with nothing written)
// leaves the container byte for byte as it was, and says so. strace fails the calls.
TEST(VekdemoCapture, AFileSystemWithoutSyncTakesTheSave) {
  if (!vekdemotest::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string cap = CaptureCopy("nosync"), out = scratchPath("nosync_out", "m4a");
  const std::string run = scratchPath("nosync_run", "txt");
  const std::string reencode = "reencode '" + cap + "' '" + out + "' --save ";
  const Bytes before = readFile(cap);
  const struct {
    const char* syncs;  // what every fsync and fdatasync answers
    const char* fault;  // "" or another call that fails
    const char* reason;  // "" for a save
  } rows[] = {
      {"EOPNOTSUPP", "", ""},
      {"EINVAL", "pwrite64:error=EIO:when=1", "Input/output error"},  // the save's first write, not the restore's
      {"EROFS", "fallocate:error=ENOSPC", "No space left on device"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.syncs) + " " + r.fault);
    const std::string strace = std::string("-f --seccomp-bpf -e trace=fsync,fdatasync,fallocate,pwrite64 ") +
                               "-e inject=fsync,fdatasync:error=" + r.syncs + (*r.fault ? " -e inject=" : "") + r.fault;
    const Outcome o = vekdemotest::RunVekdemoTraced(strace, reencode + "'without sync'", run);
    const Bytes file = readFile(cap);
    if (!*r.reason) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_NE(o.out.find("saved:         version 1 \"without sync\""), std::string::npos) << o.out;
      EXPECT_EQ(NotSaved(o.out, file), "");
      EXPECT_EQ(Descriptions(file).size(), 2u);
      const Bytes mp4 = readFile(out);
      EXPECT_TRUE(mp4.size() > 8 && std::string(mp4.begin() + 4, mp4.begin() + 8) == "ftyp") << "OUT is not written";
      ASSERT_TRUE(writeFile(cap, before));
      std::remove(out.c_str());
      continue;
    }
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "reencode: cannot save the new version into '" + cap + "': " + r.reason +
                         "; the container is unchanged\n");
    EXPECT_TRUE(file == before);
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  std::remove(cap.c_str());
}

}  // namespace
