// AAC encoder configuration: defaults, named channel layouts, the built-in stereo and mono tuning
// tables, the MPEG-4 sampling-frequency index and the AudioSpecificConfig builder (ISO/IEC 14496-3
// subclause 1.6.2.1, Table 4.1 GASpecificConfig, Table 4.2 program_config_element).
#include <algorithm>
#include <cstring>

#include "aac_bitstream.h"
#include "aacenc/aac_encoder_config.h"

namespace {

// Turns the user's settings into a complete encoder configuration and serialises it as an
// AudioSpecificConfig. LoadAACEncoderConfiguration fills in defaults, settles the element layout,
// looks up a tuning row by sampling rate and bitrate, then applies the user's switches; each stage
// overwrites the one before, so their order matters. Layouts with more than two channels are tuned
// from the stereo table with a per-channel bitrate. AACGetMP4ConfigInfo later reads the finished
// configuration, including a sampling rate the lookup may have lowered, and writes it through the
// bit buffer.
struct StereoRow {
  int minKbps;
  uint32_t tools;
  int32_t bandwidth;
  int32_t msUpper;
  int16_t msFactor1;  // stored as an integer, converted to float
  float msFactor2;
  int32_t isStart;
  int32_t pnsStart;
};

// The mono counterpart of StereoRow, without the joint-stereo fields. Both need a minKbps member,
// because findRow is shared between them.
struct MonoRow {
  int minKbps;
  uint32_t tools;
  int32_t bandwidth;
  int32_t pnsStart;
};

// Rows per sampling-frequency index, ordered by falling minimum bitrate.
const StereoRow kStereo48[] = {
    {512, 0x8, 24000, 24000, 1, 1.0f, 0, 0},          {320, 0xc, 24000, 24000, 1, 1.0f, 0, 16000},
    {256, 0xc, 22500, 24000, 1, 1.0f, 0, 15000},      {192, 0x1c, 21000, 17000, 1, 1.0f, 17000, 15000},
    {160, 0x1c, 19500, 16000, 1, 1.0f, 16000, 15000}, {128, 0x1c, 18500, 15000, 1, 1.0f, 15000, 15000},
    {112, 0x1c, 16500, 13000, 1, 1.0f, 13000, 14000}, {96, 0x1c, 15500, 12000, 1, 1.0f, 12000, 12000}};
const StereoRow kStereo44[] = {
    {512, 0x8, 22050, 24000, 1, 1.0f, 0, 0},          {320, 0xc, 22050, 24000, 1, 1.0f, 0, 16000},
    {256, 0xc, 20500, 24000, 1, 1.0f, 0, 15000},      {192, 0x1c, 20000, 17000, 1, 1.0f, 17000, 14000},
    {160, 0x1c, 19500, 16000, 1, 1.0f, 16000, 14000}, {128, 0x1c, 17500, 15000, 1, 1.0f, 15000, 14000},
    {112, 0x1c, 15500, 13000, 1, 1.0f, 13000, 13000}, {96, 0x1c, 14500, 12500, 1, 1.0f, 12500, 13000}};
const StereoRow kStereo32[] = {
    {512, 0x8, 16000, 16000, 1, 1.0f, 0, 0},         {192, 0xc, 16000, 16000, 1, 1.0f, 0, 13000},
    {112, 0xc, 16000, 16000, 1, 1.0f, 0, 13000},     {96, 0x1c, 15500, 14500, 1, 1.0f, 14500, 10000},
    {82, 0x1c, 15500, 13000, 1, 1.0f, 13000, 10000}, {75, 0x1c, 14500, 13000, 1, 1.0f, 13000, 9000},
    {64, 0x18, 13500, 8000, 1, 1.0f, 8000, 0}};
const StereoRow kStereo24[] = {{512, 0x8, 12000, 12000, 1, 1.0f, 0, 0},
                               {56, 0x8, 11700, 12000, 1, 1.0f, 0, 0},
                               {48, 0x18, 10500, 7000, 1, 1.0f, 7000, 0},
                               {40, 0x18, 9000, 7000, 1, 1.0f, 7000, 0}};
const StereoRow kStereo22[] = {{512, 0x8, 11025, 11025, 1, 1.0f, 0, 0},
                               {56, 0x8, 11000, 12000, 1, 1.0f, 0, 0},
                               {48, 0x18, 10500, 7000, 1, 1.0f, 7000, 0},
                               {40, 0x18, 9000, 7000, 1, 1.0f, 7000, 0}};

const MonoRow kMono48[] = {{320, 0, 24000, 0}, {112, 0, 20000, 0}, {96, 0, 17000, 0},
                           {64, 0, 15000, 0},  {48, 0, 14000, 0},  {40, 0, 13000, 0}};
const MonoRow kMono44[] = {{320, 0, 22050, 22050},  {256, 0x4, 22050, 16000}, {112, 0x4, 20200, 16000},
                           {96, 0x4, 20200, 15000}, {64, 0x4, 15500, 12500},  {56, 0x4, 14200, 10000},
                           {48, 0x4, 11200, 10000}};
const MonoRow kMono32[] = {{320, 0, 16000, 16000},
                           {96, 0x4, 15700, 14000},
                           {64, 0x4, 15400, 12500},
                           {56, 0x4, 14500, 11000},
                           {48, 0x4, 13500, 10000}};
const MonoRow kMono24[] = {
    {320, 0, 12000, 12000}, {48, 0x4, 11500, 10000}, {40, 0x4, 11200, 11000}, {32, 0x4, 11100, 10000}};
const MonoRow kMono22[] = {{320, 0, 11025, 11025}, {128, 0, 10700, 0}, {40, 0, 10700, 0}, {32, 0, 9700, 0}};
const MonoRow kMono16[] = {{320, 0, 8000, 0}, {32, 0, 7800, 0}, {24, 0, 7500, 0}, {20, 0, 7100, 0}};
const MonoRow kMono8[] = {{320, 0, 4000, 0}, {20, 0, 3750, 0}, {16, 0, 3500, 0}, {12, 0, 3200, 0}};

template <typename Row>
struct RowList {
  const Row* rows;
  int count;
};

template <typename Row, int N>
constexpr RowList<Row> list(const Row (&r)[N]) {
  return {r, N};
}

// Indexed like kRates, so both tables and kRates must keep the same order. An empty entry makes
// findRow move on to the next lower rate: 96000 Hz input is tuned from the 48000 Hz rows.
const RowList<StereoRow> kStereoTable[12] = {
    {nullptr, 0},    {nullptr, 0},    {nullptr, 0}, list(kStereo48), list(kStereo44), list(kStereo32),
    list(kStereo24), list(kStereo22), {nullptr, 0}, {nullptr, 0},    {nullptr, 0},    {nullptr, 0}};
const RowList<MonoRow> kMonoTable[12] = {{nullptr, 0},  {nullptr, 0},  {nullptr, 0},  list(kMono48),
                                         list(kMono44), list(kMono32), list(kMono24), list(kMono22),
                                         list(kMono16), {nullptr, 0},  {nullptr, 0},  list(kMono8)};

// Falling order matters twice: the position is the MPEG-4 frequency index written to the stream,
// and findRow steps down in rate by counting up.
const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};

