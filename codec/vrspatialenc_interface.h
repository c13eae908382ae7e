// The spatial encoder interface between the encoder front end and the spatial codec layer.
#pragma once

#include <cstdint>

namespace vraudio {

// What a spatial encoder produces besides the processor's audio.
enum class EncodingMode : int32_t {
  Base = 0,         // processor output only (loudspeaker layouts)
  Spac = 1,         // transport audio with SPAC spatial metadata
  Ambisonics = 2,   // ambisonic output
  Enhancement = 3,  // enhanced microphone audio
  Masa = 4,         // transport audio with metadata in the MASA layout
};

}  // namespace vraudio
