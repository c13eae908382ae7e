// The output packet, byte for byte, and its length function.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VekAudioUtilities.h"
#include "codecs/packet_reader.h"

namespace {

using android::EventEmitter;
using android::VekAudioUtilities;
using vekaudioencoder::BasePostProcessingWriter;

// Little-endian words, written independently of the packer.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
  Bytes& raw(std::vector<uint8_t> v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

struct EmitterSpec {
  bool pending;
  int32_t id;
  int32_t count;
};

struct PacketCase {
  const char* name;
  std::vector<uint8_t> frame;
  bool hasWriter1;
  std::vector<uint8_t> block1;
  bool hasWriter2;
  std::vector<uint8_t> block2;
  std::vector<EmitterSpec> emitters;
  std::vector<uint8_t> expected;
  std::vector<int32_t> countsAfter;  // each emitter's value count afterwards
};

// Value k of an emitter is id * 100 + k, so every record shows which emitter wrote it.
float valueOf(int32_t id, int k) { return float(id * 100 + k); }

class TestEmitter : public android::WnrEventEmitter {
 public:
  explicit TestEmitter(const EmitterSpec& s) {
    id = s.id;
    pending = s.pending;
    count = s.count;
    for (int k = 0; k < kMaxValues; ++k) values[k] = valueOf(s.id, k);
  }
};

std::vector<uint8_t> record(int32_t id, int32_t ts, int n) {
  Bytes r;
  r.u32(uint32_t(id)).u32(uint32_t(ts)).u32(uint32_t(n));
  for (int k = 0; k < n; ++k) r.f32(valueOf(id, k));
  return r.b;
}

constexpr int32_t kTs = -123456;  // a timestamp that wrapped: carried unchanged

std::vector<PacketCase> cases() {
  std::vector<PacketCase> c;
  c.push_back({"bare frame, no writers, no event", {1, 2, 3}, false, {}, false, {}, {},
               Bytes().u32(3).raw({1, 2, 3}).u32(0).u32(0).u32(0).b, {}});
  c.push_back({"writer 1 absent, writer 2 present", {7}, false, {}, true, {9, 8}, {},
               Bytes().u32(1).raw({7}).u32(0).u32(2).raw({9, 8}).u32(0).b, {}});
  c.push_back({"both writers", {7}, true, {1, 2, 3, 4}, true, {5}, {},
               Bytes().u32(1).raw({7}).u32(4).raw({1, 2, 3, 4}).u32(1).raw({5}).u32(0).b, {}});
  c.push_back({"two emitters, only the second pending", {0xAA}, false, {}, false, {}, {{false, 1, 5}, {true, 2, 3}},
               Bytes().u32(1).raw({0xAA}).u32(0).u32(0).u32(2).u32(0).raw(record(2, kTs, 3)).b, {0, 0}});
  c.push_back({"two emitters, none pending", {0xAA}, false, {}, false, {}, {{false, 1, 5}, {false, 2, 3}},
               Bytes().u32(1).raw({0xAA}).u32(0).u32(0).u32(0).b, {5, 3}});
  c.push_back({"empty coded frame", {}, false, {}, false, {}, {}, Bytes().u32(0).u32(0).u32(0).u32(0).b, {}});
  c.push_back({"count 65 packs 64 values", {}, false, {}, false, {}, {{true, 2, 65}},
               Bytes().u32(0).u32(0).u32(0).u32(1).raw(record(2, kTs, 64)).b, {0}});
  c.push_back({"count -1 packs no value", {}, false, {}, false, {}, {{true, 1, -1}},
               Bytes().u32(0).u32(0).u32(0).u32(1).raw(record(1, kTs, 0)).b, {0}});
  return c;
}

TEST(Packet, LayoutByteForByte) {
  for (const PacketCase& pc : cases()) {
    SCOPED_TRACE(pc.name);
    BasePostProcessingWriter w1, w2;
    w1.data = pc.block1;
    w2.data = pc.block2;
    BasePostProcessingWriter* p1 = pc.hasWriter1 ? &w1 : nullptr;
    BasePostProcessingWriter* p2 = pc.hasWriter2 ? &w2 : nullptr;
    std::vector<std::unique_ptr<TestEmitter>> owned;
    std::vector<EventEmitter*> emitters;
    for (const EmitterSpec& s : pc.emitters) {
      owned.push_back(std::make_unique<TestEmitter>(s));
      emitters.push_back(owned.back().get());
    }

    size_t length = VekAudioUtilities::packet_length(uint32_t(pc.frame.size()), p1, p2, emitters);
    ASSERT_EQ(pc.expected.size(), length);
    // Exactly the announced length: a write past it is an AddressSanitizer report.
    auto out = std::make_unique<uint8_t[]>(length);
    int32_t written = VekAudioUtilities::packetize_data(pc.frame.data(), uint32_t(pc.frame.size()), p1, p2, emitters,
                                                        kTs, out.get());
    ASSERT_EQ(int32_t(length), written);
    EXPECT_EQ(pc.expected, std::vector<uint8_t>(out.get(), out.get() + length));

    vektest::Packet packet;
    ASSERT_TRUE(vektest::readPacket(out.get(), length, &packet));
    EXPECT_EQ(pc.frame, packet.frame);
    EXPECT_EQ(pc.block1, packet.block1);
    EXPECT_EQ(pc.block2, packet.block2);

    EXPECT_EQ(pc.hasWriter1, w1.packed);
    EXPECT_EQ(pc.hasWriter2, w2.packed);
    for (size_t i = 0; i < owned.size(); ++i) {
      // Any pending event clears every emitter; with none pending the counts stay.
      EXPECT_FALSE(owned[i]->pending);
      EXPECT_EQ(pc.countsAfter[i], owned[i]->count);
    }
  }
}

// Packets in a row, with and without appends and events in between.
TEST(Packet, EachEventAndEachWriterByteReachesOnePacket) {
  BasePostProcessingWriter writer;
  android::SoundSourceEmitter sources;
  android::WnrEventEmitter wind;
  std::vector<EventEmitter*> emitters{&wind, &sources};

  writer.append(reinterpret_cast<const uint8_t*>("abc"), 3);
  const android::SoundSourceEmitter::Source s[2] = {{1, 40, 5, 0.5f}, {2, -90, 0, 0.25f}};
  sources.onSources(s, 2);
  std::vector<uint8_t> first(VekAudioUtilities::packet_length(0, &writer, nullptr, emitters));
  VekAudioUtilities::packetize_data(nullptr, 0, &writer, nullptr, emitters, 1000, first.data());

  writer.append(reinterpret_cast<const uint8_t*>("de"), 2);  // the packed block is emptied first
  wind.onWind(true, 0.75f);
  std::vector<uint8_t> second(VekAudioUtilities::packet_length(0, &writer, nullptr, emitters));
  VekAudioUtilities::packetize_data(nullptr, 0, &writer, nullptr, emitters, 2000, second.data());

  // No append, no event since: the block and the event went out already, so nothing is repeated.
  BasePostProcessingWriter idle;
  idle.append(reinterpret_cast<const uint8_t*>("xyz"), 3);
  std::vector<uint8_t> third(VekAudioUtilities::packet_length(0, &writer, &idle, emitters));
  VekAudioUtilities::packetize_data(nullptr, 0, &writer, &idle, emitters, 3000, third.data());
  std::vector<uint8_t> fourth(VekAudioUtilities::packet_length(0, &writer, &idle, emitters));
  ASSERT_EQ(fourth.size(), 16u) << "a packet without blocks and events";
  VekAudioUtilities::packetize_data(nullptr, 0, &writer, &idle, emitters, 4000, fourth.data());

  vektest::Packet a, b, c, d;
  ASSERT_TRUE(vektest::readPacket(first.data(), first.size(), &a));
  ASSERT_TRUE(vektest::readPacket(second.data(), second.size(), &b));
  ASSERT_TRUE(vektest::readPacket(third.data(), third.size(), &c));
  ASSERT_TRUE(vektest::readPacket(fourth.data(), fourth.size(), &d));
  EXPECT_EQ("abc", std::string(a.block1.begin(), a.block1.end()));
  EXPECT_EQ("de", std::string(b.block1.begin(), b.block1.end()));
  EXPECT_TRUE(c.block1.empty());
  EXPECT_EQ("xyz", std::string(c.block2.begin(), c.block2.end()));
  EXPECT_TRUE(c.events.empty());
  EXPECT_TRUE(d.block1.empty());
  EXPECT_TRUE(d.block2.empty());
  EXPECT_TRUE(d.events.empty());
  // An append after a packet: the next packet carries only the new bytes.
  idle.append(reinterpret_cast<const uint8_t*>("!"), 1);
  std::vector<uint8_t> fifth(VekAudioUtilities::packet_length(0, &writer, &idle, emitters));
  VekAudioUtilities::packetize_data(nullptr, 0, &writer, &idle, emitters, 5000, fifth.data());
  vektest::Packet e;
  ASSERT_TRUE(vektest::readPacket(fifth.data(), fifth.size(), &e));
  EXPECT_TRUE(e.block1.empty());
  EXPECT_EQ("!", std::string(e.block2.begin(), e.block2.end()));
  ASSERT_EQ(2u, a.events.size());
  EXPECT_FALSE(a.events[0].present);
  ASSERT_TRUE(a.events[1].present);
  EXPECT_EQ(2, a.events[1].id);
  EXPECT_EQ(1000, a.events[1].timestamp_ms);
  EXPECT_EQ((std::vector<float>{1, 40, 5, 0.5f, 2, -90, 0, 0.25f}), a.events[1].values);
  ASSERT_EQ(2u, b.events.size());
  ASSERT_TRUE(b.events[0].present);
  EXPECT_EQ((std::vector<float>{1, 0.75f}), b.events[0].values);
  EXPECT_FALSE(b.events[1].present);  // the sound-source event went out once
}

}  // namespace
