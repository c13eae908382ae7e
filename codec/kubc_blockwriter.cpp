// Block writers of the data-stream editor: insert, remove and extract data stream elements
// (ISO/IEC 14496-3 Table 4.10) in one parsed raw data block.
#include <algorithm>
#include <cstring>

#include "kubc_bitstream.h"
#include "kubc_parser.h"

namespace {

constexpr unsigned kMaxPayload = 510;
constexpr unsigned kTagCount = 16;
constexpr uint8_t kAnyTag = 0xFF;
constexpr int kNoEntry = -1;

const KUBC_element* elementsOf(const KUBC_array* list) noexcept {
  return static_cast<const KUBC_element*>(list->data);
}

// Header bits of a data stream element written with data_byte_align_flag 1, before alignment.
unsigned dseHeaderBits(unsigned payload) noexcept { return payload >= 255 ? 24 : 16; }

uint64_t alignUp(uint64_t bits) noexcept { return (bits + 7u) & ~uint64_t{7}; }

void writeDseHeader(KUBC_bitwriter* w, unsigned tag, unsigned payload) noexcept {
  KUBC_bitstream_Write(w, 3, KUBC_ID_DSE);
  KUBC_bitstream_Write(w, 4, tag);
  KUBC_bitstream_Write(w, 1, 1);  // data_byte_align_flag
  if (payload >= 255) {
    KUBC_bitstream_Write(w, 8, 255);
    KUBC_bitstream_Write(w, 8, payload - 255);
  } else {
    KUBC_bitstream_Write(w, 8, payload);
  }
  KUBC_bitstream_WriteAlign(w);
}

void writeEnd(KUBC_bitwriter* w) noexcept {
  KUBC_bitstream_Write(w, 3, KUBC_ID_END);
  KUBC_bitstream_WriteAlign(w);
}

// Reader over the block at an absolute bit position.
KUBC_bitreader readerAt(const KUBC_Buffer* frame, uint64_t bit) noexcept {
  KUBC_bitreader r;
  KUBC_bitstream_InitReader(&r, frame->data, static_cast<size_t>(frame->size));
  KUBC_bitstream_Skip(&r, bit);
  return r;
}

// Reads n payload bytes (byte copy when the reader is aligned).
void readBytes(KUBC_bitreader* r, uint8_t* out, unsigned n) noexcept {
  if (r->bitOffset == 0 && KUBC_bitstream_BitsLeft(r) >= 8u * n) {
    std::memcpy(out, r->cur, n);
    r->cur += n;
    return;
  }
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(KUBC_bitstream_Read(r, 8));
}

// Which item receives the data stream elements of each tag in this frame, decided as the writers
// go: an exact entry, else the first 0xFF entry not yet taken. Planned first, so that a frame that
// fails changes no item and no tag.
struct TakePlan {
  int entry[kTagCount];
  uint64_t pending[kTagCount];  // bytes this frame hands to the entry of the tag
};

int findEntry(const uint8_t* tags, uint32_t count, unsigned tag, uint32_t& nextAny) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    if (tags[i] == tag) return static_cast<int>(i);
  }
  for (; nextAny < count; ++nextAny) {
    if (tags[nextAny] == kAnyTag) return static_cast<int>(nextAny++);
  }
  return kNoEntry;
}

// Plans the takes of one frame. With output bounds (remove) it also checks that the elements
// that stay fit: status 13 or 14 at the first element that fails, in stream order.
int planTakes(const KUBC_array* elements, const KUBC_Buffer* items, const uint8_t* tags,
              uint32_t count, const KUBC_Buffer* output, TakePlan& plan) noexcept {
  bool resolved[kTagCount] = {};
  uint32_t nextAny = 0;
  std::fill_n(plan.entry, kTagCount, kNoEntry);
  std::fill_n(plan.pending, kTagCount, uint64_t{0});
  const uint64_t room = output != nullptr ? output->size * 8u : 0;
  uint64_t bits = 0;
  const KUBC_element* e = elementsOf(elements);
  for (uint32_t i = 0; i < elements->count; ++i) {
    if (e[i].id == KUBC_ID_DSE) {
      const unsigned tag = e[i].tag & 0x0Fu;
      if (!resolved[tag]) {
        resolved[tag] = true;
        plan.entry[tag] = findEntry(tags, count, tag, nextAny);
      }
      if (plan.entry[tag] != kNoEntry) {
        const KUBC_Buffer& item = items[plan.entry[tag]];
        const uint64_t space = item.size > item.used ? item.size - item.used : 0;
        if (plan.pending[tag] + e[i].payloadBytes > space) return 14;
        plan.pending[tag] += e[i].payloadBytes;
        continue;
      }
      bits = alignUp(bits + dseHeaderBits(e[i].payloadBytes)) + 8u * e[i].payloadBytes;
    } else if (e[i].id == KUBC_ID_END) {
      bits = alignUp(bits + 3);
    } else {
      bits += static_cast<uint64_t>(e[i].bits);
    }
    if (output != nullptr && bits > room) return 13;
  }
  return 0;
}

