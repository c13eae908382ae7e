// The encoder component over the wrapper double: exactly which PCM reaches encode, what comes
// back to the listener, the block sizes requested and the log lines. Waits are bounded and on
// conditions (listener callbacks, a gate in the pool); lifecycle calls serve as barriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "C2SoftVekEnc.h"
#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "codecs/packet_reader.h"
#include "codecs/work_listener.h"
#include "codecs/wrapper_double.h"
#include "vek_c2_store.h"

namespace {

using android::C2SoftVekEnc;
using vektest::CollectingListener;
using vektest::WrapperScript;

// The one sample rate the component supports, used to turn sample positions into microseconds
// throughout these tests.
constexpr uint32_t kRate = 48000;

// Serves blocks of exactly the capacity asked (so an overrun is an AddressSanitizer report),
// records every request, can fail one, and can hold the looper thread at a gate.
class RecordingPool : public C2BlockPool {
 public:
  // The same id that EncRig registers this pool under and names in the pool parameter; the three
  // must agree for the component to reach this object.
  local_id_t getLocalId() const override { return 5001; }
  allocator_id_t getAllocatorId() const override { return 0; }
  // Called on the component's looper thread. The request is recorded before the gate and the
  // failure are considered, so a held or failed fetch still counts in requested().
  c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage, std::shared_ptr<C2LinearBlock>* block) override {
    int call;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      capacities.push_back(capacity);
      usages.push_back(usage.expected);
      // Calls are numbered from 0, which is what gateAtCall and failAtCall compare with.
      call = int(capacities.size()) - 1;
    }
    // Outside the lock, so the test thread can still call requested() while the looper is held
    // here.
    if (call == gateAtCall) gate.pass();
    if (call == failAtCall) return failStatus;
    *block = C2LinearBlock::Create(capacity);
    return C2_OK;
  }
  std::vector<uint32_t> requested() {
    std::lock_guard<std::mutex> lock(mMutex);
    return capacities;
  }
  // The default of -1 matches no call. The looper reads these settings without the mutex, so the
  // tests set them before start.
  int failAtCall = -1;
  c2_status_t failStatus = C2_NOT_FOUND;
  int gateAtCall = -1;
  vektest::Gate gate;
  // Filled under the mutex but read without it, so look at it once the outputs are back and no
  // fetch is running.
  std::vector<uint64_t> usages;

 private:
  std::mutex mMutex;
  std::vector<uint32_t> capacities;
};

// One returned work flattened into plain values, so the checks need not handle missing worklets,
// buffers or configuration updates.
struct Output {
  uint64_t frameIndex = 0;
  uint64_t timestamp = 0;
  uint32_t flags = 0;
  c2_status_t result = C2_OK;
  bool isItem = false;  // a queued item (else an extra output made for one)
  bool hasBuffer = false;
  std::vector<uint8_t> bytes;
  bool hasConfig = false;
  std::vector<uint8_t> config;  // the init-data update it carries
};

struct Stream {
  uint32_t channels = 2;
  uint32_t depth = 16;
  // Multiplies before dividing: 2 channels of 16 bits give 4 bytes, 8 channels of 24 bits give 24.
  uint32_t sampleBytes() const { return channels * depth / 8; }
  // An encoder frame is 1024 samples per channel, so 4096 bytes for the default stream and 24576
  // for 8 channels of 24 bits.
  uint32_t frameBytes() const { return sampleBytes() * 1024; }
};

// A PCM byte stream in which every frame differs.
std::vector<uint8_t> pcmBytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  // The first term repeats every 256 bytes; the second adds 7 for each 512 bytes, so a byte one
  // 4096-byte frame later differs by 8 x 7 = 56. Swapped or repeated neighbouring frames therefore
  // show up. The seed keeps two streams in one test apart.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + (i >> 9) * 7 + seed * 29) & 0xff);
  return v;
}

// The frames the encoder must see: the stream cut in frames, the last zero-padded, then `delay`
// zero frames (end of stream only).
std::vector<std::vector<uint8_t>> framesOf(const std::vector<uint8_t>& pcm, size_t frameBytes, bool eos, uint32_t delay) {
  // Without end of stream a partial last frame is left out, since the encoder is still gathering
  // it, and delay plays no part. With end of stream, 5 x 4096 + 300 bytes and a delay of 2 give 5
  // whole frames, 1 padded and 2 zero frames, 8 in all.
  std::vector<std::vector<uint8_t>> frames;
  size_t whole = pcm.size() / frameBytes;
  for (size_t f = 0; f < whole; ++f) frames.emplace_back(pcm.begin() + f * frameBytes, pcm.begin() + (f + 1) * frameBytes);
  if (eos) {
    if (pcm.size() % frameBytes) {
      std::vector<uint8_t> last(pcm.begin() + whole * frameBytes, pcm.end());
      last.resize(frameBytes, 0);
      frames.push_back(last);
    }
    // A stream that ends without any data gets no zero frames either, so encode is not expected to
    // run at all.
    if (!frames.empty()) {
      for (uint32_t i = 0; i < delay; ++i) frames.emplace_back(frameBytes, 0);
    }
  }
  return frames;
}

// Puts together a component, its parameter set, a recording pool and a listener. Tests configure
// and start it, queue PCM, then call collect, which doubles as the barrier that makes the wrapper
// log and the pool's records complete.
struct EncRig {
  std::shared_ptr<C2SoftVekEnc::IntfImpl> impl;
  std::shared_ptr<C2SoftVekEnc> comp;
  std::shared_ptr<CollectingListener> listener = std::make_shared<CollectingListener>();
  std::shared_ptr<RecordingPool> pool = std::make_shared<RecordingPool>();
  Stream stream;
  uint64_t nextIndex = 0;
  size_t streamOffset = 0;  // bytes queued so far, for timestamps

