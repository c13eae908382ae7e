// Blocks, views, buffers and block pools of the stand-in Codec2 layer.
//
// A linear block owns heap memory of exactly its capacity, so a write past it is a memory error
// that AddressSanitizer reports. Sharing a range of a block gives a const block; a range outside
// the block gives a const block whose views carry C2_BAD_VALUE. Graphic blocks carry only their
// geometry (no pixel memory: nothing maps them). Views never own memory; they stay valid while
// their block lives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "c2platform/c2_core.h"

class C2ReadView {
 public:
  // An empty view carrying an error (C2_NO_INIT for "no input").
  explicit C2ReadView(c2_status_t error) : mError(error) {}
  C2ReadView(const uint8_t* data, uint32_t capacity) : mData(data), mCapacity(capacity), mError(C2_OK) {}
  const uint8_t* data() const { return mData; }
  uint32_t capacity() const { return mCapacity; }
  c2_status_t error() const { return mError; }

 private:
  const uint8_t* mData = nullptr;
  uint32_t mCapacity = 0;
  c2_status_t mError;
};

class C2WriteView {
 public:
  explicit C2WriteView(c2_status_t error) : mError(error) {}
  C2WriteView(uint8_t* data, uint32_t capacity) : mData(data), mCapacity(capacity), mError(C2_OK) {}
  uint8_t* base() const { return mData; }
  uint8_t* data() const { return mData; }
  uint32_t capacity() const { return mCapacity; }
  c2_status_t error() const { return mError; }

 private:
  uint8_t* mData = nullptr;
  uint32_t mCapacity = 0;
  c2_status_t mError;
};

// Read-only range (offset, size) of a linear block; copies share the memory.
class C2ConstLinearBlock {
 public:
  uint32_t offset() const { return mOffset; }
  uint32_t size() const { return mSize; }
  C2Fence fence() const { return C2Fence(); }
  // The bytes of the range, or an empty view with C2_BAD_VALUE when the range lay outside.
  C2ReadView map() const;

 private:
  friend class C2LinearBlock;
  C2ConstLinearBlock(std::shared_ptr<std::vector<uint8_t>> memory, uint32_t offset, uint32_t size, c2_status_t error)
      : mMemory(std::move(memory)), mOffset(offset), mSize(size), mError(error) {}
  std::shared_ptr<std::vector<uint8_t>> mMemory;
  uint32_t mOffset;
  uint32_t mSize;
  c2_status_t mError;
};

class C2LinearBlock {
 public:
  // Allocates exactly `capacity` bytes; null when the heap cannot serve them.
  static std::shared_ptr<C2LinearBlock> Create(uint32_t capacity);
  uint32_t capacity() const { return static_cast<uint32_t>(mMemory->size()); }
  uint32_t offset() const { return 0; }
  uint32_t size() const { return capacity(); }
  C2WriteView map();
  C2ConstLinearBlock share(uint32_t offset, uint32_t size, C2Fence fence) const;

 private:
  explicit C2LinearBlock(std::shared_ptr<std::vector<uint8_t>> memory) : mMemory(std::move(memory)) {}
  std::shared_ptr<std::vector<uint8_t>> mMemory;
};

// A circular block: no operations in this layer.
class C2CircularBlock {};

class C2ConstGraphicBlock {
 public:
  C2ConstGraphicBlock(uint32_t width, uint32_t height, uint32_t format, C2Rect crop)
      : mWidth(width), mHeight(height), mFormat(format), mCrop(crop) {}
  uint32_t width() const { return mWidth; }
  uint32_t height() const { return mHeight; }
  uint32_t format() const { return mFormat; }
  C2Rect crop() const { return mCrop; }

 private:
  uint32_t mWidth, mHeight, mFormat;
  C2Rect mCrop;
};

class C2GraphicBlock {
 public:
  C2GraphicBlock(uint32_t width, uint32_t height, uint32_t format) : mWidth(width), mHeight(height), mFormat(format) {}
  uint32_t width() const { return mWidth; }
  uint32_t height() const { return mHeight; }
  uint32_t format() const { return mFormat; }
  C2ConstGraphicBlock share(const C2Rect& crop, C2Fence) const { return C2ConstGraphicBlock(mWidth, mHeight, mFormat, crop); }

 private:
  uint32_t mWidth, mHeight, mFormat;
};

// What a buffer holds: linear blocks or graphic blocks.
class C2BufferData {
 public:
  enum type_t : uint32_t { INVALID = 0, LINEAR = 1, GRAPHIC = 3 };
  type_t type() const { return mType; }
  const std::vector<C2ConstLinearBlock>& linearBlocks() const { return mLinear; }
  const std::vector<C2ConstGraphicBlock>& graphicBlocks() const { return mGraphic; }

 private:
  friend class C2Buffer;
  type_t mType = INVALID;
  std::vector<C2ConstLinearBlock> mLinear;
  std::vector<C2ConstGraphicBlock> mGraphic;
};

class C2Buffer {
 public:
  static std::shared_ptr<C2Buffer> CreateLinearBuffer(const C2ConstLinearBlock& block);
  static std::shared_ptr<C2Buffer> CreateGraphicBuffer(const C2ConstGraphicBlock& block);
  const C2BufferData& data() const { return mData; }

 private:
  C2BufferData mData;
};

class C2BlockPool {
 public:
  using local_id_t = uint64_t;
  using allocator_id_t = uint32_t;
  virtual ~C2BlockPool() = default;
  virtual local_id_t getLocalId() const = 0;
  virtual allocator_id_t getAllocatorId() const = 0;
  // Each fetch answers C2_OK and a block, or a status and no block; C2_OMITTED when the pool does
  // not serve this kind of block.
  virtual c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage, std::shared_ptr<C2LinearBlock>* block) {
    (void)capacity, (void)usage;
    if (block) block->reset();
    return C2_OMITTED;
  }
  virtual c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                         std::shared_ptr<C2CircularBlock>* block) {
    (void)capacity, (void)usage;
    if (block) block->reset();
    return C2_OMITTED;
  }
  virtual c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format, C2MemoryUsage usage,
                                        std::shared_ptr<C2GraphicBlock>* block) {
    (void)width, (void)height, (void)format, (void)usage;
    if (block) block->reset();
    return C2_OMITTED;
  }
};
