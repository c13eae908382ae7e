// vekdemo on float captures with one damaged sample: the output stays finite and, a few blocks
// after the damage, at the level of the undamaged capture (it used to stick at -1.0 to the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/damaged_pcm.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::ReadAll;
using vekdemotest::RunVekdemo;

// The samples of a 32-bit float WAV, interleaved; empty when the file is not one.
std::vector<float> FloatSamples(std::string const& wav) {
  vekdemotest::WavChunks c;
  if (!vekdemotest::ReadWavChunks(wav, c) || (c.format != 3 && c.format != 0xFFFE) || c.bits != 32) return {};
  std::vector<float> x(c.dataBytes / 4);
  std::memcpy(x.data(), wav.data() + c.dataAt, x.size() * 4);
  return x;
}

// Level in dB of the interleaved samples from sample frame `from` on.
double TailDb(std::vector<float> const& x, int channels, std::size_t from) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = from * channels; i < x.size(); ++i, ++count) sum += double(x[i]) * x[i];
  return count && sum > 0.0 ? 10.0 * std::log10(sum / count) : -200.0;
}

TEST(VekdemoInputDamage, OneBadSampleDoesNotSpoilTheRest) {
  if (ReadAll(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = vekdemotest::ScratchPrefix("damage");
  struct Case {
    char const* name;
    int channels;
    char const* command;
    char const* options;
    float bad;
  } const cases[] = {
      {"phone capture, one NaN", 4, "phone-render", " --device phone4mic --to binaural",
       std::numeric_limits<float>::quiet_NaN()},
      {"5.0 to binaural, one +Inf", 5, "ls-render", " --to binaural", std::numeric_limits<float>::infinity()},
  };
  std::size_t const frames = 24000, damaged = 5000, tail = 12000;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    damagetest::Planar pcm = damagetest::Noise(c.channels, frames);
    std::vector<float> samples[2];
    for (int run = 0; run < 2; ++run) {
      if (run == 1) pcm[0][damaged] = c.bad;
      std::string const in = dir + "in.wav", out = dir + "out.wav";
      vekdemotest::WriteWav(in, pcm, true);
      auto const r = RunVekdemo(std::string(c.command) + " '" + in + "' '" + out + "'" + c.options, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      samples[run] = FloatSamples(ReadAll(out));
      std::remove(in.c_str());
      std::remove(out.c_str());
    }
    ASSERT_EQ(samples[1].size(), samples[0].size());
    ASSERT_GT(samples[0].size(), 2 * tail);
    std::size_t bad = 0;
    for (float v : samples[1]) bad += std::isfinite(v) ? 0 : 1;
    EXPECT_EQ(bad, 0u);
    EXPECT_NEAR(TailDb(samples[1], 2, tail), TailDb(samples[0], 2, tail), 1.0)
        << "level from frame " << tail << " on";
  }
}

}  // namespace