// Finds the first row at or below the starting rate whose minimum bitrate is at most `kbps`.
template <typename Row>
const Row* findRow(const RowList<Row>* table, int rateIndex, int kbps, int* rowRateIndex) {
  // An unlisted rate arrives as index 15 and gets no row, so no tuning is applied to it.
  if (rateIndex < 0 || rateIndex > 11) return nullptr;
  // A bitrate too low for every row of one rate falls through to lower rates. Stereo at 48000 Hz
  // and 90 kbps fails the 96 kbps minimum at 48000 and 44100, then matches the 82 kbps row at
  // 32000 Hz.
  for (int i = rateIndex; i < 12; ++i) {
    for (int r = 0; r < table[i].count; ++r) {
      // The first match is the best one only because rows are sorted by falling minimum; a row
      // added out of order would hide those after it.
      if (table[i].rows[r].minKbps <= kbps) {
        *rowRateIndex = i;
        return &table[i].rows[r];
      }
    }
  }
  return nullptr;
}

// One named layout. For grouped entries front, side, back and lfe must add up to numElements,
// since the program config element lists elements by these counts. The divisor is the number of
// channels without LFE, 5 for 5.1, and turns the total bitrate into a per-channel one.
struct Layout {
  const char* name;
  int channels;
  int numElements;
  uint8_t elements[kAacMaxElements];
  int16_t channelConfiguration;
  int pce;  // 0 none, 1 grouped, 2 all front
  int16_t front, side, back, lfe;
  int divisor;         // 0: none
  const int16_t* map;  // [channels] coded position of each input channel; null: identity
};

