// Loudspeaker layouts: the configuration record, the default layouts and the layout check.
#include <cmath>
#include <vector>

#include "loudspeaker_layout.h"
#include "vrprocessor/loudspeaker_config.h"

namespace {

// Degrees and radians convert with pi as the single-precision value, in double.
constexpr double kPiSingle = 3.1415927410125732;
// Used where angles are computed in float. It is the same value as kPiSingle, so degrees turned to
// radians with either constant turn back with the other, and 0 stays exactly 0, which the ring
// test in VBAPcheckSetup compares for.
constexpr float kPiFloat = 3.1415927f;

// Only the first `count` entries of each array are meant; the rest are zero filler. A layout of
// more than 14 loudspeakers needs longer arrays.
struct DefaultLayout {
  int count;
  float azimuths[14];
  float elevations[14];
};

// Degrees, one row per count, since the lookup goes by count alone. Raised and lowered rows use
// 30, 90 and -25 because VBAPcheckSetup rejects elevations strictly between 0 and 20 degrees
// either way.
constexpr DefaultLayout kDefaultLayouts[] = {
    {2, {30, -30}, {0, 0}},
    {4, {45, -45, 135, -135}, {0, 0, 0, 0}},
    {5, {30, -30, 0, 110, -110}, {0, 0, 0, 0, 0}},
    {7, {30, 0, -30, 90, -90, 150, -150}, {0, 0, 0, 0, 0, 0, 0}},
    {8, {0, -45, -90, -135, 180, 135, 90, 45}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {10, {30, -30, 90, -90, 150, -150, 45, -45, 135, -135}, {0, 0, 0, 0, 0, 0, 30, 30, 30, 30}},
    {13,
     {30, 0, -30, 90, -90, 150, -150, 30, 0, -30, 110, -110, 0},
     {0, 0, 0, 0, 0, 0, 0, 30, 30, 30, 30, 30, 90}},
    {14,
     {30, -30, 90, -90, 150, -150, 45, -45, 135, -135, 45, -45, 135, -135},
     {0, 0, 0, 0, 0, 0, 30, 30, 30, 30, -25, -25, -25, -25}},
};

// The dot product of two unit vectors is the cosine of the angle between them, so azimuth wrap and
// the poles need no special case: 180 and -180 count as one direction. Ring azimuths 30 and 39
// give 0.9877 and are close; 30 and 40 give 0.9848 and are not.
bool unitVectorsClose(float az1, float el1, float az2, float el2) {
  // Degrees to radians in single precision, trigonometry in double.
  float const d2r = kPiFloat / 180.0f;
  double const a1 = static_cast<double>(az1 * d2r), e1 = static_cast<double>(el1 * d2r);
  double const a2 = static_cast<double>(az2 * d2r), e2 = static_cast<double>(el2 * d2r);
  double const dot = std::cos(a1) * std::cos(e1) * std::cos(a2) * std::cos(e2) +
                     std::sin(a1) * std::cos(e1) * std::sin(a2) * std::cos(e2) +
                     std::sin(e1) * std::sin(e2);
  return dot > 0.9849;
}

}  // namespace

void computeDefaultLoudspeakerPositions(float* azimuths, float* elevations, int count) {
  if (count <= 0) return;
  DefaultLayout const* layout = nullptr;
  for (DefaultLayout const& l : kDefaultLayouts) {
    if (l.count == count) layout = &l;
  }
  for (int i = 0; i < count; ++i) {
    // A count above 14 has no row, so the arrays are never read past their end. Six channels also
    // have none: all start at 0, and ValidatePositions returns 8 until they are moved apart or
    // marked as LFE.
    azimuths[i] = layout ? layout->azimuths[i] * kPiFloat / 180.0f : 0.0f;
    elevations[i] = layout ? layout->elevations[i] * kPiFloat / 180.0f : 0.0f;
  }
}

// The first failed test decides the code, so a layout with several defects reports just one. A
// single loudspeaker passes whatever its direction.
int VBAPcheckSetup(float const* az, float const* el, int n) {
  if (n == 1) return 0;
  if (n > kMaxLoudspeakers) return 2;
  if (n <= 0) return 1;
  if (n > 2) {
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        if (unitVectorsClose(az[i], el[i], az[j], el[j])) return 7;
      }
    }
  }
  if (n == 2) {
    // Written as a negated conjunction so that a NaN angle fails it too. Past this line the pair
    // is left first, and 80 and -80 still pass: they span 160 degrees, the widest gap the ring
    // below accepts.
    if (!(el[0] == 0.0f && el[1] == 0.0f && az[0] > 0.0f && az[1] < 0.0f)) return 6;
    if (az[1] < -80.0f || az[0] > 80.0f) return 3;
    return 0;
  }
  std::vector<float> ring;
  for (int i = 0; i < n; ++i) {
    if (el[i] == 0.0f) ring.push_back(az[i]);
  }
  if (ring.size() < 3) return 3;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    bool neighbour = false;
    for (std::size_t j = 0; j < ring.size() && !neighbour; ++j) {
      if (j == i) continue;
      // Looks from each ring loudspeaker towards larger azimuths for another within 160 degrees.
      // From 150 to -150 the difference is -300, wrapped to 60, so the ring closes behind the
      // listener. With 30, 0 and -30 alone, 30 sees only 330 and 300 and the layout fails. One
      // wrap is enough for azimuths within +-180.
      float diff = ring[j] - ring[i];
      if (diff < 0.0f) diff += 360.0f;
      neighbour = diff > 0.0f && diff <= 160.0f;
    }
    if (!neighbour) return 3;
  }
  for (int i = 0; i < n; ++i) {
    // Exactly 20 or -20 degrees passes. The lowest index in either band decides between 4 and 5.
    if (el[i] > 0.0f && el[i] < 20.0f) return 4;
    if (el[i] < 0.0f && el[i] > -20.0f) return 5;
  }
  return 0;
}

