// Trace files: WAVE layout, selection, raw traces, read-back and refusal of bad files.
#include "fio_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/trace_dir.h"

namespace fs = std::filesystem;

namespace {

// Holds the variables that the traces are attached to. The declare functions below fetch one
// instance through g->states[g->stateIndex] and hand pointers to its fields to open, so a test
// only changes a field and calls write, or calls read and looks at the field. An instance must
// outlive the trace that points into it.
struct Signals {
  float f[3] = {};
  int i[2] = {};
  short s[5] = {};  // s[4] is a guard the traces must not touch
  int raw = 0;
};

class TraceTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its directory.
  void SetUp() override { ASSERT_TRUE(traceDir.ok()); }

  std::vector<unsigned char> bytes(std::string const& name) const { return traceDir.bytes(name); }
  // The name is appended to the prefix with no separator, hence the leading dots in the callers'
  // names. Opening truncates, so writing the same name again replaces the old contents, and the
  // stream's destructor closes the file before the function returns.
  void writeBytes(std::string const& name, std::vector<unsigned char> const& data) const {
    std::ofstream out(prefix_ + name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  bool exists(std::string const& name) const { return fs::exists(prefix_ + name); }
  // Directory iteration has no specified order, so the names are sorted before tests compare them
  // with literal lists.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tracetest::TraceDir traceDir{"vek_trace"};
  // Initialised from traceDir, as is prefix_, so both must stay declared after it.
  std::string const dir_ = traceDir.dir();
  std::string const prefix_ = traceDir.prefix();
};

using tracetest::le32;

// Builds the 44 bytes a plain WAVE file starts with. The two sizes are passed in rather than
// derived, so expected values stay visible in the tests. Useful offsets in the result are 16 for
// the fmt size, 20 for the format, 22 for the channel count and 40 for the data size.
std::vector<unsigned char> header(unsigned format, unsigned channels, uint32_t rate, unsigned bytes,
                                  uint32_t riff, uint32_t data) {
  std::vector<unsigned char> h;
  // Writes the low n bytes of v, least significant first: put(1000, 4) appends E8 03 00 00.
  auto put = [&h](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) h.push_back(static_cast<unsigned char>((v >> (8 * k)) & 0xFF));
  };
  auto tag = [&h](char const* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  put(riff, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  // Bytes per second, then bytes per sample frame: 1000 Hz, 4 bytes and 2 channels give 8000 and
  // 8.
  put(rate * bytes * channels, 4);
  put(channels * bytes, 2);
  put(8 * bytes, 2);
  tag("data");
  put(data, 4);
  return h;
}

// Declares three floats per frame for the current state. With two states, the first test gets one
// file of two channels from it.
int declareFloat(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".f.wav", s->f, 3, 1000, FIO_MODE_WRITE);
}

// Declares four of the five shorts, which leaves s[4] outside the trace.
int declareShortWrite(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".s.wav", s->s, 4, 8000, FIO_MODE_WRITE);
}

// Has the same suffix, count and rate as declareShortWrite, so that it finds and accepts the file
// written there.
int declareShortRead(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".s.wav", s->s, 4, 8000, FIO_MODE_READ);
}

int declareIntWrite(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".i.wav", s->i, 2, 100, FIO_MODE_WRITE);
}

// Points the integer file of declareIntWrite at float variables. Opening this succeeds; the
// refusal comes at the first read.
int declareIntAsFloatRead(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".i.wav", s->f, 2, 100, FIO_MODE_READ);
}

int declareTwoLetters(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  // The single | makes both calls whatever the first returns; || would skip one of them after a
  // nonzero result.
  return g->open('a', ".a.wav", s->f, 1, 100, FIO_MODE_WRITE) |
         g->open('b', ".b.wav", s->i, 1, 100, FIO_MODE_WRITE);
}

// Copies one int into the buffer and returns the number of bytes produced, so each frame adds four
// bytes to a raw file.
int rawWrite(long, void* variable, void* buffer) {
  std::memcpy(buffer, variable, sizeof(int));
  return sizeof(int);
}

// Passes the group's rate on, and that rate decides the kind of file: the test gets one raw file
// per state with 0 and a single WAVE file with 50.
int declareRaw(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  FIO_LIST const entry{'r', ".raw", "wb", rawWrite};
  return g->open(&entry, 1, FIO_FILE::INT, &s->raw, 1, g->rate);
}

