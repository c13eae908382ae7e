// Motor-noise suppression: the spectral mask, the Kalman filter, the parts switched by the
// device's "customprocessing" pair and the custom mode, and buffers of other sizes than the
// tuning names (960-sample frames, fewer channels).
#include "motornoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "devconfig.h"
#include "phone_fixture.h"
#include "spatialmetadata.h"
#include "spectra_test_util.h"

namespace {

using algorithm::Kalman;
using algorithm::MotorNoise;
using algorithm::MotorNoiseF;
using algorithm::MotorNoiseT;
using vrprocessor::CustomControlMode;

constexpr float kNotch = 0.1778f;
constexpr float kLow = 0.7079f;
constexpr float kHigh = 0.3162f;

// "phone4mic" (four analysis inputs) with the given "customprocessing" pair.
std::unique_ptr<devconfig::DeviceConfig> Phone(int f, int t) {
  phonefixture::PhoneFixture fixture;
  EXPECT_TRUE(fixture.ok());
  fixture.Edit([&](rapidjson::Value& device, phonefixture::Allocator& a) {
    phonefixture::SetInts(device, "customprocessing", {f, t}, a);
  });
  EXPECT_TRUE(fixture.Load());
  return devconfig::MakeDeviceConfig(phonefixture::kPhone4Mic);
}

SplitComplexArray RandomSpectra(int channels, int bins, unsigned seed) {
  SplitComplexArray s(channels, bins);
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int c = 0; c < channels; ++c) {
    for (int b = 0; b < bins; ++b) {
      s.data[c].real[b] = g(rng);
      s.data[c].imag[b] = g(rng);
    }
  }
  return s;
}

BufferArray<float> RandomSamples(int channels, int frames, unsigned seed) {
  BufferArray<float> s(channels, frames);
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 0.1f);
  for (auto& ch : s.data) {
    for (float& v : ch) v = g(rng);
  }
  return s;
}


TEST(MotorNoiseMask, NotchesEvery940HzOnAFallingTilt) {
  auto config = devconfig::MakeDeviceConfig("no such device");
  MotorNoiseF part(*config);
  std::vector<float> const& m = part.GetMask();
  ASSERT_EQ(m.size(), 1025u);
  // The tilt alone: -3 dB below 1500 Hz, linear to -10 dB at 3000 Hz (bin 128), then flat.
  auto tilt = [](int bin) {
    float const f = 24000.0f * bin / 1024.0f;
    if (f < 1500) return kLow;
    if (f >= 3000) return kHigh;
    float const w = (f - 1500) / 1500;
    return w * kHigh + (1 - w) * kLow;
  };
  EXPECT_FLOAT_EQ(m[0], kLow);
  EXPECT_FLOAT_EQ(m[96], 0.5f * (kLow + kHigh));  // 2250 Hz, between notches
  for (int b = 38; b <= 42; ++b) EXPECT_FLOAT_EQ(m[b], kNotch * kLow) << b;
  EXPECT_FLOAT_EQ(m[37], kLow);
  EXPECT_FLOAT_EQ(m[43], kLow);
  // Runs of notched bins: 25 of 5 bins, centred on int(k 940 / 24000 x 1024 + 0.5).
  std::vector<int> centres;
  for (int b = 0; b < 1025;) {
    if (m[b] == tilt(b)) {
      if (b >= 128) {
        EXPECT_FLOAT_EQ(m[b], kHigh) << b;
      }
      ++b;
      continue;
    }
    int const start = b;
    while (b < 1025 && m[b] != tilt(b)) {
      EXPECT_FLOAT_EQ(m[b], kNotch * tilt(b)) << b;
      ++b;
    }
    EXPECT_EQ(b - start, 5) << start;
    centres.push_back(start + 2);
  }
  ASSERT_EQ(centres.size(), 25u);
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(centres[k], static_cast<int>((k + 1) * 940.0f / 24000.0f * 1024 + 0.5f)) << k;
  }
  EXPECT_EQ(centres.back(), 1003);  // 23500 Hz
}

TEST(MotorNoiseKalman, StartsAtTheGainAndPassesDC) {
  Kalman k(algorithm::MotorNoiseKalmanParams());
  EXPECT_FLOAT_EQ(k.Process(1.0f), 0.1324f);
  // The model's coefficients sum to 1: a constant input comes through unchanged in the end.
  float y = 0;
  for (int n = 0; n < 300; ++n) y = k.Process(1.0f);
  EXPECT_NEAR(y, 1.0f, 1e-3f);
  k.Reset();
  EXPECT_FLOAT_EQ(k.Process(1.0f), 0.1324f);
  // Each output is 0.8676 x the prediction + 0.1324 x the input; with the state uniform after a
  // reset and one sample, the prediction of the second step is 0.1324 x sum(a) = 0.1324.
  k.Reset();
  k.Process(1.0f);
  EXPECT_NEAR(k.Process(0.0f), 0.8676f * 0.1324f, 1e-6f);
  EXPECT_THROW(Kalman({1, 2}, {1}, {1, 1}), std::invalid_argument);
  EXPECT_THROW(Kalman({}, {}, {}), std::invalid_argument);
}

