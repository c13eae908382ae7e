// The ambisonic test scenes the spherical-harmonic tests share, rendered by the simulator of
// tests/support/micarray.
#pragma once

#include <cstdint>
#include <vector>

#include "micarray.h"

namespace shscenetest {

// `samples` samples of an ambisonic scene of `order` (ACN, SN3D): a white plane wave of RMS
// `level` from (az, el) DEGREES when level > 0, plus a diffuse field of RMS `diffuse` from
// `diffuseSources` directions when diffuse > 0, drawn with `seed`.
inline std::vector<std::vector<float>> PlaneWaveScene(int order, int samples, double az, double el,
                                                      double level, double diffuse, int diffuseSources,
                                                      uint32_t seed) {
  micarray::Simulator sim(micarray::Array{}, seed);
  if (level > 0.0) {
    micarray::PlaneWave w;
    w.azimuthDeg = az;
    w.elevationDeg = el;
    w.level = level;
    sim.AddPlaneWave(w);
  }
  if (diffuse > 0.0) sim.AddDiffuse(diffuse, diffuseSources);
  return sim.RenderAmbisonicPcm(order, samples);
}

}  // namespace shscenetest
