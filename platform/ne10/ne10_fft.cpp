// The Ne10 functions of the stand-in. Each plan takes its engine when it is made: libavutil's
// transforms where the project was configured with them and they serve the size, KissFFT otherwise.
#include "NE10.h"

#include <new>

#include "ne10_backends.h"
#include "ne10_rows.h"

// A plan handed to a caller has exactly one engine pointer set. The transform calls rely on this:
// they test avtx first and otherwise use kiss without a null check.
struct ne10_fft_state_float32_t {
  ne10kiss::C2c* kiss = nullptr;
#ifdef VEK_NE10_AVTX
  ne10avtx::C2c* avtx = nullptr;
#endif
};

struct ne10_fft_r2c_state_float32_t {
  ne10kiss::R2c* kiss = nullptr;
#ifdef VEK_NE10_AVTX
  ne10avtx::R2c* avtx = nullptr;
#endif
};

namespace {

using ne10standin::isSmoothSize;

// A plan of `State` whose engine `make` sets; null when it cannot.
template <typename State, typename Make>
State* makeState(Make make) {
  auto* st = new (std::nothrow) State;
  // `make` stores the engine pointer in the state and returns whether it is non-null. On failure
  // there is no engine to release, so deleting the state is enough.
  if (st && !make(*st)) {
    delete st;
    return nullptr;
  }
  return st;
}

}  // namespace

extern "C" {

ne10_result_t ne10_init(void) { return NE10_OK; }

ne10_fft_cfg_float32_t ne10_fft_alloc_c2c_float32_neon(ne10_int32_t nfft) {
  // Zero and negative sizes are refused here too. 14 = 2 * 7 is refused because 7 remains after
  // dividing out 2, 3 and 5.
  if (!isSmoothSize(nfft)) return nullptr;
  return makeState<ne10_fft_state_float32_t>([nfft](ne10_fft_state_float32_t& st) {
#ifdef VEK_NE10_AVTX
    // For 480, N/2 = 240 = 16 * 15, so libavutil serves it; for 200, N/2 = 100 = 4 * 25, so
    // KissFFT does. If libavutil's allocation fails, the whole call returns null and KissFFT is
    // not tried.
    if (ne10avtx::servesSize(nfft)) return (st.avtx = ne10avtx::allocC2c(nfft)) != nullptr;
#endif
    return (st.kiss = ne10kiss::allocC2c(nfft)) != nullptr;
  });
}

void ne10_fft_destroy_c2c_float32(ne10_fft_cfg_float32_t cfg) {
  if (!cfg) return;
#ifdef VEK_NE10_AVTX
  ne10avtx::freeC2c(cfg->avtx);
#endif
  // Null when libavutil serves the plan; freeC2c is a plain free(), which accepts that.
  ne10kiss::freeC2c(cfg->kiss);
  delete cfg;
}

void ne10_fft_c2c_1d_float32_c(ne10_fft_cpx_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                               ne10_fft_cfg_float32_t cfg, ne10_int32_t inverse_fft) {
#ifdef VEK_NE10_AVTX
  if (cfg->avtx) {
    ne10avtx::c2c(cfg->avtx, fout, fin, inverse_fft != 0);
    return;
  }
#endif
  // When fout equals fin, KissFFT reads from a copy in the plan's own scratch, so two threads must
  // not share a plan for such calls.
  ne10kiss::c2c(cfg->kiss, fout, fin, inverse_fft != 0);
}

ne10_fft_r2c_cfg_float32_t ne10_fft_alloc_r2c_float32(ne10_int32_t nfft) {
  // KissFFT's real transform needs an even length, so 15 is refused although it is smooth. 30
  // passes, and goes to KissFFT because it is not a multiple of 4.
  if (!isSmoothSize(nfft) || nfft % 2 != 0) return nullptr;
  return makeState<ne10_fft_r2c_state_float32_t>([nfft](ne10_fft_r2c_state_float32_t& st) {
#ifdef VEK_NE10_AVTX
    if (ne10avtx::servesSize(nfft)) return (st.avtx = ne10avtx::allocR2c(nfft)) != nullptr;
#endif
    return (st.kiss = ne10kiss::allocR2c(nfft)) != nullptr;
  });
}

void ne10_fft_destroy_r2c_float32(ne10_fft_r2c_cfg_float32_t cfg) {
  if (!cfg) return;
#ifdef VEK_NE10_AVTX
  ne10avtx::freeR2c(cfg->avtx);
#endif
  ne10kiss::freeR2c(cfg->kiss);
  delete cfg;
}

void ne10_fft_r2c_1d_float32_neon(ne10_fft_cpx_float32_t* fout, ne10_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg) {
#ifdef VEK_NE10_AVTX
  if (cfg->avtx) {
    ne10avtx::r2c(cfg->avtx, fout, fin);
    return;
  }
#endif
  ne10kiss::r2c(cfg->kiss, fout, fin);
}

void ne10_fft_c2r_1d_float32_neon(ne10_float32_t* fout, ne10_fft_cpx_float32_t* fin,
                                  ne10_fft_r2c_cfg_float32_t cfg) {
#ifdef VEK_NE10_AVTX
  if (cfg->avtx) {
    ne10avtx::c2r(cfg->avtx, fout, fin);
    return;
  }
#endif
  ne10kiss::c2r(cfg->kiss, fout, fin);
}

void vek_ne10_fft_r2c_rows_float32(ne10_float32_t* re, ne10_float32_t* im, const ne10_float32_t* fin,
                                   ne10_fft_r2c_cfg_float32_t cfg) {
#ifdef VEK_NE10_AVTX
  if (cfg->avtx) {
    ne10avtx::r2cRows(cfg->avtx, re, im, fin);
    return;
  }
#endif
  // KissFFT writes interleaved bins into the plan's spectrum buffer, then splits them into the
  // rows. The inverse below uses the same buffer, so calls on one plan must not overlap.
  ne10kiss::r2cRows(cfg->kiss, re, im, fin);
}

void vek_ne10_fft_c2r_rows_float32(ne10_float32_t* fout, const ne10_float32_t* re, const ne10_float32_t* im,
                                   ne10_fft_r2c_cfg_float32_t cfg) {
#ifdef VEK_NE10_AVTX
  if (cfg->avtx) {
    ne10avtx::c2rRows(cfg->avtx, fout, re, im);
    return;
  }
#endif
  ne10kiss::c2rRows(cfg->kiss, fout, re, im);
}

}  // extern "C"
