// AAC encoder instance and frame pipeline: opening and closing, the element table, and one frame
// from PCM through block switching, the psychoacoustic model, the tools stage, rate control and
// the multiplexer.
#include <algorithm>
#include <cmath>
#include <new>

#include "aac_encoder_internal.h"

namespace {

int elementChannels(uint8_t type) { return type == kAacElementCpe ? 2 : 1; }

// Returns false at the first allocation that fails and leaves the earlier buffers in place.
// CreateChannelElement then closes the whole element, which works because AACChannelData starts
// out zeroed and delete[] accepts the null pointers.
bool allocChannel(AACChannelData* ch) {
  for (auto& s : ch->spectrum) {
    s = new (std::nothrow) float[kAacFrameLines]();
    if (!s) return false;
  }
  ch->sdft = new (std::nothrow) float[2 * kAacFrameLines]();
  return ch->sdft != nullptr;
}

// Releases the tool states and the line buffers but not the AACChannelData itself, which
// CloseChannelElement deletes or which lives inside the pair.
void freeChannel(AACChannelData* ch) {
  if (!ch) return;
  CloseAACSceTools(ch);
  for (auto& s : ch->spectrum) {
    delete[] s;
    s = nullptr;
  }
  delete[] ch->sdft;
  ch->sdft = nullptr;
}

// Block description of one channel for the frame (sequence, shape and grouping are already set).
void describeBlock(AACEncoder* enc, AACChannelData* ch) {
  // The window sequence selects the band layout, so block switching must have run for this frame
  // before the layout is looked up.
  const AACSfbLayout* l = enc->sfbInfo.slot[ch->windowSequence & 3];
  const bool isShort = ch->windowSequence == kEightShort;
  ch->frameLength = int16_t(enc->config->frameLength);
  ch->numSfb = l->numSfb;
  // The limits come from the audio bandwidth at opening. The clamp keeps maxSfb within the layout
  // whose offsets are computed below.
  ch->maxSfb = int16_t(std::min<int>(isShort ? enc->core.shortBandLimit : enc->core.longBandLimit, l->numSfb));
  // A long block is passed as one group of one window, the form in which InitSfbParameters expects
  // it.
  static const int16_t kOneWindow[1] = {1};
  InitSfbParameters(l, ch->frameLength, isShort ? ch->numWindowGroups : 1, isShort ? ch->groupLen : kOneWindow,
                    ch->sfbOffset);
  // Every group is cleared, not just those in use. A special codebook (13-15) left from the
  // previous frame would make ForCodedBands skip that band.
  for (int g = 0; g < kAacMaxGroups; ++g) {
    std::fill_n(ch->codebook[g], kAacMaxSfb, uint8_t(0));
    std::fill_n(ch->scalefactor[g], kAacMaxSfb, int16_t(0));
  }
}

// A low-frequency element carries spectral lines 0..11 only; decoders drop every line above.
constexpr int kLfeLines = 12;

// The LFE codes the long bands that start below line 12 (LFE blocks are always long).
void limitLfeBands(AACChannelData* ch) {
  // Counts bands by their start line. With starts 0, 4, 8 and 12 the result is 3. A band running
  // from 8 to 16 would also be kept whole, which is why AAC_Tools clears the lines from 12 up.
  int bands = 0;
  while (bands < ch->maxSfb && ch->sfbOffset[0][bands] < kLfeLines) ++bands;
  ch->maxSfb = int16_t(bands);
}

// Gatekeeper for AACEncoderOpen: the creation code relies on these ranges and does not test them
// again, for example when it indexes the element and ring arrays or divides by the sample rate.
bool validRecord(const AACEncoderConfig* c) {
  if (c->numElements == 0 || c->numElements > kAacMaxElements) return false;
  if (c->channels < 1 || c->channels > kAacMaxChannels) return false;
  int n = 0;
  for (int e = 0; e < c->numElements; ++e) {
    const uint8_t t = c->elementType[e];
    if (t != kAacElementSce && t != kAacElementCpe && t != kAacElementLfe) return false;
    n += elementChannels(t);
  }
  // The elements must account for exactly the configured channels, since the core fills
  // enc->channel in element order and later loops run to cfg->channels.
  if (n != c->channels) return false;
  if (c->frameLength != 1024 && c->frameLength != 960) return false;
  const int rateIndex = GetSampleRateIndex(c->sampleRate);
  if (rateIndex > 11) return false;
  // The field holds the number of raw blocks per ADTS frame minus one, so 0 to 3 means one to four
  // blocks.
  if (c->adtsRawBlocks > 3) return false;
  if (c->outputFormat == 1) {
    if (c->channelConfiguration < 1 || c->channelConfiguration > 7) return false;
    if (c->frameLength != 1024) return false;  // ADTS cannot signal 960-sample frames
    // The ADTS frame length is a 13-bit field, at most 8191 bytes. At 768 bytes per channel and
    // block, stereo with four blocks needs 4 * 1536 + 7 = 6151 and passes, while six channels with
    // two blocks need 9223 and are refused.
    if ((c->adtsRawBlocks + 1) * 768 * c->channels + 7 > 8191) return false;
  }
  if (c->psyModelType > 2) return false;
  // Each entry picks the ring that receives an input channel, and only rings 0 to channels - 1 are
  // created.
  for (int i = 0; i < c->channels; ++i) {
    if (c->channelMap[i] < 0 || c->channelMap[i] >= c->channels) return false;
  }
  return true;
}

}  // namespace

