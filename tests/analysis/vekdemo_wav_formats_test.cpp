// The capture and render commands read their WAV input through one frame loop: one 16-bit signal
// in every WAV sample format gives byte for byte the same output samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/wav_formats.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;

TEST(VekdemoWavInput, EverySampleFormatGivesTheSameOutput) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const bundled = "'" + std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json'";
  struct Command {
    char const* name;
    int channels;
    std::string args;  // IN and OUT stand for the paths
  };
  // Each way a command opens its input: a device capture, a plain WAV, a command's own opening.
  std::vector<Command> const commands = {
      {"phone-render", 4, "phone-render IN OUT --device phone4mic --to binaural"},
      {"ambi-render", 4, "ambi-render IN OUT"},
      {"camera-analyse", 8, "camera-analyse IN OUT --device yr1"},
      {"phone-analyse", 4, "phone-analyse " + bundled + " phone4mic IN OUT"},
  };
  std::string const prefix = vekdemotest::ScratchPrefix("wavfmt_");
  for (Command const& c : commands) {
    SCOPED_TRACE(c.name);
    std::string const out = prefix + c.name + "_out.wav";
    auto const differing = wavformats::FormatsThatDiffer(
        prefix + c.name + "_", 48000, c.channels, wavformats::Noise(c.channels, 3 * 1024),
        [&](std::string const& in) {
          std::string args = c.args;
          args.replace(args.find("IN"), 2, "'" + in + "'");
          args.replace(args.find("OUT"), 3, "'" + out + "'");
          vekdemotest::DemoRun const run = vekdemotest::RunVekdemo(args, prefix + "run");
          EXPECT_EQ(run.status, 0) << run.err;
          std::string const written = wavformats::DataChunk(ReadAll(out));
          std::remove(out.c_str());
          return run.status == 0 ? written : std::string();
        });
    EXPECT_TRUE(differing.empty()) << "samples unlike the 16-bit input's from "
                                   << ::testing::PrintToString(differing);
  }
}

}  // namespace
