// The STFT-domain modules of the virtual-loudspeaker path: panning onto the gain grid with its band
// normalisation, cardioid ambient spreading and the distance low-pass; and the per-frame calls of
// all five modules allocating nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "binauralmodules.h"
#include "binauralmodules_test_util.h"
#include "processortables.h"
#include "support/alloc_count.h"

namespace {

using namespace binauraltest;

constexpr float kPiF = 3.1415927f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kBins = 513;

// Spectra of all-ones real parts and all-twos imaginary parts, so an output bin reads its gain.
SplitComplexArray Flat(int channels) {
  SplitComplexArray s(channels, kBins);
  for (DSPSplitComplex const& c : s.data) {
    std::fill_n(c.real, kBins, 1.0f);
    std::fill_n(c.imag, kBins, 2.0f);
  }
  return s;
}

// The band of each bin under PAN_BAND_LIMIT_BINS.
int BandOf(int bin) {
  int b = 0;
  while (PAN_BAND_LIMIT_BINS[b] < bin) ++b;
  return b;
}

// ---------------------------------------------------------------------------------------------
// panSources

// With one loudspeaker whose gain in column c is (c + 1) / 8192 and no normalisation, the output
// reads back the grid column a direction falls on.
TEST(PanSources, DirectionsFallOnTheirGridColumns) {
  PanPtr pan = MakePan(1, 1024, 1, 0, kGainTableColumns);
  for (int c = 0; c < kGainTableColumns; ++c) pan->gainTable[0][c] = static_cast<float>(c + 1) / 8192.0f;
  struct {
    float azimuth, elevation;
    int column;
  } const cases[] = {
      {0.0f, 0.0f, 3240},                  // elevation index 18
      {-0.001f, 0.0f, 3240},               // azimuth index 180 wraps to 0
      {0.0f, kPiF / 2, 6480},              // elevation index 36
      {kPiF / 2, kPiF / 2, 6480 + 45},     //
      {-kPiF / 2, -kPiF / 2, 135},         // elevation index 0, 270 degrees
      {-kPiF, 0.0f, 3240 + 90},            //
      {6.2f, 0.0f, 3240 + 178},            //
      {0.0172f, 0.0f, 3240},               // just under the 0.99 degree offset ...
      {0.0177f, 0.0f, 3241},               // ... and just over it
      {0.0f, 0.0435f, 3240},               // 2.49 degree offset in elevation
      {0.0f, 0.0439f, 3420},               //
      {0.0f, kPiF / 2 + 0.1f, 0},          // elevation index 37 is past the table
      {0.0f, -kPiF / 2 - 0.1f, 0},         // negative column
      {kNaN, 0.0f, 3240},                  // non-finite angles count as 0
      {kInf, kNaN, 3240},                  //
      {-kInf, -kInf, 3240},                //
      {1.0e30f, 0.0f, 0},                  // far outside every grid
      {0.0f, -1.0e30f, 0},                 //
  };
  SplitComplexArray in = Flat(1), out(1, kBins);
  float const gain = 1.0f, bandGain = 1.0f;
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "azimuth " << c.azimuth << " elevation " << c.elevation);
    panSources(pan.get(), in.data.data(), 1, out.data.data(), &c.azimuth, &c.elevation, &gain, &bandGain);
    EXPECT_EQ(std::lround(out.data[0].real[0] * 8192.0f) - 1, c.column);
    EXPECT_EQ(out.data[0].imag[1], 2.0f * out.data[0].real[0]);
    EXPECT_EQ(out.data[0].real[2], 0.0f);  // past the last band's limit
  }
}