int InitSfbParameters(const AACSfbLayout* l, int frameLength, int numGroups, const int16_t* groupLen,
                      int16_t (*offsets)[kAacMaxSfb + 1]) {
  if (!l || !groupLen || !offsets || numGroups < 1 || numGroups > kAacMaxGroups || l->numSfb < 1 ||
      l->numSfb > kAacMaxSfb || l->numWindows < 1)
    return 1;
  // Both checks, on the window total and on the last band's end, finish before the first write, so
  // a rejected layout leaves the offsets untouched.
  int windows = 0;
  for (int g = 0; g < numGroups; ++g) {
    if (groupLen[g] < 1) return 1;
    windows += groupLen[g];
  }
  // For eight short windows this gives 128 lines per window at frame length 1024 and 120 at 960.
  const int windowLines = frameLength / l->numWindows;
  if (windows != l->numWindows || l->bandEnd[l->numSfb - 1] > windowLines) return 1;
  int pos = 0;
  for (int g = 0; g < numGroups; ++g) {
    const int len = groupLen[g];
    for (int b = 0; b < l->numSfb; ++b) {
      offsets[g][b] = int16_t(pos);
      // A band holds its lines from all windows of the group: width 4 in a group of 3 windows
      // takes 12 lines. With 128-line windows whose widths add up to the last band end, the next
      // group starts at 3 * 128 = 384.
      pos += len * l->bandWidth[b];
    }
    // The extra entry closes the last band, so the size of any band b is offsets[g][b + 1] -
    // offsets[g][b].
    offsets[g][l->numSfb] = int16_t(pos);
    // The lines above the last band of each window stay at the end of the group.
    pos += len * (windowLines - l->bandEnd[l->numSfb - 1]);
  }
  return 0;
}

int SCECreate(AACEncoder* enc, AACChannelData* ch, uint8_t elementType) {
  const AACEncoderConfig* cfg = enc->config;
  ch->config = cfg;
  // The tables and counters are borrowed from the instance, so they must exist before the core is
  // built and may be freed only after its channels are closed.
  ch->quantTables[0] = enc->quantTables;
  ch->quantTables[1] = enc->huffman;
  ch->counters[0] = &enc->counters[0];
  ch->counters[1] = &enc->counters[1];
  if (CreateAACSceTools(ch, cfg, enc->dct, cfg->tools)) return 1;
  // A low-frequency element carries no TNS data.
  if (elementType == kAacElementLfe) ch->tnsState = CloseTNSInfo(static_cast<AACTnsInfo*>(ch->tnsState));
  return 0;
}