constexpr uint8_t S = kAacElementSce, C = kAacElementCpe, L = kAacElementLfe;

// Input L, R, C, LFE, Ls, Rs in the coded order C, L, R, Ls, Rs, LFE.
constexpr int16_t kMap51[6] = {1, 2, 0, 5, 3, 4};
// Input L, R, C, Ls, Rs in the coded order C, L, R, Ls, Rs.
constexpr int16_t kMap50[5] = {1, 2, 0, 3, 4};
// L C R, sides, backs in: centre, front pair, side pair, back pair, as the PCE lists them.
constexpr int16_t kMap70[7] = {1, 0, 2, 3, 4, 5, 6};
// The octagon from the centre clockwise (0, -45, ... 45) in: centre, front pair (45, -45), side
// pair (90, -90), back pair (135, -135), back centre.
constexpr int16_t kMap80[8] = {0, 2, 4, 6, 7, 5, 3, 1};
// The program config element lists each group from the centre outwards (front: the horizontal
// layer, then the upper layers), front to back (side) and from the outside to the back centre
// (back), so that a decoder that keeps only the first front pairs and the last back pair keeps
// the horizontal ones. 10.0: front 30 and 45 up, side 90, back 135 up and 150.
constexpr int16_t kMap100[10] = {0, 1, 4, 5, 8, 9, 2, 3, 6, 7};
// 13.0: front 0, 30, 0 up, 30 up and the top, side 90 and 110 up, back 150.
constexpr int16_t kMap130[13] = {1, 0, 2, 7, 8, 11, 12, 4, 3, 5, 9, 10, 6};
// 14.0: front 30, 45 up and 45 down, side 90, back 135 up, 135 down and 150.
constexpr int16_t kMap140[14] = {0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 4, 5, 10, 11};