// With the built-in gain table the band-0 gains sum to source gain x band gain (amplitude panning)
// and the band-14 gains have that energy (power panning); from band 15 on the gains are the table's.
TEST(PanSources, BandNormalisationOfTheBuiltInTable) {
  PanPtr pan = MakePan(kVirtualLoudspeakers, 1024, kPanBands, kSynthNormBands, kGainTableColumns);
  ASSERT_TRUE(ReadGainTables(pan->gainTable, kVirtualLoudspeakers, kGainTableColumns));
  std::vector<float> bandGain(kPanBands);
  for (int b = 0; b < kPanBands; ++b) bandGain[b] = 0.5f + 0.03f * static_cast<float>(b);
  float const sourceGain = 0.7f;
  struct {
    float azimuth_deg, elevation_deg;
  } const directions[] = {{0, 0}, {45, 10}, {-120, -30}, {170, 60}, {0, -90}, {-33, 12}, {91, -2}};
  SplitComplexArray in = Flat(1), out(kVirtualLoudspeakers, kBins);
  for (auto const& d : directions) {
    SCOPED_TRACE(testing::Message() << d.azimuth_deg << ", " << d.elevation_deg);
    float const az = d.azimuth_deg * kPiF / 180.0f, el = d.elevation_deg * kPiF / 180.0f;
    panSources(pan.get(), in.data.data(), 1, out.data.data(), &az, &el, &sourceGain, bandGain.data());
    // Column as the grid defines it, independently of the module.
    double const az360 = d.azimuth_deg < 0 ? d.azimuth_deg + 360.0 : d.azimuth_deg;
    int const azIndex = static_cast<int>(std::floor((az360 + 0.99) / 2)) % 180;
    int const column = static_cast<int>(std::floor((d.elevation_deg + 90 + 2.49) / 5)) * 180 + azIndex;
    double band0 = 0.0, band14 = 0.0;
    int active = 0;
    for (int k = 0; k < kVirtualLoudspeakers; ++k) {
      float const g = pan->gainTable[k][column];
      band0 += out.data[k].real[0];
      band14 += static_cast<double>(out.data[k].real[33]) * out.data[k].real[33];
      if (g > 0.0f) ++active;
      for (int bin : {42, 100, 512}) {
        ASSERT_FLOAT_EQ(out.data[k].real[bin], sourceGain * g * bandGain[BandOf(bin)]) << k << " bin " << bin;
      }
      if (g == 0.0f) {
        ASSERT_EQ(out.data[k].real[0], 0.0f) << k;
      }
    }
    EXPECT_LE(active, 3);
    EXPECT_NEAR(band0, sourceGain * bandGain[0], 0.01 * sourceGain * bandGain[0]);
    double const want14 = std::pow(sourceGain * bandGain[14], 2);
    EXPECT_NEAR(band14, want14, 0.01 * want14);
  }
}

// Sources add up; a source whose loudspeakers have no gain in band 15 (the first band without
// normalisation) adds nothing in any band, though its normalised low-band gains are not zero.
TEST(PanSources, SourcesAddAndBand15GatesEachLoudspeaker) {
  PanPtr pan = MakePan(3, 1024, kPanBands, kSynthNormBands, 1);
  float const table[3] = {0.6f, 0.8f, 0.0f};
  for (int k = 0; k < 3; ++k) pan->gainTable[k][0] = table[k];
  SplitComplexArray in = Flat(2), out(3, kBins);
  float const az[2] = {0.3f, -1.0f}, el[2] = {0.0f, 0.2f}, gain[2] = {1.0f, 0.5f};
  for (int k = 0; k < 3; ++k) std::fill_n(out.data[k].real, kBins, 9.0f);  // overwritten

  std::vector<float> bandGain(kPanBands, 1.0f);
  panSources(pan.get(), in.data.data(), 2, out.data.data(), az, el, gain, bandGain.data());
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(out.data[k].real[200], 1.5f * table[k]) << k;
    if (table[k] > 0.0f) {
      EXPECT_GT(out.data[k].real[0], 0.0f) << k;
    }
  }
  for (int l = 0; l < kBins; ++l) ASSERT_EQ(out.data[2].real[l], 0.0f) << l;

  bandGain[15] = 0.0f;
  panSources(pan.get(), in.data.data(), 2, out.data.data(), az, el, gain, bandGain.data());
  for (int k = 0; k < 3; ++k) {
    for (int l = 0; l < kBins; ++l) ASSERT_EQ(out.data[k].real[l], 0.0f) << k << " bin " << l;
  }
}