// Which parts act for each "customprocessing" pair and mode, on four-channel spectra and samples.
TEST(MotorNoise, EachPartActsAloneAndEitherZeroesAllRatios) {
  struct Case {
    int f, t;
    CustomControlMode mode;
  };
  Case const cases[] = {{0, 0, CustomControlMode::Mode1}, {1, 0, CustomControlMode::Mode1},
                        {0, 1, CustomControlMode::Mode1}, {1, 1, CustomControlMode::Mode2},
                        {1, 1, CustomControlMode::Mode0}, {1, 2, CustomControlMode::Mode1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "customprocessing [" << c.f << ", " << c.t << "], mode "
                                    << static_cast<int>(c.mode));
    auto config = Phone(c.f, c.t);
    MotorNoise facade(*config);
    auto partF = facade.CreateMotorNoiseF();
    auto partT = facade.CreateMotorNoiseT();
    EXPECT_EQ(partF->IsEnabled(), c.f == 1);
    EXPECT_EQ(partT->IsEnabled(), c.t == 1);
    facade.SetMode(c.mode);
    EXPECT_EQ(facade.GetMode(), c.mode);
    bool const actF = c.f == 1 && c.mode != CustomControlMode::Mode0;
    bool const actT = c.t == 1 && c.mode != CustomControlMode::Mode0;

    SplitComplexArray const spectraIn = RandomSpectra(4, 1025, 1);
    SplitComplexArray spectra = spectraIn;
    partF->SetInputBuffer(spectra);
    partF->SetOutputBuffer(spectra);
    partF->Process();
    EXPECT_EQ(SameSpectra(spectra, spectraIn), !actF);
    if (actF) {
      std::vector<float> const& m = partF->GetMask();
      for (int ch = 0; ch < 4; ++ch) {
        for (int b = 0; b < 1025; b += 7) {
          ASSERT_EQ(spectra.data[ch].real[b], spectraIn.data[1].real[b] * m[b]) << ch << " " << b;
          ASSERT_EQ(spectra.data[ch].imag[b], spectraIn.data[1].imag[b] * m[b]) << ch << " " << b;
        }
      }
    }

    BufferArray<float> const samplesIn = RandomSamples(4, 1024, 2);
    BufferArray<float> samples = samplesIn;
    partT->SetInputBuffer(const_cast<BufferArray<float>&>(samplesIn));
    partT->SetOutputBuffer(samples);
    partT->Process();
    EXPECT_EQ(samples.data[3] != samplesIn.data[3], actT);
    if (actT) {
      Kalman reference(algorithm::MotorNoiseKalmanParams());
      for (int j = 0; j < 1024; ++j) ASSERT_EQ(samples.data[3][j], reference.Process(samplesIn.data[3][j])) << j;
    }

    SpatialMetaData* meta = nullptr;
    initSpatialMetaData(&meta, 32);
    ASSERT_NE(meta, nullptr);
    facade.ModifyMetaData(meta);
    for (int b = 0; b < 32; ++b) EXPECT_EQ(meta->energyRatio[b], actF || actT ? 0.0f : 0.83f) << b;
    freeSpatialMetaData(meta);
  }
}

TEST(MotorNoise, OnlyAChangedModeResetsTheFilters) {
  auto config = Phone(0, 1);
  MotorNoise facade(*config);
  auto partF = facade.CreateMotorNoiseF();
  auto partT = facade.CreateMotorNoiseT();
  BufferArray<float> ones(4, 8);
  for (auto& ch : ones.data) std::fill(ch.begin(), ch.end(), 1.0f);
  BufferArray<float> out(4, 8);
  partT->SetInputBuffer(ones);
  partT->SetOutputBuffer(out);
  facade.SetMode(CustomControlMode::Mode1);
  partT->Process();
  EXPECT_FLOAT_EQ(out.data[0][0], 0.1324f);
  float const carried = out.data[0][7];
  facade.SetMode(CustomControlMode::Mode1);  // the same mode: the filters keep their state
  partT->Process();
  EXPECT_GT(out.data[0][0], carried);
  facade.SetMode(CustomControlMode::Mode2);  // a new mode: reset
  partT->Process();
  EXPECT_FLOAT_EQ(out.data[0][0], 0.1324f);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(out.data[2][j], out.data[0][j]);
  partT->ResetFilters();
  partT->Process();
  EXPECT_FLOAT_EQ(out.data[1][0], 0.1324f);
}