// Searched by exact name. "5.1" and "5.1_iso" describe the same stream and differ in input order:
// the first is reordered through kMap51, the second is taken as already in coded order.
const Layout kLayouts[] = {
    {"mono", 1, 1, {S}, 1, 0, 0, 0, 0, 0, 0, nullptr},
    {"stereo", 2, 1, {C}, 2, 0, 0, 0, 0, 0, 0, nullptr},
    {"quad", 4, 2, {C, C}, -1, 1, 1, 0, 1, 0, 4, nullptr},
    {"4.0", 4, 3, {S, C, S}, 4, 0, 0, 0, 0, 0, 4, nullptr},
    {"5.0", 5, 3, {S, C, C}, 5, 0, 0, 0, 0, 0, 5, kMap50},
    {"5.1", 6, 4, {S, C, C, L}, 6, 0, 0, 0, 0, 0, 5, kMap51},
    {"5.1_iso", 6, 4, {S, C, C, L}, 6, 0, 0, 0, 0, 0, 5, nullptr},
    {"7.0", 7, 4, {S, C, C, C}, -1, 1, 2, 1, 1, 0, 7, kMap70},
    {"7.1_iso", 8, 5, {S, C, C, C, L}, 7, 0, 0, 0, 0, 0, 7, nullptr},
    {"7.1_iso_vek", 8, 5, {S, C, C, C, L}, 7, 0, 0, 0, 0, 0, 7, nullptr},
    {"8.0", 8, 5, {S, C, C, C, S}, -1, 1, 2, 1, 2, 0, 8, kMap80},
    {"8.0-array", 8, 4, {C, C, C, C}, -1, 2, 0, 0, 0, 0, 8, nullptr},
    {"10.0", 10, 5, {C, C, C, C, C}, -1, 1, 2, 1, 2, 0, 10, kMap100},
    {"13.0", 13, 8, {S, C, S, C, S, C, C, C}, -1, 1, 5, 2, 1, 0, 13, kMap130},
    {"14.0", 14, 7, {C, C, C, C, C, C, C}, -1, 1, 3, 1, 3, 0, 14, kMap140},
};

// Replaces the element list but leaves the program config element fields and the channel map as
// they are, so the input must already be in coded order.
void setElements(AACEncoderConfig* c, std::initializer_list<uint8_t> types, int16_t configuration) {
  c->numElements = 0;
  for (uint8_t t : types) c->elementType[c->numElements++] = t;
  c->channelConfiguration = configuration;
}

void writeRateIndex(AACBitStream* bs, int32_t rate) {
  const int index = GetSampleRateIndex(rate);
  BsPutBits(bs, 4, uint32_t(index));
  // Index 15 is the escape value: the rate itself follows in 24 bits. 44100 Hz takes 4 bits in
  // all, 37800 Hz takes 28.
  if (index == 15) BsPutBits(bs, 24, uint32_t(rate) & 0xffffffu);
}

}  // namespace

// Matches exact rates, without rounding to the nearest. The result 15 means "not listed" to
// findRow and "explicit rate follows" to writeRateIndex.
int GetSampleRateIndex(int32_t sampleRate) {
  for (int i = 0; i < 12; ++i) {
    if (kRates[i] == sampleRate) return i;
  }
  return 15;
}

// Returns 0 on success and 1 on failure. The program config element fields are reset before the
// name is checked, but numElements is not touched on failure; the loader ignores the result and
// relies on numElements still being 0.
int SetEncodingChannelLayoutConfig(AACEncoderConfig* config, AACEncoderUserConfig* user,
                                   int16_t* lookupChannels, int16_t* lookupBitrate) {
  if (!config || !user || !lookupChannels || !lookupBitrate) return 1;
  config->usePce = 0;
  config->pceGrouped = 0;
  config->channelConfiguration = -1;
  config->numFrontElements = config->numSideElements = config->numBackElements = config->numLfeElements = 0;
  if (!user->layoutName) return 1;
  for (const Layout& l : kLayouts) {
    if (std::strcmp(l.name, user->layoutName) != 0) continue;
    // A known name with the wrong channel count fails outright, because the element list and the
    // map fit one count only.
    if (user->channels != l.channels) return 1;
    config->numElements = uint8_t(l.numElements);
    std::copy_n(l.elements, l.numElements, config->elementType);
    config->channelConfiguration = l.channelConfiguration;
    if (l.pce) {
      config->usePce = 1;
      config->channelConfiguration = -1;
      // In the ungrouped form the counts stay 0 and the writer later declares all elements as
      // front elements.
      config->pceGrouped = l.pce == 1 ? 1 : 0;
      if (l.pce == 1) {
        config->numFrontElements = l.front;
        config->numSideElements = l.side;
        config->numBackElements = l.back;
        config->numLfeElements = l.lfe;
      }
    }
    // 5.1 at 640 kbps is looked up as stereo at 128. These are the caller's lookup values; the
    // configured total bitrate does not change.
    if (l.divisor > 0) {
      *lookupBitrate = int16_t(*lookupBitrate / l.divisor);
      *lookupChannels = 2;
    }
    // Without a map the channel map keeps its contents, which the loader has set to identity
    // beforehand.
    if (l.map) std::copy_n(l.map, l.channels, config->channelMap);
    // Renames the layout in the user's structure only; the loader has copied the old name into the
    // configuration by now.
    if (std::strcmp(l.name, "5.1") == 0) user->layoutName = "5.1_iso";
    return 0;
  }
  return 1;
}

