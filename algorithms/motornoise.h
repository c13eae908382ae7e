// Motor-noise suppression of the phone capture road, active while a custom processing mode other
// than 0 is set.
//
// Two parts, each enabled by the device's "customprocessing" pair:
// - MotorNoiseT (element 1) filters every microphone signal in the time domain with a fixed Kalman
//   filter on a fifth-order autoregressive model; with the built-in gain 0.1324 each output sample
//   is 0.8676 x prediction + 0.1324 x input.
// - MotorNoiseF (element 0) replaces every channel of the analysed spectra by reference channel
//   1's spectrum times a fixed mask: -3 dB below 1500 Hz, falling linearly to -10 dB at 3000 Hz
//   and staying there, with -15 dB notches (5 bins wide) at every multiple of 940 Hz.
// While either part acts, ModifyMetaData makes the frame fully non-directional: the direct-to-total
// ratio of every band is 0.
//
// The processor owns the facade and both parts; the facade and each part know each other only
// through non-owning pointers, which each side clears when it is destroyed. Construction
// allocates; Process and ModifyMetaData allocate nothing.
#pragma once

#include <memory>
#include <vector>

#include "../tuning/devconfig.h"
#include "component.h"
#include "vrprocessor/controls.h"

class FIO_TRACE;
struct SpatialMetaData;

namespace algorithm {

class MotorNoiseF;
class MotorNoiseT;

// Transition coefficients a, measurement vector h and gain vector k of a Kalman filter.
struct KalmanParams {
  std::vector<float> a;
  std::vector<float> h;
  std::vector<float> k;
};

// A Kalman filter on an autoregressive model of order n = a.size():
//   prediction p[0] = sum a[m] s[m], p[1..n-1] = s[0..n-2];
//   y = sum h[m] p[m];  s[m] = p[m] + k[m] (x - y);  output s[0].
class Kalman {
 public:
  // Throws std::invalid_argument when a is empty or h or k is shorter than a.
  Kalman(std::vector<float> const& a, std::vector<float> const& h, std::vector<float> const& k);
  explicit Kalman(KalmanParams const& params);

  // One sample in, the filtered sample out.
  float Process(float x);
  // Zeroes the state.
  void Reset();

 private:
  int order;
  std::vector<float> state;
  std::vector<float> a;
  std::vector<float> h;
  std::vector<float> k;
  std::vector<float> prediction;
};

// The filter of the time-domain part: a = 1.15, -0.08, -0.18, 0.25, -0.14; h = 1, 0, 0, 0, 0;
// k = 0.1324 everywhere.
KalmanParams MotorNoiseKalmanParams();

class MotorNoise {
 public:
  // The configuration is borrowed and must outlive the facade.
  explicit MotorNoise(devconfig::DeviceConfig const& config);
  virtual ~MotorNoise();
  MotorNoise(MotorNoise const&) = delete;
  MotorNoise& operator=(MotorNoise const&) = delete;

  // The frequency-domain part, enabled when element 0 of the device's "customprocessing" is set
  // (disabled without a registry device). The caller owns it; the facade keeps a pointer.
  std::unique_ptr<MotorNoiseF> CreateMotorNoiseF();
  // The time-domain part with one filter per num_analysis_inputs channel, enabled by element 1.
  std::unique_ptr<MotorNoiseT> CreateMotorNoiseT();

  // Sets both parts' modes; a part not created (or already destroyed) is skipped.
  void SetMode(vrprocessor::CustomControlMode mode);
  // The frequency-domain part's mode (0 without it).
  vrprocessor::CustomControlMode GetMode() const;
  // Each acting part sets the ratio of bands 0 .. 31 to 0.
  void ModifyMetaData(SpatialMetaData* meta) const;

  // Called by a part's destructor.
  void Forget(MotorNoiseF const* part);
  void Forget(MotorNoiseT const* part);

 private:
  devconfig::DeviceConfig const* config;
  MotorNoiseF* motorNoiseF = nullptr;  // not owned
  MotorNoiseT* motorNoiseT = nullptr;  // not owned
};

// Spectra: every output channel becomes reference channel 1 of the input times the mask. Input and
// output may be the same buffers. Does nothing with fewer than two input channels.
class MotorNoiseF : public Component<SplitComplexArray> {
 public:
  struct Config {
    int mode = 0;
    int bins = 1025;
    int bands = 32;
    int sampleRate = 48000;
    int referenceChannel = 1;
  };

  explicit MotorNoiseF(devconfig::DeviceConfig const& config);
  ~MotorNoiseF() override;

  // Nothing unless enabled and the mode is not 0. Covers the bins present in the input, the
  // output and the mask.
  void Process() override;

  void SetMode(vrprocessor::CustomControlMode mode) { configuration.mode = static_cast<int>(mode); }
  vrprocessor::CustomControlMode GetMode() const {
    return static_cast<vrprocessor::CustomControlMode>(configuration.mode);
  }
  void SetParent(MotorNoise* p) { parent = p; }
  // Registers nothing.
  void AddTraces(FIO_TRACE* trace, int triggered);
  void ModifyMetaData(SpatialMetaData* meta) const;
  // One gain per bin.
  std::vector<float> const& GetMask() const { return mask; }

 private:
  Config configuration;
  MotorNoise* parent = nullptr;
  std::vector<float> mask;
};

// Time-domain samples: output[i][j] = filter i (input[i][j]) for every channel present in the
// filters, the input and the output, and every sample present in both buffers of that channel
// (so 960-sample frames are filtered whole and never overrun). Input and output may be the same.
class MotorNoiseT : public Component<BufferArray<float>> {
 public:
  struct Config {
    int mode = 0;
    int sampleRate = 48000;
    int frameLength = 1024;  // nominal; Process covers the samples of the buffers given
    int bands = 32;
    std::vector<Kalman> filters;  // one per channel
    int channels = 0;
  };

  // One filter per channel; a negative count gives none.
  explicit MotorNoiseT(int channels);
  ~MotorNoiseT() override;

  void Process() override;

  // A mode different from the stored one resets every filter first.
  void SetMode(vrprocessor::CustomControlMode mode);
  vrprocessor::CustomControlMode GetMode() const {
    return static_cast<vrprocessor::CustomControlMode>(configuration.mode);
  }
  void ResetFilters();
  void SetParent(MotorNoise* p) { parent = p; }
  void AddTraces(FIO_TRACE* trace, int triggered);
  void ModifyMetaData(SpatialMetaData* meta) const;

 private:
  Config configuration;
  MotorNoise* parent = nullptr;
};

}  // namespace algorithm