  explicit EncRig(const WrapperScript& script = WrapperScript(), Stream s = Stream()) : stream(s) {
    // Comes before the component is built, so that its wrapper runs under this script and the log
    // holds this rig's calls alone.
    vektest::resetWrapperDouble(script);
    impl = std::make_shared<C2SoftVekEnc::IntfImpl>(std::make_shared<C2ReflectorHelper>());
    comp = std::make_shared<C2SoftVekEnc>("c2.test.vekenc", 1, impl);
    android::standin::registerBlockPool(5001, pool);
    C2OutputBlockPoolsTuning pools(std::vector<uint64_t>{5001});
    C2InputChannelCountInfo channels(s.channels);
    C2VekSampleDepthInfo depth(s.depth);
    // A device has to be named for the channel count to take effect: StartRefusals clears it and
    // the wrapper's record stays at 2 channels.
    C2VekDeviceInfo device(std::string("dev"));
    configure({&pools, &channels, &depth, &device});
  }
  ~EncRig() {
    // The component goes first, so the pool id stays registered for as long as the component
    // exists.
    comp.reset();
    android::standin::unregisterBlockPool(5001);
  }
  void configure(const std::vector<C2Param*>& params) {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(C2_OK, comp->intf()->config_vb(params, C2_MAY_BLOCK, &failures));
  }
  // The listener is set first because a component without one refuses to start, as StartRefusals
  // shows.
  c2_status_t start() {
    c2_status_t s = comp->setListener_vb(listener, C2_MAY_BLOCK);
    return s != C2_OK ? s : comp->start();
  }
  // Queues items of the given sizes cut from pcm, with timestamps from the sample position.
  void queue(const std::vector<uint8_t>& pcm, const std::vector<size_t>& sizes, bool eosOnLast) {
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto work = std::make_unique<C2Work>();
      work->input.ordinal.frameIndex = nextIndex++;
      // Integer division drops a split sample: offset 3000 in the default stream is sample 750, or
      // 15625 us, while offsets 0 to 3 all give 0. The offset runs on across calls, so a second
      // stream continues the time line.
      work->input.ordinal.timestamp = uint64_t(streamOffset / stream.sampleBytes()) * 1000000 / kRate;
      if (eosOnLast && i + 1 == sizes.size()) work->input.flags = C2FrameData::FLAG_END_OF_STREAM;
      // A size of 0 queues an item with no buffer at all, not one with an empty block.
      if (sizes[i] > 0) {
        auto block = C2LinearBlock::Create(uint32_t(sizes[i]));
        std::memcpy(block->map().data(), pcm.data() + at, sizes[i]);
        work->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(sizes[i]), C2Fence())));
      }
      work->worklets.emplace_back(new C2Worklet);
      at += sizes[i];
      streamOffset += sizes[i];
      // The address is noted before the work is moved away. collect uses it to tell a returned
      // item from an extra output the component made.
      queued.insert(work.get());
      std::list<std::unique_ptr<C2Work>> items;
      items.push_back(std::move(work));
      EXPECT_EQ(C2_OK, comp->queue_nb(&items));
    }
  }
  // Cuts pcm into equal items with a shorter last one. An empty pcm still becomes one item without
  // a buffer, so that the end of stream flag has something to travel on.
  void queueStream(const std::vector<uint8_t>& pcm, size_t itemBytes, bool eos) {
    std::vector<size_t> sizes;
    for (size_t at = 0; at < pcm.size(); at += itemBytes) sizes.push_back(std::min(itemBytes, pcm.size() - at));
    if (sizes.empty()) sizes.push_back(0);
    queue(pcm, sizes, eos);
  }
  // Waits until every queued item has come back (or the bound), and answers all outputs in
  // order of arrival. Works are kept alive, so a returned pointer is never a reused address.
  std::vector<Output> collect() {
    std::vector<Output> all;
    // Counts items, not outputs. Extra outputs are expected ahead of their own item, so they have
    // been picked up by the time the last item is back.
    while (itemsBack < queued.size()) {
      auto works = listener->takeWork();
      if (works.empty()) {
        // On a timeout the outputs so far are returned, and the caller's size check then fails
        // instead of the test hanging.
        if (!listener->waitForWork(1)) break;
        continue;
      }
      for (auto& w : works) {
        Output o;
        o.frameIndex = w->input.ordinal.frameIndex;
        o.result = w->result;
        // Works the component made itself were not queued here, so their address is not in the
        // set.
        o.isItem = queued.count(w.get()) > 0;
        itemsBack += o.isItem;
        if (!w->worklets.empty()) {
          const C2FrameData& out = w->worklets.front()->output;
          o.flags = out.flags;
          // The time comes from the worklet's output while the frame index comes from the input
          // ordinal. A work without a worklet would show time 0.
          o.timestamp = out.ordinal.timestamp;
          if (!out.buffers.empty()) {
            C2ReadView v = out.buffers.front()->data().linearBlocks().front().map();
            o.hasBuffer = true;
            o.bytes.assign(v.data(), v.data() + v.capacity());
          }
          for (const auto& p : out.configUpdate) {
            if (p && p->index() == C2OutputInitDataInfo::PARAM_TYPE) {
              o.hasConfig = true;
              o.config = static_cast<const C2OutputInitDataInfo&>(*p).value;
            }
          }
        }
        all.push_back(std::move(o));
        kept.push_back(std::move(w));
      }
    }
    return all;
  }
  std::set<const C2Work*> queued;
  // Carried over between calls, like queued, so each collect answers just the outputs since the
  // one before. A test that takes items back by another way must erase them from queued, or
  // collect waits until its bound.
  size_t itemsBack = 0;
  std::vector<std::unique_ptr<C2Work>> kept;
};

// Leaves out lines that other code logs under its own tag. Tests that use it switch capturing on
// before they build the rig.
std::vector<std::string> componentLog() {
  std::vector<std::string> out;
  for (const auto& l : android::standin::capturedLog()) {
    if (l.tag == "C2SoftVekEnc") out.push_back(l.text);
  }
  return out;
}
// Compares the whole text of a line, not a part of it.
bool hasLine(const std::string& text) {
  auto log = componentLog();
  return std::find(log.begin(), log.end(), text) != log.end();
}

}  // namespace

