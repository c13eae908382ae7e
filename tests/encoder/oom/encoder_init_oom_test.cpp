// Allocation failures inside encoder init: allocation n of an init is made to fail, for a sample of
// the n an init makes, and init must answer -1 (no memory), leave an encoder that does not encode,
// and leak nothing (the sanitizer build checks leaks at exit). An init that runs through without
// reaching the chosen allocation answers 0.
//
// The sample holds the first and last few points, every k-th point, and the first point of every
// allocation site (call path) not met before in the program, so that each place that allocates
// fails once however often it runs. VEK_OOM_FULL=1 in the environment runs every point of every
// set-up instead, and three further set-ups (about 13 minutes on one core under the sanitizers). A
// point that answers anything else is run again with the call stack of its failing allocation
// printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "encoder/library/encoder_library_util.h"
#include "encoder/oom/allocation_hook.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using vekaudiocodec::kSampleFormatFloat;
using vekaudiocodec::kSampleFormatNone;
using vekaudiocodec::SampleFormat;

struct InitSetup {
  const char* name;
  const char* encoder;
  const char* device;
  int inputs;
  int outputs;
  SampleFormat outputFormat;  // kSampleFormatNone: with the host codec
  const char* outputLayout;
  const char* inputLayout;
};

// One init of `s`, the hook armed at `failAt` (-1: count only). Returns init's answer; `armed`
// says how many allocations it made and whether the chosen one was reached.
int RunInit(const InitSetup& s, long failAt, oomtest::Armed& armed, bool trace = false,
            std::vector<std::uint64_t>* sites = nullptr) {
  enclibtest::EncoderPtr e = enclibtest::Make(s.encoder);
  if (!e) {
    ADD_FAILURE() << "no encoder " << s.encoder;
    return 1;
  }
  enclibtest::InitRecords records(s.device, s.inputs, s.outputs, vekaudiocodec::kSampleFormatFloat,
                                  s.outputFormat, s.outputLayout, s.inputLayout);
  enclibtest::FillerAac aac(0);  // allocates nothing: every failure point is the library's own
  vekaudioencoder::AudioEncoder* host = s.outputFormat == kSampleFormatNone ? &aac : nullptr;

  oomtest::Arm(failAt, trace, sites);
  const int rc = e->init(records.config, host);
  armed = oomtest::Disarm();
  if (rc != 0) {
    EXPECT_EQ(e->getControl(), nullptr) << "a failed init leaves no control";
    vekaudiocodec::AudioDataContainer out;
    const std::vector<float> pcm(1024 * 8, 0.0f);
    EXPECT_EQ(e->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out), -4)
        << "a failed init encodes nothing";
  }
  return rc;
}

// The failure points to run of an init whose allocations have the call-path keys `sites`: all of
// them when `full`, else the sample described at the top. `seen` holds the keys of earlier set-ups.
std::vector<long> Sample(const std::vector<std::uint64_t>& sites, bool full,
                         std::unordered_set<std::uint64_t>& seen) {
  const long count = static_cast<long>(sites.size());
  std::vector<long> points;
  constexpr long kEnds = 4;
  constexpr long kStrided = 16;
  const long step = std::max(1L, count / kStrided);
  for (long n = 0; n < count; ++n) {
    const bool newSite = seen.insert(sites[static_cast<size_t>(n)]).second;
    if (full || newSite || n < kEnds || n >= count - kEnds || n % step == step / 2) points.push_back(n);
  }
  return points;
}

const InitSetup kPhone = {
    "vekaudio, phone4mic, PCM out", "vekaudio", "phone4mic", 4, 2, kSampleFormatFloat, nullptr, nullptr};

bool FullPass() {
  const char* full = std::getenv("VEK_OOM_FULL");
  return full != nullptr && std::strcmp(full, "0") != 0;
}

