// One 1024-sample work item of a simulated "phone4mic" capture through the media codec component
// (queued, encoded on the component's looper thread and returned to the listener), beside the same
// frame through the encoder wrapper directly. Both encode the same scene, "vekaudio" mode, 16-bit.
// Counters: component_us and wrapper_us, the mean time per item, and ratio, their quotient: what
// the work loop, the gathering and the output block add to the encoder's own work.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"
#include "c2client/c2_client.h"
#include "c2platform/c2_param_types.h"
#include "capture_scene.h"

namespace {

constexpr size_t kCaptureFrames = 94;  // two seconds, cycled

using FactoryPtr = std::unique_ptr<C2ComponentFactory, C2ComponentFactory::DestroyCodec2FactoryFunc>;

// The plug-in's factory, loaded as a component store loads it (kept loaded).
FactoryPtr makeFactory() {
  static void* handle = dlopen(VEK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return FactoryPtr(nullptr, nullptr);
  auto create = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(dlsym(handle, "CreateCodec2Factory"));
  auto destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(dlsym(handle, "DestroyCodec2Factory"));
  if (!create || !destroy) return FactoryPtr(nullptr, nullptr);
  return FactoryPtr(create(), destroy);
}

void BM_ComponentVsWrapper(benchmark::State& state) {
  if (VekEncoderWrapperLoadTuning(VEK_TEST_DATA_DIR "/tuning_fixture.json") != 0) {
    state.SkipWithError("tuning document not loaded");
    return;
  }
  const c2e2e::Capture capture = c2e2e::renderScene("phone4mic", 16, kCaptureFrames * c2e2e::kFrame);
  const size_t frameBytes = capture.frameBytes();

  android::VekEncoderWrapper wrapper;
  if (!wrapper.init(c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio"))) {
    state.SkipWithError("wrapper refused");
    return;
  }
  FactoryPtr factory = makeFactory();
  std::shared_ptr<C2Component> component;
  if (!factory || factory->createComponent(1, &component, std::default_delete<C2Component>()) != C2_OK) {
    state.SkipWithError("no component from the plug-in");
    return;
  }
  C2InputChannelCountInfo channels(4u);
  C2VekDeviceInfo device(std::string("phone4mic"));
  std::vector<std::unique_ptr<C2SettingResult>> failures;
  component->intf()->config_vb({&channels, &device}, C2_MAY_BLOCK, &failures);
  c2client::Client client(component);
  if (client.start() != C2_OK) {
    state.SkipWithError("component refused to start");
    return;
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration componentTime{}, wrapperTime{};
  uint64_t item = 0;
  for (auto _ : state) {
    const uint8_t* pcm = capture.bytes.data() + (item % kCaptureFrames) * frameBytes;
    const Clock::time_point t0 = Clock::now();
    client.queuePcm(pcm, frameBytes, item, item * c2e2e::kFrame * 1000000u / c2e2e::kRate_Hz, false);
    if (!client.waitAll(std::chrono::seconds(10))) {
      state.SkipWithError("work item not returned");
      break;
    }
    const Clock::time_point t1 = Clock::now();
    vekaudiocodec::AudioDataContainer out;
    wrapper.encode(pcm, out);
    benchmark::DoNotOptimize(out.frame.size);
    const Clock::time_point t2 = Clock::now();
    componentTime += t1 - t0;
    wrapperTime += t2 - t1;
    ++item;
  }
  if (item == 0) return;
  const double component_us = std::chrono::duration<double, std::micro>(componentTime).count() / double(item);
  const double wrapper_us = std::chrono::duration<double, std::micro>(wrapperTime).count() / double(item);
  state.counters["component_us"] = component_us;
  state.counters["wrapper_us"] = wrapper_us;
  state.counters["ratio"] = wrapper_us > 0 ? component_us / wrapper_us : 0.0;
}

BENCHMARK(BM_ComponentVsWrapper)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