namespace {

constexpr uint32_t kCodedLength = 40;  // the double's default

// The exact start of frame m: frame 1 is at 21333.33 us. The component reports whole microseconds,
// so callers allow a tolerance.
double frameUs(uint64_t m) { return double(m) * 1024 * 1e6 / kRate; }

// Checks a finished stream that started at sample 0: the exact PCM that reached encode, one
// coded frame per buffer in order with its own timestamp, every item back once, the extra outputs
// ahead of their own item, the configuration on the first output only.
// Items that split a sample frame start between whole samples: their timestamps and the offsets
// in them are truncated to whole samples, so a frame's time may then lag by up to two samples.
void checkDelivery(const std::vector<Output>& outs, const std::vector<uint8_t>& pcm, const Stream& s, bool eos,
                   uint32_t delay, size_t items, const std::vector<uint8_t>& config, double tolerance_us) {
  auto frames = framesOf(pcm, s.frameBytes(), eos, delay);
  // Compares the complete list, so a lost, repeated, reordered or wrongly padded frame fails, and
  // so does one encode call too many.
  EXPECT_EQ(frames, vektest::wrapperLog().frames);
  std::vector<const Output*> coded;
  size_t itemsBack = 0;
  for (size_t i = 0; i < outs.size(); ++i) {
    const Output& o = outs[i];
    EXPECT_EQ(C2_OK, o.result) << "output " << i;
    if (o.hasBuffer) coded.push_back(&o);
    itemsBack += o.isItem;
    if (!o.isItem) {
      EXPECT_TRUE(o.hasBuffer);
      // An extra output must be followed by something; being last would mean that its item had
      // come back too early.
      ASSERT_LT(i + 1, outs.size());
      EXPECT_EQ(outs[i + 1].frameIndex, o.frameIndex) << "an extra output carries its item's frame index";
    }
    // Holds even when the first output has no buffer because its frame was dropped for the delay.
    EXPECT_EQ(i == 0, o.hasConfig) << "output " << i;
    bool last = i + 1 == outs.size();
    EXPECT_EQ(eos && last ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u, o.flags) << "output " << i;
  }
  EXPECT_EQ(items, itemsBack);
  if (!outs.empty()) {
    EXPECT_EQ(config, outs[0].config);
  }
  // The first delay frames are encoded but not delivered. In the 8-frame example of framesOf with
  // a delay of 2, 6 coded frames remain.
  size_t expectedCoded = frames.size() > delay ? frames.size() - delay : 0;
  ASSERT_EQ(expectedCoded, coded.size());
  for (size_t m = 0; m < coded.size(); ++m) {
    // Delivered frame m is the result of encode call m + delay, yet it carries the time of input
    // frame m. With a delay of 2, the first delivered bytes come from call 2 and are stamped 0.
    size_t n = m + delay;
    EXPECT_EQ(vektest::expectedCodedFrame(n, frames[n].data(), frames[n].size(), kCodedLength), coded[m]->bytes)
        << "frame " << m;
    EXPECT_NEAR(frameUs(m), double(coded[m]->timestamp), tolerance_us) << "frame " << m;
  }
}

struct DeliveryCase {
  const char* name;
  Stream stream;
  std::vector<size_t> sizes;  // item sizes; empty: `itemBytes` items over `total` bytes
  size_t itemBytes;
  size_t total;
  bool eos;
  uint32_t delay;
};

TEST(EncoderComponent, DeliversEveryFrameOnceInOrderWithItsOwnTimestamp) {
  const Stream st;  // 2 channels, 16 bits: 4096-byte frames
  // Some results to expect: 6 frames without end of stream and a delay of 2 give 4 coded frames.
  // The lone 1000-byte item is padded, followed by 2 zero frames, and gives 1. The lone empty item
  // gives none but must still come back.
  const DeliveryCase cases[] = {
      {"one frame per item, delay 2", st, {}, 4096, 6 * 4096, false, 2},
      {"16384-byte items give four outputs each", st, {}, 16384, 3 * 16384, false, 0},
      {"3000-byte items, partial last frame at end of stream", st, {}, 3000, 5 * 4096 + 300, true, 2},
      {"1-byte items", st, {}, 1, 4096 + 10, true, 1},
      {"0-byte items between data", st, {0, 3000, 0, 0, 5192, 0}, 0, 0, true, 1},
      {"end of stream empty after whole frames", st, {4096, 4096, 0}, 0, 0, true, 1},
      {"end of stream with data", st, {4096, 4096, 4096}, 0, 0, true, 2},
      {"end of stream as the first item", st, {1000}, 0, 0, true, 2},
      {"end of stream, empty, as the first item", st, {0}, 0, 0, true, 2},
      {"8 channels of 24 bits in 32768-byte items", {8, 24}, {}, 32768, 3 * 24576 + 100, true, 1},
  };
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperScript script;
    script.initialDelay = c.delay;
    script.config = {0x12, 0x10, 0x56, 0xe5};
    EncRig rig(script, c.stream);
    ASSERT_EQ(C2_OK, rig.start());
    size_t total = c.total;
    if (!c.sizes.empty()) {
      total = 0;
      for (size_t n : c.sizes) total += n;
    }
    auto pcm = pcmBytes(total);
    if (c.sizes.empty()) {
      rig.queueStream(pcm, c.itemBytes, c.eos);
    } else {
      rig.queue(pcm, c.sizes, c.eos);
    }
    // Decides the time tolerance. Items of 3000 bytes are whole 4-byte samples and get 2 us. The
    // 1-byte items, and the 32768-byte items over 24-byte samples (remainder 8), split samples and
    // get 2 + 2e6 / 48000, about 43.7 us.
    bool wholeSamples = c.sizes.empty() ? c.itemBytes % c.stream.sampleBytes() == 0 : true;
    for (size_t n : c.sizes) wholeSamples &= n % c.stream.sampleBytes() == 0;
    auto outs = rig.collect();
    checkDelivery(outs, pcm, c.stream, c.eos, c.delay, rig.queued.size(), script.config,
                  wholeSamples ? 2.0 : 2.0 + 2e6 / kRate);
  }
}