// The tracked form, kept across calls while the sources move, leave, come back and fall silent,
// gives exactly panSources' outputs, and its flags mark exactly the loudspeakers a source reached.
TEST(PanSources, TrackedOutputsEqualPanSourcesWhileSourcesMove) {
  PanPtr pan = MakePan(36, 1024, kPanBands, kSynthNormBands, kGainTableColumns);
  ASSERT_TRUE(ReadGainTables(pan->gainTable, 36, kGainTableColumns));
  SplitComplexArray in(2, kBins), ref(36, kBins), tracked(36, kBins);
  for (int i = 0; i < 2; ++i) {
    for (int l = 0; l < kBins; ++l) {
      in.data[i].real[l] = std::sin(0.37f * l + i);
      in.data[i].imag[l] = std::cos(0.11f * l - 2.0f * i);
    }
  }
  std::vector<uint8_t> written(36, 1);
  std::vector<float> bandGain(kPanBands);
  for (int b = 0; b < kPanBands; ++b) bandGain[b] = 0.5f + 0.03f * b;
  struct {
    int sources;
    float az0, el0, az1, el1, gain1;
  } const calls[] = {
      {2, 0.1f, 0.0f, 2.0f, 0.3f, 1.0f}, {2, 0.9f, 0.2f, -2.5f, -0.4f, 0.7f}, {1, -1.2f, 1.0f, 0.0f, 0.0f, 1.0f},
      {0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {2, 3.0f, -1.5f, 0.5f, 0.5f, 0.0f},  {2, 0.1f, 0.0f, 2.0f, 0.3f, 1.0f},
  };
  for (auto const& c : calls) {
    SCOPED_TRACE(c.az0);
    float const az[2] = {c.az0, c.az1}, el[2] = {c.el0, c.el1}, gain[2] = {1.0f, c.gain1};
    panSources(pan.get(), in.data.data(), c.sources, ref.data.data(), az, el, gain, bandGain.data());
    panSourcesTracked(pan.get(), in.data.data(), c.sources, tracked.data.data(), az, el, gain, bandGain.data(),
                      written.data());
    for (int k = 0; k < 36; ++k) {
      bool reached = false;
      for (int l = 0; l < kBins; ++l) {
        ASSERT_EQ(tracked.data[k].real[l], ref.data[k].real[l]) << k << " bin " << l;
        ASSERT_EQ(tracked.data[k].imag[l], ref.data[k].imag[l]) << k << " bin " << l;
        reached = reached || ref.data[k].real[l] != 0.0f;
      }
      if (reached) EXPECT_EQ(written[k], 1) << k;
      if (written[k] == 0) EXPECT_FALSE(reached) << k;
    }
  }
}

// One record panning a sequence of directions (some met again, and a table rewritten between two
// calls) gives, bit for bit, what a new record gives for each call: nothing carried from call to
// call changes the band norms.
TEST(PanSources, EachCallEqualsAFreshRecordWhateverCameBefore) {
  PanPtr pan = MakePan(36, 1024, kPanBands, kSynthNormBands, kGainTableColumns);
  ASSERT_TRUE(ReadGainTables(pan->gainTable, 36, kGainTableColumns));
  SplitComplexArray in = Flat(3), out(36, kBins), ref(36, kBins);
  std::vector<float> bandGain(kPanBands, 1.0f);
  struct {
    float az, el;
    bool rescale;  // scale row k of the table by 0.5 + 0.01 k before the call
  } const calls[] = {{0.5f, 0.1f, false}, {0.5f, 0.1f, false}, {-1.0f, 0.0f, false},
                     {0.5f, 0.1f, false}, {0.0f, 0.0f, true},  {0.0f, 0.0f, false}};
  for (auto const& c : calls) {
    SCOPED_TRACE(c.az);
    if (c.rescale) {
      for (int k = 0; k < 36; ++k) {
        for (int col = 0; col < kGainTableColumns; ++col) pan->gainTable[k][col] *= 0.5f + 0.01f * k;
      }
    }
    PanPtr fresh = MakePan(36, 1024, kPanBands, kSynthNormBands, kGainTableColumns);
    for (int k = 0; k < 36; ++k) std::copy_n(pan->gainTable[k], kGainTableColumns, fresh->gainTable[k]);
    // Three sources; the third sits where the first does, so two slots hold the same column.
    float const az[3] = {c.az, 1.5f - c.az, c.az}, el[3] = {c.el, 0.0f, c.el}, gain[3] = {1.0f, 0.5f, 0.25f};
    panSources(pan.get(), in.data.data(), 3, out.data.data(), az, el, gain, bandGain.data());
    panSources(fresh.get(), in.data.data(), 3, ref.data.data(), az, el, gain, bandGain.data());
    for (int k = 0; k < 36; ++k) {
      for (int l = 0; l < kBins; ++l) {
        ASSERT_EQ(out.data[k].real[l], ref.data[k].real[l]) << k << " bin " << l;
        ASSERT_EQ(out.data[k].imag[l], ref.data[k].imag[l]) << k << " bin " << l;
      }
    }
  }
}

TEST(PanSources, InitRefusesBandsAndTablesOutsideItsTables) {
  struct {
    int bands, normBands, tableLength;
    bool accepted;
  } const cases[] = {
      {32, 15, 6660, true}, {1, 0, 1, true},     {16, 15, 10, true},     {33, 15, 6660, false},
      {0, 0, 6660, false},  {32, 16, 6660, false}, {15, 15, 6660, false}, {32, -1, 6660, false},
      {32, 15, 0, false},   {32, 15, 6661, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bands << " bands, " << c.normBands << " normalised, " << c.tableLength);
    PanData* pan = nullptr;
    if (c.accepted) {
      initPanData(&pan, 36, 1024, c.bands, c.normBands, c.tableLength);
      ASSERT_NE(pan, nullptr);
      EXPECT_EQ(std::vector<int>(pan->bandLimits, pan->bandLimits + c.bands),
                std::vector<int>(PAN_BAND_LIMIT_BINS, PAN_BAND_LIMIT_BINS + c.bands));
      for (int b = 0; b < c.normBands; ++b) {
        EXPECT_EQ(pan->normExponent[b], SYNTH_NORM_EXPONENTS[b]);
        EXPECT_EQ(pan->normInverseExponent[b], SYNTH_NORM_INVERSE_EXPONENTS[b]);
      }
    } else {
      EXPECT_THROW(initPanData(&pan, 36, 1024, c.bands, c.normBands, c.tableLength), std::invalid_argument);
      EXPECT_EQ(pan, nullptr);
    }
    EXPECT_EQ(freePanData(pan), nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Ambient spreading

// The 12 decorrelator channels take the directions of their target loudspeakers. A source at a
// channel's direction reaches it at its full ambient gain and the channel opposite to it not at
// all; every other channel gets the cardioid (1 + cos angle) / 2.
TEST(SynthesizeAmbient, CardioidWeightPerChannelAndBand) {
  constexpr int kChannels = 12;
  DecorrPtr decorr = MakeDecorr(512, 4096, kChannels, 1);
  AmbPtr amb = MakeAmb(1024, kChannels);
  float az[kVirtualLoudspeakers], el[kVirtualLoudspeakers];
  for (int v = 0; v < kVirtualLoudspeakers; ++v) {
    az[v] = PROCESSOR_HRTF_AZIMUTH[v] * 3.1415927f / 180.0f;
    el[v] = PROCESSOR_HRTF_ELEVATION[v] * 3.1415927f / 180.0f;
  }
  computeFixedAmbSynthData(amb.get(), decorr.get(), kChannels, az, el);
  std::vector<double> dx(kChannels), dy(kChannels), dz(kChannels);
  for (int j = 0; j < kChannels; ++j) {
    double const a = PROCESSOR_HRTF_AZIMUTH[decorr->target[j]] * 3.14159265358979 / 180;
    double const e = PROCESSOR_HRTF_ELEVATION[decorr->target[j]] * 3.14159265358979 / 180;
    dx[j] = std::cos(a) * std::cos(e);
    dy[j] = std::sin(a) * std::cos(e);
    dz[j] = std::sin(e);
    ASSERT_NEAR(amb->x[j], dx[j], 1e-6);
    ASSERT_NEAR(amb->y[j], dy[j], 1e-6);
    ASSERT_NEAR(amb->z[j], dz[j], 1e-6);
  }
  std::vector<float> bandGain(kPanBands);
  for (int b = 0; b < kPanBands; ++b) bandGain[b] = 1.0f + 0.1f * static_cast<float>(b);
  SplitComplexArray in = Flat(1), out(kChannels, kBins);
  float const ambientGain = 0.8f;
  for (int j = 0; j < kChannels; ++j) {
    for (double sign : {1.0, -1.0}) {
      SCOPED_TRACE(testing::Message() << "channel " << j << (sign > 0 ? " at" : " opposite"));
      float const sx = static_cast<float>(sign * amb->x[j]), sy = static_cast<float>(sign * amb->y[j]),
                  sz = static_cast<float>(sign * amb->z[j]);
      synthesizeAmbient(amb.get(), in.data.data(), 1, out.data.data(), &sx, &sy, &sz, &ambientGain,
                        bandGain.data(), PAN_BAND_LIMIT_BINS, kPanBands);
      EXPECT_NEAR(out.data[j].real[0], sign > 0 ? ambientGain * bandGain[0] : 0.0, 1e-6);
      for (int m = 0; m < kChannels; ++m) {
        double const w = (sign * (dx[j] * dx[m] + dy[j] * dy[m] + dz[j] * dz[m]) * 0.5 + 0.5) * ambientGain;
        for (int bin : {0, 1, 2, 40, 512}) {
          ASSERT_NEAR(out.data[m].real[bin], w * bandGain[BandOf(bin)], 2e-6) << m << " bin " << bin;
          ASSERT_NEAR(out.data[m].imag[bin], 2 * w * bandGain[BandOf(bin)], 4e-6) << m << " bin " << bin;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Distance low-pass

// Gain of row d at bin j for N = 1024 at 48 kHz, in double precision.
double LowpassGain(int row, int bin) {
  double const f = bin / 1024.0 * 48000.0;
  double const a = (1.3977390e-6 * f * f + 0.0017093407 * f + 0.75293523) * std::max(row - 10, 0) / 1000.0;
  return std::pow(10.0, -a / 20.0);
}

TEST(DistanceLowpass, FlaggedDistantSourcesUseTheirRoundedRow) {
  LowpassPtr lp = MakeLowpass(1024, 48000);
  struct {
    float distance;
    uint8_t flag;
    int row;  // -1: left as it is
  } const cases[] = {
      {10.4f, 1, 10}, {10.6f, 1, 11}, {500.0f, 1, 99}, {60.49f, 1, 60}, {98.6f, 1, 99}, {10.0f, 1, -1},
      {3.0f, 1, -1},  {50.0f, 0, -1}, {500.0f, 0, -1}, {kNaN, 1, -1},   {kInf, 1, 99},   {-kInf, 1, -1},
      {kInf, 0, -1},
  };
  int const n = static_cast<int>(std::size(cases));
  SplitComplexArray spectra = Flat(n);
  std::vector<float> distance;
  std::vector<uint8_t> flags;
  for (auto const& c : cases) {
    distance.push_back(c.distance);
    flags.push_back(c.flag);
  }
  applyDistanceLowpassFilter(lp.get(), spectra.data.data(), distance.data(), flags.data(), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "distance " << cases[i].distance << " flag " << int(cases[i].flag));
    for (int bin : {0, 1, 100, 300, 512}) {
      double const want = cases[i].row < 0 ? 1.0 : LowpassGain(cases[i].row, bin);
      EXPECT_NEAR(spectra.data[i].real[bin], want, 2e-6 * want + 1e-12) << "bin " << bin;
      EXPECT_NEAR(spectra.data[i].imag[bin], 2 * want, 4e-6 * want + 1e-12) << "bin " << bin;
    }
  }
  // The far row at 0 Hz: 0.75293523 dB per 1000 units beyond 10.
  EXPECT_NEAR(lp->rows[99][0], std::pow(10.0, -0.75293523 * 89 / 1000 / 20), 1e-7);
  EXPECT_THROW(MakeLowpass(0, 48000), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Per-frame calls

TEST(BinauralModules, PerFrameCallsAllocateNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  ConvPtr conv = MakeConv(36, 1024, 512);
  DecorrPtr decorr = MakeDecorr(512, 4096, 12, 1);
  PanPtr pan = MakePan(36, 1024, kPanBands, kSynthNormBands, kGainTableColumns);
  AmbPtr amb = MakeAmb(1024, 12);
  LowpassPtr lp = MakeLowpass(1024, 48000);
  ASSERT_TRUE(ReadGainTables(pan->gainTable, 36, kGainTableColumns));
  SplitComplexArray in = Flat(2), virt(36, kBins), ambient(12, kBins);
  BufferArray<float> signals(36, 512), ambientSignals(12, 512), ears(2, 512);
  float const az[2] = {0.5f, kNaN}, el[2] = {0.1f, kInf}, gain[2] = {0.9f, 0.3f}, distance[2] = {50.0f, kInf};
  float const x[2] = {1, 0}, y[2] = {0, 1}, z[2] = {0, 0};
  uint8_t const flags[2] = {1, 1};
  std::vector<float> bandGain(kPanBands, 1.0f);
  testsupport::AllocationCounter counter;
  for (int frame = 0; frame < 2; ++frame) {
    applyDistanceLowpassFilter(lp.get(), in.data.data(), distance, flags, 2);
    panSources(pan.get(), in.data.data(), 2, virt.data.data(), az, el, gain, bandGain.data());
    synthesizeAmbient(amb.get(), in.data.data(), 2, ambient.data.data(), x, y, z, gain, bandGain.data(),
                      PAN_BAND_LIMIT_BINS, kPanBands);
    decorrelateAndAdd(decorr.get(), signals.pointers.data(), ambientSignals.pointers.data());
    convertToBinaural(conv.get(), signals.pointers.data(), ears.pointers[0], ears.pointers[1]);
  }
  EXPECT_EQ(counter.Stop(), 0);
#endif
}

TEST(BinauralModules, FreeAcceptsNull) {
  EXPECT_EQ(freeConvToBinData(nullptr), nullptr);
  EXPECT_EQ(freeDecorrData(nullptr), nullptr);
  EXPECT_EQ(freePanData(nullptr), nullptr);
  EXPECT_EQ(freeAmbSynthData(nullptr), nullptr);
  EXPECT_EQ(freeDistanceLowpassFilter(nullptr), nullptr);
}

}  // namespace
