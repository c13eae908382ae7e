// Work record of the loudspeaker binaural renderers: sizes of both renderer shapes, zeroed and
// writable buffers (AddressSanitizer checks every length), and the failure rules.
#include <gtest/gtest.h>

#include <new>

#include "binauraldata.h"

// Builds a CommonBinauralData, checks it against the arguments it was made from, and releases it
// before the next shape. Buffers are first read as zeros and then written, so the order inside
// each check matters. The second test keeps a live record in the out pointer while creation fails,
// so a pointer that was cleared or replaced would show.
TEST(CommonBinauralData, RendererShapesHaveTheirSizesAndStartZeroed) {
  struct {
    int channels, virt, fft, frame, ambient;
  } const shapes[] = {{7, 0, 1024, 512, 12}, {5, 36, 1024, 512, 12}, {0, 0, 2, 1, 0}};
  for (auto const& s : shapes) {
    SCOPED_TRACE(s.virt);
    CommonBinauralData* d = nullptr;
    initCommonBinauralData(&d, s.channels, s.virt, s.fft, s.frame, s.ambient);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->numChannels, s.channels);
    EXPECT_EQ(d->numVirtual, s.virt);
    EXPECT_EQ(d->numAmbient, s.ambient);
    EXPECT_EQ(d->numBins, s.fft / 2 + 1);
    EXPECT_EQ(d->frameSize, s.frame);
    EXPECT_EQ(d->listenerYaw, 0.0f);
    // An fft of 1024 gives 513 bins; the last shape gives 2, and having no channels it touches
    // only the one-sample outputs.
    int const bins = s.fft / 2 + 1;
    // Reading then writing the last element of every array proves its length under ASan.
    auto touch = [](float* p, int n) {
      // A failed ASSERT here leaves only the lambda, so the test goes on to the next buffer.
      ASSERT_NE(p, nullptr);
      for (int k = 0; k < n; ++k) ASSERT_EQ(p[k], 0.0f) << k;
      // Needs n >= 1. The 1 left behind also fails a later zero check if another buffer shares
      // this element.
      p[n - 1] = 1.0f;
    };
    for (int c = 0; c < s.channels; ++c) {
      touch(d->channelSpectra[c].real, bins);
      touch(d->channelSpectra[c].imag, bins);
      EXPECT_EQ(d->useDistance[c], 0);
      EXPECT_EQ(d->directGains[c], 0.0f);
      EXPECT_EQ(d->ambientGains[c], 0.0f);
      d->useDistance[c] = 1;
      d->directGains[c] = d->ambientGains[c] = 1.0f;
    }
    for (int v = 0; v < s.virt; ++v) {
      touch(d->virtualSpectra[v].real, bins);
      touch(d->virtualSpectra[v].imag, bins);
      touch(d->virtualSignals[v], s.frame);
    }
    for (int a = 0; a < s.ambient; ++a) {
      touch(d->ambientSpectra[a].real, bins);
      touch(d->ambientSpectra[a].imag, bins);
      touch(d->ambientSignals[a], s.frame);
    }
    touch(d->outputLeft, s.frame);
    touch(d->outputRight, s.frame);
    EXPECT_NE(d->outputLeft, d->outputRight);
    EXPECT_EQ(freeCommonBinauralData(d), nullptr);
  }
  EXPECT_EQ(freeCommonBinauralData(nullptr), nullptr);
}

TEST(CommonBinauralData, FailedCreationThrowsAndLeavesOutUnchanged) {
  CommonBinauralData* previous = nullptr;
  initCommonBinauralData(&previous, 1, 0, 16, 8, 1);
  ASSERT_NE(previous, nullptr);
  CommonBinauralData* d = previous;
  EXPECT_THROW(initCommonBinauralData(&d, 2, -1, 1024, 512, 12), std::bad_alloc);
  EXPECT_EQ(d, previous);
  // The other counts are valid here, so the negative ambient count alone must cause the throw.
  EXPECT_THROW(initCommonBinauralData(&d, 2, 36, 1024, 512, -12), std::bad_alloc);
  EXPECT_EQ(d, previous);
  // d still equals previous, so one free releases the only record.
  freeCommonBinauralData(previous);
}
