// End-to-end scenes for the processor chains: a chain made through the registry, fed a simulated
// capture of one white plane wave frame by frame, with what a host sees recorded per frame (the
// output audio, the published metadata, the allocations inside Process) and the measures the
// scene tests compare with the source direction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain_test_util.h"
#include "vrprocessor/metadata.h"

namespace chaintest {

// Yr1ExtStereo: the yr1 microphones, then two external cardioids 0.1 m to the left and right.
enum class Capture { Yr1, Yr1ExtStereo, Wexol, Phone4, FirstOrder };

struct Scene {
  int type = 0;
  std::string device;
  int frame = 512;
  int inputs = 8;
  int outputs = 2;
  Capture capture = Capture::Yr1;
  double azimuthDeg = 0.0;
  double elevationDeg = 0.0;
  int frames = 120;
  uint32_t seed = 7;
  // Called before Process of every frame (control changes).
  std::function<void(vrprocessor::IProcessor&, int frame)> beforeFrame;
};

struct Outcome {
  unsigned int initStatus = 99;
  unsigned int processStatus = 0;  // first nonzero Process status
  int latency = 0;
  int latencyFromStages = 0;  // L1 + L2, or L1 + n F for the synchronised chains
  int syncFrames = 0;         // n of a synchronised chain
  // Heap allocations counted inside every Process call, the first one included (-1: not counted).
  int allocations = 0;
  bool finite = true;
  bool hasStatic = false;
  bool binaural = false;
  std::vector<std::vector<float>> out;  // outputs x (frames x frame)
  std::vector<vrprocessor::metadatacontrol::DynamicMetadata> published;  // per frame
  std::vector<std::vector<float>> input;  // the capture, inputs x (frames x frame)
};

// The capture of a scene (planar, frames x frame samples per channel).
std::vector<std::vector<float>> RenderCapture(Scene const& s);

// Runs the scene: Init, then `frames` Process calls.
Outcome RunScene(Scene const& s);

// Runs `type` (a stage type) alone on the capture with `config` and AGC mode 1, and returns the
// dynamic metadata it publishes after each frame.
std::vector<vrprocessor::metadatacontrol::DynamicMetadata> RunStageAlone(int type,
                                                                         vrprocessor::ProcessorConfig const& config,
                                                                         std::vector<std::vector<float>> const& capture);

// Angle in degrees between two directions given in degrees.
double AngleBetween(double az1, double el1, double az2, double el2);

// Ratio-weighted mean direction (degrees) of the published metadata over frames [from, to) and
// bands [lowBand, highBand]; false when every weight is 0.
bool MeanDirection(std::vector<vrprocessor::metadatacontrol::DynamicMetadata> const& frames, int from, int to,
                   int lowBand, int highBand, double& azimuthDeg, double& elevationDeg);

// The active-intensity direction of first-order ambisonic output (W, Y, Z, X first) over
// [lowHz, highHz], from sample `skip` on.
void IntensityDirection(std::vector<std::vector<float>> const& ambisonics, double lowHz, double highHz,
                        size_t skip, size_t end, double& azimuthDeg, double& elevationDeg);

// Energy of a channel over samples [from, to).
double Energy(std::vector<float> const& x, size_t from, size_t to);
// Energy of a channel over samples [from, to) in the band [lowHz, highHz] (Hann-windowed
// 1024-point blocks, half overlapping).
double BandEnergy(std::vector<float> const& x, size_t from, size_t to, double lowHz, double highHz);
double Db(double ratio);

// Prints one measured figure of a scene ("[   figure ] name: value"), for the record of a run.
void Figure(std::string const& name, double value);

// Layout positions (degrees) of the default loudspeaker layout of `count` channels.
std::vector<double> DefaultLayoutAzimuths(int count);

// True when every sample of every channel in [from, to) is 0.
bool Silent(std::vector<std::vector<float>> const& out, size_t from, size_t to);

}  // namespace chaintest
