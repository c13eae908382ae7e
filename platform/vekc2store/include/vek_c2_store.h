// Vendor component store and block pools, as the media codec component reaches them.
#pragma once

#include <memory>

#include "c2platform/c2_buffer.h"
#include "c2platform/c2_component.h"

namespace android {

// The process-wide vendor store. Its getParamReflector() is one shared C2ReflectorHelper.
std::shared_ptr<C2ComponentStore> GetVekAudioCodec2VendorComponentStore();

// The block pool for an identifier: 0 a basic linear pool (heap blocks of exactly the capacity
// asked, allocator 0, local id 0), 1 a basic graphic pool (allocator 1, local id 1), any other id a
// pool registered with standin::registerBlockPool. C2_NOT_FOUND for an unknown id, C2_BAD_VALUE
// for a null out-pointer. The component argument is not used.
c2_status_t GetVekCodec2BlockPool(C2BlockPool::local_id_t id, std::shared_ptr<const C2Component> component,
                                  std::shared_ptr<C2BlockPool>* pool);

namespace standin {

// Test hooks: make GetVekCodec2BlockPool answer `pool` for `id` (ids 0 and 1 cannot be replaced;
// false then), and remove such a pool again.
bool registerBlockPool(C2BlockPool::local_id_t id, std::shared_ptr<C2BlockPool> pool);
void unregisterBlockPool(C2BlockPool::local_id_t id);

}  // namespace standin
}  // namespace android
