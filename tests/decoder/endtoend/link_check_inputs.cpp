// Writes the metadata of a raw spatial track for the decoder link check: a version-1 track of the
// spatial-track maker, every band at azimuth +90 degrees with ratio 1, one item per 1024-sample
// frame. File layout (little-endian uint32 lengths): the item count N, then N times a length and
// the item's bytes.
#include <cstdint>
#include <cstdio>

#include "spatial_track.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: link_check_inputs FILE\n");
    return 2;
  }
  constexpr int kFrames = 16;
  const spatialtrack::TrackShape shape = spatialtrack::DefaultShape(1);
  spatialtrack::SpatialTrack track;
  if (!spatialtrack::MakeSpatialTrack(shape, {spatialtrack::UniformScene(shape, 90.0f)}, 2 * kFrames, track)) return 1;
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  auto put = [f](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
  };
  bool ok = put(kFrames);
  for (int k = 0; k < kFrames && ok; ++k) {
    const vekaudiocodec::CodecData item = track.frameItem(size_t(2 * k));
    ok = put(item.size) && std::fwrite(item.data, 1, item.size, f) == item.size;
  }
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