// With one frame per item the drop can be seen item by item: four items give four outputs, of
// which the first two have no buffer.
TEST(EncoderComponent, DelayFramesAreDroppedWithALogLineAndTheirItemsComeBackEmpty) {
  android::standin::captureLog(true);
  WrapperScript script;
  script.initialDelay = 2;
  EncRig rig(script);
  ASSERT_EQ(C2_OK, rig.start());
  rig.queueStream(pcmBytes(4 * 4096), 4096, false);
  auto outs = rig.collect();
  ASSERT_EQ(4u, outs.size());
  EXPECT_FALSE(outs[0].hasBuffer);
  EXPECT_FALSE(outs[1].hasBuffer);
  EXPECT_EQ(0u, outs[0].timestamp);  // an item without a buffer keeps its input timestamp
  // Item 1 starts at sample 1024, which is 21333 us after truncation.
  EXPECT_EQ(uint64_t(4096 / 4) * 1000000 / kRate, outs[1].timestamp);
  EXPECT_TRUE(outs[2].hasBuffer);
  EXPECT_EQ(0u, outs[2].timestamp);  // the first delivered frame carries the first input's time
  // The frame number in the line starts at 0, so a delay of 2 logs frames 0 and 1 and must not log
  // 2.
  EXPECT_TRUE(hasLine("Skipping encoded frame: 0 (out of 2 frames)"));
  EXPECT_TRUE(hasLine("Skipping encoded frame: 1 (out of 2 frames)"));
  EXPECT_FALSE(hasLine("Skipping encoded frame: 2 (out of 2 frames)"));
  // This script sets no configuration, so the 2 is the length of the double's default one.
  EXPECT_TRUE(hasLine("Config size: 2"));
  android::standin::captureLog(false);
}

// End of stream ends a stream, not the component: the next item starts over with the configuration
// and the delay, with no stop or flush in between.
TEST(EncoderComponent, AfterEndOfStreamTheNextStreamResendsTheConfigurationAndDropsItsDelay) {
  android::standin::captureLog(true);
  WrapperScript script;
  script.initialDelay = 1;
  EncRig rig(script);
  ASSERT_EQ(C2_OK, rig.start());
  auto first = pcmBytes(2 * 4096 + 100, 1);
  rig.queueStream(first, 4096, true);
  auto outs1 = rig.collect();
  auto second = pcmBytes(3 * 4096, 2);
  rig.queueStream(second, 4096, false);
  auto outs2 = rig.collect();
  // First stream: 3 input frames + 1 zero frame -> 3 outputs; second: 3 frames, 1 dropped.
  ASSERT_FALSE(outs2.empty());
  // The first output carries the configuration although its own frame is dropped.
  EXPECT_TRUE(outs2[0].hasConfig);
  EXPECT_FALSE(outs2[0].hasBuffer);
  size_t coded2 = 0;
  for (auto& o : outs2) coded2 += o.hasBuffer;
  EXPECT_EQ(2u, coded2);
  // The wrapper's log runs on across both streams: 2 whole, 1 padded and 1 zero frame from the
  // first, then 3 from the second, 7 in all.
  auto frames = framesOf(first, 4096, true, 1);
  auto next = framesOf(second, 4096, false, 1);
  frames.insert(frames.end(), next.begin(), next.end());
  EXPECT_EQ(frames, vektest::wrapperLog().frames);
  auto log = componentLog();
  // Once for each stream, which shows that the count of dropped frames restarted.
  EXPECT_EQ(2, std::count(log.begin(), log.end(), "Skipping encoded frame: 0 (out of 1 frames)"));
  android::standin::captureLog(false);
}

// One row sets the mode, the coded length and the optional data, and states the size of the first
// block requested and whether the output is a packet or the bare coded frame.
struct BlockCase {
  const char* name;
  std::string mode;
  uint32_t codedLength;
  bool wind, sources, postData, fullEvents;
  uint32_t expectedBlock;
  bool packet;
};

// 16 + L + W1 + W2 + records: two full emitters add 2 x (12 + 256) bytes.
TEST(EncoderComponent, OutputBlocksFitTheirPacketOrFrame) {
  // Without writers the block is the larger of the estimate and the exact length. A 40-byte frame
  // stays at 1664, 1836 bytes exceed it, and the packet with two full emitters takes 16 + 1500 + 2
  // x 268 = 2052. With writers the sizes add up instead: 1664 + 4096 + 3 + 128 = 5891.
  const BlockCase cases[] = {
      {"bare frame in an estimate-sized block", "vekaudio", 40, false, false, false, false, 1664, false},
      {"other modes estimate 3200", "ls", 40, false, false, false, false, 3200, false},
      {"an 1836-byte frame gets exactly its length", "vekaudio", 1836, false, false, false, false, 1836, false},
      {"emitter without writers or events: estimate", "vekaudio", 40, true, false, false, false, 1664, true},
      {"two full emitters get exactly the packet length", "vekaudio", 1500, true, true, false, true,
       16 + 1500 + 2 * (12 + 256), true},
      {"writers: estimate plus the blocks plus 128", "vekaudio", 40, false, false, true, false, 1664 + 4096 + 3 + 128,
       true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    WrapperScript script;
    uint32_t length = c.codedLength;
    script.codedLength = [length](uint64_t) { return length; };
    bool full = c.fullEvents;
    script.afterEncode = [full](uint64_t, android::VekEncoderWrapper& w, const std::vector<android::EventEmitter*>& em) {
      // The writer is absent unless post data is on, hence the guard. Its 3 bytes are the 3 in the
      // expected size of the last row.
      if (w.writer2) w.writer2->append(reinterpret_cast<const uint8_t*>("ab\n"), 3);
      if (!full) return;
      float v[64];
      for (int k = 0; k < 64; ++k) v[k] = float(k);
      // 64 floats of 4 bytes are the 256 bytes of one full record.
      for (auto* e : em) e->store(v, 64);
    };
    EncRig rig(script);
    C2VekModeInfo mode(c.mode);
    C2VekWnrNotificationInfo wind(std::string(c.wind ? "on" : "off"));
    C2VekSslocNotificationInfo sources(std::string(c.sources ? "on" : "off"));
    C2VekPostDataInfo post(c.postData ? 1 : 0);
    rig.configure({&mode, &wind, &sources, &post});
    ASSERT_EQ(C2_OK, rig.start());
    auto pcm = pcmBytes(2 * 4096);
    // Both frames travel in one item, so the first output is an extra one and the second is the
    // item itself.
    rig.queueStream(pcm, 8192, false);
    auto outs = rig.collect();
    ASSERT_EQ(2u, outs.size());
    auto requested = rig.pool->requested();
    ASSERT_EQ(2u, requested.size());
    EXPECT_EQ(c.expectedBlock, requested[0]);
    EXPECT_EQ(uint64_t(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), rig.pool->usages[0]);
    for (size_t f = 0; f < 2; ++f) {
      auto coded = vektest::expectedCodedFrame(f, pcm.data() + f * 4096, 4096, c.codedLength);
      if (!c.packet) {
        EXPECT_EQ(coded, outs[f].bytes);
        continue;
      }
      // The reader gets exactly the bytes delivered, so the packet has to be complete within the
      // range the buffer shares and not just within the block.
      vektest::Packet p;
      ASSERT_TRUE(vektest::readPacket(outs[f].bytes.data(), outs[f].bytes.size(), &p));
      EXPECT_EQ(coded, p.frame);
      if (c.postData) {
        // The first block holds the PCM of this very frame, which accounts for the 4096 in the
        // expected size.
        EXPECT_EQ(std::vector<uint8_t>(pcm.begin() + f * 4096, pcm.begin() + (f + 1) * 4096), p.block1);
        EXPECT_EQ("ab\n", std::string(p.block2.begin(), p.block2.end()));
      }
      if (c.fullEvents) {
        ASSERT_EQ(2u, p.events.size());
        EXPECT_EQ(1, p.events[0].id);
        EXPECT_EQ(2, p.events[1].id);
        EXPECT_EQ(64u, p.events[1].values.size());
        // The event time is the output's time cut to milliseconds: frame 1 at 21333 us gives 21.
        EXPECT_EQ(int32_t(outs[f].timestamp / 1000), p.events[0].timestamp_ms);
      } else {
        EXPECT_TRUE(p.events.empty());
      }
    }
  }
}

}  // namespace