// Uses one suffix for two variables, which gives one file with two channels.
int declareTwice(FIO_GROUP* g) {
  auto* s = static_cast<Signals*>(g->states[g->stateIndex]);
  return g->open('b', ".m.wav", &s->f[0], 1, 100, FIO_MODE_WRITE) |
         g->open('b', ".m.wav", &s->f[1], 1, 100, FIO_MODE_WRITE);
}

}  // namespace

TEST_F(TraceTest, FloatTraceHeaderSizesAndSoxi) {
  Signals a, b;
  {
    // The inner scope destroys the trace before the file is read back, so the checks see the
    // finished file.
    FIO_TRACE trace;
    trace.add(".grp", 'X', declareFloat, {&a, &b}, 0);
    ASSERT_EQ(trace.set_opt_arg('X', "*"), 0);
    std::string err;
    ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    for (long frame = 0; frame < 10; ++frame) {
      for (int k = 0; k < 3; ++k) {
        // Each value of the ramp is different and b mirrors a, so a swapped channel or a misplaced
        // sample shows up.
        a.f[k] = 0.01f * static_cast<float>(frame * 3 + k);
        b.f[k] = -a.f[k];
      }
      ASSERT_EQ(trace.write(frame, &err, nullptr), 0) << err;
    }
  }
  std::vector<unsigned char> const file = bytes(".grp.f.wav");
  // 10 frames of 3 values for 2 states at 4 bytes each make 240 bytes after the header.
  ASSERT_EQ(file.size(), 44u + 240u);
  // The RIFF size leaves out the first 8 bytes of the file: 36 + 240 = 276.
  EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 44),
            header(3, 2, 1000, 4, 276, 240));
  // Value i of every channel in channel order: frame 0 is a0 b0 a1 b1 a2 b2.
  float first[6];
  std::memcpy(first, file.data() + 44, sizeof first);
  EXPECT_FLOAT_EQ(first[2], 0.01f);
  EXPECT_FLOAT_EQ(first[3], -0.01f);

  // An independent reader: soxi prints one property per call.
  auto soxi = [this](char const* option) {
    // Without soxi the shell's complaint is discarded, no number is read and the result stays -1.
    std::string const cmd = std::string("soxi ") + option + " " + prefix_ + ".grp.f.wav 2>/dev/null";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    int value = -1;
    if (std::fscanf(pipe, "%d", &value) != 1) value = -1;
    pclose(pipe);
    return value;
  };
  // The skip comes after the byte checks, so those count even where soxi is absent.
  if (soxi("-c") < 0) GTEST_SKIP() << "soxi not available";
  EXPECT_EQ(soxi("-c"), 2);
  // Samples per channel: 10 frames of 3 values.
  EXPECT_EQ(soxi("-s"), 30);
  EXPECT_EQ(soxi("-r"), 1000);
}

TEST_F(TraceTest, ShortTraceHeaderAndRoundTripKeepsGuard) {
  Signals w;
  {
    FIO_TRACE trace;
    trace.add(".g", 'X', declareShortWrite, {&w}, 0);
    trace.set_opt_arg('X', "b");
    std::string err;
    ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    for (long frame = 0; frame < 3; ++frame) {
      // Frame 2, for example, holds 200, 193, 186 and 179.
      for (int k = 0; k < 4; ++k) w.s[k] = static_cast<short>(100 * frame - 7 * k);
      ASSERT_EQ(trace.write(frame, &err, nullptr), 0) << err;
    }
  }
  std::vector<unsigned char> const file = bytes(".g.s.wav");
  ASSERT_EQ(file.size(), 44u + 24u);
  EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 44),
            header(1, 1, 8000, 2, 60, 24));

  Signals r;
  // No sample in this file reaches 0x1234, so a fifth value written by the read would change the
  // guard.
  r.s[4] = 0x1234;
  FIO_TRACE trace;
  trace.add(".g", 'X', declareShortRead, {&r}, 0);
  trace.set_opt_arg('X', "*");
  std::string err;
  // Reading takes the prefix as the first argument, writing as the second.
  ASSERT_EQ(trace.open(prefix_.c_str(), "", &err), 0) << err;
  for (long frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(trace.read(frame, &err), 0) << err;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.s[k], static_cast<short>(100 * frame - 7 * k));
    EXPECT_EQ(r.s[4], 0x1234);
  }
  // Only three frames were written. Running out of data gives 2, while a refused read gives 1.
  EXPECT_EQ(trace.read(3, &err), 2);
  EXPECT_EQ(err, "End of file " + prefix_ + ".g.s.wav");
}

