// Channel layouts: lookup in the built-in table, the 'chnl' payload (ISO/IEC 14496-12, 12.2.4
// ChannelLayout), the engine loudspeaker configuration and the first-order ambisonic reordering.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "aac_channel_layout.h"
#include "channel_layout_table.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

// ChannelLayout stream_structure values.
constexpr uint8_t kChannelStructured = 1;
constexpr uint8_t kObjectStructured = 2;
// speaker_position value that announces an explicit azimuth and elevation.
constexpr uint8_t kExplicitPosition = 126;
// Bytes of omittedChannelsMap behind a defined layout.
constexpr int kOmittedChannelsMapBytes = 8;

// Output position k of an ambisonic frame carries engine channel kAmbisonicOrder[k].
constexpr int kAmbisonicOrder[4] = {2, 0, 1, 3};

// C, L, R of AAC channel configuration 3 (no built-in row has three channels).
constexpr VekLoudspeakerPos kAacThreeChannelPositions[3] = {{0, 0}, {30, 0}, {-30, 0}};
constexpr ISOChannelLayout kAacThreeChannelLayout = {"3.0_aac", 3, kAacThreeChannelPositions, -1, 0};

}  // namespace

const ISOChannelLayout* iso_find_layout(const char* name, int channels) {
  for (const ISOChannelLayout& row : kIsoChannelLayoutRows) {
    if (name ? std::strcmp(row.name, name) == 0 : row.channels == channels) return &row;
  }
  return nullptr;
}

int iso_chnl_create(uint8_t* dst, const char* name, int channels, bool objectStructured) {
  if (!dst) return 0;
  if (objectStructured) {
    dst[0] = kObjectStructured;
    dst[1] = static_cast<uint8_t>(channels);  // object_count
    return 2;
  }
  const ISOChannelLayout* row = iso_find_layout(name, channels);
  if (!row) return 0;
  dst[0] = kChannelStructured;
  dst[1] = static_cast<uint8_t>(row->definedLayout);
  if (row->definedLayout != 0) {
    std::fill_n(dst + 2, kOmittedChannelsMapBytes, uint8_t{0});
    return 2 + kOmittedChannelsMapBytes;
  }
  uint8_t* out = dst + 2;
  for (int i = 0; i < row->channels; ++i) {
    const uint16_t azimuth = static_cast<uint16_t>(row->positions[i].azimuth);
    *out++ = kExplicitPosition;
    *out++ = static_cast<uint8_t>(azimuth >> 8);
    *out++ = static_cast<uint8_t>(azimuth & 0xFF);
    *out++ = static_cast<uint8_t>(row->positions[i].elevation);
  }
  return 2 + 4 * row->channels;
}

int iso_chnl_read(const uint8_t* payload, int bytes, VekLoudspeakerPos* positions, int maxChannels,
                  int* lfeIndex) {
  if (!payload || !positions || bytes < 2 || payload[0] != kChannelStructured) return 0;
  if (payload[1] != 0) {
    const ISOChannelLayout* row = nullptr;
    for (const ISOChannelLayout& r : kIsoChannelLayoutRows) {
      if (r.definedLayout == static_cast<int8_t>(payload[1])) row = &r;
    }
    if (!row || bytes != 2 + kOmittedChannelsMapBytes || row->channels > maxChannels) return 0;
    std::copy_n(row->positions, row->channels, positions);
    if (lfeIndex) *lfeIndex = row->lfeIndex;
    return row->channels;
  }
  const int channels = (bytes - 2) / 4;
  if (channels < 1 || bytes != 2 + 4 * channels || channels > maxChannels) return 0;
  for (int i = 0; i < channels; ++i) {
    const uint8_t* entry = payload + 2 + 4 * i;
    const int azimuth = static_cast<int16_t>(static_cast<uint16_t>(entry[1] << 8 | entry[2]));
    const int elevation = static_cast<int8_t>(entry[3]);
    if (entry[0] != kExplicitPosition || azimuth < -180 || azimuth > 180 || elevation < -90 || elevation > 90)
      return 0;
  }
  for (int i = 0; i < channels; ++i) {
    const uint8_t* entry = payload + 2 + 4 * i;
    positions[i].azimuth = static_cast<int16_t>(static_cast<uint16_t>(entry[1] << 8 | entry[2]));
    positions[i].elevation = static_cast<int8_t>(entry[3]);
  }
  if (lfeIndex) *lfeIndex = -1;
  return channels;
}

