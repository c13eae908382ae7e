// The attribute store through which a host sets encoder options before init.
#ifndef VEKAUDIOCODEC_AUDIO_META_H_
#define VEKAUDIOCODEC_AUDIO_META_H_
#include "vekaudiocodec/export.h"

namespace vekaudiocodec {

class VEK_API VekAudioMeta {
 public:
  // Both setters return false, changing nothing, when the store is read-only.
  virtual bool setInt32Data(const char* key, int value) = 0;
  // false (value untouched) when the key holds no integer.
  virtual bool getInt32Data(const char* key, int& value) const = 0;
  virtual bool setString(const char* key, const char* value) = 0;
  // Null when the key holds no string.
  virtual const char* getString(const char* key) const = 0;
  virtual bool isReadOnly() const = 0;
  virtual ~VekAudioMeta() = default;
};

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_AUDIO_META_H_
