// One fuzz input of the tuning-document loader and the processors that read its devices. The bytes
// are a tuning document: it is loaded into the device registry, each device's DeviceConfig is built
// and read through every getter and validator, and the phone analysis (type 9), camera analysis
// (type 11) and enhancement (type 17) processors are initialised with every device at its
// microphone count and run for two frames of silence when they initialise. Afterwards the registry
// is empty again. Shared by the libFuzzer target and the normal test suite.
#ifndef VEK_TESTS_FUZZ_TUNING_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_TUNING_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace tuningfuzz {

// Devices of one document whose configuration is read through every getter and validator (each
// of which walks the registry), and devices that reach the processors; the loader and the lookups
// see every device. Keeps one input fast whatever the device count.
constexpr int kMaxConfiguredDevices = 64;
constexpr int kMaxProcessedDevices = 6;
// Microphone counts above this are tried with this count instead (the processors refuse them).
constexpr int kMaxChannels = 16;

// What one input did, for the tests.
struct Outcome {
  bool loaded = false;
  int devices = 0;      // devices in the registry after the load
  int initialised = 0;  // processor Inits that returned 0
  int refused = 0;      // processor Inits that returned 1 (each with a logged reason)
};

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
Outcome runOne(const uint8_t* data, size_t size);

}  // namespace tuningfuzz

#endif  // VEK_TESTS_FUZZ_TUNING_FUZZ_ENTRY_H_