// Kind 0 builds a single channel, 2 a pair and 3 both; the encoder core asks only for 0 and 2. A
// failure part way through closes whatever was built and returns null.
AACChannelElement* CreateChannelElement(int kind) {
  AACChannelElement* el = new (std::nothrow) AACChannelElement{};
  if (!el) return nullptr;
  if (kind == 2 || kind == 3) {
    el->isCpe = 1;
    el->pair = new (std::nothrow) AACChannelPair{};
    if (!el->pair || !allocChannel(&el->pair->channel[0]) || !allocChannel(&el->pair->channel[1]))
      return CloseChannelElement(el);
  }
  if (kind == 0 || kind == 3) {
    el->single = new (std::nothrow) AACChannelData{};
    if (!el->single || !allocChannel(el->single)) return CloseChannelElement(el);
  }
  return el;
}

// Accepts null and partly built elements. It always returns null, so callers can overwrite their
// pointer or return the result directly as their own failure value.
AACChannelElement* CloseChannelElement(AACChannelElement* el) {
  if (!el) return nullptr;
  if (el->pair) {
    CloseAACCpeTools(el->pair);
    freeChannel(&el->pair->channel[0]);
    freeChannel(&el->pair->channel[1]);
    delete el->pair;
  }
  if (el->single) {
    freeChannel(el->single);
    delete el->single;
  }
  delete el;
  return nullptr;
}

int CreateAACSceTools(AACChannelData* ch, const AACEncoderConfig* cfg, const AACDCT2Table* dct, uint32_t tools) {
  // Both pointers are cleared before anything can fail, so CloseAACSceTools can be called after
  // every outcome.
  ch->tnsState = nullptr;
  ch->pnsState = nullptr;
  if (tools & kAacToolTns) {
    AACTnsInfo* tns = CreateTNSInfo(0);
    if (!tns) return 1;
    // The state is attached before its setup runs. If InitTNSInfo fails, the channel already owns
    // the state and releases it when it is closed.
    ch->tnsState = tns;
    if (InitTNSInfo(cfg, tns)) return 1;
  }
  if (tools & kAacToolPns) {
    AACPNSInfo* pns = dct ? CreatePNSInfo(dct) : nullptr;
    if (!pns) return 1;
    const int rateIndex = GetSampleRateIndex(cfg->sampleRate);
    AACSfbInfo bands{};
    if (AACSfbInfoInit(&bands, rateIndex, cfg->frameLength == 960)) {
      // Unlike the TNS state, this one is not yet attached to the channel, so it must be released
      // here or it would leak.
      ClosePNSInfo(pns);
      return 1;
    }
    InitPNSInfo(pns, &cfg->pnsParams, &bands, rateIndex);
    ch->pnsState = pns;
  }
  return 0;
}

void CloseAACSceTools(AACChannelData* ch) {
  ch->tnsState = CloseTNSInfo(static_cast<AACTnsInfo*>(ch->tnsState));
  ch->pnsState = ClosePNSInfo(static_cast<AACPNSInfo*>(ch->pnsState));
}

int CreateAACCpeTools(AACChannelPair* pair, uint32_t tools) {
  pair->msState = nullptr;
  pair->isState = nullptr;
  if ((tools & kAacToolMs) && !(pair->msState = CreateMSInfo())) return 1;
  if ((tools & kAacToolIs) && !(pair->isState = CreateISInfo())) return 1;
  return 0;
}

void CloseAACCpeTools(AACChannelPair* pair) {
  pair->msState = CloseMSInfo(static_cast<AACMSInfo*>(pair->msState));
  pair->isState = CloseISInfo(static_cast<AACISInfo*>(pair->isState));
}

