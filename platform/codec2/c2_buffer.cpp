/*
 * Hands out linear memory for codec buffers and read-only windows onto it. Create allocates the
 * storage, map gives a writable view of all of it, and share wraps a checked range as a constant
 * block that CreateLinearBuffer can put in a buffer. A shared block refers to the same storage, so
 * later writes through map show in it.
 */
#include "c2platform/c2_buffer.h"

#include <new>

C2ReadView C2ConstLinearBlock::map() const {
  // The block's own error comes first, so a refused share reports C2_BAD_VALUE here and not
  // C2_NO_INIT.
  if (mError != C2_OK || !mMemory) return C2ReadView(mError != C2_OK ? mError : C2_NO_INIT);
  return C2ReadView(mMemory->data() + mOffset, mSize);
}

std::shared_ptr<C2LinearBlock> C2LinearBlock::Create(uint32_t capacity) {
  try {
    // A vector of exactly `capacity` bytes: one byte more would hide overruns from ASan.
    auto memory = std::make_shared<std::vector<uint8_t>>();
    memory->resize(capacity);
    memory->shrink_to_fit();
    return std::shared_ptr<C2LinearBlock>(new C2LinearBlock(std::move(memory)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

C2WriteView C2LinearBlock::map() { return C2WriteView(mMemory->data(), capacity()); }

C2ConstLinearBlock C2LinearBlock::share(uint32_t offset, uint32_t size, C2Fence) const {
  // Added in 64 bits: in 32, offset 4294967295 plus size 2 would wrap to 1 and pass the check.
  uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > capacity()) return C2ConstLinearBlock(nullptr, 0, 0, C2_BAD_VALUE);
  return C2ConstLinearBlock(mMemory, offset, size, C2_OK);
}

std::shared_ptr<C2Buffer> C2Buffer::CreateLinearBuffer(const C2ConstLinearBlock& block) {
  auto buffer = std::make_shared<C2Buffer>();
  buffer->mData.mType = C2BufferData::LINEAR;
  buffer->mData.mLinear.push_back(block);
  return buffer;
}

std::shared_ptr<C2Buffer> C2Buffer::CreateGraphicBuffer(const C2ConstGraphicBlock& block) {
  auto buffer = std::make_shared<C2Buffer>();
  buffer->mData.mType = C2BufferData::GRAPHIC;
  buffer->mData.mGraphic.push_back(block);
  return buffer;
}
