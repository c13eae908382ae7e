// Shared set-up of the camera-analysis tests: analysis records of a built-in device and simulated
// spectra in the layout the DSP modules take.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "directionanalysis.h"
#include "micarray.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "vrdeviceconfig.h"

namespace cameratest {

constexpr double kPi = 3.14159265358979323846;

// Spectra of one frame owned as vectors, with the DSPSplitComplex views the modules take.
struct Frame {
  std::vector<std::vector<float>> re, im;
  std::vector<DSPSplitComplex> views;
  void Bind() {
    views.clear();
    for (size_t m = 0; m < re.size(); ++m) views.push_back({re[m].data(), im[m].data()});
  }
  void Next(micarray::Simulator& sim) {
    sim.NextSpectra(1024, re, im);
    Bind();
  }
  void Zero(int mics) {
    re.assign(mics, std::vector<float>(513, 0.0f));
    im.assign(mics, std::vector<float>(513, 0.0f));
    Bind();
  }
};

// FixedSpacData (with its selector), AnalysisData and a SpatialMetaData of 32 bands for a device.
struct Rig {
  VrDeviceConfig const* device = nullptr;
  FixedSpacData* fixed = nullptr;
  AnalysisData* analysis = nullptr;
  SpatialMetaData* meta = nullptr;
  explicit Rig(char const* name) : device(FetchVrDeviceConfig(name)) {
    initFixedSpatialData(&fixed, 32, device->micCount, 36, 1024, device, 48000);
    if (fixed) initMicSelectorForSpac(fixed);
    if (fixed) initAnalysisData(&analysis, fixed, device->micCount, 32, 513, device);
    initSpatialMetaData(&meta, 32);
  }
  ~Rig() {
    freeAnalysisData(analysis);
    freeFixedSpatialData(fixed);
    freeSpatialMetaData(meta);
  }
  bool ok() const { return fixed && fixed->selector && analysis && meta; }
  void Analyse(Frame& f) { directionAnalysis(analysis, meta, fixed, f.views.data()); }
};

// Angle in degrees between two directions given in radians.
inline double AngleDeg(double az1, double el1, double az2, double el2) {
  double const d = std::sin(el1) * std::sin(el2) + std::cos(el1) * std::cos(el2) * std::cos(az1 - az2);
  return std::acos(std::max(-1.0, std::min(1.0, d))) * 180.0 / kPi;
}

}  // namespace cameratest
