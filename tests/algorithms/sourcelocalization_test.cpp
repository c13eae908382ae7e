// Sound-source localisation on synthetic analysis metadata ("phone4mic", 1024-sample frames at
// 48000 Hz, source_freq 10: one result every 5 frames), the tracker's rules, the strength map and
// the tuning check.
#include "sourcelocalization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "devconfig.h"
#include "metadatacontrol.h"
#include "phone_fixture.h"

namespace {

using algorithm::DirectionEstimate;
using algorithm::SoundSource;
using algorithm::SourceLocalization;
using algorithm::SourceTracker;
using algorithm::Vector3D;
using vrprocessor::SourceLocalizationData;
using vrprocessor::SourceLocalizationParams;

constexpr double kPi = 3.14159265358979323846;
constexpr float kDeg = static_cast<float>(kPi / 180.0);
constexpr int kFrame = 1024;
constexpr int kRate = 48000;
// The frame rate is 48000 / 1024 = 46.875 per second, so 10 results per second need 4.69 frames
// each, rounded to 5. Changing kFrame, kRate or the fixture's source_freq means working this out
// again.
constexpr int kPeriod = 5;

using SoundsourceEdit = std::function<void(rapidjson::Value& soundsource, phonefixture::Allocator& a)>;

// Loads "phone4mic" with its "soundsource" record edited, and returns its configuration.
std::unique_ptr<devconfig::DeviceConfig> Phone(SoundsourceEdit const& edit = nullptr) {
  // The fixture is local and ends with this call, so the returned configuration is used after the
  // fixture has gone.
  phonefixture::PhoneFixture f;
  EXPECT_TRUE(f.ok());
  // A null edit gives an empty std::function, which tests false, and the record is then loaded as
  // the fixture has it.
  if (edit) {
    // The edit has to come before Load, because the tests expect the configuration made below to
    // show the edited values.
    f.Edit([&](rapidjson::Value& device, phonefixture::Allocator& a) { edit(device["soundsource"], a); });
  }
  EXPECT_TRUE(f.Load());
  return devconfig::MakeDeviceConfig(phonefixture::kPhone4Mic);
}

struct Sector {
  int id;
  double azimuth, elevation, width, height;
};

// Builds an edit that replaces the whole sector list. An empty argument therefore gives an empty
// list and takes away the fixture's own sector.
SoundsourceEdit Sectors(std::vector<Sector> const& sectors) {
  // The list is captured by value because the returned edit runs later, when a temporary passed as
  // the argument no longer exists.
  return [sectors](rapidjson::Value& ss, phonefixture::Allocator& a) {
    rapidjson::Value list(rapidjson::kArrayType);
    for (Sector const& s : sectors) {
      rapidjson::Value o(rapidjson::kObjectType);
      phonefixture::SetInt(o, "id", s.id, a);
      phonefixture::SetNumber(o, "azimuth", s.azimuth, a);
      phonefixture::SetNumber(o, "elevation", s.elevation, a);
      phonefixture::SetNumber(o, "width", s.width, a);
      phonefixture::SetNumber(o, "height", s.height, a);
      // PushBack moves o into the array and leaves it null, which is why a fresh object is made
      // for each sector.
      list.PushBack(o, a);
    }
    phonefixture::SetMember(ss, "sectors", std::move(list), a);
  };
}

// One direction of the synthetic analysis, the same in every band.
struct Direction {
  float azimuthDeg, elevationDeg, ratio;
};

// The analysis-metadata control of a phone processor, 32 bands.
class Scene {
 public:
  explicit Scene(int directions) { control.Init(32, directions, 4); }

  // Every band: energy e, and per direction the given angles and ratio.
  void Set(std::vector<Direction> const& dirs, float energy = 1.0f) {
    auto* dyn = control.MutableDynamicMetadata();
    for (int d = 0; d < dyn->Directions(); ++d) {
      auto* m = dyn->GetDirectionMetadata(d);
      // Directions beyond the given list get angles and ratio 0, so nothing from an earlier Set
      // survives. With no directions at all the loop does not run.
      Direction const dir = d < static_cast<int>(dirs.size()) ? dirs[d] : Direction{0, 0, 0};
      // Scenes are written in degrees, while the metadata holds radians.
      std::fill(m->azimuth.begin(), m->azimuth.end(), dir.azimuthDeg * kDeg);
      std::fill(m->elevation.begin(), m->elevation.end(), dir.elevationDeg * kDeg);
      std::fill(m->ratio.begin(), m->ratio.end(), dir.ratio);
    }
    // The energy list needs one entry per band, so its length repeats the 32 given to Init.
    dyn->SetEnergyBands(std::vector<float>(32, energy));
  }