namespace {

// A failed encode is an error that lasts. It does not take back outputs already sent, but this
// item and the later ones return C2_CORRUPTED until the component is stopped.
TEST(EncoderComponent, EncodeFailureReturnsItemsCorruptedUntilStop) {
  android::standin::captureLog(true);
  WrapperScript script;
  // Encode calls are counted from 0, so the third frame of the four in item 0 fails.
  script.failEncodeAt = 2;
  EncRig rig(script);
  ASSERT_EQ(C2_OK, rig.start());
  auto pcm = pcmBytes(4 * 4096 + 4096);
  rig.queue(pcm, {16384, 4096}, false);  // frames 0 and 1 code, frame 2 fails
  auto outs = rig.collect();
  // Two extra outputs for frames 0 and 1, then the two items.
  ASSERT_EQ(4u, outs.size());
  EXPECT_TRUE(outs[0].hasBuffer);  // frames already sent stay sent
  EXPECT_TRUE(outs[1].hasBuffer);
  EXPECT_FALSE(outs[0].isItem);
  EXPECT_FALSE(outs[1].isItem);
  EXPECT_EQ(C2_CORRUPTED, outs[2].result);
  EXPECT_FALSE(outs[2].hasBuffer);
  EXPECT_EQ(C2_CORRUPTED, outs[3].result);  // the error holds for later items
  EXPECT_EQ(0u, outs[2].frameIndex);  // frame 2 of item 0 failed
  EXPECT_EQ(1u, outs[3].frameIndex);
  EXPECT_TRUE(hasLine("Encode failed"));
  // The failing call is counted, but frame 3 of the same item and the frame of item 1 did not
  // reach encode.
  EXPECT_EQ(3u, vektest::wrapperLog().frames.size());

  // Stop clears the error; the same wrapper encodes again.
  ASSERT_EQ(C2_OK, rig.comp->stop());
  ASSERT_EQ(C2_OK, rig.comp->start());
  rig.queue(pcmBytes(4096), {4096}, false);
  auto after = rig.collect();
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(C2_OK, after[0].result);
  EXPECT_TRUE(after[0].hasBuffer);
  EXPECT_TRUE(after[0].hasConfig);
  EXPECT_EQ(1, vektest::wrapperLog().created);
  android::standin::captureLog(false);
}

// Unlike a failed encode, a failed block fetch costs one frame: its item returns the pool's status
// and the next item is processed as usual.
TEST(EncoderComponent, FetchFailureLosesOnlyThatFrame) {
  android::standin::captureLog(true);
  EncRig rig;
  // Fetches count from 0 and the default script drops no delay frames, so call 1 belongs to the
  // second item.
  rig.pool->failAtCall = 1;
  rig.pool->failStatus = C2_NO_INIT;
  ASSERT_EQ(C2_OK, rig.start());
  rig.queueStream(pcmBytes(3 * 4096), 4096, false);
  auto outs = rig.collect();
  ASSERT_EQ(3u, outs.size());
  EXPECT_EQ(C2_OK, outs[0].result);
  EXPECT_EQ(C2_NO_INIT, outs[1].result);
  EXPECT_FALSE(outs[1].hasBuffer);
  EXPECT_EQ(C2_OK, outs[2].result);  // the error is not set
  EXPECT_TRUE(outs[2].hasBuffer);
  bool errorLine = false;
  for (const auto& l : android::standin::capturedLog()) {
    // The 19 is the C2_NO_INIT set above, printed as a number. The priority is checked as well, so
    // lowering the line to a warning would fail.
    errorLine |= l.tag == "C2SoftVekEnc" && l.text == "Memory pool fetch failed: 19" && l.priority == C2_LOG_ERROR;
  }
  EXPECT_TRUE(errorLine);
  android::standin::captureLog(false);
}

TEST(EncoderComponent, StartRefusals) {
  android::standin::captureLog(true);
  {
    SCOPED_TRACE("channel count of the encoder differs");
    EncRig rig(WrapperScript(), Stream{4, 16});
    C2VekDeviceInfo noDevice(std::string(""));
    rig.configure({&noDevice});  // the record keeps the wrapper's default of 2 channels
    EXPECT_EQ(C2_CORRUPTED, rig.start());
    EXPECT_TRUE(hasLine("Channel count 2 of the encoder differs from raw.channel-count 4"));
    // The mismatch is found before the wrapper's init, so no init call may be recorded.
    EXPECT_TRUE(vektest::wrapperLog().inits.empty());
  }
  {
    SCOPED_TRACE("wrapper refuses");
    WrapperScript script;
    script.failInit = true;
    EncRig rig(script);
    EXPECT_EQ(C2_CORRUPTED, rig.start());
    // Still not initialised: a second start runs init again.
    EXPECT_EQ(C2_CORRUPTED, rig.start());
    EXPECT_EQ(2u, vektest::wrapperLog().inits.size());
  }
  {
    SCOPED_TRACE("start before a listener");
    EncRig rig;
    // Calls the component directly, because the rig's own start would set the listener first.
    EXPECT_EQ(C2_CORRUPTED, rig.comp->start());
  }
  android::standin::captureLog(false);
}

// Changes are compared and passed on as items are processed, not when they are configured, so each
// step here queues an item after its configure call.
TEST(EncoderComponent, RuntimeSettingsReachTheWrapperOnlyWhenChanged) {
  android::standin::captureLog(true);
  EncRig rig;
  ASSERT_EQ(C2_OK, rig.start());
  // Six items of 100 bytes stay far below a 4096-byte frame, so settings must be picked up per
  // item even when nothing is encoded. Waiting for the item makes sure its settings were handled
  // before the next change.
  auto item = [&rig] {
    rig.queue(pcmBytes(100), {100}, false);
    rig.collect();
  };
  // Runs with the start settings and must cause no runtime call; the total of two below includes
  // this item.
  item();
  C2VekFocusGainInfo gain(std::string("3.5"));
  C2VekWnrModeInfo wnr(std::string("on"));
  rig.configure({&gain, &wnr});
  item();
  item();  // nothing changed
  C2VekWnrModeInfo emptyWnr(std::string(""));
  C2VekFocusGainInfo abc(std::string("abc"));
  // The two texts are treated differently: an empty noise mode is ignored, while "abc" as a gain
  // reads as 0.0 and counts as a change from 3.5.
  rig.configure({&emptyWnr, &abc});
  item();
  C2VekFocusAzimuthInfo nan(std::string("nan"));
  C2VekFocusElevationInfo inf(std::string("inf"));
  rig.configure({&nan, &inf});
  // Two items in a row, because a NaN is unequal to itself: if one got into the record it would
  // look changed on each item and keep causing calls.
  item();
  item();
  auto calls = vektest::wrapperLog().runtimeCalls;
  ASSERT_EQ(2u, calls.size());
  // Both changes arrive in one call. The second call changes the gain alone and has mask 0x02, so
  // the 0x40 here stands for the noise mode.
  EXPECT_EQ(0x42u, calls[0].mask);
  EXPECT_EQ(3.5, calls[0].record.focusGain);
  EXPECT_EQ("on", calls[0].record.wnrMode);
  EXPECT_EQ(0x02u, calls[1].mask);
  EXPECT_EQ(0.0, calls[1].record.focusGain);
  EXPECT_EQ("on", calls[1].record.wnrMode);  // an empty text never clears it
  EXPECT_TRUE(hasLine("Set focus gain: 3.500000"));
  EXPECT_TRUE(hasLine("Set wnr mode: on"));
  android::standin::captureLog(false);
}

// Each wrapper must be filled from the same parameters, so settings made before the first start
// also have to survive the reset.
TEST(EncoderComponent, InitFillsTheRecordAndResetStartsAFreshWrapper) {
  EncRig rig(WrapperScript(), Stream{4, 24});
  C2VekWnrNotificationInfo wind(std::string("on"));
  C2VekSslocNotificationInfo sources(std::string("on"));
  C2OutputBitrateInfo bitrate(256000);
  C2VekModeInfo mode(std::string("enhancement"));
  rig.configure({&wind, &sources, &bitrate, &mode});
  ASSERT_EQ(C2_OK, rig.start());
  ASSERT_EQ(C2_OK, rig.comp->reset());
  ASSERT_EQ(C2_OK, rig.start());
  auto log = vektest::wrapperLog();
  // The first init, then the one of reset, then the one of start: each with a fresh wrapper and
  // exactly one emitter of each kind.
  ASSERT_EQ(3u, log.inits.size());
  EXPECT_EQ(3, log.created);
  // Three were made and two are gone, so one wrapper is alive at this point.
  EXPECT_EQ(2, log.destroyed);
  for (const auto& r : log.inits) {
    EXPECT_EQ(4, r.channels);
    EXPECT_EQ(24, r.sampleDepth);
    EXPECT_EQ(48000, r.sampleRate);
    EXPECT_EQ(256000, r.bitrate);
    // The input has 4 channels, but the record still asks for 2 transport channels and a stereo
    // layout.
    EXPECT_EQ(2, r.transportChannels);
    EXPECT_EQ("dev", r.device);
    EXPECT_EQ("enhancement", r.mode);
    EXPECT_EQ("stereo", r.outputLayout);
    ASSERT_EQ(2u, r.emitters.size());
  }
  // The emitters live until the component releases them; the last pair is current.
  EXPECT_EQ(1, log.inits.back().emitters[0]->id);
  EXPECT_EQ(2, log.inits.back().emitters[1]->id);
}

// The gate fixes the moment of the flush: item 0 is done, item 1 is being processed, and items 2
// and 3 are still queued. Each of these three states has its own outcome.
TEST(EncoderComponent, FlushReturnsQueuedItemsAndRestartsConfigurationAndDelay) {
  android::standin::captureLog(true);
  WrapperScript script;
  script.initialDelay = 1;
  EncRig rig(script);
  rig.pool->gateAtCall = 0;  // the looper thread waits in the fetch of frame 1
  rig.pool->gate.arm();
  ASSERT_EQ(C2_OK, rig.start());
  auto pcm = pcmBytes(4 * 4096);
  rig.queueStream(pcm, 4096, false);
  // Flushing before the looper has reached the gate would make the number of items still queued
  // depend on timing.
  ASSERT_TRUE(rig.pool->gate.waitEntered());
  std::list<std::unique_ptr<C2Work>> flushed;
  ASSERT_EQ(C2_OK, rig.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
  std::vector<uint64_t> order;
  for (auto& w : flushed) {
    order.push_back(w->input.ordinal.frameIndex);
    // Flushed items do not come back through the listener, so collect must stop waiting for them.
    rig.queued.erase(w.get());
  }
  EXPECT_EQ((std::vector<uint64_t>{2, 3}), order);
  // Opened after the flush has returned, so item 1 finishes in a component that was already
  // flushed.
  rig.pool->gate.open();
  auto outs = rig.collect();
  ASSERT_EQ(2u, outs.size());
  EXPECT_EQ(C2_OK, outs[0].result);
  EXPECT_EQ(C2_NOT_FOUND, outs[1].result);  // in process during the flush
  EXPECT_EQ(2u, vektest::wrapperLog().frames.size());  // the flushed items never reached encode

  rig.queueStream(pcmBytes(2 * 4096, 3), 4096, false);
  auto again = rig.collect();
  ASSERT_EQ(2u, again.size());
  EXPECT_TRUE(again[0].hasConfig);
  EXPECT_FALSE(again[0].hasBuffer);  // the delay is dropped again
  EXPECT_TRUE(again[1].hasBuffer);
  auto log = componentLog();
  // Once before the flush and once after it: flushing restarts the delay count.
  EXPECT_EQ(2, std::count(log.begin(), log.end(), "Skipping encoded frame: 0 (out of 1 frames)"));
  EXPECT_TRUE(hasLine("onFlush_smn()"));
  android::standin::captureLog(false);
}

// Walks through the drain modes on one stream: two are refused, draining without end of stream
// keeps the gathered bytes, and draining with it discards them and starts over.
TEST(EncoderComponent, DrainModes) {
  WrapperScript script;
  script.initialDelay = 1;
  EncRig rig(script);
  ASSERT_EQ(C2_OK, rig.start());
  EXPECT_EQ(C2_OMITTED, rig.comp->drain(C2Component::DRAIN_CHAIN, nullptr));
  EXPECT_EQ(C2_BAD_VALUE, rig.comp->drain(2, nullptr));

  // Frame 0 is dropped as the delay, frame 1 is delivered, and 1000 bytes stay behind in the
  // component.
  auto a = pcmBytes(2 * 4096 + 1000, 1);
  rig.queue(a, {a.size()}, false);
  // Makes sure the 1000 bytes have been gathered before the drain is requested.
  rig.collect();
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS));  // changes nothing
  // 1000 + 3096 = 4096: this item completes a frame only if the drain left the gathered bytes in
  // place.
  auto b = pcmBytes(3096, 2);
  rig.queue(b, {b.size()}, false);
  auto outsB = rig.collect();
  ASSERT_EQ(1u, outsB.size());
  EXPECT_TRUE(outsB[0].hasBuffer);  // the partial frame was kept and completed
  EXPECT_FALSE(outsB[0].hasConfig);