const ISOChannelLayout* iso_aac_configuration_layout(int channelConfiguration) {
  switch (channelConfiguration) {
    case 1: return iso_find_layout("mono", 0);
    case 2: return iso_find_layout("stereo", 0);
    case 3: return &kAacThreeChannelLayout;
    case 4: return iso_find_layout("4.0", 0);
    case 5: return iso_find_layout("5.0_iso", 0);
    case 6: return iso_find_layout("5.1_iso", 0);
    case 7: return iso_find_layout("7.1_iso", 0);
    default: return nullptr;
  }
}

namespace {

// Groups of a program config element, in the order it lists them.
enum ProgramGroup { kFrontGroup, kSideGroup, kBackGroup, kLfeGroup, kGroupCount };

// One channel element of a layout: its group, whether it is a pair, its channels (left first).
struct ProgramElement {
  int group;
  bool pair;
  int first, second;
  int key0, key1;  // listing order within the group
};

int programGroup(const VekLoudspeakerPos& p) {
  const int a = std::abs(static_cast<int>(p.azimuth));
  return a < 60 ? kFrontGroup : a <= 120 ? kSideGroup : kBackGroup;
}

// Elevation layers in listing order: the horizontal one, then upwards, then downwards.
int layerRank(int elevation) { return elevation == 0 ? 0 : elevation > 0 ? elevation : 90 - elevation; }

// The channel elements of `row` in the order a program config element lists them; the count.
int programElements(const ISOChannelLayout& row, ProgramElement* elements) {
  bool used[ISO_CHANNEL_LAYOUT_MAX_CHANNELS] = {};
  int count = 0;
  for (int c = 0; c < row.channels; ++c) {
    if (used[c]) continue;
    used[c] = true;
    const VekLoudspeakerPos& p = row.positions[c];
    ProgramElement e = {c == row.lfeIndex ? kLfeGroup : programGroup(p), false, c, c, 0, 0};
    const bool centre = p.azimuth == 0 || p.azimuth == 180 || p.azimuth == -180;
    for (int m = c + 1; m < row.channels && e.group != kLfeGroup && !centre; ++m) {
      const VekLoudspeakerPos& q = row.positions[m];
      if (!used[m] && m != row.lfeIndex && q.azimuth == -p.azimuth && q.elevation == p.elevation) {
        used[m] = true;
        e.pair = true;
        e.first = p.azimuth > 0 ? c : m;
        e.second = p.azimuth > 0 ? m : c;
        break;
      }
    }
    const int a = std::abs(static_cast<int>(p.azimuth)), layer = layerRank(p.elevation);
    e.key0 = e.group == kFrontGroup ? layer : a;
    e.key1 = e.group == kFrontGroup ? a : layer;
    elements[count++] = e;
  }
  std::stable_sort(elements, elements + count, [](const ProgramElement& x, const ProgramElement& y) {
    if (x.group != y.group) return x.group < y.group;
    return x.key0 != y.key0 ? x.key0 < y.key0 : x.key1 < y.key1;
  });
  return count;
}

// True when the element lists of `config` are `elements`, group for group and element for
// element.
bool listsMatch(const vekaudiocodec::MP4AudioConfig& config, const ProgramElement* elements, int count) {
  const vekaudiocodec::MP4ElementList* lists[kGroupCount] = {&config.front, &config.side, &config.back,
                                                             &config.lfe};
  int at = 0;
  for (int g = 0; g < kGroupCount; ++g) {
    for (int i = 0; i < lists[g]->count; ++i, ++at) {
      if (at >= count || elements[at].group != g) return false;
      if (g != kLfeGroup && (lists[g]->flags[i] != 0) != elements[at].pair) return false;
    }
  }
  return at == count;
}

}  // namespace