  AnalysisMetadataControl control;
};

// Gives a localizer with both modes on, as a report needs both. Later scene.Set calls affect the
// running object, so the scene must outlive it; the tests declare the scene first.
std::unique_ptr<SourceLocalization> Running(devconfig::DeviceConfig const& config, Scene& scene) {
  auto s = std::make_unique<SourceLocalization>(config, scene.control, kFrame, kRate, 1.0f);
  s->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
  s->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
  return s;
}

// Runs one analysis period; true with the report when one was made at its last frame.
bool RunPeriod(SourceLocalization& s, SourceLocalizationParams& out) {
  for (int f = 0; f < kPeriod - 1; ++f) {
    s.Process();
    if (s.IsParamChanged(out)) return false;  // reported early: wrong period
  }
  s.Process();
  return s.IsParamChanged(out);
}

// Compares directions as vectors and not angle by angle, so azimuths on both sides of the wrap
// stay close: 179 and -180 on the horizon are 1 degree apart.
double AngleDeg(double az1, double el1, double az2, double el2) {
  Vector3D const a(static_cast<float>(az1 * kDeg), static_cast<float>(el1 * kDeg));
  Vector3D const b(static_cast<float>(az2 * kDeg), static_cast<float>(el2 * kDeg));
  return a.AngleTo(b) / kDeg;
}

TEST(SourceLocalization, ConstantDirectionBecomesOneStableSource) {
  auto config = Phone();
  Scene scene(1);
  scene.Set({{40, 10, 1}});
  auto sl = Running(*config, scene);
  ASSERT_TRUE(sl->IsEnabled());
  EXPECT_EQ(sl->GetAnalysisPeriod(), kPeriod);
  SourceLocalizationParams out;
  // Three periods let the estimate settle before it is checked. RunPeriod also proves here that
  // reports keep arriving on the fifth frame.
  for (int p = 0; p < 3; ++p) ASSERT_TRUE(RunPeriod(*sl, out)) << p;
  // The fixture's sector (id 1, 60 x 40 around the front) comes first, then the source.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 1);
  // The report holds whole degrees, so the comparison leaves a margin and does not ask for exactly
  // 40 and 10.
  EXPECT_LT(AngleDeg(out[1].azimuth, out[1].elevation, 40, 10), 5.0);
  // Reported strength runs from 0 to 100; a tracked strength of 1 would map to 0.8, that is 80.
  EXPECT_GT(out[1].strength, 50);
  // The identifier must stay the same over further periods: a new one would mean that the peak had
  // created another source instead of updating this one.
  int const id = out[1].id;
  for (int p = 0; p < 5; ++p) {
    ASSERT_TRUE(RunPeriod(*sl, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].id, id);
    EXPECT_LT(AngleDeg(out[1].azimuth, out[1].elevation, 40, 10), 5.0);
  }
}

TEST(SourceLocalization, TwoDirectionsGiveTwoSources) {
  auto config = Phone();
  Scene scene(2);
  // The directions are about 90 degrees apart, a chord of about 1.4. That is far beyond the 0.5
  // within which a peak updates an existing source, so each one keeps its own.
  scene.Set({{-30, 0, 0.8f}, {60, 5, 0.6f}});
  auto sl = Running(*config, scene);
  SourceLocalizationParams out;
  for (int p = 0; p < 4; ++p) ASSERT_TRUE(RunPeriod(*sl, out));
  // One sector from the fixture plus the two sources.
  ASSERT_EQ(out.size(), 3u);
  // The stronger direction first.
  EXPECT_LT(AngleDeg(out[1].azimuth, out[1].elevation, -30, 0), 5.0);
  EXPECT_LT(AngleDeg(out[2].azimuth, out[2].elevation, 60, 5), 5.0);
  EXPECT_NE(out[1].id, out[2].id);
  EXPECT_GT(out[1].strength, out[2].strength);
}

TEST(SourceLocalization, ASilencedSourceHalvesPerPeriodAndLeavesTheReport) {
  auto config = Phone();
  Scene scene(1);
  // This direction lies well outside the fixture's front sector, so that sector should report
  // strength 0 at the end of the test.
  scene.Set({{-120, -20, 1}});
  auto sl = Running(*config, scene);
  SourceLocalizationParams out;
  for (int p = 0; p < 4; ++p) ASSERT_TRUE(RunPeriod(*sl, out));
  ASSERT_EQ(out.size(), 2u);
  int const id = out[1].id;
  // Only the ratio drops to 0; the band energy stays at 1. The source has to fade although the
  // scene still carries energy.
  scene.Set({{-120, -20, 0}});
  // Reported strength steps of 100 x 10 log10(0.5) / 50 = -6 per halving, while it lasts.
  int last = out[1].strength;
  int periods = 0;
  // Going from strength 1 down to 1e-4, where the mapping reaches 0, takes log2(10000) = 13.3
  // halvings, hence a limit of 15. If the source stays longer, the loop ends by itself and the
  // size check below fails.
  while (periods < 15) {
    ++periods;
    ASSERT_TRUE(RunPeriod(*sl, out));  // the sector is always listed
    if (out.size() == 1) break;
    // The fading source keeps its identifier and is not replaced by a new one.
    ASSERT_EQ(out[1].id, id);
    int const step = out[1].strength - last;
    // The step into 0 is not checked, because clamping at 0 can shorten it: from 3 it would be
    // only -3.
    if (out[1].strength > 0) {
      // Both values are rounded to whole numbers, so a true step of -6.02 can show as -5 to -7;
      // the bounds allow for that.
      EXPECT_LE(step, -4) << periods;
      EXPECT_GE(step, -7) << periods;
    }
    last = out[1].strength;
  }
  EXPECT_EQ(out.size(), 1u);
  EXPECT_LE(periods, 15);
  EXPECT_EQ(out[0].strength, 0);
}

TEST(SourceLocalization, ReportsSectorsWithRoundedAnglesAndAtMostOncePerResult) {
  // The centres are chosen for rounding: 29.6 becomes 30, -10.5 goes away from zero to -11, and
  // 179.5 becomes 180, which is reported as -180.
  auto config = Phone(Sectors({{7, 29.6, -10.5, 60, 40}, {8, 179.5, 0, 90, 60}, {9, -90, 45, 30, 30}}));
  Scene scene(1);
  // The sound sits almost at the centre of sector 7 and far from sector 8, so the first must have
  // strength and the second none.
  scene.Set({{30, -10, 1}}, 0.1f);
  auto sl = Running(*config, scene);
  SourceLocalizationParams out;
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(RunPeriod(*sl, out));
  // Sectors come first and in their configured order, so the fixed indexes below hold whether or
  // not sources follow them.
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0].id, 7);
  EXPECT_EQ(out[0].azimuth, 30);
  EXPECT_EQ(out[0].elevation, -11);
  EXPECT_GT(out[0].strength, 0);
  EXPECT_EQ(out[1].id, 8);
  EXPECT_EQ(out[1].azimuth, -180);
  EXPECT_EQ(out[1].strength, 0);  // nothing behind: listed with 0
  EXPECT_EQ(out[2].id, 9);
  EXPECT_EQ(out[2].elevation, 45);
  // A result is reported once; without indications or processing nothing is, and the record
  // stays untouched.
  SourceLocalizationParams again = {{99, 0, 0, 0}};
  EXPECT_FALSE(sl->IsParamChanged(again));
  ASSERT_EQ(again.size(), 1u);
  // One frame into the next period there is no new result yet.
  sl->Process();
  EXPECT_FALSE(sl->IsParamChanged(again));
  // With the frame above this completes five, so a result is now waiting when indications are
  // switched off.
  for (int f = 0; f < kPeriod - 1; ++f) sl->Process();
  sl->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::Off);
  EXPECT_FALSE(sl->IsParamChanged(again));
  EXPECT_EQ(again[0].id, 99);
  // Switching indications off holds the result back but does not drop it. It is delivered once
  // after they return, and the next poll gives nothing.
  sl->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
  EXPECT_TRUE(sl->IsParamChanged(again));  // the pending result
  EXPECT_FALSE(sl->IsParamChanged(again));
}