  ASSERT_EQ(C2_OK, rig.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS));
  // One whole frame and 500 bytes over. The whole frame is used up by the restarted delay, so the
  // item comes back with the configuration but no buffer.
  auto c = pcmBytes(4096 + 500, 3);
  rig.queue(c, {c.size()}, false);
  auto outsC = rig.collect();
  ASSERT_EQ(1u, outsC.size());
  EXPECT_TRUE(outsC[0].hasConfig);
  EXPECT_FALSE(outsC[0].hasBuffer);  // delay dropping restarted

  std::vector<uint8_t> ab(a);
  ab.insert(ab.end(), b.begin(), b.end());
  auto frames = framesOf(ab, 4096, false, 0);
  auto framesC = framesOf(c, 4096, false, 0);  // the partial frame before the drain was discarded
  frames.insert(frames.end(), framesC.begin(), framesC.end());
  EXPECT_EQ(frames, vektest::wrapperLog().frames);

  // The non-blocking call accepts the unknown mode and reports it later through the listener,
  // whereas drain above returned the same error directly.
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(static_cast<C2Component::drain_mode_t>(2)));
  ASSERT_TRUE(rig.listener->waitForErrors(1));
  EXPECT_EQ(std::vector<uint32_t>{C2_BAD_VALUE}, rig.listener->errors());
}