const ISOChannelLayout* iso_aac_program_layout(const vekaudiocodec::MP4AudioConfig& config,
                                               VekLoudspeakerPos* positions, int maxChannels, int* lfeIndex) {
  if (!positions || config.channelConfiguration != 0) return nullptr;
  for (const ISOChannelLayout& row : kIsoChannelLayoutRows) {
    if (row.channels != config.channelCount || row.channels > maxChannels) continue;
    ProgramElement elements[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
    const int count = programElements(row, elements);
    if (!listsMatch(config, elements, count)) continue;
    int n = 0, lfe = -1;
    for (int e = 0; e < count; ++e) {
      if (elements[e].group == kLfeGroup) lfe = n;
      positions[n++] = row.positions[elements[e].first];
      if (elements[e].pair) positions[n++] = row.positions[elements[e].second];
    }
    if (lfeIndex) *lfeIndex = lfe;
    return &row;
  }
  return nullptr;
}

VekLoudspeakerPos iso_lfe_position() {
  for (const ISOChannelLayout& row : kIsoChannelLayoutRows) {
    if (row.lfeIndex >= 0) return row.positions[row.lfeIndex];
  }
  return {0, 0};
}

namespace {

// The channel elements of one group of a built-in layout on its horizontal layer, in listing
// order: the pairs (left, right) and the singles apart.
struct GroupPlaces {
  VekLoudspeakerPos pairs[ISO_CHANNEL_LAYOUT_MAX_CHANNELS][2];
  int pairCount = 0;
  VekLoudspeakerPos singles[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
  int singleCount = 0;
  bool otherSurround = false;  // the layout has elements in the other surround group
};

// The surround group beside `group` (side for back, back for side); -1 for the front.
int otherSurround(int group) { return group == kSideGroup ? kBackGroup : group == kBackGroup ? kSideGroup : -1; }

GroupPlaces groupPlaces(const ISOChannelLayout& row, int group) {
  ProgramElement elements[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
  const int count = programElements(row, elements);
  GroupPlaces places;
  for (int e = 0; e < count; ++e) {
    const ProgramElement& x = elements[e];
    if (x.group == otherSurround(group)) places.otherSurround = true;
    if (x.group != group || row.positions[x.first].elevation != 0) continue;
    if (x.pair) {
      places.pairs[places.pairCount][0] = row.positions[x.first];
      places.pairs[places.pairCount++][1] = row.positions[x.second];
    } else {
      places.singles[places.singleCount++] = row.positions[x.first];
    }
  }
  return places;
}

// The places of `group` in the first built-in layout that has at least `count` pairs (or singles)
// there and, for a surround group, elements in the other surround group exactly when the program
// config element has them (a side pair is at 110 degrees without back elements, at 90 with them);
// failing that in the first that has as many; failing that in the first that has the most. The
// number of places, at most `count`: the elements beyond have none.
int placesOf(int group, bool pairs, int count, bool otherSurroundUsed, GroupPlaces& out) {
  int most = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ISOChannelLayout& row : kIsoChannelLayoutRows) {
      GroupPlaces places = groupPlaces(row, group);
      const int n = pairs ? places.pairCount : places.singleCount;
      if (pass == 1 && n > most) {
        most = n;
        out = places;
      }
      if (n < count) continue;
      if (pass == 0 && group != kFrontGroup && places.otherSurround != otherSurroundUsed) continue;
      out = places;
      return count;
    }
  }
  return most;
}

}  // namespace

int iso_aac_element_layout(const vekaudiocodec::MP4AudioConfig& config, VekLoudspeakerPos* positions,
                           int maxChannels, int* lfeIndex, AacUnplacedElements* unplaced) {
  if (!positions || config.channelConfiguration != 0) return 0;
  // Every element in front: no layout (a microphone array), but for channel configuration 3's
  // front of one pair and one single, in either order (ffmpeg lists the pair first).
  const bool threeFront = config.front.count == 2 && config.front.flags[0] != config.front.flags[1];
  if (config.side.count == 0 && config.back.count == 0 && config.lfe.count == 0 && !threeFront) return 0;
  if (config.channelCount < 1 || config.channelCount > maxChannels) return 0;
  const vekaudiocodec::MP4ElementList* lists[kLfeGroup] = {&config.front, &config.side, &config.back};
  VekLoudspeakerPos placed[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
  AacUnplacedElements missing;
  int n = 0;
  // An element without a place is rendered from straight ahead, where the LFE is.
  const auto noPlace = [&](int group, int element, bool pair, int tag) {
    if (missing.count < kAacMaxProgramElements)
      missing.elements[missing.count++] = {group, element, pair, tag, n};
    placed[n++] = iso_lfe_position();
    if (pair) placed[n++] = iso_lfe_position();
  };
  for (int g = 0; g < kLfeGroup; ++g) {
    const vekaudiocodec::MP4ElementList& list = *lists[g];
    int pairCount = 0;
    for (int i = 0; i < list.count; ++i) pairCount += list.flags[i] != 0 ? 1 : 0;
    const bool otherUsed = g != kFrontGroup && lists[otherSurround(g)]->count > 0;
    GroupPlaces pairs, singles;
    const int pairPlaces = pairCount > 0 ? placesOf(g, true, pairCount, otherUsed, pairs) : 0;
    const int singlePlaces =
        list.count > pairCount ? placesOf(g, false, list.count - pairCount, otherUsed, singles) : 0;
    int pair = 0, single = 0;
    for (int i = 0; i < list.count; ++i) {
      if (n + 2 > ISO_CHANNEL_LAYOUT_MAX_CHANNELS) return 0;
      const bool isPair = list.flags[i] != 0;
      if (isPair ? pair >= pairPlaces : single >= singlePlaces) {
        noPlace(g, i, isPair, list.tags[i]);
      } else if (isPair) {
        placed[n++] = pairs.pairs[pair][0];
        placed[n++] = pairs.pairs[pair++][1];
      } else {
        placed[n++] = singles.singles[single++];
      }
    }
  }
  // One LFE channel is marked; any further one is a loudspeaker without a place.
  int lfe = -1;
  for (int i = 0; i < config.lfe.count && n < ISO_CHANNEL_LAYOUT_MAX_CHANNELS; ++i) {
    if (i == 0) {
      lfe = n;
      placed[n++] = iso_lfe_position();
    } else {
      noPlace(kLfeGroup, i, false, config.lfe.tags[i]);
    }
  }
  if (n != config.channelCount) return 0;
  std::copy_n(placed, n, positions);
  if (lfeIndex) *lfeIndex = lfe;
  if (unplaced) *unplaced = missing;
  return n;
}

namespace {

// The element lists of `config` in letters: 'C' a channel pair, 'S' a single channel, the front,
// side and back lists each closed by '/', then an 'L' per LFE element (ffmpeg's 6.0: "CS/C/S/").
// False when they do not fit `size` bytes.
bool programLetters(const vekaudiocodec::MP4AudioConfig& config, char* text, size_t size) {
  size_t at = 0;
  const auto put = [&](char c) {
    if (at + 1 >= size) return false;
    text[at++] = c;
    return true;
  };
  for (const vekaudiocodec::MP4ElementList* list : {&config.front, &config.side, &config.back}) {
    for (int i = 0; i < list->count; ++i) {
      if (!put(list->flags[i] != 0 ? 'C' : 'S')) return false;
    }
    if (!put('/')) return false;
  }
  for (int i = 0; i < config.lfe.count; ++i) {
    if (!put('L')) return false;
  }
  text[at] = '\0';
  return true;
}

}  // namespace

const FfmpegAacLayout* iso_aac_ffmpeg_layout(const vekaudiocodec::MP4AudioConfig& config) {
  if (config.channelConfiguration != 0) return nullptr;
  static constexpr char kFfmpegComment[] = "Lavc";
  constexpr int kCommentBytes = static_cast<int>(sizeof kFfmpegComment) - 1;
  if (config.extensionByteCount < kCommentBytes ||
      std::memcmp(config.extensionBytes, kFfmpegComment, kCommentBytes) != 0)
    return nullptr;
  char letters[3 * 16 + 3 + 4 + 1];
  if (!programLetters(config, letters, sizeof letters)) return nullptr;
  for (const FfmpegAacLayout& row : kFfmpegAacLayouts) {
    if (row.channels == config.channelCount && std::strcmp(row.elements, letters) == 0) return &row;
  }
  return nullptr;
}

namespace vraudio {

vrprocessor::LoudspeakerConfig SetLoudSpeakerConfig(const ISOChannelLayout* layout,
                                                    vekaudiocodec::AudioCodecError& error) {
  error = vekaudiocodec::kCodecErrorInvalidLayout;
  if (!layout) return vrprocessor::LoudspeakerConfig(0);

  const int count = layout->channels;
  const VekLoudspeakerPos* positions = layout->positions;
  int lfeIndex = layout->lfeIndex;
  if (!positions) {
    // A query: a name (or a bare channel count) and the count it must have.
    const ISOChannelLayout* row = iso_find_layout(layout->name, count);
    if (!row || row->channels != count) return vrprocessor::LoudspeakerConfig(0);
    positions = row->positions;
    lfeIndex = row->lfeIndex;
  } else if (count < 1) {
    return vrprocessor::LoudspeakerConfig(0);
  }

  error = vekaudiocodec::kCodecSuccess;
  vrprocessor::LoudspeakerConfig config(count);
  for (int i = 0; i < count; ++i) {
    if (config.SetLoudspeakerPosition(i, positions[i].azimuth, positions[i].elevation) != 0) {
      error = vekaudiocodec::kCodecErrorInvalidLayout;
    }
  }
  if (lfeIndex >= 0 && config.SetChannelMetadata(lfeIndex, vrprocessor::ChannelMetadata::Lfe) != 0) {
    error = vekaudiocodec::kCodecErrorInvalidLayout;
  }
  // A single loudspeaker is always usable; panning setups are checked from two on.
  if (count >= 2 && config.ValidatePositions() != 0) {
    error = vekaudiocodec::kCodecErrorInvalidLayout;
  }
  return config;
}

void ambisonics4YoutubeInterleave(unsigned long channels, unsigned long frames, float* samples) {
  if (channels != 4 || !samples) return;
  for (unsigned long f = 0; f < frames; ++f) {
    float* frame = samples + f * 4;
    const float engine[4] = {frame[0], frame[1], frame[2], frame[3]};
    for (int k = 0; k < 4; ++k) frame[k] = engine[kAmbisonicOrder[k]];
  }
}

bool ambisonics4YoutubeDeinterleave(float** planar, const float* interleaved,
                                    unsigned long channels, unsigned long frames) {
  if (channels != 4 || !planar || !interleaved) return false;
  for (int c = 0; c < 4; ++c) {
    if (!planar[c]) return false;
  }
  for (unsigned long f = 0; f < frames; ++f) {
    const float* frame = interleaved + f * 4;
    for (int k = 0; k < 4; ++k) planar[kAmbisonicOrder[k]][f] = frame[k];
  }
  return true;
}

}  // namespace vraudio
