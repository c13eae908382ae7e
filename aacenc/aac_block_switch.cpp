// AAC encoder block switching; see aac_block_switch.h.
#include "aac_block_switch.h"

#include <algorithm>
#include <new>

// Decides one frame ahead which window sequence each element uses. AAC_WindowSwitching walks the
// elements and, for channels outside LFE elements, calls GetWindowType, which runs detect on the
// channel's ring and combines its verdict with the pending sequence. Grouping lags the same way:
// it is prepared in the next-frame fields and moves to the current ones on the following call.
// Filter memory, energies and pending sequences persist between calls, so each frame must be
// passed once and in order.
const float iirFiltCoef[2] = {0.7548f, -0.5095f};
const float wsAttackRatio[16] = {0.1f, 0.1f, 0.1f, 1.0f / 12.0f, 0.1f, 0.1f, 0.1f, 0.1f,
                                 0.1f, 0.1f, 0.1f, 0.1f,         0.1f, 0.1f, 0.1f, 0.1f};

namespace {

// Group lengths for attack segment R (ISO/IEC 14496-3 window grouping), four groups each.
const int16_t kGroups[8][4] = {{1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1},
                               {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1}};

void setSingle(int16_t* num, int16_t* len) {
  *num = 1;
  std::fill_n(len, kAacMaxGroups, int16_t(0));
  len[0] = 1;
}

// Each row of kGroups adds up to the eight short windows; r = 3 gives lengths 3, 1, 3, 1.
void setByAttack(int16_t* num, int16_t* len, int r) {
  *num = 4;
  std::fill_n(len, kAacMaxGroups, int16_t(0));
  std::copy_n(kGroups[std::clamp(r, 0, 7)], 4, len);
}

// Detector (steps 1-6): returns 1 on an attack and the attack segment through *segment.
int detect(AACBlockSwitchChannel* c, AACModBuffer* ring, int N, float ratio, int* segment) {
  const int s = N / 8;
  // With N = 1024 the analysed span is the last 448 samples of the older block (576 to 1023)
  // followed by the first 576 of the newer one, cut into segments of 128.
  const int fromOld = N / 2 - N / 16;
  const float* older = GetModBuffer(ring, 1) + N / 8 + (N - N / 8) / 2;
  const float* newer = GetModBuffer(ring, 0);
  float energy[8] = {0};
  for (int t = 0; t < N; ++t) {
    const float x = t < fromOld ? older[t] : newer[t - fromOld];
    // The second coefficient is negative, so this adds 0.5095 of the previous output. Constant
    // input decays to zero, which keeps DC out of the energies.
    const float y = iirFiltCoef[0] * (x - c->hpPrevIn) - iirFiltCoef[1] * c->hpPrevOut;
    c->hpPrevIn = x;
    c->hpPrevOut = y;
    energy[std::min(t / s, 7)] += y * y;
  }
  c->peakEnergy = *std::max_element(energy, energy + 8);
  // The stored average stops at segment 6 of the previous frame; its segment 7 is folded in here,
  // so each segment enters once.
  float a = 0.3f * c->prevEnergy[7] + 0.7f * c->smoothed;
  int r = -1;
  for (int k = 0; k < 8; ++k) {
    // At ratio 1/20 a segment must exceed 20 times the average of those before it. Later hits
    // overwrite earlier ones, so r ends as the last attacking segment.
    if (energy[k] * ratio > a) r = k;
    if (k < 7) a = 0.3f * energy[k] + 0.7f * a;
  }
  c->smoothed = a;
  int attack = r >= 0;
  if (!attack) {
    // An attack in the last segment is extended by one frame. Storing r = 0 below stops the
    // extension from repeating itself.
    if (c->lastAttack == 7) attack = 1;
    r = 0;
  }
  c->lastAttack = r;
  std::copy_n(energy, 8, c->prevEnergy);
  *segment = r;
  return attack;
}

}  // namespace

AACWindowSwitchControl* CreateWindowSwitchControl(int channels, const AACEncoderConfig* config) {
  if (!config || channels <= 0 || channels > kAacMaxChannels) return nullptr;
  AACWindowSwitchControl* st = new (std::nothrow) AACWindowSwitchControl{};
  if (!st) return nullptr;
  st->channel = new (std::nothrow) AACBlockSwitchChannel[channels]();
  if (!st->channel) return CloseWindowSwitchControl(st);
  st->numChannels = channels;
  const int index = GetSampleRateIndex(config->sampleRate);
  st->ratio = 0.5f * wsAttackRatio[index & 15];
  for (int c = 0; c < channels; ++c) {
    setSingle(&st->channel[c].numGroups, st->channel[c].groupLen);
    setSingle(&st->channel[c].nextNumGroups, st->channel[c].nextGroupLen);
  }
  return st;
}

AACWindowSwitchControl* CloseWindowSwitchControl(AACWindowSwitchControl* state) {
  if (state) {
    delete[] state->channel;
    delete state;
  }
  return nullptr;
}