int CreateAACEncoderCore(AACEncoder* enc, const AACEncoderConfig* cfg) {
  AACEncoderCore* core = &enc->core;
  // Bits per second for one channel: 128 kbps in stereo gives 64000.
  const int perChannel = cfg->bitrateKbps * 1000 / std::max<int>(cfg->channels, 1);
  // Scales with the share of the spectrum that is coded. A bandwidth of 16000 Hz at a rate of
  // 48000 gives 10240 * 16000 / 24000, about 6827; a bandwidth above half the rate counts as half
  // the rate.
  const float meanPe = 10240.0f * float(std::min(cfg->bandwidth, cfg->sampleRate / 2)) / (float(cfg->sampleRate) / 2.0f);
  AAC_ThresholdInit(&enc->threshold, perChannel, meanPe);
  InitNoiselessCounter(&enc->counters[0], 0);
  InitNoiselessCounter(&enc->counters[1], 1);
  core->numElements = cfg->numElements;
  int ch = 0;
  // Instance tags count per element type from 0 (SCE 0, CPE 0, CPE 1, LFE 0), as the default
  // channel configurations of the standard number them; decoders map channels by them. Layouts
  // described by a program_config_element keep tag = element index, which that element lists.
  int tags[4] = {0, 0, 0, 0};
  for (int e = 0; e < cfg->numElements; ++e) {
    const uint8_t type = cfg->elementType[e];
    core->elementType[e] = type;
    AACChannelElement* el = CreateChannelElement(type == kAacElementCpe ? 2 : 0);
    if (!el) return 1;
    // Stored before the channels are set up, so that a later failure leaves the element where
    // CloseAACEncoderCore finds it.
    core->element[e] = el;
    el->instanceTag = uint8_t((cfg->usePce ? e : tags[type & 3]++) & 0xF);
    const int n = elementChannels(type);
    for (int k = 0; k < n; ++k) {
      AACChannelData* c = el->isCpe ? &el->pair->channel[k] : el->single;
      if (SCECreate(enc, c, type)) return 1;
      // A second, non-owning view of the channels in coding order. The elements own the memory, so
      // nothing is freed through this array.
      enc->channel[ch++] = c;
    }
    if (el->isCpe) {
      if (el->pair->channel[1].tnsState) {
        // The second channel follows the first one's TNS decision when their gains agree.
        static_cast<AACTnsInfo*>(el->pair->channel[1].tnsState)->syncSource =
            static_cast<const AACTnsInfo*>(el->pair->channel[0].tnsState);
      }
      if (CreateAACCpeTools(el->pair, cfg->tools)) return 1;
      const int rateIndex = GetSampleRateIndex(cfg->sampleRate);
      if (el->pair->msState) InitMSInfo(static_cast<AACMSInfo*>(el->pair->msState), cfg, rateIndex);
      if (el->pair->isState) {
        InitISInfo(static_cast<AACISInfo*>(el->pair->isState), &cfg->isParams, cfg->frameLength, rateIndex);
      }
    }
  }
  return 0;
}

void CloseAACEncoderCore(AACEncoderCore* core) {
  for (auto& el : core->element) el = CloseChannelElement(el);
}

// Works on an instance at any stage of creation, because every member starts zeroed. Elements go
// first, as their channels point into the quantiser and Huffman tables and the noise tool was
// created from the DCT table. The configuration record is not freed.
AACEncoder* CloseAACEncoder(AACEncoder* enc) {
  if (!enc) return nullptr;
  CloseAACEncoderCore(&enc->core);
  for (auto& r : enc->ring) r = CloseModBuffer(r);
  for (auto& m : enc->mapper) {
    delete m;
    m = nullptr;
  }
  enc->psych = ClosePsychInfo(enc->psych);
  enc->windowSwitch = CloseWindowSwitchControl(enc->windowSwitch);
  enc->huffman = CloseHuffmanEncTables(enc->huffman);
  delete enc->quantTables;
  delete enc->dct;
  delete[] enc->inputScratch;
  delete enc;
  return nullptr;
}

