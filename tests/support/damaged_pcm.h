// Damaged host PCM for the tests of the processors' input stage: noise with one damaged sample
// frame (a NaN, infinities, or finite values far beyond the input bound), a processor run over
// planar blocks, and the check that the damage stays local: every output sample finite and equal
// to the output of the repaired input, and every block from two after the damaged one on at the
// level of a clean run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/noise.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/processor_config.h"

namespace damagetest {

using Planar = std::vector<std::vector<float>>;

// One damaged sample frame: `even` on the even channels and `odd` on the odd ones, or on channel 0
// alone. The input stage makes a 0 of each (a small change of the noise), finite values beyond
// its bound (+-1024, 60 dB above full scale) included: clamped to the bound they would be a click
// that a limiter answers for a fifth of a second.
struct Damage {
  char const* name;
  float even, odd;
  bool channel0Only;
};

inline std::vector<Damage> const& Cases() {
  float const inf = std::numeric_limits<float>::infinity();
  static std::vector<Damage> const cases = {
      {"one NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
      {"+-Inf frame", inf, -inf, false},
      {"+-3.4e38 frame", 3.4e38f, -3.4e38f, false},
      {"+-1e30 frame", 1e30f, -1e30f, false},
  };
  return cases;
}

// Uniform noise at +-0.3, a different seed per channel.
inline Planar Noise(int channels, std::size_t samples, unsigned seed = 11) {
  Planar x;
  for (int c = 0; c < channels; ++c) x.push_back(testsupport::UniformNoise(samples, seed + c, 0.3f));
  return x;
}

// `x` with the damage at sample frame `at`, or with what the input stage makes of it (0).
inline Planar Damaged(Planar x, Damage const& d, std::size_t at, bool repaired = false) {
  for (std::size_t c = 0; c < x.size(); ++c) {
    if (d.channel0Only && c > 0) break;
    x[c][at] = repaired ? 0.0f : (c % 2 == 0 ? d.even : d.odd);
  }
  return x;
}

// Runs an initialised processor over `in` (planar, a whole number of `frame`-sample blocks) the way
// a host does: one table of input and one of output buffers, set once, refilled per block.
// Returns the `outputs` planar output channels; a refused block fails the test.
inline Planar Run(vrprocessor::IProcessor& p, Planar const& in, int frame, int outputs) {
  std::size_t const n = static_cast<std::size_t>(frame);
  std::size_t const blocks = in[0].size() / n;
  Planar hostIn(in.size(), std::vector<float>(n)), hostOut(outputs, std::vector<float>(n));
  std::vector<float const*> inPtr;
  std::vector<float*> outPtr;
  for (auto& ch : hostIn) inPtr.push_back(ch.data());
  for (auto& ch : hostOut) outPtr.push_back(ch.data());
  p.SetInputBuffer(inPtr.data());
  p.SetOutputBuffer(outPtr.data());
  Planar out(outputs, std::vector<float>(blocks * n));
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t c = 0; c < in.size(); ++c)
      std::copy(in[c].begin() + b * n, in[c].begin() + (b + 1) * n, hostIn[c].begin());
    EXPECT_EQ(p.Process(), 0u) << "block " << b;
    for (int c = 0; c < outputs; ++c) std::copy(hostOut[c].begin(), hostOut[c].end(), out[c].begin() + b * n);
  }
  return out;
}

// Level of block b over all channels, in dB (-200 for silence).
inline double BlockDb(Planar const& x, int frame, std::size_t b) {
  double sum = 0.0;
  std::size_t count = 0;
  for (auto const& ch : x)
    for (std::size_t i = b * frame; i < (b + 1) * frame; ++i, ++count) sum += double(ch[i]) * ch[i];
  return sum > 0.0 ? 10.0 * std::log10(sum / count) : -200.0;
}

// The damage stays local: every sample of `damaged` is finite and equals the output of the
// repaired input (`repaired`), and blocks from damagedBlock + 2 on are within `toleranceDb` of
// `clean`, which must not be silent there.
inline void ExpectLocal(Damage const& d, Planar const& clean, Planar const& repaired, Planar const& damaged,
                        int frame, std::size_t damagedBlock, double toleranceDb = 1.0) {
  std::size_t bad = 0, first = 0, differ = 0, firstDiffer = 0;
  for (std::size_t c = 0; c < damaged.size(); ++c)
    for (std::size_t i = 0; i < damaged[c].size(); ++i) {
      if (!std::isfinite(damaged[c][i]) && bad++ == 0) first = i;
      if (!(damaged[c][i] == repaired[c][i]) && differ++ == 0) firstDiffer = i;
    }
  EXPECT_EQ(bad, 0u) << "non-finite output samples, the first at sample " << first;
  EXPECT_EQ(differ, 0u) << "output samples unlike the repaired input's, the first at sample " << firstDiffer;
  std::size_t const blocks = clean[0].size() / frame;
  ASSERT_GT(blocks, damagedBlock + 2);
  std::string levels;
  double worst = 0.0;
  for (std::size_t b = damagedBlock + 2; b < blocks; ++b) {
    double const want = BlockDb(clean, frame, b), got = BlockDb(damaged, frame, b);
    EXPECT_GT(want, -100.0) << "block " << b << " of the clean run is silent";
    worst = std::max(worst, std::fabs(got - want));
    levels += " " + std::to_string(got) + "/" + std::to_string(want);
  }
  EXPECT_LE(worst, toleranceDb) << d.name << ": levels in dB from block " << damagedBlock + 2
                                << " on, damaged/clean:" << levels;
}

// Every damage of Cases() through new processors from `make`, initialised with `config`, over
// `blocks` blocks of noise with the damage in block `damagedBlock`.
inline void ExpectEveryDamageLocal(char const* name, std::function<vrprocessor::IProcessor*()> const& make,
                                   vrprocessor::ProcessorConfig const& config, std::size_t blocks,
                                   std::size_t damagedBlock) {
  int const frame = config.frameSize;
  Planar const noise = Noise(config.inputChannels, blocks * frame);
  auto run = [&](Planar const& in) {
    std::unique_ptr<vrprocessor::IProcessor> p(make());
    EXPECT_EQ(p->Init(config), 0u) << name;
    return Run(*p, in, frame, config.outputChannels);
  };
  Planar const clean = run(noise);
  for (Damage const& d : Cases()) {
    SCOPED_TRACE(std::string(name) + ", " + d.name);
    std::size_t const at = damagedBlock * frame + 100;
    ExpectLocal(d, clean, run(Damaged(noise, d, at, true)), run(Damaged(noise, d, at)), frame, damagedBlock);
  }
}

}  // namespace damagetest