// Returns 1 only when a tuning row was found. A 0 can mean bad arguments, an unsupported layout or
// a missing row; in the last case the configuration is still filled with defaults, layout and
// switches. The user structure may have its layout name changed.
int LoadAACEncoderConfiguration(AACEncoderConfig* config, AACEncoderUserConfig* user) {
  if (!config || !user) return 0;
  if (user->channels > kAacMaxChannels) return 0;

  // Defaults, then the user's values.
  config->profile = 1;
  config->outputFormat = user->outputFormat;
  config->sbrSignalling = 0;
  config->adtsRawBlocks = 0;
  config->bitrateKbps = user->bitrateKbps;
  config->vbrMode = 0;
  config->frameLength = 1024;
  config->inputChannels = uint8_t(user->channels);
  config->channels = uint8_t(user->channels);
  config->numElements = 0;
  // Stays at the caller's rate, whereas sampleRate may be lowered by the lookup.
  config->inputSampleRate = int32_t(user->sampleRate);
  config->sampleRate = int32_t(user->sampleRate);
  config->tools = 0;
  config->psyModelType = 1;
  config->bandwidth = 48000;
  config->pnsParams = {1, 5000, 2.5f, 3.0f};
  config->isParams = {0, 1.0f, 1.0f, 15000, 0, 8000};
  config->stereoPreAttenuation = 0.0f;
  config->windowShapeMode = 0;
  config->layoutName = user->layoutName;
  config->reservoirBias = user->reservoirBias;
  for (int i = 0; i < kAacMaxChannels; ++i) config->channelMap[i] = int16_t(i);
  // Working copies: multichannel layouts reduce them to per-channel stereo terms while bitrateKbps
  // keeps the total.
  int16_t lookupBitrate = user->bitrateKbps;
  int16_t lookupChannels = user->channels;

  // Layout.
  if (user->arrayMode == 1) {
    if (user->channels == 2) {
      setElements(config, {kAacElementCpe}, 2);
    } else if (user->channels == 8) {
      user->layoutName = "8.0-array";
      config->layoutName = user->layoutName;
      SetEncodingChannelLayoutConfig(config, user, &lookupChannels, &lookupBitrate);
    }
  } else if (user->arrayMode == 0) {
    if (user->layoutName) {
      SetEncodingChannelLayoutConfig(config, user, &lookupChannels, &lookupBitrate);
    } else {
      // Unnamed layouts exist for 1, 2, 3 and 6 channels; other counts need a layout name.
      switch (user->channels) {
        case 1:
          setElements(config, {kAacElementSce}, 1);
          break;
        case 2:
          setElements(config, {kAacElementCpe}, 2);
          break;
        case 3:
          setElements(config, {kAacElementSce, kAacElementCpe}, 3);
          lookupChannels = 2;
          lookupBitrate = int16_t(lookupBitrate / 3);
          break;
        // Same elements and divisor as "5.1_iso", so the six inputs are expected as C, L, R, Ls,
        // Rs, LFE.
        case 6:
          setElements(config, {kAacElementSce, kAacElementCpe, kAacElementCpe, kAacElementLfe}, 6);
          lookupChannels = 2;
          lookupBitrate = int16_t(lookupBitrate / 5);
          break;
        default:
          break;
      }
    }
  }
  if (config->numElements == 0) return 0;

  // Tuning lookup.
  int result = 0;
  const int rateIndex = GetSampleRateIndex(config->sampleRate);
  int rowRate = 0;
  if (lookupChannels == 2) {
    if (const StereoRow* r = findRow(kStereoTable, rateIndex, lookupBitrate, &rowRate)) {
      // The row's rate replaces the requested one, since its bandwidth and start frequencies were
      // chosen for that rate.
      config->sampleRate = kRates[rowRate];
      config->tools = r->tools;
      config->bandwidth = r->bandwidth;
      config->isParams.msUpperFreq = r->msUpper;
      config->isParams.msDecision = float(r->msFactor1);
      config->isParams.msSideFactor = r->msFactor2;
      config->isParams.isStartFreq = r->isStart;
      config->pnsParams.startFreq = r->pnsStart;
      result = 1;
    }
  } else if (lookupChannels == 1) {
    if (const MonoRow* r = findRow(kMonoTable, rateIndex, lookupBitrate, &rowRate)) {
      config->sampleRate = kRates[rowRate];
      config->tools = r->tools;
      config->bandwidth = r->bandwidth;
      config->pnsParams.startFreq = r->pnsStart;
      result = 1;
    }
  }
  if (result && config->vbrMode) config->psyModelType = 0;

  // The user's switches, whatever the lookup gave.
  auto apply = [config](uint8_t sw, uint32_t bit) {
    if (sw == 0) config->tools &= ~bit;
    if (sw == 1) config->tools |= bit;
  };
  apply(user->msSwitch, kAacToolMs);
  apply(user->isSwitch, kAacToolIs);
  apply(user->pnsSwitch, kAacToolPns);

  config->profile = 1;
  // Comes after the switches, so neither a tuning row nor the user can leave these two tools
  // enabled.
  config->tools &= ~(kAacToolTns | kAacToolPns);
  return result;
}