TEST(SourceLocalization, ProcessingOffFreezesAndOnAgainStartsFromScratch) {
  auto config = Phone();
  Scene scene(1);
  scene.Set({{0, 0, 1}});
  auto sl = Running(*config, scene);
  SourceLocalizationParams out;
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(RunPeriod(*sl, out));
  ASSERT_EQ(out.size(), 2u);
  int const first = out[1].id;
  sl->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::Off);
  // Three periods' worth of frames pass while processing is off, and none of them may lead to a
  // report.
  for (int f = 0; f < 3 * kPeriod; ++f) {
    sl->Process();
    EXPECT_FALSE(sl->IsParamChanged(out));
  }
  sl->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
  ASSERT_TRUE(RunPeriod(*sl, out));  // a full period after the reset, not earlier
  ASSERT_EQ(out.size(), 2u);
  // Identifiers grow with each new source, so a larger one shows a fresh source; one kept from
  // before would still have the first identifier.
  EXPECT_GT(out[1].id, first);  // the tracker was emptied: a new source
}

TEST(SourceLocalization, StaysDisabledWithoutSourcesSectorsOrDirections) {
  // Both the source count and the sector list must be emptied, since either one alone is enough to
  // enable localisation.
  auto none = Phone([](rapidjson::Value& ss, phonefixture::Allocator& a) {
    phonefixture::SetInt(ss, "source_num", 0, a);
    Sectors({})(ss, a);
  });
  Scene scene(1);
  scene.Set({{0, 0, 1}});
  Scene empty(0);
  // An unknown name must still yield a configuration object, because it is dereferenced below.
  auto noDevice = devconfig::MakeDeviceConfig("no such device");
  auto config = Phone();
  for (auto* s : {new SourceLocalization(*none, scene.control, kFrame, kRate, 1.0f),
                  new SourceLocalization(*noDevice, scene.control, kFrame, kRate, 1.0f),
                  new SourceLocalization(*config, empty.control, kFrame, kRate, 1.0f)}) {
    // Takes ownership of the raw pointer, so each object is deleted at the end of its turn.
    std::unique_ptr<SourceLocalization> sl(s);
    EXPECT_FALSE(sl->IsEnabled());
    // With both modes on, the silence can only come from the object being disabled and not from a
    // mode.
    sl->SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode::On);
    sl->SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode::On);
    SourceLocalizationParams out;
    for (int f = 0; f < 3 * kPeriod; ++f) {
      sl->Process();
      EXPECT_FALSE(sl->IsParamChanged(out));
    }
  }
  // A source count alone, without sectors, enables it.
  auto sourcesOnly = Phone(Sectors({}));
  EXPECT_TRUE(SourceLocalization(*sourcesOnly, scene.control, kFrame, kRate, 1.0f).IsEnabled());
}

