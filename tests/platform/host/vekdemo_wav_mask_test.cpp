// The channel mask of vekdemo's WAV outputs: every command that writes a loudspeaker layout with a
// standard WAVE mask writes it, so that ffprobe (an independent reader) names the layout; the
// layouts whose channel order is no mask's, and ambisonics, stay plain files without positions.
// Our own readers read the files back: the tests' 16-bit reader, and vekdemo itself as input.
// Outputs of any size can be written: a file that stays below 4 GiB is a RIFF WAV whose first
// chunk keeps the room for the ds64 chunk of RF64, which the writer takes when it grows past that.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekdemo_test_wav.h"

namespace {

using namespace aactest;
using vekdemohost::WriteTestWav;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

vekdemotest::DemoRun Demo(const std::string& args) {
  return vekdemotest::RunVekdemo(args, scratchPath("wav_mask_run", "txt"));
}

// The channel layout ffprobe reads from a file ("unknown" for channels without positions).
std::string FfprobeLayout(const std::string& path) {
  const std::string text = scratchPath("wav_mask_ffprobe", "txt");
  run("ffprobe -v error -select_streams a:0 -show_entries stream=channel_layout -of csv=p=0 " + Quoted(path) +
      " >" + Quoted(text) + " 2>&1");
  const Bytes b = readFile(text);
  std::remove(text.c_str());
  std::string layout(b.begin(), b.end());
  while (!layout.empty() && (layout.back() == '\n' || layout.back() == '\r')) layout.pop_back();
  return layout;
}

// The header of a WAV output: RIFF with a first JUNK chunk of at least the 28 bytes of a ds64
// chunk (the room to become RF64), and the format chunk's tag (1, 3 or 0xFFFE) and mask (0 when
// plain).
struct Header {
  bool riffWithRoom = false;
  int tag = 0;
  uint32_t mask = 0;
};
Header HeaderOf(const std::string& path) {
  const Bytes b = readFile(path);
  Header h;
  auto le = [&b](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
  };
  if (b.size() < 20 || std::string(b.begin(), b.begin() + 4) != "RIFF") return h;
  h.riffWithRoom = std::string(b.begin() + 12, b.begin() + 16) == "JUNK" && le(16, 4) >= 24;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le(at + 4, 4);
    if (std::string(b.begin() + long(at), b.begin() + long(at) + 4) == "fmt " && at + 8 + size <= b.size()) {
      h.tag = int(le(at + 8, 2));
      if (h.tag == 0xFFFE && size >= 24) h.mask = le(at + 28, 4);
      break;
    }
    at += 8 + size + (size & 1u);
  }
  return h;
}

class VekdemoWavMask : public ::testing::Test {
 protected:
  void SetUp() override {
    if (readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  }
};

// decode --to loudspeakers, and the renderers' --to loudspeakers on the default layout of N; the
// renderer of 4 takes the 5.1 output of decode as its input, which vekdemo reads back so.
TEST_F(VekdemoWavMask, LoudspeakerOutputsCarryTheMaskOfTheirLayout) {
  const std::string yr1 = WriteTestWav("wav_mask_yr1", 8, 0.2), ambi = WriteTestWav("wav_mask_ambi", 25, 0.2),
                    m4a = scratchPath("wav_mask_spatial", "m4a"),
                    decoded51 = scratchPath("wav_mask_51", "wav");
  ASSERT_EQ(Demo("encode " + Quoted(yr1) + " " + Quoted(m4a) + " --device yr1").status, 0);
  struct Row {
    std::string args;  // around OUT, which comes second
    const char* layout;
    std::string out;  // where OUT goes; a scratch file when empty
  };
  const Row rows[] = {
      {"decode " + Quoted(m4a) + " OUT --to loudspeakers --layout 5.1", "5.1", decoded51},
      {"decode " + Quoted(m4a) + " OUT --to loudspeakers --layout 7.0_nuendo", "7.0", ""},
      // The centre first: no mask has that order, and the file stays plain (not quad by its count).
      {"decode " + Quoted(m4a) + " OUT --to loudspeakers --layout 4.0", "unknown", ""},
      {"ls-render " + Quoted(decoded51) + " OUT --to loudspeakers --channels 4", "quad", ""},
      {"ambi-render " + Quoted(ambi) + " OUT --to loudspeakers --channels 5", "5.0", ""},
      {"camera-render " + Quoted(yr1) + " OUT --to loudspeakers --channels 5", "5.0", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string out = r.out.empty() ? scratchPath("wav_mask_out", "wav") : r.out;
    std::string args = r.args;
    args.replace(args.find("OUT"), 3, Quoted(out));
    const vekdemotest::DemoRun run = Demo(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FfprobeLayout(out), r.layout);
    // Plain float without a mask, or extensible with the layout's.
    const Header h = HeaderOf(out);
    EXPECT_TRUE(h.riffWithRoom);
    const bool plain = std::string(r.layout) == "unknown";
    EXPECT_EQ(h.tag, plain ? 3 : 0xFFFE);
    EXPECT_EQ(h.mask != 0, !plain);
    if (args.find("ls-render") == 0)
      EXPECT_NE(run.out.find("6 channels (5.1)"), std::string::npos) << run.out;
    if (r.out.empty()) std::remove(out.c_str());
  }
  for (const std::string& path : {yr1, ambi, m4a, decoded51}) std::remove(path.c_str());
}

// aac-decode writes the mask of the stream's configuration, the layout ffprobe reads from the
// coded file itself (and ffmpeg writes): an ADTS stream of configuration 6, configuration 7 and
// the program config element of 8.0 in MP4.
TEST_F(VekdemoWavMask, AacDecodeWritesTheLayoutOfTheStream) {
  const std::string six = WriteTestWav("wav_mask_six", 6, 0.2), yr1 = WriteTestWav("wav_mask_yr1", 8, 0.2);
  const std::string adts = scratchPath("wav_mask_six", "aac");
  ASSERT_EQ(Demo("aac-encode " + Quoted(six) + " " + Quoted(adts)).status, 0);
  struct Row {
    std::string coded;
    const char* layout;
  };
  std::vector<Row> rows = {{adts, "5.1"}};
  for (const char* layout : {"7.1_iso", "8.0"}) {
    const std::string m4a = scratchPath("wav_mask_ls", "m4a");
    ASSERT_EQ(
        Demo("encode " + Quoted(yr1) + " " + Quoted(m4a) + " --device yr1 --encoder ls --layout " + layout)
            .status,
        0);
    rows.push_back({m4a, std::string(layout) == "8.0" ? "octagonal" : "7.1"});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.layout);
    const std::string out = scratchPath("wav_mask_decoded", "wav");
    const vekdemotest::DemoRun run = Demo("aac-decode " + Quoted(r.coded) + " " + Quoted(out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FfprobeLayout(out), r.layout);
    EXPECT_TRUE(HeaderOf(out).riffWithRoom);
    Wav wav;
    ASSERT_TRUE(readWav(out, &wav));
    EXPECT_EQ(wav.channels, std::string(r.layout) == "5.1" ? 6 : 8);
    EXPECT_GT(wav.samples.size(), size_t(wav.channels) * 4800);
    std::remove(out.c_str());
    std::remove(r.coded.c_str());
  }
  std::remove(six.c_str());
  std::remove(yr1.c_str());
}

}  // namespace
