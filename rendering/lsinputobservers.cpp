// Observer logic shared by the loudspeaker-input renderers.
#include "lsinputobservers.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "channelgain.h"
#include "rotation.h"
#include "spatialmetadata.h"

namespace lsinput {

namespace {

// Every accessor below goes through this check. The null test matters because the renderer holds a
// null table before Init and after Reset, so host calls at those times are turned away here.
bool hasEntry(const SpatialMetaData* meta, int channel) {
  return meta && channel >= 0 && channel < meta->count;
}

bool hasEntry(const ChannelGainData* gains, int channel) {
  return gains && channel >= 0 && channel < gains->count;
}

}  // namespace

// The size limit protects the later casts to float: 1e39 is finite as a double but has no float
// value, and converting it would be undefined.
bool isUsableHostValue(double value) { return std::isfinite(value) && std::fabs(value) <= FLT_MAX; }

// The three outputs are written only on success; a refusal leaves them as they were.
bool usablePosition(double azimuth_deg, double elevation_deg, double distance, float& azimuthOut_deg,
                    float& elevationOut_deg, float& distanceOut) {
  if (!isUsableHostValue(azimuth_deg) || !isUsableHostValue(elevation_deg) ||
      !isUsableHostValue(distance)) {
    return false;
  }
  double azimuth = reduceAngleDegrees(azimuth_deg);
  double elevation = reduceAngleDegrees(elevation_deg);
  // Elevation into [-180, 180], then, past a pole, the same direction from the other side: the
  // elevation folded back into [-90, 90] and the azimuth turned by 180 (270 is the nadir, 100 is
  // 80 up behind), so every renderer points the same way.
  if (elevation > 180.0) elevation -= 360.0;
  if (elevation < -180.0) elevation += 360.0;
  if (elevation > 90.0 || elevation < -90.0) {
    // Elevation 100 at azimuth 30 becomes 180 - 100 = 80 at azimuth 210; elevation -100 becomes
    // -180 + 100 = -80. The turned azimuth is reduced again because adding 180 can pass a full
    // turn.
    elevation = (elevation > 0.0 ? 180.0 : -180.0) - elevation;
    azimuth = reduceAngleDegrees(azimuth + 180.0);
  }
  azimuthOut_deg = static_cast<float>(azimuth);
  elevationOut_deg = static_cast<float>(elevation);
  distanceOut = static_cast<float>(distance);
  return true;
}

int setPosition(SpatialMetaData* meta, int channel, double azimuth_deg, double elevation_deg,
                double distance) {
  float az = 0.0f, el = 0.0f, d = 0.0f;
  // All three values are checked before anything is stored, so one bad value leaves the whole
  // previous position in place.
  if (!hasEntry(meta, channel) || !usablePosition(azimuth_deg, elevation_deg, distance, az, el, d)) return 1;
  setChannelPosition(meta, channel, az, el, d);
  return 0;
}

void getPosition(const SpatialMetaData* meta, int channel, double& azimuth_deg,
                 double& elevation_deg, double& distance) {
  // A bad index leaves the caller's variables untouched, whereas getGain and getMute overwrite
  // theirs with 0 and false.
  if (!hasEntry(meta, channel)) return;
  float az = 0.0f, el = 0.0f, d = 0.0f;
  getChannelPosition(meta, channel, &az, &el, &d);
  azimuth_deg = az;
  elevation_deg = el;
  distance = d;
}

void setGain(ChannelGainData* gains, int channel, double gain) {
  // Only non-finite values are dropped; a negative gain is passed on.
  if (!hasEntry(gains, channel) || !std::isfinite(gain)) return;
  setChannelGain(gains, channel, gain);
}

void getGain(const ChannelGainData* gains, int channel, double& gain) {
  gain = hasEntry(gains, channel) ? getChannelGain(gains, channel) : 0.0;
}

void setMute(ChannelGainData* gains, int channel, bool mute) {
  if (!hasEntry(gains, channel)) return;
  setChannelMute(gains, channel, mute ? 1 : 0);
}

void getMute(const ChannelGainData* gains, int channel, bool& mute) {
  mute = hasEntry(gains, channel) && getChannelMute(gains, channel) == 1;
}

uint8_t useDistanceOfKind(vrprocessor::ChannelMetadata kind) {
  return kind == vrprocessor::ChannelMetadata::Object ? 1 : 0;
}

void setKind(uint8_t* useDistance, int count, int channel, vrprocessor::ChannelMetadata kind) {
  if (!useDistance || channel < 0 || channel >= count) return;
  useDistance[channel] = useDistanceOfKind(kind);
}

// Must run after the tables exist with their default positions, since whatever is skipped here
// keeps its default. The layout is used only when its channel count equals the input count.
void seedFromLayout(SpatialMetaData* meta, uint8_t* useDistance,
                    const vrprocessor::LoudspeakerConfig& layout) {
  int const n = layout.ChannelCount();
  if (!meta || n == 0 || n != meta->count) return;
  for (int i = 0; i < n; ++i) {
    double az = 0.0, el = 0.0;
    if (layout.GetLoudspeakerPosition(i, az, el) == 0) {
      // The layout supplies angles only, so each input is placed at distance 1. A refused position
      // affects that channel alone, and its kind is still read below.
      setPosition(meta, i, az, el, 1.0);
    }
    vrprocessor::ChannelMetadata kind = vrprocessor::ChannelMetadata::Loudspeaker;
    if (useDistance && layout.GetChannelMetadata(i, kind) == 0) {
      useDistance[i] = useDistanceOfKind(kind);
    }
  }
}

SupportedConfig twoChannelRendererRules() {
  SupportedConfig r;
  // Only the comparison is set; the frame sizes themselves are left to the caller, as MakeRules
  // does with 512.
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  // Combined with GREATER, the 0 is an exclusive lower bound: one input or more is accepted.
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {2};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {vrprocessor::DataType::Planar};
  r.inputDataTypeCompare = EQUAL<vrprocessor::DataType>;
  r.outputDataTypes = {vrprocessor::DataType::Planar, vrprocessor::DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<vrprocessor::DataType>;
  r.lsConfigTypes = {LsConfigType::EmptyOrInput};
  return r;
}

void storeInputPointers(std::vector<float const*>& table, float const* const* input) {
  // The table's size decides how many host entries are read, so an empty table, as before Init,
  // reads none. Only pointers are kept; the host's samples must stay valid until Process has run.
  for (size_t i = 0; i < table.size(); ++i) table[i] = input ? input[i] : nullptr;
}

bool hostBuffersPresent(float* const* outputs, vrprocessor::DataType outputType, int outputChannels,
                        float const* const* inputs, int inputCount) {
  if (!outputs) return false;
  // Interleaved output shares one buffer, so only outputs[0] is examined; planar needs one per
  // channel.
  int const pointers = outputType == vrprocessor::DataType::Planar ? outputChannels : 1;
  for (int ch = 0; ch < pointers; ++ch) {
    if (!outputs[ch]) return false;
  }
  for (int i = 0; i < inputCount; ++i) {
    if (!inputs[i]) return false;
  }
  return true;
}

void rotateToListener(SpatialMetaData* meta, int count, float* yawOut,
                      vrprocessor::IListenerControl const* listener) {
  // These zeros stand when there is no listener control, which leaves the head unrotated.
  double yaw = 0.0, pitch = 0.0, roll = 0.0;
  if (listener) {
    listener->GetYaw(yaw);
    listener->GetPitch(pitch);
    listener->GetRoll(roll);
  }
  rotateDirections(meta, count, yawOut, 0, listenerAngleDegrees(yaw), listenerAngleDegrees(pitch),
                   listenerAngleDegrees(roll));
}

}  // namespace lsinput
