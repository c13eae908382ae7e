// Sampling-frequency index of an arbitrary rate, by the nearest-rate thresholds of ISO/IEC 14496-3
// (Table 4.82): 92017 Hz and above give 0, ..., below 9391 Hz give 11.
#ifndef CODEC_AAC_TABLES_AAC_RATE_INDEX_H_
#define CODEC_AAC_TABLES_AAC_RATE_INDEX_H_

#include <cstdint>

int aac_nearest_rate_index(uint64_t rate_hz);

#endif  // CODEC_AAC_TABLES_AAC_RATE_INDEX_H_
