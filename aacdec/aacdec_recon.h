// Spectral reconstruction of the AAC decoder: inverse quantisation, scalefactor gains, the
// window-by-window layout of short blocks, mid/side and intensity stereo, and perceptual noise
// substitution with its generators (ISO/IEC 13818-7, ISO/IEC 14496-3 4.6.1 to 4.6.13).
//
// Spectra hold 1024 floats per channel. Until quant_to_spec a short-block spectrum is in the
// grouped layout (each band holds its lines for all windows of its group); afterwards, and in
// the stereo and noise tools, window w occupies lines 128w .. 128w + 127.
#ifndef AACDEC_AACDEC_RECON_H_
#define AACDEC_AACDEC_RECON_H_

#include <cstdint>

#include "aacdec_records.h"

// A band codebook written only by map_mask: a right-channel noise band whose noise repeats the
// left channel's.
constexpr int NOISE_HCB_SHARED = 113;

// iq_table[k] = k^(4/3), sf_table[i] = 2^((i - 100) / 4), for 0..199.
void build_tables(float* iq_table, float* sf_table);

// Each quantised value q below max_sfb becomes sign(q) |q|^(4/3); the rest of each group is 0.
void inverse_quantization(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum,
                          const int16_t* quantised, const float* iq_table);
// Multiplies every band below max_sfb by 2^((sf - 100) / 4) (grouped layout).
void apply_scalefactors(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum,
                        const float* sf_table);
// inverse_quantization and then apply_scalefactors in one pass over the lines; the same floats.
void kub_dequantise(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum, const int16_t* quantised,
                    const float* iq_table, const float* sf_table);
// Rewrites a grouped short-block spectrum window by window.
void quant_to_spec(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum);

// Prepares the M/S flags of a pair (kept in the left ics) for the noise and intensity bands of
// the right channel.
void map_mask(_INDIVIDUALCHANNELSTREAM* left, _INDIVIDUALCHANNELSTREAM* right);
// L' = L + R, R' = L - R on the bands with ms_used set whose left codebook is not noise.
void kub_ms_decode(const _INDIVIDUALCHANNELSTREAM* left, float* left_spectrum,
                   float* right_spectrum);
// Right intensity bands: the left lines times 2^(-position / 4), negated for codebook 14.
void kub_is_decode(const _INDIVIDUALCHANNELSTREAM* right, const float* left_spectrum,
                   float* right_spectrum, const float* sf_table);
// Fills the noise bands (13 and 113) of one channel and draws a new running state.
void kub_pns_decode(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum, int64_t* pns_state,
                    int64_t* pns_band_state, const float* sf_table);

// Seeds the process-wide decimal seed from the calendar time in seconds. Safe on any thread.
void PNS_InitNumberGenerator();
// Advances the decimal seed and draws a new 64-bit starting state into *state. The seed's update
// is atomic: safe on any thread, at once with draws on others.
void PNS_Init(int64_t* state);

#endif  // AACDEC_AACDEC_RECON_H_
