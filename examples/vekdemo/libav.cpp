#include "libav.h"

#include <dlfcn.h>

#include <mutex>

namespace vekdemo {

namespace {

#define VEKDEMO_TEXT(x) #x
#define VEKDEMO_NUMBER(x) VEKDEMO_TEXT(x)
constexpr char kAvcodec[] = "libavcodec.so." VEKDEMO_NUMBER(LIBAVCODEC_VERSION_MAJOR);
constexpr char kAvformat[] = "libavformat.so." VEKDEMO_NUMBER(LIBAVFORMAT_VERSION_MAJOR);

// The function name of the library at handle; null, noted in failure (the first one only), when
// the library lacks it.
void* Symbol(void* handle, const char* name, std::string& failure) {
  void* const function = dlsym(handle, name);
  if (!function && failure.empty()) failure = std::string("the installed libavformat or libavcodec lacks ") + name;
  return function;
}

struct Loaded {
  LibAv functions;
  std::string failure;  // empty when every function was found
};

Loaded Load() {
  Loaded loaded;
  void* const avcodec = dlopen(kAvcodec, RTLD_NOW | RTLD_LOCAL);
  void* const avformat = avcodec ? dlopen(kAvformat, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!avcodec || !avformat) {
    const char* why = dlerror();
    loaded.failure = std::string("cannot load ") + (avcodec ? kAvformat : kAvcodec) + " (MP4 files need it)" +
                     (why ? std::string(": ") + why : std::string());
    return loaded;
  }
  // The libraries stay loaded until the program ends.
#define VEKDEMO_LIBAV_RESOLVE(library, name) \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(Symbol(library, #name, loaded.failure));
  VEKDEMO_LIBAV_FUNCTIONS(VEKDEMO_LIBAV_RESOLVE)
#undef VEKDEMO_LIBAV_RESOLVE
  return loaded;
}

}  // namespace

const LibAv* LoadLibAv(std::string& error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.failure.empty()) {
    error = loaded.failure;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace vekdemo