// Unlike a flush, a stop destroys the works still queued instead of handing them back. It also
// leaves the wrapper and its count of dropped frames as they are.
TEST(EncoderComponent, StopDestroysQueuedWorkAndKeepsTheWrapperAndItsDelayCount) {
  WrapperScript script;
  script.initialDelay = 1;
  EncRig rig(script);
  rig.pool->gateAtCall = 0;
  rig.pool->gate.arm();
  ASSERT_EQ(C2_OK, rig.start());
  vektest::DestructionCounter destroyed;
  // Travels inside a work's configuration updates and counts its own destruction, so the test can
  // see when the work itself is destroyed.
  struct Counted : C2ValueParam<uint32_t> {
    explicit Counted(vektest::DestructionCounter* c) : C2ValueParam<uint32_t>(0x7ffe), counter(c) {}
    ~Counted() override { counter->add(); }
    vektest::DestructionCounter* counter;
  };
  rig.queueStream(pcmBytes(2 * 4096), 4096, false);  // item 1 waits in the fetch
  ASSERT_TRUE(rig.pool->gate.waitEntered());
  std::list<std::unique_ptr<C2Work>> more;
  // Queued without the rig, so these two are not in queued and collect does not wait for them.
  for (uint64_t i = 0; i < 2; ++i) {
    auto w = std::make_unique<C2Work>();
    w->input.ordinal.frameIndex = 100 + i;
    w->worklets.emplace_back(new C2Worklet);
    w->input.configUpdate.push_back(std::make_unique<Counted>(&destroyed));
    more.push_back(std::move(w));
  }
  ASSERT_EQ(C2_OK, rig.comp->queue_nb(&more));
  c2_status_t stopped = C2_CORRUPTED;
  // Stop gets a thread of its own because the looper is still held at the gate, which this thread
  // opens further down. Called from here, a stop that waits for the looper would not return.
  std::thread caller([&] { stopped = rig.comp->stop(); });
  // Checked while the gate is closed: the queued works must be gone without waiting for the item
  // in process.
  EXPECT_TRUE(destroyed.waitFor(2));
  rig.pool->gate.open();
  caller.join();
  EXPECT_EQ(C2_OK, stopped);
  auto outs = rig.collect();
  ASSERT_EQ(2u, outs.size());  // items 0 and 1; the queued ones were destroyed, not returned
  EXPECT_EQ(2, destroyed.count());

  ASSERT_EQ(C2_OK, rig.comp->start());
  rig.queueStream(pcmBytes(4096, 5), 4096, false);
  auto after = rig.collect();
  ASSERT_EQ(1u, after.size());
  EXPECT_TRUE(after[0].hasConfig);
  // After a flush or an end of stream this frame would have been dropped.
  EXPECT_TRUE(after[0].hasBuffer);  // the delay was dropped before the stop
  EXPECT_EQ(1, vektest::wrapperLog().created);
}

}  // namespace

