// The host's entry to the base encoder's observer service.
#include "vekaudioencoder/post_writer.h"

#include "base_encoder.h"

namespace vekaudioencoder {

int postWriter(VekAudioEncoder* encoder, const uint8_t* data, size_t length) {
  auto* base = dynamic_cast<VekAudioBaseEncoder*>(encoder);
  if (base == nullptr) {
    return vekaudiocodec::kCodecErrorNullArgument;
  }
  return base->postWriter(data, length);
}

}  // namespace vekaudioencoder