namespace vrprocessor {

// Both vectors hold channelCount entries, and lfeCount is the number of Lfe entries in
// channelKinds. Code that changes one must keep the others in step.
struct LoudspeakerConfig::LoudspeakerConfigImpl {
  struct Position {
    double azimuth;    // radians
    double elevation;  // radians
  };
  int channelCount = 0;
  int lfeCount = 0;
  std::vector<Position> positions;
  std::vector<ChannelMetadata> channelKinds;

  // Discards every position and channel kind set before, so a count change comes first and the
  // per-channel settings after it. A negative count gives the empty configuration.
  void reset(int count) {
    int const n = count > 0 ? count : 0;
    channelCount = n;
    lfeCount = 0;
    std::vector<float> az(static_cast<std::size_t>(n)), el(static_cast<std::size_t>(n));
    computeDefaultLoudspeakerPositions(az.data(), el.data(), n);
    positions.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) positions[i] = {az[i], el[i]};
    channelKinds.assign(static_cast<std::size_t>(n), ChannelMetadata::Loudspeaker);
  }
};

namespace {
using Impl = LoudspeakerConfig::LoudspeakerConfigImpl;
// What a moved-from object reads as: the empty configuration.
Impl const& emptyImpl() {
  static Impl const empty;
  return empty;
}
}  // namespace

LoudspeakerConfig::LoudspeakerConfig(int count) : impl_(std::make_unique<Impl>()) {
  impl_->reset(count);
}

LoudspeakerConfig::LoudspeakerConfig(LoudspeakerConfig const& other)
    : impl_(std::make_unique<Impl>(other.impl_ ? *other.impl_ : emptyImpl())) {}

LoudspeakerConfig::LoudspeakerConfig(LoudspeakerConfig&& other) noexcept = default;

// The new copy is complete before the old one is released, so a failed allocation leaves this
// object as it was.
LoudspeakerConfig& LoudspeakerConfig::operator=(LoudspeakerConfig const& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(other.impl_ ? *other.impl_ : emptyImpl());
  return *this;
}

LoudspeakerConfig& LoudspeakerConfig::operator=(LoudspeakerConfig&& other) noexcept = default;

LoudspeakerConfig::~LoudspeakerConfig() = default;

