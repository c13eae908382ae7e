/*
 * Applies the parsed TNS filters to a channel's spectrum in place. CTns picks the direction of the
 * operation, and TNS_Core turns each filter's band range into lines, its reflection coefficients
 * into a predictor, and runs the all-pole or moving-average filter over them.
 */
#include <algorithm>

#include "aac_tns_common.h"
#include "aacdec_tables.h"
#include "aacdec_tools.h"

// The step-up recursion and the moving-average filter are the encoder's TNS arithmetic too.
void TNS_StepUp(const float* reflection, int order, float* lpc) { AacTnsStepUp(reflection, order, lpc); }

void TNS_AllPoleFilter(float* lines, int count, int direction, const float* lpc, int order) {
  const int step = direction ? -1 : 1;
  float* x = direction ? lines + count - 1 : lines;
  for (int n = 0; n < count; ++n) {
    float y = x[n * step];
    const int taps = std::min(n, order);
    // The lines behind n already hold outputs, which gives the feedback. Near the start fewer taps
    // are used, as there is no history.
    for (int i = 1; i <= taps; ++i) y -= lpc[i] * x[(n - i) * step];
    x[n * step] = y;
  }
}

void TNS_MAFilter(float* lines, int count, int direction, const float* lpc, int order) {
  AacTnsMaFilter(lines, count, direction, lpc, order);
}

void TNS_Core(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index, int profile,
              float* spectrum, int mode) {
  const bool is_short = ics->window_sequence == EIGHT_SHORT_SEQUENCE;
  int max_order = 7;
  if (!is_short && profile <= 3) max_order = profile == 0 ? 20 : 12;
  const int table_bands = is_short ? tns_max_bands_short[sf_index] : tns_max_bands_long[sf_index];
  const int limit = std::min<int>(ics->max_sfb, table_bands);
  const int32_t* offset = ics->swb_offset;
  for (int w = 0; w < ics->num_windows; ++w) {
    // Filters are placed from the top band down: with 49 bands, lengths 20 and 40 cover bands 29
    // to 49 and then 0 to 29.
    int top = ics->num_swb;
    for (int f = 0; f < tns->n_filt[w]; ++f) {
      const int bottom = std::max(top - tns->length[w][f], 0);
      const int start = offset[std::min(bottom, limit)];
      const int end = offset[std::min(top, limit)];
      // Moved before the skip below, so a filter of order 0 still uses up its bands.
      top = bottom;
      const int order = std::min(tns->order[w][f], max_order);
      if (end <= start || order <= 0) continue;
      float lpc[kMaxTnsOrder + 1];
      TNS_StepUp(tns->coef[w][f], order, lpc);
      float* lines = spectrum + 128 * w + start;
      if (mode == 0) {
        TNS_AllPoleFilter(lines, end - start, tns->direction[w][f], lpc, order);
      } else {
        TNS_MAFilter(lines, end - start, tns->direction[w][f], lpc, order);
      }
    }
  }
}

void CTns::DecodeFrame(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index,
                       int profile, float* spectrum) {
  // Without the flag the TNS record was not parsed for this frame and may hold older filters.
  if (ics->tns_data_present) TNS_Core(ics, tns, sf_index, profile, spectrum, 0);
}

void CTns::EncodeFrame(const _INDIVIDUALCHANNELSTREAM* ics, const _TNSINFO* tns, int sf_index,
                       int profile, float* spectrum) {
  if (ics->tns_data_present) TNS_Core(ics, tns, sf_index, profile, spectrum, 1);
}
