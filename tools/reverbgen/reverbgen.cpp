// Build-time generator of the reverb's built-in impulse response: runs the run-time generator
// (rendering/reverbir.cpp) at 48000 Hz with the renderer's band tables and writes half of its
// output as the C++ source of defaultReverbSeq.
//
//   vek_reverbgen OUT.cpp
#include <cstdio>
#include <vector>

#include "reverbbands.h"
#include "reverbir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.cpp\n", argv[0]);
    return 2;
  }
  float gains[kHrtfNumFrequencies];
  for (int b = 0; b < kHrtfNumFrequencies; ++b) gains[b] = hrtfEqualizationGainAt(HRTF_FREQUENCIES_HZ[b]);
  std::vector<float> ir(static_cast<std::size_t>(kReverbIrChannels) * kReverbIrLength);
  if (generateReverbImpulseResponse(ir.data(), 48000, kHrtfNumFrequencies, HRTF_FREQUENCIES_HZ,
                                    REVERB_T60_SECONDS, gains, kReverbIrChannels) != 0) {
    std::fprintf(stderr, "reverbgen: the impulse response could not be generated\n");
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(f, "// Generated at build time by tools/reverbgen; do not edit.\n");
  std::fprintf(f, "#include \"reverbir.h\"\n\n");
  std::fprintf(f, "const float defaultReverbSeq[kReverbIrChannels][kReverbIrLength] = {\n");
  for (int c = 0; c < kReverbIrChannels; ++c) {
    std::fprintf(f, "  {\n");
    for (int n = 0; n < kReverbIrLength; ++n) {
      float const v = 0.5f * ir[static_cast<std::size_t>(c) * kReverbIrLength + n];
      std::fprintf(f, "%s%.9gf,%s", n % 8 == 0 ? "    " : "", static_cast<double>(v), n % 8 == 7 ? "\n" : " ");
    }
    std::fprintf(f, "  },\n");
  }
  std::fprintf(f, "};\n");
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
