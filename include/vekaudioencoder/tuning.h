// Loading the host's tuning document into the library's device registry.
#pragma once

#include <cstddef>

#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

// Parses exactly `length` bytes of JSON at `text` (UTF-8, the tuning-document format) and makes
// its devices the library's device registry, replacing what an earlier load left. True when the
// document parsed and gave at least one device; on false the registry is empty. Call it before
// creating encoders, and never while another thread uses the library. The text is not kept.
VEK_API bool loadTuningDocument(const char* text, size_t length);

}  // namespace vekaudioencoder