AACEncoder* CreateAACEncoder(const AACEncoderConfig* cfg) {
  AACEncoder* enc = new (std::nothrow) AACEncoder{};
  if (!enc) return nullptr;
  // Only the pointer is kept, so the caller's record must outlive the encoder and should not
  // change while it is open.
  enc->config = cfg;
  const int N = cfg->frameLength;
  if (InitInvMCDTWindows(&enc->windows, N, 0)) return CloseAACEncoder(enc);
  enc->huffman = LoadHuffmanEncTables();
  if (!enc->huffman) return CloseAACEncoder(enc);
  if (AACSfbInfoInit(&enc->sfbInfo, GetSampleRateIndex(cfg->sampleRate), N == 960)) return CloseAACEncoder(enc);
  enc->quantTables = new (std::nothrow) AACQuantTables{};
  if (!enc->quantTables) return CloseAACEncoder(enc);
  for (int i = 0; i < 256; ++i) {
    enc->quantTables->pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
    // Each step of 4 in the scalefactor doubles the gain: index 100 gives 1, 104 gives 2 and 96
    // gives 0.5. Index 0 is set to exactly zero instead of following the formula.
    enc->quantTables->gain[i] = i == 0 ? 0.0f : float(std::exp2((i - 100) / 4.0));
  }
  for (int c = 0; c < cfg->channels; ++c) {
    enc->ring[c] = CreateModBuffer(N, 3);
    if (!enc->ring[c]) return CloseAACEncoder(enc);
  }
  for (auto& m : enc->mapper) {
    m = new (std::nothrow) AACQuantMapper{};
    if (!m) return CloseAACEncoder(enc);
    InitQuantMapper(m);
  }
  // The DCT table must be ready before the core is created, because CreateAACSceTools fails when
  // noise substitution is enabled without it.
  if (cfg->tools & kAacToolPns) {
    enc->dct = new (std::nothrow) AACDCT2Table{};
    if (!enc->dct || InitDCT2(enc->dct, kAacMaxDct2)) return CloseAACEncoder(enc);
  }
  enc->inputScratch = new (std::nothrow) int16_t[size_t(N) * cfg->channels]();
  if (!enc->inputScratch) return CloseAACEncoder(enc);
  if (CreateAACEncoderCore(enc, cfg)) return CloseAACEncoder(enc);

  // Worked values for 48000 Hz stereo at 128 kbps and frames of 1024: the ceiling is 576 kbps or
  // 12288 bits per frame, the average is 341 bytes (341.33 truncated), and the reservoir holds 2 *
  // 6144 - 2728 = 9560 bits and starts full.
  AACBitBudget& b = enc->budget;
  const int maxKbps = cfg->sampleRate * cfg->channels * 6 / 1000;
  const int kbps = cfg->bitrateKbps;
  b.maxBitsPerFrame = int32_t(double(maxKbps) * 1000.0 / cfg->sampleRate * N);
  b.averageBytes = int32_t(double(kbps) * 1000.0 / cfg->sampleRate * (N / 8.0));
  b.reservoirSize = int32_t(cfg->channels) * 6144 - 8 * b.averageBytes;
  b.reservoirFullness = b.reservoirSize;
  b.reservoirFactor = b.averageBytes > 0 ? float(5400 - cfg->reservoirBias) * cfg->channels / (8.0f * b.averageBytes) : 1.0f;

  AACEncoderCore& core = enc->core;
  const double lineHz = double(cfg->sampleRate) / 2.0 / N;
  // The long limit is rounded and the short one truncated. For 16000 Hz at a rate of 48000 and N =
  // 1024 a long line spans 23.4375 Hz, giving 683 long lines and 85 short ones.
  int longLines = int(cfg->bandwidth / lineHz + 0.5);
  int shortLines = int(cfg->bandwidth / (8.0 * lineHz));
  if (longLines > N) {
    longLines = N;
    shortLines = N / 8;
  }
  core.longLineLimit = int16_t(longLines);
  core.shortLineLimit = int16_t(std::min(shortLines, N / 8));
  // Counts the bands whose first line is at or below the limit. With band ends 4, 8 and 12, a
  // limit of 8 gives 3 bands because the third starts at 8, while 7 gives 2.
  auto bandLimit = [](const AACSfbLayout& l, int lines) {
    int n = 0;
    for (int k = 0; k < l.numSfb; ++k) {
      if ((k ? l.bandEnd[k - 1] : 0) <= lines) n = k + 1;
    }
    return n;
  };
  core.longBandLimit = uint8_t(bandLimit(enc->sfbInfo.longLayout, longLines));
  core.shortBandLimit = uint8_t(bandLimit(enc->sfbInfo.shortLayout, shortLines));

  // The model takes the band limits as arguments, so it can be created only after they are known.
  enc->psych = CreatePsychInfo(&enc->sfbInfo, cfg, core.longBandLimit, core.shortBandLimit);
  enc->windowSwitch = CreateWindowSwitchControl(cfg->channels, cfg);
  if (!enc->psych || !enc->windowSwitch) return CloseAACEncoder(enc);
  // Stereo narrowing is set up only at low rates: 128 kbps at 48000 Hz is 1.33 bits per sample and
  // qualifies, as does exactly 2.0 at 192 kbps.
  if (cfg->channels == 2 && cfg->bitsPerSample <= 2.0f) {
    InitStereoPreProcessing(&enc->narrowing, 2, cfg->stereoPreAttenuation);
  }
  return enc;
}