TEST_F(TraceTest, OptionArgumentSelectsTraces) {
  struct Case {
    char const* arg;
    std::vector<std::string> files;
  };
  // The star selects both letters, a letter selects its own trace, and an empty argument is
  // accepted but creates no file.
  for (Case const& c : {Case{"*", {"t.o.a.wav", "t.o.b.wav"}}, Case{"b", {"t.o.b.wav"}},
                        Case{"", {}}}) {
    SCOPED_TRACE(c.arg);
    Signals s;
    {
      FIO_TRACE trace;
      trace.add(".o", 'X', declareTwoLetters, {&s}, 0);
      EXPECT_EQ(trace.set_opt_arg('X', c.arg), 0);
      // No group was added under Y, so the call returns 1, and the selection already made for X
      // must survive it.
      EXPECT_EQ(trace.set_opt_arg('Y', "*"), 1);
      std::string err;
      ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
      ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
    }
    EXPECT_EQ(files(), c.files);
    // Empties the directory so that the next case lists only its own files.
    for (auto const& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  }
}

TEST_F(TraceTest, RawTracesPerStateAndWaveWithRate) {
  Signals a, b;
  a.raw = 11;
  b.raw = 22;
  {
    FIO_TRACE trace;
    trace.add(".r", 'X', declareRaw, {&a, &b}, 0);
    trace.set_opt_arg('X', "r");
    std::string err;
    ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
    ASSERT_EQ(trace.write(1, &err, nullptr), 0) << err;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"t.r.ch1.raw", "t.r.ch2.raw"}));
  std::vector<unsigned char> const raw2 = bytes(".r.ch2.raw");
  ASSERT_EQ(raw2.size(), 8u);
  EXPECT_EQ(le32(raw2, 0), 22u);
  for (auto const& e : fs::directory_iterator(dir_)) fs::remove(e.path());

  {
    FIO_TRACE trace;
    // The nonzero rate turns the same declaration into one WAVE file, with a channel per state,
    // under the .raw name.
    trace.add(".r", 'X', declareRaw, {&a, &b}, 50);
    trace.set_opt_arg('X', "*");
    std::string err;
    ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"t.r.raw"}));
  std::vector<unsigned char> const wave = bytes(".r.raw");
  // The 44 header bytes and one frame of two 4-byte channels.
  ASSERT_EQ(wave.size(), 52u);
  EXPECT_EQ(wave[22], 2);  // channels
  EXPECT_EQ(le32(wave, 44), 11u);
  EXPECT_EQ(le32(wave, 48), 22u);
}

TEST_F(TraceTest, HelpThenOpenMatchesOpenAlone) {
  // Opens and writes the same trace with or without a preceding help call. The number of files is
  // taken while the trace still exists; the callers read the file after it is gone.
  auto run = [this](bool help) {
    Signals s;
    FIO_TRACE trace;
    trace.add(".h", 'X', declareTwice, {&s}, 0);
    trace.set_opt_arg('X', "*");
    if (help) trace.help();
    std::string err;
    EXPECT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    s.f[0] = 1.0f;
    s.f[1] = 2.0f;
    EXPECT_EQ(trace.write(0, &err, nullptr), 0) << err;
    return trace.groups[0]->files.size();
  };
  size_t const alone = run(false);
  // Must be read before the second run, which writes to the same path.
  std::vector<unsigned char> const reference = bytes(".h.m.wav");
  size_t const afterHelp = run(true);
  EXPECT_EQ(afterHelp, alone);
  ASSERT_EQ(reference.size(), 52u);
  EXPECT_EQ(reference[22], 2);
  EXPECT_EQ(bytes(".h.m.wav"), reference);
}

