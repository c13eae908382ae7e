// Two AAC decoders' noise substitution on two threads at once, as two decoder objects run it: each
// opens (seeds the process-wide noise generator from the clock and draws its first state), then
// fills the noise bands of a channel frame after frame, drawing a new state after each channel,
// and opens again now and then. Built with the noise generator's source alone under
// ThreadSanitizer: the seed the decoders share must not be a data race, and every band must come
// out at its noise energy.
//
// pns_threads; exits 0 when every band of every frame had its energy (ThreadSanitizer exits 66 on
// a race).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "aacdec_recon.h"

namespace {

constexpr int kFrames = 3000;
constexpr int kFramesPerOpen = 500;
constexpr int kBands = 32;
constexpr int kBandLines = 32;
constexpr int kNoiseEnergy = 40;  // each band's sum of squares: 2^(40 / 2)

std::atomic<int> ready{0};

// One decoder's channel on its own thread; returns the frames whose bands missed their energy.
int RunDecoder() {
  float iq_table[200], sf_table[200];
  build_tables(iq_table, sf_table);
  _INDIVIDUALCHANNELSTREAM ics{};
  ics.window_sequence = ONLY_LONG_SEQUENCE;
  ics.num_windows = 1;
  ics.num_window_groups = 1;
  ics.window_group_length[0] = 1;
  ics.num_swb = ics.max_sfb = kBands;
  ics.noise_used = 1;
  for (int b = 0; b <= kBands; ++b) ics.swb_offset[b] = ics.sect_sfb_offset[0][b] = b * kBandLines;
  for (int b = 0; b < kBands; ++b) {
    ics.sfb_cb[0][b] = NOISE_HCB;
    ics.scale_factors[0][b] = kNoiseEnergy;
  }
  std::vector<float> spectrum(1024);
  int64_t state = 0, band_state[kMaxBands] = {};
  int wrong = 0;
  ++ready;
  while (ready.load() < 2) std::this_thread::yield();
  for (int frame = 0; frame < kFrames; ++frame) {
    if (frame % kFramesPerOpen == 0) {
      PNS_InitNumberGenerator();
      PNS_Init(&state);
    }
    kub_pns_decode(&ics, spectrum.data(), &state, band_state, sf_table);
    bool right = true;
    for (int b = 0; b < kBands; ++b) {
      double energy = 0.0;
      for (int k = b * kBandLines; k < (b + 1) * kBandLines; ++k) energy += double(spectrum[k]) * spectrum[k];
      right = right && std::fabs(energy / std::ldexp(1.0, kNoiseEnergy / 2) - 1.0) < 1e-3;
    }
    wrong += !right;
  }
  return wrong;
}

}  // namespace

int main() {
  int wrong[2] = {};
  std::thread a([&] { wrong[0] = RunDecoder(); });
  std::thread b([&] { wrong[1] = RunDecoder(); });
  a.join();
  b.join();
  if (wrong[0] || wrong[1]) {
    std::fprintf(stderr, "frames whose noise missed its energy: %d and %d of %d\n", wrong[0], wrong[1], kFrames);
    return 1;
  }
  std::printf("2 decoders on 2 threads: %d frames of %d noise bands each\n", kFrames, kBands);
  return 0;
}