// Changes the caller's record: the bit rate is brought into range and bitsPerSample is derived
// from the adjusted value. At 48000 Hz stereo, 700 kbps becomes 576, and anything up to 3 becomes
// 4.
AACEncoder* AACEncoderOpen(AACEncoderConfig* cfg) {
  if (!cfg || !validRecord(cfg)) return nullptr;
  const int maxKbps = cfg->sampleRate * cfg->channels * 6 / 1000;
  if (cfg->bitrateKbps > maxKbps) cfg->bitrateKbps = int16_t(maxKbps);
  if (cfg->bitrateKbps <= 3) cfg->bitrateKbps = 4;
  cfg->bitsPerSample = float(cfg->bitrateKbps) * 1000.0f / (float(cfg->sampleRate) * cfg->channels);
  return CreateAACEncoder(cfg);
}

// Restarts only the assembly of ADTS frames. The sample rings, the bit reservoir and the threshold
// history carry on unchanged.
void AACEncoderReset(AACEncoder* enc) {
  if (!enc) return;
  enc->pendingAdtsBytes = 0;
  enc->rawBlockCounter = 0;
}

int AACEncoderClose(AACEncoder* enc) {
  CloseAACEncoder(enc);
  return 0;
}

int AACEncoderMaxOutputBytes(const AACEncoderConfig* cfg, int dseLength) {
  if (!cfg) return 0;
  // Rounds up to chunks of at most 500 data bytes, each charged 3 bytes of overhead. For raw
  // stereo output with 600 data bytes this is 2 chunks and 1536 + 600 + 6 = 2142 bytes in total.
  const int chunks = (std::max(dseLength, 0) + 499) / 500;
  const int block = 768 * cfg->channels + std::max(dseLength, 0) + 3 * chunks + (cfg->outputFormat == 1 ? 7 : 0);
  return block * (cfg->outputFormat == 1 ? cfg->adtsRawBlocks + 1 : 1);
}