TEST(SourceLocalization, AnalysisPeriodRoundsAndIsAtLeastOneFrame) {
  struct Case {
    double freq;
    int frame;
    int period;
  };
  // The period is rate / (frame x freq), rounded: 4.69 gives 5, exactly 5 stays, 2.34 gives 2 and
  // 93.75 gives 94. At 1000 Hz the result is 0.047, which would round to 0 and is raised to 1.
  Case const cases[] = {{10, 1024, 5}, {10, 960, 5}, {1000, 1024, 1}, {20, 1024, 2}, {0.5, 1024, 94}};
  Scene scene(1);
  for (Case const& c : cases) {
    auto config = Phone([&](rapidjson::Value& ss, phonefixture::Allocator& a) {
      phonefixture::SetNumber(ss, "source_freq", c.freq, a);
    });
    EXPECT_EQ(SourceLocalization(*config, scene.control, c.frame, kRate, 1.0f).GetAnalysisPeriod(), c.period)
        << c.freq << " Hz, " << c.frame;
  }
}

TEST(SourceLocalization, MapStrengthSpansMinus40To10dB) {
  auto config = Phone();
  Scene scene(1);
  SourceLocalization sl(*config, scene.control, kFrame, kRate, 1.0f);
  struct Case {
    float s, mapped;
  };
  // The mapping is (10 log10(s) + 40) / 50, limited to 0..1: 1e-3 gives 10 / 50 = 0.2 and 1 gives
  // 40 / 50 = 0.8. For 1.001e-4 it is about 0.00009, within the tolerance of 0. Zero, negative and
  // NaN input map to 0.
  Case const cases[] = {{1e-5f, 0}, {1e-4f, 0}, {1.001e-4f, 0}, {1e-3f, 0.2f}, {1, 0.8f},
                        {10, 1},    {1e6f, 1},  {0, 0},          {-1, 0},      {NAN, 0}};
  for (Case const& c : cases) EXPECT_NEAR(sl.MapStrength(c.s), c.mapped, 1e-4f) << c.s;
}

