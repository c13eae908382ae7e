// Beam sets of "phone4mic", generated from its geometry (micarray::Phone4()). One generator serves
// the tests' fixture edits and tools/phonebeams, which writes the beams of the bundled tuning
// document (tests/data/tuning_fixture.json).
//
// Each beam at (azimuth, elevation) carries, per microphone m and bin k < kPhoneBeamBins:
//   steering vector d_m(k) = exp(+j 2 pi k (48000 / 2048) (u . r_m) / 343),
// the convention of the microphone-array simulator (a simulated plane wave from u is exactly
// S(k) d_m(k) at microphone m, omni microphones), and delay-and-sum coefficients c_m(k) = d_m(k) / M,
// so that sum_m conj(c_m) x_m has unit gain towards u (coefficients may instead cover the
// microphones of a channel mapping, by position). Lists are laid out microphone by
// microphone (index m * kPhoneBeamBins + k); affected_directions is [azimuth - 22, azimuth + 22].
#pragma once

#include <vector>

#include "kubcapturedevice.h"
#include "phone_fixture.h"

namespace phonefixture {

// Values per microphone of the generated lists (the tuning loader derives beamBinCount 513).
constexpr int kPhoneBeamBins = 513;
constexpr int kPhoneBeamMics = 4;

// The azimuths of the eight tuned beams (degrees, elevation 0).
std::vector<float> const& PhoneBeamAzimuths();

// The beams at PhoneBeamAzimuths() (elevation 0), with coefficients.
struct PhoneBeamOptions {
  // The microphones whose coefficients the lists hold, by position (a channel mapping): c_j =
  // d_{mic j} / count. Steering vectors always cover all microphones by number.
  std::vector<int> coefficientMics = {0, 1, 2, 3};
  bool steering = true;      // steering_vectors_re / steering_vectors_im
  int hfChannel = 0;
  // Coefficients on the first beam only. The adaptive beamformer reads nothing but the steering
  // vectors; the loader measures the bin count on the first beam's coeffs_re.
  bool firstBeamCoefficientsOnly = false;
};

// The options of the bundled document's "phone4mic" (adaptive beamformer): steering vectors on
// every beam, coefficients on the first.
PhoneBeamOptions BundledPhoneBeamOptions();

// The beams as the loader's records, in PhoneBeamAzimuths() order; values in single precision.
std::vector<Beam> GeneratePhoneBeams(PhoneBeamOptions const& options = {});

// One beam as a tuning-document object. decimals >= 0 rounds every list value to that many
// decimals (the bundled document's form); -1 keeps the single-precision values.
rapidjson::Value BeamObject(Beam const& beam, Allocator& allocator, int decimals = -1);

// Replaces bf_tunings[list] ("beams", "beams_left_channel" or "beams_right_channel") with the
// generated beams.
DeviceEdit PhoneBeams(PhoneBeamOptions options = {}, const char* list = "beams");

// Sets bf_tunings[key] or sf_tunings[key] to a value given as JSON text (an unparsable text
// leaves the record unchanged).
DeviceEdit BfValue(const char* key, const char* json);
DeviceEdit SfValue(const char* key, const char* json);

// Loads "phone4mic" with the generated beams, then the edits, into the device registry; true when
// the registry accepted it.
bool LoadPhoneWithBeams(std::vector<DeviceEdit> const& edits = {}, PhoneBeamOptions options = {});

}  // namespace phonefixture