int AAC_Tools(AACEncoder* enc) {
  const AACEncoderConfig* cfg = enc->config;
  // With the loudness model alone (psyModelType 0) band energies come from the coded spectrum.
  const bool energyFromSpectrum = cfg->psyModelType == 0;
  // Brings one channel into the form the tools need. The order matters: the lines are sorted into
  // groups first, because the energy loop reads them through group-major offsets, and the
  // perceptual entropy is evaluated last, once energies and thresholds are final.
  auto prepare = [enc, energyFromSpectrum](AACChannelData* ch) {
    SortShortBlocks(ch, enc->sfbInfo.slot[ch->windowSequence & 3]);
    if (ch->windowSequence == kEightShort) {
      // Mapping these energies would be wasted work when the loop below recomputes them from the
      // regrouped spectrum.
      if (!energyFromSpectrum) {
        SfbMapShortThreshold(ch, ch->sfbEnergy);
        SfbMapShortThreshold(ch, ch->sfbSpreadEnergy);
      }
      SfbMapShortThreshold(ch, ch->sfbSdftEnergy);
      SfbMapShortThreshold(ch, ch->sfbInvThr);
    }
    SfbAllowedNoise(ch, ch->sfbInvThr);
    if (energyFromSpectrum) {
      for (int g = 0; g < ch->numWindowGroups; ++g) {
        for (int b = 0; b < ch->numSfb; ++b) {
          ch->sfbEnergy[g][b] = GetEnergy(ch->spectrum[0] + ch->sfbOffset[g][b], ch->sfbOffset[g][b + 1] - ch->sfbOffset[g][b]);
        }
      }
    }
    AACEvalPE(ch, 0);
  };
  for (int e = 0; e < cfg->numElements; ++e) {
    AACChannelElement* el = enc->core.element[e];
    if (el->isCpe) {
      // Cleared for each frame even when M/S is disabled, so no mask from the previous frame
      // reaches the later stages.
      el->pair->msMaskPresent = 0;
      for (auto& row : el->pair->msUsed) std::fill_n(row, kAacMaxSfb, uint8_t(0));
      AACChannelData* c0 = &el->pair->channel[0];
      AACChannelData* c1 = &el->pair->channel[1];
      prepare(c0);
      prepare(c1);
      if (cfg->tools & (kAacToolMs | kAacToolIs)) {
        // The pair model's M/S thresholds and energies follow the channels' regrouping.
        if (c0->windowSequence == kEightShort) {
          SfbMapShortThreshold(c0, el->pair->msThr);
          SfbMapShortThreshold(c0, el->pair->msEnergy[0]);
          SfbMapShortThreshold(c0, el->pair->msEnergy[1]);
        }
        // Uses the first channel's block description for the whole pair, in line with the common
        // window set in AACEncodeFrame.
        SfbAllowedNoise(c0, el->pair->msThr);
      }
      if (cfg->tools & kAacToolPns) {
        PNS_Spectra(c0, static_cast<AACPNSInfo*>(c0->pnsState));
        PNS_Spectra(c1, static_cast<AACPNSInfo*>(c1->pnsState));
        // Runs after both channels have had their own noise decision, and before M/S and intensity
        // stereo look at the pair.
        PNS_StereoPair(el->pair);
      }
      if (el->pair->msState) MS_Spectra(el->pair, static_cast<AACMSInfo*>(el->pair->msState));
      if (el->pair->isState) IS_Spectra(el->pair, static_cast<AACISInfo*>(el->pair->isState));
    } else {
      // Done before prepare, so energies taken from the spectrum no longer contain the removed
      // lines.
      if (cfg->elementType[e] == kAacElementLfe) {
        // Lines from 12 up are cleared, so a band reaching past line 11 codes zeros there.
        std::fill(el->single->spectrum[0] + kLfeLines, el->single->spectrum[0] + cfg->frameLength, 0.0f);
      }
      prepare(el->single);
      // Never noise substitution on an LFE.
      if ((cfg->tools & kAacToolPns) && cfg->elementType[e] == kAacElementSce) {
        PNS_Spectra(el->single, static_cast<AACPNSInfo*>(el->single->pnsState));
      }
    }
  }
  return 0;
}