TEST(SoundSourceCheck, RefusesUnusableEnabledRecords) {
  SoundSourceParameters good;
  good.source_num = 2;
  good.source_freq = 10;
  // 32 is the smallest accepted count: 31 weights are refused below, while 40 pass.
  good.band_weights.assign(32, 1.0f);
  std::string reason;
  EXPECT_TRUE(algorithm::CheckSoundSourceParameters(good, &reason));
  struct Case {
    const char* name;
    std::function<void(SoundSourceParameters&)> edit;
    const char* field;  // nullptr: accepted
  };
  Case const cases[] = {
      {"source_freq 0", [](SoundSourceParameters& p) { p.source_freq = 0; }, "source_freq"},
      {"source_freq negative", [](SoundSourceParameters& p) { p.source_freq = -10; }, "source_freq"},
      {"source_freq infinite", [](SoundSourceParameters& p) { p.source_freq = INFINITY; }, "source_freq"},
      {"source_freq NaN", [](SoundSourceParameters& p) { p.source_freq = NAN; }, "source_freq"},
      {"31 weights", [](SoundSourceParameters& p) { p.band_weights.resize(31); }, "band_weights"},
      {"no weights", [](SoundSourceParameters& p) { p.band_weights.clear(); }, "band_weights"},
      {"weights sum 0", [](SoundSourceParameters& p) { p.band_weights.assign(32, 0.0f); }, "band_weights"},
      {"weights sum negative",
       [](SoundSourceParameters& p) {
         p.band_weights.assign(32, 0.0f);
         // All other weights are 0, so this one makes the sum -1.
         p.band_weights[3] = -1;
       },
       "band_weights"},
      {"sectors only, bad freq",
       [](SoundSourceParameters& p) {
         p.source_num = 0;
         p.source_freq = 0;
         // A sector alone enables the record, so the frequency is checked even with a source count
         // of 0.
         p.sectors.push_back({1, 0, 0, 60, 40});
       },
       "source_freq"},
      {"40 weights, some negative",
       [](SoundSourceParameters& p) {
         p.band_weights.assign(40, 1.0f);
         // Single weights may be negative as long as the sum stays positive: the first 32 add up
         // to 31 - 5 = 26.
         p.band_weights[0] = -5;
       },
       nullptr},
      {"nothing enabled, bad values",
       [](SoundSourceParameters& p) {
         // Without sources and sectors nothing is enabled, and the bad values that follow are
         // accepted.
         p.source_num = 0;
         p.source_freq = 0;
         p.band_weights.clear();
       },
       nullptr},
  };
  for (Case const& c : cases) {
    // Each case edits a fresh copy of the good record, so a refusal comes from that edit alone.
    SoundSourceParameters p = good;
    c.edit(p);
    // Cleared so that the text searched below can only come from this call.
    reason.clear();
    bool const ok = algorithm::CheckSoundSourceParameters(p, &reason);
    EXPECT_EQ(ok, c.field == nullptr) << c.name;
    if (c.field != nullptr) {
      EXPECT_NE(reason.find(c.field), std::string::npos) << c.name << ": " << reason;
    }
    // The reason is optional: a null pointer must be accepted and give the same verdict.
    EXPECT_EQ(algorithm::CheckSoundSourceParameters(p, nullptr), ok) << c.name;
  }
}

TEST(SoundSourceCheck, ConstructorThrowsForTheRefusedFixtureValues) {
  Scene scene(1);
  std::vector<SoundsourceEdit> const edits = {
      [](rapidjson::Value& ss, phonefixture::Allocator& a) { phonefixture::SetNumber(ss, "source_freq", 0, a); },
      [](rapidjson::Value& ss, phonefixture::Allocator& a) {
        phonefixture::SetFloats(ss, "band_weights", std::vector<float>(8, 1.0f), a);
      },
      [](rapidjson::Value& ss, phonefixture::Allocator& a) {
        phonefixture::SetFloats(ss, "band_weights", std::vector<float>(32, 0.0f), a);
      },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    auto config = Phone(edits[i]);
    // The configuration still hands out the bad record; refusing it is left to the check and to
    // the constructor, which have to agree.
    ASSERT_NE(config->GetSoundSourceParameters(), nullptr);
    EXPECT_FALSE(algorithm::CheckSoundSourceParameters(*config->GetSoundSourceParameters(), nullptr)) << i;
    EXPECT_THROW(SourceLocalization(*config, scene.control, kFrame, kRate, 1.0f), std::invalid_argument) << i;
  }
  auto config = Phone();
  EXPECT_TRUE(algorithm::CheckSoundSourceParameters(*config->GetSoundSourceParameters(), nullptr));
  // The record is good here; the frame size of 0 alone must be refused.
  EXPECT_THROW(SourceLocalization(*config, scene.control, 0, kRate, 1.0f), std::invalid_argument);
}