// Executes a plan: copies the planned payloads to their items and, with a writer, writes the
// elements that stay.
void runTakes(const KUBC_Buffer* frame, const KUBC_array* elements, KUBC_Buffer* items,
              uint8_t* tags, const TakePlan& plan, KUBC_bitwriter* w) noexcept {
  const KUBC_element* e = elementsOf(elements);
  uint64_t start = 0;
  for (uint32_t i = 0; i < elements->count; start += static_cast<uint64_t>(e[i].bits), ++i) {
    if (e[i].id == KUBC_ID_END) {
      if (w != nullptr) writeEnd(w);
      break;
    }
    if (e[i].id != KUBC_ID_DSE) {
      if (w != nullptr) {
        KUBC_bitreader r = readerAt(frame, start);
        KUBC_bitstream_Copy(&r, w, static_cast<uint64_t>(e[i].bits));
      }
      continue;
    }
    KUBC_bitreader r = readerAt(frame, start + e[i].headerBits);
    const unsigned tag = e[i].tag & 0x0Fu;
    const int entry = plan.entry[tag];
    if (entry != kNoEntry) {
      KUBC_Buffer& item = items[entry];
      readBytes(&r, item.data + item.used, e[i].payloadBytes);
      item.used += e[i].payloadBytes;
      tags[entry] = static_cast<uint8_t>(tag);
    } else if (w != nullptr) {
      writeDseHeader(w, tag, e[i].payloadBytes);
      KUBC_bitstream_Copy(&r, w, 8u * e[i].payloadBytes);
    }
  }
}

bool writerFailed(const KUBC_bitwriter& w) noexcept { return w.cur == nullptr; }

uint64_t writtenBytes(const KUBC_bitwriter& w, const KUBC_Buffer* output) noexcept {
  return static_cast<uint64_t>(w.cur - output->data);
}

bool validArgs(const KUBC_Buffer* frame, const KUBC_array* elements, const KUBC_Buffer* items,
               const uint8_t* tags, uint32_t count) noexcept {
  return frame != nullptr && frame->data != nullptr && elements != nullptr &&
         elements->data != nullptr && elements->count > 0 &&
         elementsOf(elements)[elements->count - 1].id == KUBC_ID_END &&
         (count == 0 || (items != nullptr && tags != nullptr));
}

}  // namespace

int KUBC_aac_WriteBlockAddData(const KUBC_Buffer* frame, const KUBC_array* elements,
                               KUBC_Buffer* items, const uint8_t* tags, uint32_t count,
                               uint32_t maxElementBytes, KUBC_Buffer* output) noexcept {
  if (!validArgs(frame, elements, items, tags, count)) return 2;
  if (output == nullptr || output->data == nullptr) return 13;
  output->used = 0;
  const uint64_t limit = maxElementBytes != 0 ? maxElementBytes : kMaxPayload;

  unsigned requested = 0;  // bit mask of the requested tags
  for (uint32_t i = 0; i < count; ++i) {
    if (tags[i] < kTagCount) requested |= 1u << tags[i];
  }
  const KUBC_element* e = elementsOf(elements);
  uint64_t bits = 0;
  for (uint32_t i = 0; i + 1 < elements->count; ++i) {
    if (e[i].id == KUBC_ID_DSE && ((requested >> (e[i].tag & 0x0Fu)) & 1u)) return 9;
    bits += static_cast<uint64_t>(e[i].bits);
  }
  const uint64_t keptBits = bits;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t left = items[i].size > items[i].used ? items[i].size - items[i].used : 0;
    const uint64_t chunk = std::min(left, limit);
    if (chunk == 0) return 10;
    if (chunk > kMaxPayload) return 11;
    bits = alignUp(bits + dseHeaderBits(static_cast<unsigned>(chunk))) + 8u * chunk;
  }
  bits = alignUp(bits + 3);
  if (bits / 8u > output->size) return 13;

  KUBC_bitreader r = readerAt(frame, 0);
  KUBC_bitwriter w;
  KUBC_bitstream_InitWriter(&w, output->data, static_cast<size_t>(output->size));
  KUBC_bitstream_Copy(&r, &w, keptBits);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned chunk = static_cast<unsigned>(std::min(items[i].size - items[i].used, limit));
    writeDseHeader(&w, tags[i], chunk);
    if (!writerFailed(w)) {
      std::memcpy(w.cur, items[i].data + items[i].used, chunk);
      w.cur += chunk;
    }
  }
  writeEnd(&w);
  if (writerFailed(w)) return 13;
  for (uint32_t i = 0; i < count; ++i) {
    items[i].used += std::min(items[i].size - items[i].used, limit);
  }
  output->used = writtenBytes(w, output);
  return 0;
}

int KUBC_aac_WriteBlockRemoveData(const KUBC_Buffer* frame, const KUBC_array* elements,
                                  KUBC_Buffer* items, uint8_t* tags, uint32_t count,
                                  KUBC_Buffer* output) noexcept {
  if (!validArgs(frame, elements, items, tags, count)) return 2;
  if (output == nullptr || output->data == nullptr) return 13;
  output->used = 0;
  TakePlan plan;
  const int s = planTakes(elements, items, tags, count, output, plan);
  if (s != 0) return s;
  KUBC_bitwriter w;
  KUBC_bitstream_InitWriter(&w, output->data, static_cast<size_t>(output->size));
  runTakes(frame, elements, items, tags, plan, &w);
  if (writerFailed(w)) return 13;  // planned to fit; kept as a guard
  output->used = writtenBytes(w, output);
  return 0;
}

int KUBC_aac_WriteData(const KUBC_Buffer* frame, const KUBC_array* elements, KUBC_Buffer* items,
                       uint8_t* tags, uint32_t count) noexcept {
  if (!validArgs(frame, elements, items, tags, count)) return 2;
  TakePlan plan;
  const int s = planTakes(elements, items, tags, count, nullptr, plan);
  if (s != 0) return s;
  runTakes(frame, elements, items, tags, plan, nullptr);
  return 0;
}