// Returns the number of bytes written, or 0 on bad arguments or a buffer that is too small.
// Without a program config element or extension the result is 16 bits: 44100 Hz stereo gives 0x12
// 0x10.
int AACGetMP4ConfigInfo(const AACEncoderConfig* config, uint8_t* buffer, int size) {
  if (!config || !buffer || size <= 0) return 0;
  AACBitStream bs;
  BsInit1(&bs, buffer, size);
  // Must follow BsInit1, which turns wrapping on; a wrapped write would overwrite the start of the
  // configuration.
  BsSetWrapSize(&bs, 0);  // bounded by size: nothing is written past it

  const bool explicitSbr = config->windowShapeMode && config->sbrSignalling;
  // The object type is profile + 1, so profile 1 is written as 2, AAC LC. With explicit SBR
  // signalling 5 comes first, and the real type follows after the extension rate.
  BsPutBits(&bs, 5, explicitSbr ? 5u : uint32_t(config->profile + 1));
  writeRateIndex(&bs, config->sampleRate);
  // 0 tells the decoder that a program config element follows. An unset configuration of -1 falls
  // back to the channel count.
  const int channelConfiguration =
      config->usePce ? 0
                     : (config->channelConfiguration == -1 ? config->channels : config->channelConfiguration);
  BsPutBits(&bs, 4, uint32_t(channelConfiguration));
  if (explicitSbr) {
    writeRateIndex(&bs, config->inputSampleRate);
    BsPutBits(&bs, 5, uint32_t(config->profile + 1));
  }
  BsPutBits(&bs, 1, config->frameLength != 1024 ? 1u : 0u);  // frameLengthFlag
  BsPutBits(&bs, 1, 0);                                      // dependsOnCoreCoder
  BsPutBits(&bs, 1, 0);                                      // extensionFlag

  if (config->usePce) {
    const int numElements = std::min<int>(config->numElements, kAacMaxElements);
    BsPutBits(&bs, 4, uint32_t(numElements));  // element_instance_tag
    BsPutBits(&bs, 2, config->profile);        // object_type
    // This field has no 24-bit escape, so the index is written directly instead of through
    // writeRateIndex.
    BsPutBits(&bs, 4, uint32_t(GetSampleRateIndex(config->sampleRate)));
    int counts[4];
    if (config->pceGrouped) {
      counts[0] = config->numFrontElements;
      counts[1] = config->numSideElements;
      counts[2] = config->numBackElements;
      counts[3] = config->numLfeElements;
    } else {
      counts[0] = numElements;
      counts[1] = counts[2] = counts[3] = 0;
    }
    BsPutBits(&bs, 4, uint32_t(counts[0]));
    BsPutBits(&bs, 4, uint32_t(counts[1]));
    BsPutBits(&bs, 4, uint32_t(counts[2]));
    BsPutBits(&bs, 2, uint32_t(counts[3]));
    BsPutBits(&bs, 3, 0);  // num_assoc_data_elements
    BsPutBits(&bs, 4, 0);  // num_valid_cc_elements
    BsPutBits(&bs, 1, 0);  // mono_mixdown_present
    BsPutBits(&bs, 1, 0);  // stereo_mixdown_present
    BsPutBits(&bs, 1, 0);  // matrix_mixdown_idx_present
    // Front, side and back elements in element order (non-LFE), then the LFE elements.
    int next = 0;
    // One cursor runs through all three groups, so elements must be stored front, side, back. For
    // "8.0" with counts 2, 1, 2 the (pair flag, tag) entries are (0,0) (1,1), then (1,2), then
    // (1,3) (0,4).
    for (int group = 0; group < 3; ++group) {
      for (int k = 0; k < counts[group]; ++k) {
        while (next < numElements && config->elementType[next] == kAacElementLfe) ++next;
        // Keeps the read inside elementType if the counts exceed the elements present.
        const int e = std::min(next, kAacMaxElements - 1);
        BsPutBits(&bs, 1, config->elementType[e] == kAacElementCpe ? 1u : 0u);
        BsPutBits(&bs, 4, uint32_t(e));
        ++next;
      }
    }
    int lfeWritten = 0;
    // LFE entries carry a tag but no pair flag, and stop at the declared count so that the list
    // agrees with the header.
    for (int e = 0; e < numElements && lfeWritten < counts[3]; ++e) {
      if (config->elementType[e] == kAacElementLfe) {
        BsPutBits(&bs, 4, uint32_t(e));
        ++lfeWritten;
      }
    }
    // The comment field starts on a byte boundary, counted from the start of this configuration
    // because the buffer began at bit 0.
    BsPutBitsByteAlign(&bs);
    // The extension travels as the comment field here; otherwise a zero length byte is still
    // required.
    if (config->ascExtension && config->ascExtensionInPce == 1) {
      BsPutBits(&bs, 8, config->ascExtensionLength);
      for (int i = 0; i < config->ascExtensionLength; ++i) BsPutBits(&bs, 8, config->ascExtension[i]);
    } else {
      BsPutBits(&bs, 8, 0);
    }
  }
  // The 11 bits put the extension off byte alignment. After a plain 16-bit configuration, 3
  // extension bytes end at 16 + 11 + 8 + 24 = 59 bits, returned as 8 bytes.
  if (config->ascExtension && config->ascExtensionInPce == 0) {
    BsPutBits(&bs, 11, 0);
    BsPutBits(&bs, 8, config->ascExtensionLength);
    for (int i = 0; i < config->ascExtensionLength; ++i) BsPutBits(&bs, 8, config->ascExtension[i]);
  }
  // The counter keeps advancing when writes no longer fit, so it gives the size needed and exposes
  // an overrun.
  const int bits = BsGetBitsRead(&bs);
  if (bits > 8 * size) return 0;  // did not fit: the bytes within size are partial, not a result
  BsPutBitsByteAlign(&bs);        // zero the padding bits of the last byte
  return (bits + 7) / 8;
}
