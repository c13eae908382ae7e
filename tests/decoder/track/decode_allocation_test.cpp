// Steady-state decoding allocates nothing, for every kind of track and output.
#include <functional>

#include "support/alloc_count.h"
#include "track_harness.h"

namespace tracktest {
namespace {

// Opens each combination of track and output in the table, decodes four engine frames to get past
// first-use allocations, and then requires that four more frames allocate nothing. Without the
// allocation hooks the test is skipped. The table holds factories, not tracks, so a row's track is
// built only when its turn comes.
TEST(DecodeAllocationTest, SteadyStateFramesAllocateNothing) {
#if !defined(VEK_TEST_COUNTS_ALLOCATIONS)
  GTEST_SKIP() << "needs the AddressSanitizer allocation hooks";
#else
  struct Row {
    const char* name;
    std::function<Track()> make;
    VekAudioDecoderMixerConfig mixer;
  };
  // The inner lambda copies version and guidance, because it runs long after this call has
  // returned.
  auto spatial = [](unsigned long version, int guidance) {
    return [=] {
      Track t = DefaultSpatial(90.0f, version, 4);
      t.config.guidance = static_cast<vekaudiodecoder::AudioRenderingGuidance>(guidance);
      return t;
    };
  };
  // The 8 * 512 samples give exactly the eight engine frames that the loops below ask for.
  auto speakers = [](bool coded, int guidance) {
    return [=] {
      Track t = PcmTrack(vekaudiodecoder::kTrackTypeLoudspeaker, 6, NoiseOnChannel(6, coded ? 1 : 0, 8 * 512), 1024,
                         guidance);
      if (coded) MakeCoded(t, 6);
      return t;
    };
  };
  const Row rows[] = {
      {"spatial v1 binaural, head tracking", spatial(1, 1), Binaural()},
      {"spatial v0 binaural, head tracking", spatial(0, 1), Binaural()},
      {"spatial v1 5.0", spatial(1, 0), Mixer("loudspeakers", 5, "5.0")},
      {"spatial v0 5.0", spatial(0, 0), Mixer("loudspeakers", 5, "5.0")},
      {"spatial v1 decomposition", spatial(1, 0), Mixer("decomposition", 4)},
      {"spatial v1 ambisonics", spatial(1, 0), Mixer("ambisonics", 4)},
      {"spatial v0 ambisonics", spatial(0, 0), Mixer("ambisonics", 4)},
      {"raw 5.1 ambisonics", speakers(false, 0), Mixer("ambisonics", 4)},
      {"coded 5.1 ambisonics", speakers(true, 0), Mixer("ambisonics", 4)},
      {"raw 5.1 binaural, head tracking", speakers(false, 1), Binaural()},
      {"coded 5.1 binaural, head tracking", speakers(true, 1), Binaural()},
      {"raw 5.1 binaural", speakers(false, 0), Binaural()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Track t = r.make();
    Session s;
    ASSERT_EQ(s.open({&t}, r.mixer), 0);
    // Allocated before the counter starts, as are the track and the session, so that the test's
    // own buffers are not counted.
    std::vector<float> out(512 * static_cast<size_t>(r.mixer.channels));
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(s.frame(k, out.data()), 0);
    // Counting begins here, after frames 0 to 3, and covers frames 4 to 7.
    testsupport::AllocationCounter counter;
    for (size_t k = 4; k < 8; ++k) ASSERT_EQ(s.frame(k, out.data()), 0);
    EXPECT_EQ(counter.Stop(), 0);
  }
#endif
}

}  // namespace
}  // namespace tracktest