// ---- Tracker and sources

// A direction on the horizon whose chord to (1, 0, 0) is `chord` (rounded up, never below).
Vector3D Chord(float chord) {
  // A chord of length c spans an angle of 2 asin(c / 2), so 0.5 gives about 29 degrees; c must not
  // exceed 2. Float rounding can leave the measured distance just short, so the angle is nudged up
  // until it is not. Otherwise the 0.5 case could fall on the wrong side of the limit.
  float angle = 2.0f * std::asin(chord / 2.0f);
  while (Vector3D(angle, 0.0f).DistanceTo(Vector3D(1, 0, 0)) < chord) angle = std::nextafter(angle, 4.0f);
  return Vector3D(angle, 0.0f);
}

TEST(SourceTracker, APeakWithinHalfAChordUpdatesAndFartherCreates) {
  struct Case {
    float chord;
    float strength;
    std::size_t sources;
  };
  // The distance limit is strict: 0.49 updates the source, 0.5 creates a second one. A distant
  // peak must also be strong enough to create: 5e-4 is ignored, 6e-4 is not.
  Case const cases[] = {{0.49f, 0.01f, 1}, {0.5f, 0.01f, 2}, {0.8f, 0.01f, 2}, {0.8f, 5e-4f, 1}, {0.8f, 6e-4f, 2}};
  for (Case const& c : cases) {
    SourceTracker t;
    t.AddDirectionEstimate(Vector3D(1, 0, 0), 1.0f);
    Vector3D const d = Chord(c.chord);
    t.AddDirectionEstimate(d, c.strength);
    ASSERT_EQ(t.GetSoundSources().size(), c.sources) << c.chord << " " << c.strength;
    if (c.chord < 0.5f) {
      SoundSource const& s = t.GetSoundSources()[0];
      // An update adds the peak's strength to the source, here 1 + 0.01.
      EXPECT_NEAR(s.Strength(), 1.0f + c.strength, 1e-6f);
      // Pulled towards the peak by 0.5 x (10 log10(0.01) + 60) / 50 = 0.4 of the way.
      Vector3D expected = Vector3D(1, 0, 0) + 0.4f * (d - Vector3D(1, 0, 0));
      EXPECT_NEAR(s.Direction().AngleTo(expected.Normalize()), 0.0f, 1e-3f);
    }
  }
  // A peak too weak to move anything (1e-6 or less) leaves the nearby source alone.
  SourceTracker t;
  t.AddDirectionEstimate(Vector3D(1, 0, 0), 1.0f);
  t.AddDirectionEstimate(Chord(0.3f), 1e-6f);
  ASSERT_EQ(t.GetSoundSources().size(), 1u);
  EXPECT_EQ(t.GetSoundSources()[0].Direction(), Vector3D(1, 0, 0));
  // The comparison is exact on purpose: adding 1e-6 to 1 would show in a float, so this proves
  // that the strength was not touched either.
  EXPECT_EQ(t.GetSoundSources()[0].Strength(), 1.0f);
}

// The 20 vertices of a dodecahedron: 41.8 degrees apart, never merged.
std::vector<Vector3D> Dodecahedron() {
  float const g = (1.0f + std::sqrt(5.0f)) / 2.0f;
  std::vector<Vector3D> v;
  // The three low bits of i pick the signs, which gives the eight corners of a cube.
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f);
  for (int i = 0; i < 4; ++i) {
    // The other twelve points use g and 1 / g. Since g x g + 1 / (g x g) = 3, they lie as far from
    // the centre as the cube corners before they are normalised.
    float const a = i & 1 ? g : -g, b = i & 2 ? 1 / g : -1 / g;
    v.emplace_back(0.0f, b, a);
    v.emplace_back(b, a, 0.0f);
    v.emplace_back(a, 0.0f, b);
  }
  for (Vector3D& p : v) p.Normalize();
  return v;
}