int GetWindowType(AACWindowSwitchControl* state, int channelIndex, AACModBuffer* ring, int N,
                  uint8_t* pending, int* attack) {
  AACBlockSwitchChannel* c = &state->channel[channelIndex];
  // Must precede detect's result being stored: the grouping prepared by the previous call belongs
  // to the frame now being coded.
  c->numGroups = c->nextNumGroups;
  std::copy_n(c->nextGroupLen, kAacMaxGroups, c->groupLen);
  int r = 0;
  const int hit = detect(c, ring, N, state->ratio, &r);
  if (attack) *attack = hit;
  int next;
  if (hit) {
    // Short windows need a long-start frame before them, so the frame being coded is changed while
    // it still can be. An isolated attack in segment 3 thus gives long-start, eight-short,
    // long-stop, only-long.
    if (*pending == kOnlyLong) {
      *pending = kLongStart;
      setSingle(&c->numGroups, c->groupLen);
    }
    // A long-stop frame ends in a long slope, so short windows cannot follow it directly, even on
    // an attack.
    next = (*pending == kLongStop) ? kOnlyLong : kEightShort;
  } else {
    next = (*pending == kEightShort) ? kLongStop : (*pending == kLongStart ? kEightShort : kOnlyLong);
  }
  if (next == kEightShort) {
    setByAttack(&c->nextNumGroups, c->nextGroupLen, r);
  } else {
    setSingle(&c->nextNumGroups, c->nextGroupLen);
  }
  return next;
}

namespace {
void copyGrouping(const AACBlockSwitchChannel* from, AACBlockSwitchChannel* to) {
  to->numGroups = from->numGroups;
  to->nextNumGroups = from->nextNumGroups;
  std::copy_n(from->groupLen, kAacMaxGroups, to->groupLen);
  std::copy_n(from->nextGroupLen, kAacMaxGroups, to->nextGroupLen);
}

void describe(AACChannelData* ch, const AACBlockSwitchChannel* c, uint8_t seq, uint8_t shape) {
  if (!ch) return;
  ch->windowSequence = seq;
  ch->windowShape = shape;
  std::fill_n(ch->groupLen, kAacMaxGroups, int16_t(0));
  if (seq == kEightShort) {
    ch->numWindowGroups = c->numGroups;
    std::copy_n(c->groupLen, kAacMaxGroups, ch->groupLen);
  } else {
    ch->numWindowGroups = 1;
    ch->groupLen[0] = 1;
  }
}
}  // namespace

int AAC_WindowSwitching(AACWindowSwitchControl* state, const AACEncoderConfig* config,
                        AACModBuffer* const* rings, AACPsyWindowState* states,
                        AACChannelData* const* channels, int N) {
  int ch = 0;
  for (int e = 0; e < config->numElements && ch < state->numChannels; ++e) {
    AACPsyWindowState* ws = &states[e];
    const int type = config->elementType[e];
    uint8_t current = ws->pendingSequence;
    int next = kOnlyLong;
    const int first = ch;
    const int count = (type == kAacElementCpe) ? 2 : 1;
    if (type == kAacElementLfe) {
      current = kOnlyLong;
      next = kOnlyLong;
      setSingle(&state->channel[ch].numGroups, state->channel[ch].groupLen);
      setSingle(&state->channel[ch].nextNumGroups, state->channel[ch].nextGroupLen);
    } else if (type == kAacElementCpe && ch + 1 < state->numChannels) {
      uint8_t w0 = current, w1 = current;
      int a0 = 0, a1 = 0;
      const int n0 = GetWindowType(state, ch, rings[ch], N, &w0, &a0);
      const int n1 = GetWindowType(state, ch + 1, rings[ch + 1], N, &w1, &a1);
      // Both channels share one sequence, so an attack in either one makes the whole pair start.
      if (w0 == kLongStart || w1 == kLongStart) {
        current = kLongStart;
        next = kEightShort;
      } else {
        next = n0;
        // The two verdicts can differ here when the pair is already short; one channel's attack
        // then keeps both short.
        if (current == kEightShort && (n0 == kEightShort || n1 == kEightShort)) next = kEightShort;
      }
      if (next == kEightShort) {
        AACBlockSwitchChannel* c0 = &state->channel[ch];
        AACBlockSwitchChannel* c1 = &state->channel[ch + 1];
        // The pair also shares one grouping: that of the channel which asked for short windows or,
        // if both did, of the one with the larger peak energy. A tie goes to the second channel.
        const bool s0 = n0 == kEightShort, s1 = n1 == kEightShort;
        if (s0 && !s1) {
          copyGrouping(c0, c1);
        } else if (s1 && !s0) {
          copyGrouping(c1, c0);
        } else if (c0->peakEnergy > c1->peakEnergy) {
          copyGrouping(c0, c1);
        } else {
          copyGrouping(c1, c0);
        }
      }
    } else {
      next = GetWindowType(state, ch, rings[ch], N, &current, nullptr);
    }
    ws->currentSequence = current;
    ws->pendingSequence = uint8_t(next);
    ws->previousShape = ws->currentShape;
    // Shape 1 is limited to sequences whose second half is a long slope.
    ws->currentShape = (config->windowShapeMode && (current == kOnlyLong || current == kLongStop)) ? 1 : 0;
    for (int k = 0; k < count; ++k) {
      if (first + k < state->numChannels) {
        describe(channels ? channels[first + k] : nullptr, &state->channel[first + k], current,
                 ws->currentShape);
      }
    }
    ch += count;
  }
  return 0;
}