// Returns 0 for a moved-from object, so the index checks below reject every index before impl_ is
// dereferenced.
int LoudspeakerConfig::ChannelCount() const { return impl_ ? impl_->channelCount : 0; }

int LoudspeakerConfig::LFEChannelCount() const { return impl_ ? impl_->lfeCount : 0; }

int LoudspeakerConfig::SetChannelCount(int count) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->reset(count);
  return 0;
}

int LoudspeakerConfig::GetLoudspeakerPosition(int index, double& azimuth,
                                              double& elevation) const {
  if (index < 0 || index >= ChannelCount()) return 1;
  Impl::Position const& p = impl_->positions[static_cast<std::size_t>(index)];
  azimuth = p.azimuth * 180.0 / kPiSingle;
  elevation = p.elevation * 180.0 / kPiSingle;
  return 0;
}

int LoudspeakerConfig::SetLoudspeakerPosition(int index, double azimuth, double elevation) {
  if (index < 0 || index >= ChannelCount()) return 1;
  // The negated ranges reject NaN as well as angles out of range; the stored position then stays
  // as it was.
  if (!(azimuth >= -180.0 && azimuth <= 180.0) || !(elevation >= -90.0 && elevation <= 90.0)) {
    return 1;
  }
  impl_->positions[static_cast<std::size_t>(index)] = {azimuth / 180.0 * kPiSingle,
                                                       elevation / 180.0 * kPiSingle};
  return 0;
}

int LoudspeakerConfig::GetChannelMetadata(int index, ChannelMetadata& kind) const {
  if (index < 0 || index >= ChannelCount()) return 1;
  kind = impl_->channelKinds[static_cast<std::size_t>(index)];
  return 0;
}

int LoudspeakerConfig::SetChannelMetadata(int index, ChannelMetadata kind) {
  if (index < 0 || index >= ChannelCount()) return 1;
  impl_->channelKinds[static_cast<std::size_t>(index)] = kind;
  int lfe = 0;
  // Recounts the whole list instead of adjusting the count, so marking the same channel as Lfe
  // twice still counts it once.
  for (ChannelMetadata k : impl_->channelKinds) lfe += k == ChannelMetadata::Lfe ? 1 : 0;
  impl_->lfeCount = lfe;
  return 0;
}

// LFE channels are left out because their direction plays no part in panning: six channels with
// one LFE are checked as five. Layout codes 1 to 7 move up by one, so an incomplete ring (3)
// returns 4 and an empty configuration returns 2.
int LoudspeakerConfig::ValidatePositions() const {
  Impl const& d = impl_ ? *impl_ : emptyImpl();
  std::vector<float> az, el;
  for (int i = 0; i < d.channelCount; ++i) {
    if (d.channelKinds[static_cast<std::size_t>(i)] == ChannelMetadata::Lfe) continue;
    az.push_back(static_cast<float>(d.positions[static_cast<std::size_t>(i)].azimuth * 180.0 /
                                    kPiSingle));
    el.push_back(static_cast<float>(d.positions[static_cast<std::size_t>(i)].elevation * 180.0 /
                                    kPiSingle));
  }
  int const code = VBAPcheckSetup(az.data(), el.data(), static_cast<int>(az.size()));
  if (code == 0) return 0;
  if (code >= 1 && code <= 7) return code + 1;
  return 1;
}

int LoudspeakerConfig::ValidateLFECount(int allowed) const {
  return LFEChannelCount() > allowed ? 9 : 0;
}

// Angles compare exactly, without tolerance. Equal channel counts are established first, which
// keeps the loop within the other object's vectors.
bool LoudspeakerConfig::operator==(LoudspeakerConfig const& other) const {
  Impl const& a = impl_ ? *impl_ : emptyImpl();
  Impl const& b = other.impl_ ? *other.impl_ : emptyImpl();
  if (a.channelCount != b.channelCount || a.lfeCount != b.lfeCount) return false;
  for (std::size_t i = 0; i < a.positions.size(); ++i) {
    if (a.positions[i].azimuth != b.positions[i].azimuth ||
        a.positions[i].elevation != b.positions[i].elevation ||
        a.channelKinds[i] != b.channelKinds[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace vrprocessor