namespace {

// Bad items arrive in the middle of a frame. They must come back with an error, add nothing to the
// 1000 bytes already gathered and leave the component working.
TEST(EncoderComponent, MalformedItemsComeBackAndTheGatheredFrameSurvives) {
  EncRig rig;
  ASSERT_EQ(C2_OK, rig.start());
  auto pcm = pcmBytes(4096);
  rig.queue(pcm, {1000}, false);

  // Registers a hand-made work with the rig before queueing it, so that collect waits for it like
  // any other item.
  auto send = [&rig](std::unique_ptr<C2Work> w) {
    rig.queued.insert(w.get());
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(w));
    EXPECT_EQ(C2_OK, rig.comp->queue_nb(&items));
  };
  auto noWorklet = std::make_unique<C2Work>();
  noWorklet->input.ordinal.frameIndex = rig.nextIndex++;
  send(std::move(noWorklet));
  auto badView = std::make_unique<C2Work>();
  badView->input.ordinal.frameIndex = rig.nextIndex++;
  auto small = C2LinearBlock::Create(10);
  // Offset 5 plus size 10 ends at byte 15 of a 10-byte block.
  badView->input.buffers.push_back(C2Buffer::CreateLinearBuffer(small->share(5, 10, C2Fence())));  // outside
  badView->worklets.emplace_back(new C2Worklet);
  send(std::move(badView));
  // Two input buffers: only the first one's bytes count.
  auto two = std::make_unique<C2Work>();
  two->input.ordinal.frameIndex = rig.nextIndex++;
  for (int b = 0; b < 2; ++b) {
    auto block = C2LinearBlock::Create(3096);
    // Continues the stream at byte 1000: 1000 + 3096 bytes fill the frame exactly.
    std::memcpy(block->map().data(), pcm.data() + 1000, 3096);
    two->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, 3096, C2Fence())));
  }
  two->worklets.emplace_back(new C2Worklet);
  send(std::move(two));

  auto outs = rig.collect();
  ASSERT_EQ(4u, outs.size());
  EXPECT_EQ(C2_OK, outs[0].result);
  EXPECT_EQ(C2_BAD_VALUE, outs[1].result);
  EXPECT_EQ(C2_CORRUPTED, outs[2].result);
  EXPECT_EQ(C2_OK, outs[3].result);
  ASSERT_TRUE(outs[3].hasBuffer);
  // Coded as frame 0 from the undisturbed 4096 bytes, so neither bad item caused an encode call.
  EXPECT_EQ(vektest::expectedCodedFrame(0, pcm.data(), 4096, kCodedLength), outs[3].bytes);
  EXPECT_EQ(std::vector<std::vector<uint8_t>>{pcm}, vektest::wrapperLog().frames);
  ASSERT_EQ(1u, rig.kept[1]->worklets.size());  // the item without a worklet got one
}

TEST(EncoderComponent, TimestampsBelowTheDelayClampToZero) {
  WrapperScript script;
  script.initialDelay = 1;
  EncRig rig(script);
  ASSERT_EQ(C2_OK, rig.start());
  // Items stamped far apart and out of order: each frame takes its own first sample's time.
  const uint64_t stamps[] = {~0ull - 5, 10, 50000, 1};
  auto pcm = pcmBytes(4 * 4096);
  // One whole frame per item, so the stamp of item i is the time of frame i before the delay is
  // taken off. The works are built by hand because the rig's queue would compute regular
  // timestamps.
  for (int i = 0; i < 4; ++i) {
    auto w = std::make_unique<C2Work>();
    w->input.ordinal.frameIndex = rig.nextIndex++;
    w->input.ordinal.timestamp = stamps[i];
    auto block = C2LinearBlock::Create(4096);
    std::memcpy(block->map().data(), pcm.data() + i * 4096, 4096);
    w->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, 4096, C2Fence())));
    w->worklets.emplace_back(new C2Worklet);
    rig.queued.insert(w.get());
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(w));
    ASSERT_EQ(C2_OK, rig.comp->queue_nb(&items));
  }
  auto outs = rig.collect();
  ASSERT_EQ(4u, outs.size());
  // One frame of delay in whole microseconds: 1024000000 / 48000 = 21333.
  const uint64_t delay = 1024ull * 1000000 / kRate;
  EXPECT_EQ(0u, outs[1].timestamp);  // 10 - delay would fall below 0
  // 50000 - 21333 = 28667. The next item, stamped 1, would fall below 0 again and is clamped,
  // although the output before it had a later time.
  EXPECT_EQ(50000 - delay, outs[2].timestamp);
  EXPECT_EQ(0u, outs[3].timestamp);
}

}  // namespace
