// The WAV inputs of the tests that run vekdemo over the host adapter.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

namespace vekdemohost {

// A 48 kHz WAV of `channels` channels, `seconds` of a music-like signal, at a new scratch path.
inline std::string WriteTestWav(const std::string& stem, int channels, double seconds = 0.1) {
  aactest::Wav w;
  w.sampleRate_Hz = 48000;
  w.channels = channels;
  w.samples = aactest::musicLike(48000, channels, seconds);
  const std::string path = aactest::scratchPath(stem, "wav");
  EXPECT_TRUE(aactest::writeWav(path, w));
  return path;
}

}  // namespace vekdemohost