TEST(SourceTracker, KeepsMoreThan16WhileTheExtraOnesAreYoung) {
  std::vector<DirectionEstimate> peaks;
  std::vector<Vector3D> const dirs = Dodecahedron();
  // Strengths rise from 1.0 to 2.9, the reverse of the tracker's order, so the sorting is tested
  // too.
  for (std::size_t i = 0; i < dirs.size(); ++i) peaks.push_back({dirs[i], 1.0f + 0.1f * static_cast<float>(i)});
  SourceTracker t;
  t.ProcessDirectionEstimates(peaks);
  ASSERT_EQ(t.GetSoundSources().size(), 20u);
  // Sources are kept strongest first, so the last is the weakest and the first 16 are the ones
  // that should survive.
  int const weakestId = t.GetSoundSources().back().Id();
  std::set<int> strongest;
  for (int i = 0; i < 16; ++i) strongest.insert(t.GetSoundSources()[i].Id());
  for (int period = 1; period <= 3; ++period) {
    // A period without peaks still ages the sources. At ages 1 to 3 the surplus over 16 is
    // tolerated.
    t.ProcessDirectionEstimates({});
    EXPECT_EQ(t.GetSoundSources().size(), 20u) << period;
  }
  t.ProcessDirectionEstimates({});  // age 4: the four weakest go
  ASSERT_EQ(t.GetSoundSources().size(), 16u);
  for (SoundSource const& s : t.GetSoundSources()) {
    EXPECT_EQ(strongest.count(s.Id()), 1u);
    EXPECT_NE(s.Id(), weakestId);
    // Sources start at age 0 in the period that creates them, so four empty periods make 4.
    EXPECT_EQ(s.Age(), 4);
  }
  for (std::size_t i = 1; i < 16; ++i) {
    EXPECT_GE(t.GetSoundSources()[i - 1].Strength(), t.GetSoundSources()[i].Strength());
  }
  t.Reset();
  EXPECT_TRUE(t.GetSoundSources().empty());
}

TEST(SourceTracker, MatureNeighboursMergeIntoTheStrongerOne) {
  SourceTracker t;
  // Two sources 0.6 chord apart, then peaks that pull the weaker one within 0.5 of the stronger.
  t.AddDirectionEstimate(Vector3D(1, 0, 0), 1.0f);
  t.AddDirectionEstimate(Chord(0.6f), 0.5f);
  ASSERT_EQ(t.GetSoundSources().size(), 2u);
  // The peak at 17 degrees lies between the sources at 0 and 35 degrees, within 0.5 chord of both.
  // Repeating it for four periods also gives the sources the age they need to merge.
  for (int period = 0; period < 4; ++period) t.ProcessDirectionEstimates({{Chord(0.3f), 0.4f}});
  ASSERT_EQ(t.GetSoundSources().size(), 1u);
}

TEST(SoundSource, AnglesStrengthAndIdentifiers) {
  // Whole-degree azimuths run from -180 to 179: a result of 180 is reported as -180, so straight
  // back has a single value.
  SoundSource const back(Vector3D(-1, 0, 0), 1.0f);
  EXPECT_EQ(back.AzimuthDeg(), -180);
  EXPECT_EQ(SoundSource(Vector3D(179.4f * kDeg, 0), 1).AzimuthDeg(), 179);
  EXPECT_EQ(SoundSource(Vector3D(179.6f * kDeg, 0), 1).AzimuthDeg(), -180);
  EXPECT_EQ(SoundSource(Vector3D(-179.6f * kDeg, 0), 1).AzimuthDeg(), -180);
  // A negative strength is stored as 0, and so is NaN further down.
  SoundSource const up(Vector3D(30 * kDeg, 44.5f * kDeg), -3.0f);
  EXPECT_EQ(up.ElevationDeg(), 45);
  EXPECT_EQ(up.AzimuthDeg(), 30);
  EXPECT_EQ(up.Strength(), 0.0f);
  EXPECT_EQ(up.Age(), 0);
  // The given vector has length 5; the source keeps it as a unit vector.
  SoundSource scaled(Vector3D(0, 3, 4), NAN);
  EXPECT_NEAR(scaled.Direction().Length(), 1.0f, 1e-6f);
  EXPECT_EQ(scaled.Strength(), 0.0f);
  // Identifiers grow by one per source.
  SoundSource const a(Vector3D(1, 0, 0), 1);
  // No other source may be constructed between these two, or the difference would no longer be 1.
  SoundSource const b(Vector3D(1, 0, 0), 1);
  EXPECT_EQ(b.Id(), a.Id() + 1);
  // Merging: a strength-weighted direction; two zero strengths change nothing.
  SoundSource m(Vector3D(1, 0, 0), 3.0f);
  // The weighted sum is 3 x (1, 0, 0) + 1 x (0, 1, 0), so the azimuth is atan2(1, 3), about 18
  // degrees, and the strengths add up to 4.
  m.MergeWith(SoundSource(Vector3D(0, 1, 0), 1.0f));
  EXPECT_NEAR(m.Strength(), 4.0f, 1e-6f);
  EXPECT_NEAR(m.Azimuth(), std::atan2(1.0f, 3.0f), 1e-5f);
  SoundSource z(Vector3D(1, 0, 0), 0.0f);
  // With both weights 0 there is no weighted mean to form, so the first direction has to stay.
  z.MergeWith(SoundSource(Vector3D(0, 1, 0), 0.0f));
  EXPECT_EQ(z.Direction(), Vector3D(1, 0, 0));
}