// Runs the sample of every set-up; a call-path key met in an earlier set-up, or in an init of
// `covered` (a set-up another test runs), is not run again.
void ExpectMinusOneAtEveryPoint(const std::vector<InitSetup>& setups, const InitSetup* covered = nullptr) {
  ASSERT_TRUE(enclibtest::LoadFixture());
  const bool full = FullPass();
  std::unordered_set<std::uint64_t> seen;
  if (covered && !full) {
    oomtest::Armed armed;
    std::vector<std::uint64_t> sites;
    sites.reserve(1 << 14);
    ASSERT_EQ(RunInit(*covered, -1, armed), 0);
    ASSERT_EQ(RunInit(*covered, -1, armed, false, &sites), 0);
    seen.insert(sites.begin(), sites.end());
  }
  for (const InitSetup& s : setups) {
    SCOPED_TRACE(s.name);
    // A first init builds the process-wide tables; the points are those of every later init.
    oomtest::Armed armed;
    ASSERT_EQ(RunInit(s, -1, armed), 0);
    std::vector<std::uint64_t> sites;
    sites.reserve(1 << 14);
    ASSERT_EQ(RunInit(s, -1, armed, false, &sites), 0);
    ASSERT_EQ(static_cast<long>(sites.size()), armed.count);
    ASSERT_GT(armed.count, 0);
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<long> points = Sample(sites, full, seen);
    long wrong = 0;
    for (long n : points) {
      const int rc = RunInit(s, n, armed);
      ASSERT_TRUE(armed.failed) << "point " << n << " of " << sites.size() << " not reached";
      if (rc == vekaudiocodec::kCodecErrorAllocation) continue;
      ++wrong;
      ADD_FAILURE() << "allocation " << n << " of " << sites.size() << " failed: init gave " << rc;
      if (wrong <= 3) RunInit(s, n, armed, true);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ %s ] %zu allocation points, %zu run in %.1f s, %ld gave another answer than -1\n", s.name,
                sites.size(), points.size(), seconds, wrong);
  }
}

// The mobile analysis and binaural synthesis chain, with and without the host-codec wrapper.
TEST(EncoderInitOutOfMemory, PhoneChainGivesMinusOne) {
  ExpectMinusOneAtEveryPoint({
      kPhone,
      {"vekaudio, phone4mic, host codec", "vekaudio", "phone4mic", 4, 2, kSampleFormatNone, nullptr, nullptr},
  });
}

// The array analysis with the loudspeaker and the spherical-harmonic synthesis.
TEST(EncoderInitOutOfMemory, ArrayChainsGiveMinusOne) {
  ExpectMinusOneAtEveryPoint(
      {
          {"ambisonics, yr1", "ambisonics", "yr1", 8, 4, kSampleFormatFloat, nullptr, nullptr},
          {"ls, yr1, stereo", "ls", "yr1", 8, 2, kSampleFormatFloat, "stereo", nullptr},
      },
      &kPhone);
}

// Loudspeaker-layout and ambisonic input devices.
TEST(EncoderInitOutOfMemory, InputLayoutChainsGiveMinusOne) {
  ExpectMinusOneAtEveryPoint(
      {
          {"vekaudio, lsinput50", "vekaudio", "lsinput50", 5, 2, kSampleFormatFloat, nullptr, "5.0"},
          {"vekaudio, foa4", "vekaudio", "foa4", 4, 2, kSampleFormatFloat, nullptr, nullptr},
      },
      &kPhone);
}

// Set-ups whose chains the others already reach; run in the full pass only.
TEST(EncoderInitOutOfMemory, FurtherSetUpsGiveMinusOne) {
  if (!FullPass()) GTEST_SKIP() << "VEK_OOM_FULL=1 runs these";
  ExpectMinusOneAtEveryPoint({
      {"vekaudio, yr1", "vekaudio", "yr1", 8, 2, kSampleFormatFloat, nullptr, nullptr},
      {"enhancement, phone4mic", "enhancement", "phone4mic", 4, 2, kSampleFormatFloat, nullptr, nullptr},
      {"vekaudio-masa, phone4mic", "vekaudio-masa", "phone4mic", 4, 2, kSampleFormatFloat, nullptr, nullptr},
  });
}

}  // namespace