// Buffers shorter or narrower than the tuning: 960-sample frames, fewer channels than the four
// analysis inputs, single-channel spectra (no reference channel) and wider outputs.
TEST(MotorNoise, StaysInsideBuffersOfEveryShape) {
  auto config = Phone(1, 1);
  MotorNoise facade(*config);
  auto partF = facade.CreateMotorNoiseF();
  auto partT = facade.CreateMotorNoiseT();
  facade.SetMode(CustomControlMode::Mode1);

  for (int channels : {1, 2, 4, 6}) {
    SCOPED_TRACE(channels);
    BufferArray<float> in = RandomSamples(channels, 960, 3);
    BufferArray<float> out(channels, 960);
    partT->ResetFilters();
    partT->SetInputBuffer(in);
    partT->SetOutputBuffer(out);
    partT->Process();
    Kalman reference(algorithm::MotorNoiseKalmanParams());
    for (int j = 0; j < 960; ++j) ASSERT_EQ(out.data[0][j], reference.Process(in.data[0][j]));
    // Channels beyond the four filters are left alone.
    for (int ch = 4; ch < channels; ++ch) {
      for (float v : out.data[ch]) ASSERT_EQ(v, 0.0f);
    }
  }
  // In place, 960 samples.
  BufferArray<float> inPlace = RandomSamples(4, 960, 4);
  BufferArray<float> const original = inPlace;
  partT->SetInputBuffer(inPlace);
  partT->SetOutputBuffer(inPlace);
  partT->ResetFilters();
  partT->Process();
  Kalman reference(algorithm::MotorNoiseKalmanParams());
  for (int j = 0; j < 960; ++j) ASSERT_EQ(inPlace.data[3][j], reference.Process(original.data[3][j]));

  // One input channel: no reference, nothing written.
  SplitComplexArray mono = RandomSpectra(1, 1025, 5);
  SplitComplexArray untouched = RandomSpectra(4, 1025, 6);
  SplitComplexArray const before = untouched;
  partF->SetInputBuffer(mono);
  partF->SetOutputBuffer(untouched);
  partF->Process();
  EXPECT_TRUE(SameSpectra(untouched, before));
  // Two input channels into six output channels of fewer bins.
  SplitComplexArray two = RandomSpectra(2, 1025, 7);
  SplitComplexArray wide(6, 513);
  partF->SetInputBuffer(two);
  partF->SetOutputBuffer(wide);
  partF->Process();
  for (int ch = 0; ch < 6; ++ch) {
    EXPECT_EQ(wide.data[ch].real[512], two.data[1].real[512] * partF->GetMask()[512]) << ch;
  }
  // A metadata record of fewer bands than 32.
  SpatialMetaData* meta = nullptr;
  initSpatialMetaData(&meta, 5);
  ASSERT_NE(meta, nullptr);
  facade.ModifyMetaData(meta);
  for (int b = 0; b < 5; ++b) EXPECT_EQ(meta->energyRatio[b], 0.0f);
  freeSpatialMetaData(meta);
  facade.ModifyMetaData(nullptr);
}

TEST(MotorNoise, UnknownDeviceDisablesBothAndEitherSideMayGoFirst) {
  auto config = devconfig::MakeDeviceConfig("no such device");
  {
    MotorNoise facade(*config);
    auto partF = facade.CreateMotorNoiseF();
    auto partT = facade.CreateMotorNoiseT();
    EXPECT_FALSE(partF->IsEnabled());
    EXPECT_FALSE(partT->IsEnabled());
    facade.SetMode(CustomControlMode::Mode1);
    SpatialMetaData* meta = nullptr;
    initSpatialMetaData(&meta, 32);
    facade.ModifyMetaData(meta);
    EXPECT_EQ(meta->energyRatio[0], 0.83f);
    freeSpatialMetaData(meta);
    partF.reset();  // parts first: the facade forgets them
    facade.SetMode(CustomControlMode::Mode2);
    EXPECT_EQ(facade.GetMode(), CustomControlMode::Mode0);
    EXPECT_EQ(partT->GetMode(), CustomControlMode::Mode2);
  }
  std::unique_ptr<MotorNoiseF> partF;
  {
    MotorNoise facade(*config);
    partF = facade.CreateMotorNoiseF();
  }  // facade first: the part's destructor must not reach it
  partF.reset();
}

}  // namespace
