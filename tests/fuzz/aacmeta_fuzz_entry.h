// One fuzz input of the metadata carriage in AAC. The first byte picks the call (modulo kOpCount),
// the rest is the data:
//   0  MetaExtractorAAC::extract of the data behind the second byte as a raw frame; the second
//      byte's low nibble picks the rate (the twelve AAC rates, then 44000 Hz, modulo 13)
//   1  configSniffer("aac", data)
//   2  readConfigData(data)
//   3  MetaInjectorAAC::inject of a fixed 300-byte payload into the data as a 48 kHz frame
//   4  AudioSpecificConfigWriter::rewrite_config of the data as the host's configuration, mode 0
//   5  the same in mode 1
// Shared by the libFuzzer target, its seed generator and the normal test suite.
#ifndef VEK_TESTS_FUZZ_AACMETA_FUZZ_ENTRY_H_
#define VEK_TESTS_FUZZ_AACMETA_FUZZ_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace aacmetafuzz {

constexpr uint8_t kOpExtract = 0;
constexpr uint8_t kOpConfigSniffer = 1;
constexpr uint8_t kOpReadConfigData = 2;
constexpr uint8_t kOpInject = 3;
constexpr uint8_t kOpRewriteConfig0 = 4;
constexpr uint8_t kOpRewriteConfig1 = 5;
constexpr uint8_t kOpCount = 6;

// Runs one input; aborts (through a sanitizer or a failed invariant) on a fault.
void runOne(const uint8_t* data, size_t size);

// Named seed inputs: raw frames with and without data stream elements and configurations with and
// without the metadata extension, each behind every operation byte that reads it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seedInputs();

}  // namespace aacmetafuzz

#endif  // VEK_TESTS_FUZZ_AACMETA_FUZZ_ENTRY_H_