TEST(SoundSource, IdentifiersStayUniqueAcrossThreads) {
  constexpr int kEach = 2000;
  std::vector<int> ids[2];
  auto make = [](std::vector<int>* out) {
    for (int i = 0; i < kEach; ++i) out->push_back(SoundSource(Vector3D(1, 0, 0), 1).Id());
  };
  // Each thread fills its own vector, so the identifier source is what the two compete for.
  std::thread t0(make, &ids[0]), t1(make, &ids[1]);
  t0.join();
  t1.join();
  // A set drops duplicates, so the full count of 4000 is reached only if no identifier repeats
  // within or between the threads.
  std::set<int> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
}

TEST(Vector3D, GuardsAndOperators) {
  // A vector without a usable direction, zero or not finite, normalises to straight ahead and not
  // to NaN.
  EXPECT_EQ(Vector3D(0, 0, 0).Normalize(), Vector3D(1, 0, 0));
  EXPECT_EQ(Vector3D(NAN, 0, 0).Normalize(), Vector3D(1, 0, 0));
  EXPECT_EQ(Vector3D(INFINITY, 1, 0).Azimuth(), 0.0f);
  // Both horizontal parts are too small to define an azimuth, so 0 is returned where atan2 would
  // give -45 degrees.
  EXPECT_EQ(Vector3D(1e-11f, -1e-11f, 1).Azimuth(), 0.0f);
  EXPECT_EQ(Vector3D(0, 0, 0).Elevation(), 0.0f);
  EXPECT_NEAR(Vector3D(0, 0, -2).Elevation(), -kPi / 2, 1e-6);
  EXPECT_EQ(Vector3D(0, 0, 0).AngleTo(Vector3D(1, 0, 0)), 0.0f);
  // The angle does not depend on length: a vector of length 2 pointing the other way still gives
  // pi.
  EXPECT_NEAR(Vector3D(1, 0, 0).AngleTo(Vector3D(-2, 0, 0)), kPi, 1e-6);
  // Two arguments are azimuth and elevation in radians, three are coordinates. Azimuth 90 degrees
  // is the positive y axis.
  Vector3D const v(90 * kDeg, 0);
  EXPECT_NEAR(v.Y(), 1.0f, 1e-6f);
  EXPECT_NEAR(v.Azimuth(), kPi / 2, 1e-6);
  float const m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The vector multiplies the rows of m, so the first result takes m[0], m[3] and m[6]: 1 x 1 + 10
  // x 4 + 100 x 7 = 741.
  EXPECT_EQ(Vector3D(1, 10, 100).MatrixVectorProduct(m), Vector3D(1 + 40 + 700, 2 + 50 + 800, 3 + 60 + 900));
  EXPECT_EQ(2.0f * Vector3D(1, 2, 3) - Vector3D(1, 1, 1) / 2.0f, Vector3D(1.5f, 3.5f, 5.5f));
  EXPECT_EQ(Vector3D(3, 0, 4).Length(), 5.0f);
  EXPECT_EQ(Vector3D(1, 0, 0).DistanceTo(Vector3D(1, 3, 4)), 5.0f);
  // Equality is exact, without a tolerance: a difference of 1e-7 in one coordinate already counts.
  EXPECT_NE(Vector3D(1, 0, 0), Vector3D(1, 0, 1e-7f));
}

}  // namespace
