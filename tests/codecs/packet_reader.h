// An independent reader of the component's output packets, for tests: bounds-checked, and strict
// (a packet must use every byte of its buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vektest {

struct PacketEvent {
  bool present = false;  // false: the emitter had no event (a single 0 in the packet)
  int32_t id = 0;
  int32_t timestamp_ms = 0;
  std::vector<float> values;
};

struct Packet {
  std::vector<uint8_t> frame;
  std::vector<uint8_t> block1;
  std::vector<uint8_t> block2;
  std::vector<PacketEvent> events;
};

class PacketCursor {
 public:
  PacketCursor(const uint8_t* p, size_t n) : mP(p), mN(n) {}
  bool u32(uint32_t* v) {
    if (mN - mPos < 4) return false;
    *v = uint32_t(mP[mPos]) | uint32_t(mP[mPos + 1]) << 8 | uint32_t(mP[mPos + 2]) << 16 | uint32_t(mP[mPos + 3]) << 24;
    mPos += 4;
    return true;
  }
  bool bytes(uint32_t n, std::vector<uint8_t>* out) {
    if (mN - mPos < n) return false;
    out->assign(mP + mPos, mP + mPos + n);
    mPos += n;
    return true;
  }
  bool atEnd() const { return mPos == mN; }

 private:
  const uint8_t* mP;
  size_t mN;
  size_t mPos = 0;
};

// Parses one packet; false when it is malformed or does not end exactly at n.
inline bool readPacket(const uint8_t* p, size_t n, Packet* out) {
  if (!p || !out) return false;
  *out = Packet();
  PacketCursor c(p, n);
  uint32_t len = 0;
  if (!c.u32(&len) || !c.bytes(len, &out->frame)) return false;
  if (!c.u32(&len) || !c.bytes(len, &out->block1)) return false;
  if (!c.u32(&len) || !c.bytes(len, &out->block2)) return false;
  uint32_t count = 0;
  if (!c.u32(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PacketEvent e;
    uint32_t id = 0, ts = 0, values = 0;
    if (!c.u32(&id)) return false;
    if (id != 0) {
      if (!c.u32(&ts) || !c.u32(&values) || values > 64) return false;
      e.present = true;
      e.id = static_cast<int32_t>(id);
      e.timestamp_ms = static_cast<int32_t>(ts);
      for (uint32_t k = 0; k < values; ++k) {
        uint32_t bits = 0;
        if (!c.u32(&bits)) return false;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        e.values.push_back(f);
      }
    }
    out->events.push_back(std::move(e));
  }
  return c.atEnd();
}

}  // namespace vektest