TEST_F(TraceTest, FloatReadAndBadModeAreRefused) {
  Signals w;
  {
    FIO_TRACE trace;
    trace.add(".q", 'X', declareIntWrite, {&w}, 0);
    trace.set_opt_arg('X', "*");
    std::string err;
    ASSERT_EQ(trace.open("", prefix_.c_str(), &err), 0) << err;
    ASSERT_EQ(trace.write(0, &err, nullptr), 0) << err;
  }
  Signals r;
  FIO_TRACE trace;
  trace.add(".q", 'X', declareIntAsFloatRead, {&r}, 0);
  trace.set_opt_arg('X', "*");
  std::string err;
  ASSERT_EQ(trace.open(prefix_.c_str(), "", &err), 0) << err;
  EXPECT_EQ(trace.read(0, &err), 1);
  EXPECT_EQ(err, "Trace read for FLOAT32 or std vector is not supported: " + prefix_ + ".q.i.wav");

  FIO_FILE file;
  EXPECT_EQ(file.open("", prefix_, ".x", "r+", 'b', nullptr, &err), 1);
  EXPECT_EQ(err, "Use modes rb, rt, wb, wt, ab, or at. Cannot open file .x");
  EXPECT_EQ(file.open(prefix_, "", ".missing", "rb", 'b', nullptr, &err), 1);
  EXPECT_EQ(err, "Cannot open file " + prefix_ + ".missing");
}

TEST_F(TraceTest, BadWaveFilesAreRefused) {
  // The sound file the others are derived from: 48 bytes, mono, holding the samples 1 and 2.
  std::vector<unsigned char> const good = [] {
    std::vector<unsigned char> h = header(1, 1, 8000, 2, 40, 4);
    h.insert(h.end(), {1, 0, 2, 0});
    return h;
  }();
  auto fmt18 = header(1, 1, 8000, 2, 42, 4);
  // The fmt size grows to 18 and two bytes go in at offset 36, just before the data tag, so the
  // file stays consistent and only the longer fmt chunk is at issue.
  fmt18[16] = 18;
  fmt18.insert(fmt18.begin() + 36, {0, 0});
  fmt18.insert(fmt18.end(), {1, 0, 2, 0});
  auto float3 = good;
  float3[20] = 3;
  auto pastEnd = good;
  pastEnd[12] = 'J';  // the fmt chunk becomes an unknown chunk ...
  pastEnd[16] = 0xFF;  // ... whose size points past the end
  pastEnd[17] = 0xFF;
  auto noChannels = good;
  noChannels[22] = 0;
  struct Case {
    char const* what;
    std::vector<unsigned char> data;
  };
  for (Case const& c : {Case{"fmt of 18 bytes", fmt18}, Case{"format 3", float3},
                        Case{"chunk past the end", pastEnd}, Case{"no channels", noChannels},
                        Case{"short file", std::vector<unsigned char>(good.begin(), good.begin() + 30)},
                        Case{"empty file", {}}}) {
    SCOPED_TRACE(c.what);
    writeBytes(".bad.wav", c.data);
    FIO_WFILE file(FIO_FILE::SHORT, 1);
    std::string err;
    EXPECT_EQ(file.open(prefix_, "", ".bad.wav", "rb", 'b', nullptr, &err), 1);
    EXPECT_EQ(err, "Cannot read wav file " + prefix_ + ".bad.wav");
  }

  // A data chunk that claims more samples than the file holds ends with "End of file".
  auto truncated = good;
  // The header now claims 8 bytes, or four samples, while two are present. With two values per
  // frame, frame 0 is complete and frame 1 has nothing.
  truncated[40] = 8;
  writeBytes(".cut.wav", truncated);
  FIO_WFILE file(FIO_FILE::SHORT, 2);
  std::string err;
  ASSERT_EQ(file.open(prefix_, "", ".cut.wav", "rb", 'b', nullptr, &err), 0) << err;
  short values[2][2] = {};
  file.set_state_variable(0, values[0]);
  EXPECT_EQ(file.read_trace(0, nullptr, &err), 0) << err;
  EXPECT_EQ(values[0][1], 2);
  EXPECT_EQ(file.read_trace(1, nullptr, &err), 2);
  EXPECT_EQ(err, "End of file " + prefix_ + ".cut.wav");
}

TEST(TraceFrameRate, RoundsToNearest) {
  // The exact quotients are 93.75, 50 and 46.875; truncation would give 93 and 46.
  EXPECT_EQ(fio_frame_rate(48000, 512), 94);
  EXPECT_EQ(fio_frame_rate(48000, 960), 50);
  EXPECT_EQ(fio_frame_rate(48000, 1024), 47);
}