// Returns the bytes reported by the multiplexer, or 0 for unusable arguments or a dropped frame.
// The sequence is fixed: block switching chooses the windows, the model sets thresholds, the tools
// reshape the spectrum, and only then are bits budgeted, spent and written.
int AACEncodeFrame(AACEncoder* enc, const int16_t* pcm, uint8_t* out, int outSize, const uint8_t* dseBytes,
                   uint16_t dseLength) {
  if (!enc || !pcm || !out || outSize <= 0) return 0;
  const AACEncoderConfig* cfg = enc->config;
  const int N = cfg->frameLength;
  const int channels = cfg->channels;
  if (!dseBytes) dseLength = 0;
  const int16_t* src = pcm;
  if (enc->narrowing.enabled) {
    // The caller's PCM is const, so narrowing works in place on a copy. The buffer is allocated at
    // opening, which keeps this function free of allocations.
    std::copy_n(pcm, size_t(N) * channels, enc->inputScratch);
    ApplyStereoPreProcess(&enc->narrowing, enc->inputScratch, N);
    src = enc->inputScratch;
  }
  enc->muxElements = cfg->numElements;
  std::copy_n(cfg->elementType, cfg->numElements, enc->muxElementType);
  // Input is interleaved: channel j starts at src + j and advances by the channel count, and goes
  // to the ring that channelMap[j] names.
  for (int j = 0; j < channels; ++j) WriteModBuffer2(enc->ring[cfg->channelMap[j]], src + j, channels);

  AAC_WindowSwitching(enc->windowSwitch, cfg, enc->ring, enc->psych->window, enc->channel, N);
  for (int e = 0; e < cfg->numElements; ++e) {
    AACChannelElement* el = enc->core.element[e];
    if (el->isCpe) {
      describeBlock(enc, &el->pair->channel[0]);
      describeBlock(enc, &el->pair->channel[1]);
      el->pair->commonWindow = 1;
      el->pair->msMaskPresent = 0;
    } else {
      describeBlock(enc, el->single);
      // Must follow describeBlock, which writes the offsets and the maxSfb that this narrows.
      if (cfg->elementType[e] == kAacElementLfe) limitLfeBands(el->single);
    }
  }
  AAC_PsychModel(enc);
  AAC_Tools(enc);
  // A counting pass without output, which yields the side information bits before any spectrum is
  // quantised.
  const int side = AAC_Bitmux(enc, nullptr, 0, dseBytes, dseLength, 1, 0);
  // Starts from the average frame size less the side bits: 341 bytes and 200 side bits ask for
  // 2728 - 200 = 2528. The value returned is the budget the quantiser works to.
  const int budget = AAC_ThresholdChange(enc, 8 * enc->budget.averageBytes - side);
  // Seven bits stay free for the byte alignment of the written frame.
  const int used = AAC_Quantize(enc, std::max(budget - 7, 0));
  // Feeds the bits really spent back into the threshold state, where the next frame's adaptation
  // can use them.
  AAC_ThresholdUpdate(&enc->threshold, used);
  const int bits = AAC_Bitmux(enc, out, outSize, dseBytes, dseLength, 1, 1);
  if (bits < 0) {
    // The frame did not fit: drop it together with any partial ADTS frame.
    enc->rawBlockCounter = 0;
    enc->pendingAdtsBytes = 0;
    return 0;
  }
  // Tracks the position within the ADTS frame. With adtsRawBlocks = 3 it runs 0, 1, 2, 3 and back
  // to 0; with 0 it stays at 0.
  enc->rawBlockCounter = enc->rawBlockCounter + 1 > cfg->adtsRawBlocks ? 0 : enc->rawBlockCounter + 1;
  return bits / 8;
}
